// The page bridge on WebKitGTK: a script of ours in a script world of its own
// in every frame, and a script message handler that only that world can see.
//
// The page hands its request to this script with a DOM event; the script
// adds the frame's origin and its ancestors' origins as the engine reports
// them there (location.origin, location.ancestorOrigins: a page cannot
// change what another world reads) and posts it to the host. No request ever
// passes through a URI scheme, so nothing here can reach the engine's body
// reader that crashes on Blob bodies. The origin is the sending frame's own:
// webkit_web_view_get_uri() would name the top page, and changes before a new
// page commits.
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

constexpr const char* world_name = "wrenfold-bridge";
constexpr const char* handler_name = "bridge";
// Far more than any real nesting of frames; a list longer than this is cut,
// which can only make a frame less trusted (a missing ancestor is not local).
constexpr int max_ancestors = 64;

std::string world_script(std::string_view app_origin) {
    const std::string origin(app_origin);
    return R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers[')JS" +
           std::string(handler_name) + R"JS('];
  if (!handler) return;
  var appOrigin = ')JS" +
           origin +
           R"JS(';
  var maxBody = )JS" +
           std::to_string(max_bridge_message) +
           R"JS(;
  var tooLarge = ')JS" +
           bridge_too_large_text() +
           R"JS(';
  var replyEvent = ')JS" +
           std::string(bridge_reply_event) +
           R"JS(';
  function reply(id, ok, text) {
    document.dispatchEvent(new CustomEvent(replyEvent, { detail: { id: id, ok: ok, text: text } }));
  }
  document.addEventListener(')JS" +
           std::string(bridge_request_event) + "', function (event) {\n" +
           std::string(bridge_request_listener_start()) +
           R"JS(    var key = typeof request.key === 'string' && request.key.length <= )JS" +
           std::to_string(max_key_bytes) + R"JS( ? request.key : '';
    var origin = String(location.origin);
    var ancestors = [];
    var list = location.ancestorOrigins;
    if (list) for (var i = 0; i < list.length && i < )JS" +
           std::to_string(max_ancestors) + R"JS(; i++) ancestors.push(String(list[i]));
    var message = { origin: origin, ancestors: ancestors, key: key };
    // Arguments of a frame that is not local stay in the page: the host
    // answers such a frame from the key alone.
    var local = origin === appOrigin && ancestors.every(function (a) { return a === appOrigin; });
    if (!local) {
      message.withheld = true;
    } else if (typeof request.body === 'string') {
      // Each UTF-16 unit is at least one byte: longer is surely too large.
      if (request.body.length > maxBody) { reply(id, false, tooLarge); return; }
      message.body = request.body;
    }
    handler.postMessage(message).then(function (text) {
      reply(id, true, String(text));
    }, function (error) {
      reply(id, false, String(error && error.message));
    });
  }, true);
})();
)JS";
}

std::string string_property(JSCValue* object, const char* name) {
    std::string out;
    JSCValue* value = jsc_value_object_get_property(object, name);
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text != nullptr) {
            out = text;
            g_free(text);
        }
    }
    if (value != nullptr) {
        g_object_unref(value);
    }
    return out;
}

std::vector<std::string> ancestors_of(JSCValue* message) {
    std::vector<std::string> out;
    JSCValue* list = jsc_value_object_get_property(message, "ancestors");
    if (list == nullptr) {
        return out;
    }
    if (jsc_value_is_array(list)) {
        JSCValue* length = jsc_value_object_get_property(list, "length");
        const int n = length != nullptr ? jsc_value_to_int32(length) : 0;
        if (length != nullptr) {
            g_object_unref(length);
        }
        for (int i = 0; i < n && i < max_ancestors; ++i) {
            JSCValue* item = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
            std::string origin;
            if (item != nullptr && jsc_value_is_string(item)) {
                char* text = jsc_value_to_string(item);
                origin = text != nullptr ? text : "";
                g_free(text);
            }
            if (item != nullptr) {
                g_object_unref(item);
            }
            // An ancestor we cannot read counts as one that is not local.
            out.push_back(origin.empty() ? "null" : origin);
        }
    }
    g_object_unref(list);
    return out;
}

struct Binding {
    GtkBackend* backend;
    std::string label;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    GtkBackend* backend = binding->backend;
    BridgeRequest request;
    request.window = binding->label;
    request.webview = binding->label;
    if (jsc_value_is_object(message)) {
        request.origin = string_property(message, "origin");
        request.ancestors = ancestors_of(message);
        request.key = string_property(message, "key");
        JSCValue* withheld = jsc_value_object_get_property(message, "withheld");
        request.args_withheld = withheld != nullptr && jsc_value_to_boolean(withheld);
        if (withheld != nullptr) {
            g_object_unref(withheld);
        }
        if (!request.args_withheld && jsc_value_object_has_property(message, "body")) {
            request.args_text = string_property(message, "body");
        }
    }

    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    auto respond = [backend, reply, context](Result<nlohmann::json> result) {
        // Replies may come from any thread; the engine is touched on the main
        // thread only. If the loop has ended, there is nobody left to answer.
        auto answer = [reply, context, result = std::move(result)]() mutable {
            if (result) {
                // Text that is not UTF-8 (a file name, say) must not throw here,
                // inside the event loop: it is replaced instead.
                std::string text =
                    result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                JSCValue* value = jsc_value_new_string(context, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply,
                                                                 result.error().message.c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (backend->on_main_thread()) {
            answer();
        } else if (!backend->post(std::move(answer))) {
            // The loop is gone; the reply is leaked with the process.
        }
    };
    backend->host().bridge_request(std::move(request), std::move(respond));
    return TRUE;
}

} // namespace

void add_bridge_world(WebKitUserContentManager* content, GtkBackend& backend,
                      const std::string& label) {
    const std::string source = world_script(backend.app_origin());
    WebKitUserScript* script = webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world_name, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                           world_name);
    const std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(on_message), new Binding{&backend, label},
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, G_CONNECT_DEFAULT);
}

} // namespace wf::shell::gtk
