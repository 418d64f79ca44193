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

// WebKitGTK copies a request's whole body into the UI process along with the
// request to a custom scheme, before the scheme's handler is asked, and holds
// it there until the load is over, whatever the handler answers: a page's
// 256 MiB POST took the launcher's peak up by twice that. Nothing of ours
// sends the scheme a body, and a frame off the app-local origin could not
// read our answers anyway (they allow the app-local origin alone), so its
// fetches, XMLHttpRequests and beacons to the scheme are stopped in the web
// process, before they leave it, by a content rule. Our web-process
// extension cannot do it: for a scheme other than http the engine gives it
// no method and no headers, so a POST there looks like a GET.
WebKitUserContentFilter* scheme_content_rules(const std::string& directory) {
    const std::string rules = R"([{"trigger":{"url-filter":"^)" + std::string(custom_scheme) +
                              R"(:","resource-type":["fetch","ping","other"],)"
                              R"("unless-frame-url":["^)" +
                              std::string(custom_scheme_origin) +
                              R"(/"]},"action":{"type":"block"}}])";
    // The engine compiles the rules on a thread of its own and answers on the
    // main loop; the first window waits for them, so that no page loads
    // before they are in place.
    struct Wait {
        GMainLoop* loop;
        WebKitUserContentFilter* filter = nullptr;
        std::string error;
    } wait{g_main_loop_new(nullptr, FALSE), nullptr, {}};
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(directory.c_str());
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(
        store, "app-scheme-bodies", source, nullptr,
        [](GObject* from, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            GError* error = nullptr;
            w->filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(from), result, &error);
            if (error != nullptr) {
                w->error = error->message;
                g_error_free(error);
            }
            g_main_loop_quit(w->loop);
        },
        &wait);
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    g_bytes_unref(source);
    g_object_unref(store);
    if (wait.filter == nullptr) {
        g_warning("bodies sent to the %s scheme are not stopped: %s",
                  std::string(custom_scheme).c_str(), wait.error.c_str());
    }
    return wait.filter;
}

void register_schemes(WebKitWebContext* context, GtkBackend& backend) {
    const std::string app(custom_scheme);
    webkit_web_context_register_uri_scheme(context, app.c_str(), on_asset_request, &backend,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app.c_str());
    // Only pages of the scheme itself may load, frame, navigate to or post
    // to it, and the engine refuses everyone else in the web process, before
    // a request exists: a form the server's page posted here is a
    // navigation, which the content rule above does not stop, and its body
    // (256 MiB raised the launcher's peak from 154 MiB to 1.4 GiB) reached the UI
    // process; a remote frame could also send its local top to any local
    // page and query, and the server's page the window to the start page.
    // Not "local" (register_uri_scheme_as_local), which says the same to
    // remote pages, but makes our documents file-like: with file access
    // from file URLs off, as it must stay, the engine then keeps each local
    // document apart from every other, even from the blob: URLs it made
    // itself, so the pages' own blob: frames no longer loaded.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, app.c_str());
}

} // namespace wf::shell::gtk
