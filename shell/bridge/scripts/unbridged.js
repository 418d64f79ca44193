// WebKitGTK without its web-process extension: the page script (BRIDGE),
// called with a transport that refuses every request with the reason.
(/*@BRIDGE@*/)(function (key, body, done) {
  done(false, 'the bridge to the host is not available: its web-process extension is not loaded');
});
