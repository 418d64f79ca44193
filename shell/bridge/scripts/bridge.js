// The page script: a function expression of its transport, which defines
// window.__wrenfold_bridge__ (and, when asked, window.__WRENFOLD__, from
// bridge_global_api.js, in place of GLOBAL_API), and returns the function
// that hands this document its events: a transport that carries events
// calls it; without one they come as the event event on the document.
// Placeholders /*@NAME@*/ are filled by the host
// (shell/bridge/page_scripts.cpp); these first comment lines are not
// embedded.
(function (transport) {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__wrenfold_bridge__')) return;
  var appOrigin = '/*@APP_ORIGIN@*/';
  // A local page framed by a page of another origin is not served: whatever
  // it is fed comes from a page the application does not control. The host
  // refuses such a frame on its own; this only spares the page a dead API.
  if (location.origin === appOrigin && location.ancestorOrigins) {
    for (var a = 0; a < location.ancestorOrigins.length; a++) {
      if (location.ancestorOrigins[a] !== appOrigin) return;
    }
  }
  var requestEvent = '/*@REQUEST_EVENT@*/';
  var replyEvent = '/*@REPLY_EVENT@*/';
  var eventEvent = '/*@EVENT_EVENT@*/';
  var doc = document;
  var Event_ = window.CustomEvent;
  var Promise_ = window.Promise;
  var Map_ = window.Map;
  var dispatchEvent_ = EventTarget.prototype.dispatchEvent;
  var addEventListener_ = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var isArray = Array.isArray;
  var atob_ = window.atob;
  var Uint8Array_ = window.Uint8Array;
  // Commands whose answer is bytes, sent as base64 text: the page gets them
  // as a Uint8Array.
  var byteAnswers = /*@BYTE_ANSWERS@*/;

  var prefix = (function () {
    var words = new Uint32Array(2);
    if (window.crypto && window.crypto.getRandomValues) window.crypto.getRandomValues(words);
    else { words[0] = Math.random() * 4294967296; words[1] = Math.random() * 4294967296; }
    return words[0].toString(36) + words[1].toString(36);
  })();

  function answersBytes(key) {
    for (var i = 0; i < byteAnswers.length; i++) if (byteAnswers[i] === key) return true;
    return false;
  }
  function toBytes(text) {
    var binary = atob_(text);
    var bytes = new Uint8Array_(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function settle(resolve, reject, ok, text, key) {
    if (!ok) { reject(new Error(text)); return; }
    var value;
    try {
      value = text.length ? parse(text) : null;
      if (typeof value === 'string' && answersBytes(key)) value = toBytes(value);
    } catch (e) { reject(e); return; }
    resolve(value);
  }
  var pending = new Map_();
  var nextRequest = 1;
  if (typeof transport !== 'function') {
    transport = null;
    addEventListener_.call(doc, replyEvent, function (event) {
      var reply = event.detail;
      if (!reply || typeof reply !== 'object') return;
      var entry = pending.get(reply.id);
      if (!entry) return;
      pending.delete(reply.id);
      settle(entry.resolve, entry.reject, reply.ok, String(reply.text), entry.key);
    });
  }
  function send(key, body) {
    return new Promise_(function (resolve, reject) {
      if (transport) {
        transport(key, body, function (ok, text) {
          settle(resolve, reject, ok === true, '' + text, key);
        });
        return;
      }
      var id = prefix + '_r' + (nextRequest++);
      pending.set(id, { resolve: resolve, reject: reject, key: key });
      var taken = !dispatchEvent_.call(doc, new Event_(requestEvent, {
        cancelable: true, detail: { id: id, key: key, body: body }
      }));
      if (!taken && pending.delete(id)) reject(new Error('the bridge is not available in this frame'));
    });
  }
  function invoke(key, args) {
    var body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise_.reject(new Error('arguments are not serialisable: ' + e.message));
    }
    return send(String(key), typeof body === 'string' ? body : '{}');
  }

  var nextHandler = 1;
  var handlers = new Map_();
  function report(error) {
    setTimeout(function () { throw error; }, 0);
  }
  // Resolves to a function that stops listening; calling it twice is harmless.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') {
      return Promise_.reject(new TypeError('the event handler must be a function'));
    }
    var id = prefix + '_' + (nextHandler++);
    handlers.set(id, handler);
    var args = { event: String(event), handler: id };
    if (options && options.target !== undefined) args.target = options.target;
    return invoke('event:listen', args).then(function (listenerId) {
      var stopped = false;
      return function unlisten() {
        if (stopped) return Promise_.resolve();
        stopped = true;
        handlers.delete(id);
        return invoke('event:unlisten', { event: String(event), id: listenerId });
      };
    }, function (error) {
      handlers.delete(id);
      throw error;
    });
  }
  function once(event, handler, options) {
    var unlisten = null;
    var done = false;
    return listen(event, function (e) {
      if (done) return;
      done = true;
      if (unlisten) unlisten().catch(report);
      handler(e);
    }, options).then(function (u) {
      unlisten = u;
      if (done) u().catch(report);
      return u;
    });
  }
  function emit(event, payload) {
    return invoke('event:emit', { event: String(event), payload: payload });
  }
  function emitTo(target, event, payload) {
    return invoke('event:emit_to', { target: target, event: String(event), payload: payload });
  }
  // The host hands an event over once per listening document, to that
  // document alone: {event, listeners, payload}, the listeners it reaches
  // here as [handler, id] pairs, and one payload that they all share.
  function deliver(delivery) {
    if (!delivery || typeof delivery !== 'object') return;
    var listeners = delivery.listeners;
    if (!isArray(listeners)) return;
    for (var i = 0; i < listeners.length; i++) {
      var handler = handlers.get(listeners[i][0]);
      if (!handler) continue;
      try {
        handler({ event: delivery.event, id: listeners[i][1], payload: delivery.payload });
      } catch (e) { report(e); }
    }
  }
  if (!transport) {
    addEventListener_.call(doc, eventEvent, function (event) { deliver(event.detail); });
  }
  function define(name, value) {
    Object.defineProperty(window, name, {
      value: Object.freeze(value), enumerable: false, configurable: false, writable: false
    });
  }
  define('__wrenfold_bridge__', {
    invoke: invoke, listen: listen, once: once, emit: emit, emitTo: emitTo
  });
/*@GLOBAL_API@*/
  return deliver;
})
