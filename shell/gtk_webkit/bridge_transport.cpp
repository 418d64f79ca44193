// The page bridge on WebKitGTK: the transport script, in every frame, and our
// web-process extension, which gives every frame's window a function that
// sends to the host over a private channel (web_extension/bridge_extension.cpp,
// channel_host.cpp). The transport takes that function off the window at
// document start, before any script of the page, and keeps it to itself.
//
// The page script hands its request to the transport with a DOM event; the
// extension adds the frame's origin and its ancestors' origins as the engine
// reports them, read natively from the frame at each call: nothing the page
// sends or changes decides who it is. No request ever passes through a URI
// scheme, so nothing here can reach the engine's body reader that crashes on
// Blob bodies.
//
// There is no second way in: without the extension (not installed, or the
// channel down) every request is refused with the reason.
#include <string>

#include "shell/bridge/bridge.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

// Set on each frame's window by the extension, see there.
constexpr const char* send_name = "__wrenfold_host__";

std::string transport_script() {
    return R"JS((function () {
  var send = window.)JS" +
           std::string(send_name) + R"JS(;
  delete window.)JS" +
           std::string(send_name) + R"JS(;
  var maxBody = )JS" +
           std::to_string(max_bridge_message) +
           R"JS(;
  var replyEvent = ')JS" +
           std::string(bridge_reply_event) +
           R"JS(';
  function reply(id, ok, text) {
    document.dispatchEvent(new CustomEvent(replyEvent, { detail: { id: id, ok: ok, text: text } }));
  }
  document.addEventListener(')JS" +
           std::string(bridge_request_event) + "', function (event) {\n" +
           std::string(bridge_request_listener_start()) +
           R"JS(    if (typeof send !== 'function') {
      reply(id, false, 'the bridge to the host is not available: its web-process extension is not loaded');
      return;
    }
    var key = typeof request.key === 'string' && request.key.length <= )JS" +
           std::to_string(max_key_bytes) + R"JS( ? request.key : '';
    var body = typeof request.body === 'string' ? request.body : undefined;
    // Each UTF-16 unit is at least one byte: longer is surely too large, and
    // is not copied out of the page to find that out.
    var oversized = body !== undefined && body.length > maxBody;
    send(key, oversized ? undefined : body, oversized, function (ok, text) {
      reply(id, ok === true, String(text));
    });
  }, true);
})();
)JS";
}

} // namespace

std::string bridge_scripts(const WindowPlan& plan) {
    return transport_script() + plan.bridge_script;
}

} // namespace wf::shell::gtk
