// The plain global that the page script adds when the application asks for
// it: the same calls as the bridge's internal name, nothing more. It runs
// inside the page script, where `define` and the calls are in scope.
  define('__WRENFOLD__', {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, once: once, emit: emit, emitTo: emitTo })
  });
