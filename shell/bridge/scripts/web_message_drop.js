// WebView2's drop script: takes drags of files from outside the page and, in
// the top document, posts enter, over, drop and leave to the host.
(function () {
  var channel = window.chrome && window.chrome.webview;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);
  var postWithObjects = typeof channel.postMessageWithAdditionalObjects === 'function'
    ? channel.postMessageWithAdditionalObjects.bind(channel) : null;
  var top = window === window.top;
  var apply = Reflect.apply;
  var stringify = JSON.stringify;
  var round = Math.round;
  function accessor(object, name, which) {
    for (var o = object; o; o = Object.getPrototypeOf(o)) {
      var d = Object.getOwnPropertyDescriptor(o, name);
      if (d) return d[which];
    }
    return undefined;
  }
  var listen = EventTarget.prototype.addEventListener;
  var preventDefault = Event.prototype.preventDefault;
  var stopImmediatePropagation = Event.prototype.stopImmediatePropagation;
  var dataTransferOf = accessor(DragEvent.prototype, 'dataTransfer', 'get');
  var typesOf = accessor(DataTransfer.prototype, 'types', 'get');
  var filesOf = accessor(DataTransfer.prototype, 'files', 'get');
  var setDropEffect = accessor(DataTransfer.prototype, 'dropEffect', 'set');
  var clientX = accessor(MouseEvent.prototype, 'clientX', 'get');
  var clientY = accessor(MouseEvent.prototype, 'clientY', 'get');
  var pixelRatio = accessor(window, 'devicePixelRatio', 'get');
  var win = window;
  var fromPage = false; // the drag started in this document
  var depth = 0;        // elements entered and not yet left by our drag
  var last = '';        // the position last posted
  function hasFiles(transfer) {
    var types = apply(typesOf, transfer, []);
    for (var i = 0; i < types.length; i++) if (types[i] === 'Files') return true;
    return false;
  }
  function ours(event) {
    if (fromPage) return false;
    var transfer = apply(dataTransferOf, event, []);
    return !!transfer && hasFiles(transfer);
  }
  function take(event) {
    apply(preventDefault, event, []);
    apply(stopImmediatePropagation, event, []);
  }
  function send(kind, event, files) {
    if (!top) return;
    var message = { drop: kind };
    if (event) {
      var ratio = apply(pixelRatio, win, []) || 1;
      message.x = round(apply(clientX, event, []) * ratio);
      message.y = round(apply(clientY, event, []) * ratio);
      var at = message.x + ',' + message.y;
      if (kind === 'over' && at === last) return;
      last = at;
    } else {
      last = '';
    }
    var text = stringify(message);
    try {
      if (files && postWithObjects) postWithObjects(text, files);
      else post(text);
    } catch (e) {
      // A channel that refuses the message: the drag goes on unreported.
    }
  }
  function on(type, listener) { apply(listen, win, [type, listener, true]); }
  on('dragstart', function () { fromPage = true; });
  on('dragend', function () { fromPage = false; });
  on('dragenter', function (event) {
    if (!ours(event)) return;
    take(event);
    if (depth++ === 0) send('enter', event);
  });
  on('dragover', function (event) {
    if (!ours(event)) return;
    take(event);
    apply(setDropEffect, apply(dataTransferOf, event, []), ['copy']);
    if (depth === 0) {
      depth = 1;
      send('enter', event);
    } else {
      send('over', event);
    }
  });
  on('dragleave', function (event) {
    if (!ours(event)) return;
    take(event);
    if (depth > 0 && --depth === 0) send('leave');
  });
  on('drop', function (event) {
    if (!ours(event)) return;
    take(event);
    depth = 0;
    send('drop', event, apply(filesOf, apply(dataTransferOf, event, []), []));
  });
})();
