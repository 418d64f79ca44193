// The app-local origin and the page bridge, as custom URI schemes.
//
// WebKitGTK will not let an application serve "http" itself, so compiled-in
// content is served under our own scheme. The bridge is a second scheme that
// pages POST to: the engine attaches the sending frame's real Origin header,
// which a page cannot forge, so the host learns who is asking without trusting
// anything in the message. webkit_web_view_get_uri() would not do: it names the
// top page, and changes before a new page commits.
#include <memory>
#include <string>
#include <vector>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/gtk_webkit/backend.hpp"

namespace wf::shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view reason,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::string_view content_type, std::vector<std::uint8_t> body) {
    auto* bytes_owner = new std::vector<std::uint8_t>(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        bytes_owner->data(), bytes_owner->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes_owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          std::string(reason).c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup_headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    HttpResponse answer = backend->host().asset_request(webkit_uri_scheme_request_get_uri(request));
    std::string content_type(answer.header("Content-Type"));
    finish(request, answer.status, answer.status == 200 ? "OK" : "Internal Server Error",
           answer.headers, content_type, std::move(answer.body));
}

// Reads at most `limit + 1` bytes, so an oversized body is recognised without
// reading all of it.
std::vector<std::uint8_t> read_body(GInputStream* stream, std::size_t limit) {
    std::vector<std::uint8_t> body;
    if (stream == nullptr) {
        return body;
    }
    std::uint8_t chunk[16384];
    while (body.size() <= limit) {
        gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
        if (n <= 0) {
            break;
        }
        body.insert(body.end(), chunk, chunk + n);
    }
    return body;
}

void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* backend = static_cast<GtkBackend*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin_header =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    std::string origin = origin_header != nullptr ? origin_header : "";
    // Echo the caller's origin so that a refused page can read why.
    std::vector<std::pair<std::string, std::string>> cors{
        {"Access-Control-Allow-Origin", origin.empty() || origin == "null" ? "*" : origin},
        {"Cache-Control", "no-store"}};

    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
        const std::string text = "bridge requests must use POST";
        finish(request, 405, "Method Not Allowed", cors, "text/plain", {text.begin(), text.end()});
        return;
    }
    WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
    std::string label = webview != nullptr ? backend->label_of(webview) : "";
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::vector<std::uint8_t> body = read_body(stream, max_bridge_message);
    if (stream != nullptr) {
        g_object_unref(stream);
    }

    g_object_ref(request);
    auto respond = [backend, request, cors](Result<nlohmann::json> result) {
        // Replies may come from any thread; the engine is touched on the main
        // thread only. If the loop has ended, there is nobody left to answer.
        auto reply = [request, cors, result = std::move(result)]() mutable {
            if (result) {
                // Text that is not UTF-8 (a file name, say) must not throw here,
                // inside the event loop: it is replaced instead.
                std::string text =
                    result.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                finish(request, 200, "OK", cors, "application/json", {text.begin(), text.end()});
            } else {
                const std::string& text = result.error().message;
                finish(request, 400, "Bad Request", cors, "text/plain", {text.begin(), text.end()});
            }
            g_object_unref(request);
        };
        if (backend->on_main_thread()) {
            reply();
        } else if (!backend->post(std::move(reply))) {
            // The loop is gone; the request object is leaked with the process.
        }
    };
    if (label.empty()) {
        respond(Error{"request from an unknown web view"});
        return;
    }
    backend->host().bridge_request(BridgeRequest{label, label, std::move(origin), body},
                                   std::move(respond));
}

} // namespace

void register_schemes(WebKitWebContext* context, GtkBackend& backend) {
    const std::string app(app_scheme);
    const std::string ipc(ipc_scheme);
    webkit_web_context_register_uri_scheme(context, app.c_str(), on_asset_request, &backend,
                                           nullptr);
    webkit_web_context_register_uri_scheme(context, ipc.c_str(), on_bridge_request, &backend,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc.c_str());
}

} // namespace wf::shell::gtk
