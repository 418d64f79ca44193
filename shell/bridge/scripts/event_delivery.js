// Hands one event to the listeners of one web view, run in its main frame.
// LISTENERS is, per page origin, `origin === 'ORIGIN' ? [[handler, id], ...]
// :` ending in null, so that a page that replaced the listening one (a
// navigation the host has not seen commit yet) gets nothing meant for its
// predecessor. PAYLOAD comes last: the host writes it once for every page.
(function () {
  var bridge = window.__wrenfold_bridge__;
  var origin = location.origin;
  var listeners = /*@LISTENERS@*/;
  if (!bridge || !listeners) return;
  bridge.__deliver(/*@EVENT@*/, listeners, /*@PAYLOAD@*/);
})();
