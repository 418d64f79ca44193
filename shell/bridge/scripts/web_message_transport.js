// The transport for engines with a message channel (WebView2): carries each
// request event of the page script to chrome.webview under a call id of its
// own and turns the host's answer into the reply event, and the host's
// events for this document into the event event. Run in every document and
// frame before the page script.
(function () {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  // A sandboxed document has an opaque origin, yet the engine names it by
  // its address, which may be an app-local one. Nothing of the page has run
  // yet, so this is the document's own origin, and the notice is the first
  // message on its channel.
  if (String(window.origin) === 'null') post('/*@OPAQUE_ORIGIN@*/');
  var listenChannel = channel.addEventListener.bind(channel);
  var doc = document;
  var Event_ = window.CustomEvent;
  var Map_ = window.Map;
  var dispatchEvent_ = EventTarget.prototype.dispatchEvent;
  var addEventListener_ = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var maxBody = /*@MAX_BRIDGE_MESSAGE@*/;
  var tooLarge = '/*@TOO_LARGE_TEXT@*/';
  var replyEvent = '/*@REPLY_EVENT@*/';
  var eventEvent = '/*@EVENT_EVENT@*/';
  var isArray = Array.isArray;
  var hasOwn = Object.prototype.hasOwnProperty;
  var pending = new Map_();
  var nextCall = 1;
  function reply(id, ok, text) {
    dispatchEvent_.call(doc, new Event_(replyEvent, { detail: { id: id, ok: ok, text: text } }));
  }
  listenChannel('message', function (event) {
    var answer = event.data;
    if (!answer || typeof answer !== 'object') return;
    // Own properties only: what the page put on Object.prototype is never
    // read here.
    if (!hasOwn.call(answer, 'id') && hasOwn.call(answer, 'listeners') &&
        isArray(answer.listeners)) {
      dispatchEvent_.call(doc, new Event_(eventEvent, { detail: answer }));
      return;
    }
    if (!hasOwn.call(answer, 'id') || !pending.has(answer.id)) return;
    var id = pending.get(answer.id);
    pending.delete(answer.id);
    reply(id, answer.ok === true, String(answer.text));
  });
  addEventListener_.call(doc, '/*@REQUEST_EVENT@*/', function (event) {
    var request = event.detail;
    if (!request || typeof request !== 'object') return;
    var id = request.id;
    if (typeof id !== 'string' && typeof id !== 'number') return;
    event.preventDefault();
    var message = { id: nextCall++, key: typeof request.key === 'string' ? request.key : '' };
    if (typeof request.body === 'string') {
      // Each UTF-16 unit is at least one byte: longer is surely too large.
      if (request.body.length > maxBody) { reply(id, false, tooLarge); return; }
      message.body = request.body;
    }
    pending.set(message.id, id);
    try {
      post(stringify(message));
    } catch (e) {
      pending.delete(message.id);
      reply(id, false, String(e && e.message));
    }
  }, true);
})();
