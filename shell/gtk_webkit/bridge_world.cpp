// The page bridge on WebKitGTK: a script of ours in a script world of its own
// in every frame, and our web-process extension, which gives only that world
// a function that sends to the host over a private channel
// (web_extension/bridge_extension.cpp, channel_host.cpp).
//
// The page hands its request to this script with a DOM event; the extension
// adds the frame's origin and its ancestors' origins as the engine reports
// them in this world (location.origin, location.ancestorOrigins: a page
// cannot change what another world reads). No request ever passes through a
// URI scheme, so nothing here can reach the engine's body reader that crashes
// on Blob bodies. The origin is the sending frame's own:
// webkit_web_view_get_uri() would name the top page, and changes before a
// new page commits.
//
// There is no second way in: without the extension (not installed, or the
// channel down) every request is refused with the reason.
#include <string>

#include "shell/bridge/bridge.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

constexpr const char* world_name = "wrenfold-bridge";
// Set on our world's global by the extension, see there.
constexpr const char* send_name = "__wrenfold_host__";

std::string world_script() {
    return R"JS((function () {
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
           R"JS(    var send = window.)JS" +
           std::string(send_name) + R"JS(;
    if (typeof send !== 'function') {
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

void add_bridge_world(WebKitUserContentManager* content) {
    const std::string source = world_script();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace wf::shell::gtk
