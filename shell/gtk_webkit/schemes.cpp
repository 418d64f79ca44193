// The app-local origin as a custom URI scheme.
//
// WebKitGTK will not let an application serve "http" itself, so compiled-in
// content is served under our own scheme. Requests are answered from their
// address alone: webkit_uri_scheme_request_get_http_body() must never be
// called, as the engine (2.50) dereferences null inside it when a page's
// fetch() sent a Blob, and any page of any origin can send one here. The
// page bridge therefore uses no scheme at all (bridge_transport.cpp).
#include <memory>
#include <string>
#include <vector>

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

} // namespace

void register_schemes(WebKitWebContext* context, GtkBackend& backend) {
    const std::string app(custom_scheme);
    webkit_web_context_register_uri_scheme(context, app.c_str(), on_asset_request, &backend,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
}

} // namespace wf::shell::gtk
