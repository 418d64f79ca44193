// The demo server sidecar for Windows: a DEVELOPMENT STAND-IN for the Wrenfold
// application server, NOT the application itself. The Linux demo server is
// built on libsoup, which has no MinGW build; this one speaks just enough
// HTTP/1.1 over plain Winsock to serve one placeholder page on
// http://127.0.0.1:5000, so that the installers carry a server.exe and the
// launcher's hand-over can be seen end to end.
//
// Like the real server it takes no arguments. It serves one connection at a
// time and closes each after its answer; it ends when it cannot listen (for
// instance because another server already answers on the port).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../placeholder_page.hpp"
#include "loopback_listener.hpp"

namespace {

constexpr unsigned short port = 5000;
// A request head larger than this is refused: the page needs only a request
// line and a few headers.
constexpr std::size_t max_head = 16 * 1024;
// A client that goes quiet must not hold up the single-connection loop.
constexpr DWORD io_timeout_ms = 5000;

std::string response(int status, const char* reason, const char* type, const std::string& body,
                     bool head_only) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                      "\r\nServer: wrenfold-demo-server\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (status == 405)
        out += "Allow: GET, HEAD\r\n";
    out += "\r\n";
    if (!head_only)
        out += body;
    return out;
}

// The answer to one request head ("METHOD TARGET VERSION\r\n...").
std::string answer(const std::string& head, const std::string& body) {
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    const std::size_t eol = head.find("\r\n");
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp2 > eol)
        return response(400, "Bad Request", "text/plain", "bad request", false);
    const std::string method = head.substr(0, sp1);
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const bool head_only = method == "HEAD";
    if (method != "GET" && !head_only)
        return response(405, "Method Not Allowed", "text/plain", "method not allowed", false);
    if (const std::size_t q = target.find('?'); q != std::string::npos)
        target.resize(q);
    if (target != "/")
        return response(404, "Not Found", "text/plain", "not found", head_only);
    return response(200, "OK", "text/html; charset=utf-8", body, head_only);
}

void serve(SOCKET client, const std::string& body) {
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&io_timeout_ms),
               sizeof io_timeout_ms);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&io_timeout_ms),
               sizeof io_timeout_ms);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > max_head) {
            head.clear();
            break;
        }
        const int n = recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return; // closed, timed out or failed: nothing to answer
        head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string out = head.empty() ? response(431, "Request Header Fields Too Large",
                                                    "text/plain", "too large", false)
                                         : answer(head, body);
    std::size_t sent = 0;
    while (sent < out.size()) {
        const int n = send(client, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SD_SEND);
}

} // namespace

int main() {
    const char* env = std::getenv("WF_APP_ENV");
    const std::string body = wf::demo::page(env != nullptr ? env : "(not set)");
    std::fprintf(stderr, "demo server: WF_APP_ENV=%s\n", env != nullptr ? env : "(not set)");

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::fprintf(stderr, "demo server: Winsock did not start\n");
        return 1;
    }
    std::string why;
    SOCKET listener = wf::sidecar::listen_on_loopback(port, why);
    if (listener == INVALID_SOCKET) {
        std::fprintf(stderr, "demo server: %s\n", why.c_str());
        WSACleanup();
        return 1;
    }
    std::printf("demo server: listening on http://127.0.0.1:%u/\n", port);
    std::fflush(stdout);
    for (;;) {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        serve(client, body);
        closesocket(client);
    }
}
