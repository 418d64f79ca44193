// The demo server sidecar: a development stand-in for the Wrenfold
// application server, NOT the application itself. It serves one placeholder
// page on http://127.0.0.1:5000 so that the launcher's hand-over can be seen
// end to end, and shows the WF_APP_ENV it was given.
//
// It takes no arguments, like the real server. It ends when it cannot listen
// (for instance because another server already answers on the port).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <libsoup/soup.h>

#include "placeholder_page.hpp"

namespace {

constexpr guint port = 5000;

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    const auto* body = static_cast<const std::string*>(data);
    const char* method = soup_server_message_get_method(msg);
    if (g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        return;
    }
    if (g_strcmp0(path, "/") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "not found", 9);
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                     body->data(), body->size());
}

} // namespace

int main() {
    const char* env = std::getenv("WF_APP_ENV");
    const std::string body = wf::demo::page(env != nullptr ? env : "(not set)");
    std::fprintf(stderr, "demo server: WF_APP_ENV=%s\n", env != nullptr ? env : "(not set)");

    SoupServer* server = soup_server_new("server-header", "wrenfold-demo-server", nullptr);
    soup_server_add_handler(server, nullptr, on_request, const_cast<std::string*>(&body), nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
        std::fprintf(stderr, "demo server: cannot listen on 127.0.0.1:%u: %s\n", port,
                     error->message);
        g_error_free(error);
        return 1;
    }
    g_object_unref(address);
    std::printf("demo server: listening on http://127.0.0.1:%u/\n", port);
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
