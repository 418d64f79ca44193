// The server that the real-runtime smoke test (smoke.py) places beside the
// launcher as server.exe. It listens on 127.0.0.1:5000 like the real server
// and writes one line per request to the file named by WF_SMOKE_RECORD
// (which the launcher passes on with its whole environment):
//   start <seconds> <pid>             when this process was created
//   request <seconds> <METHOD> <target>
//   report <seconds> <body>           what its page's bridge request got
// Seconds are the system clock's, since 1970 (Python's time.time() on
// Windows reads the same clock). Its page asks the bridge for the window
// title and posts the outcome back to /report. It ends by itself after
// WF_SMOKE_LIFETIME seconds (default 120), so a failed run leaves nothing.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sidecar/win32/loopback_listener.hpp"

namespace {

constexpr unsigned short port = 5000;
constexpr std::size_t max_request = 64 * 1024;
constexpr DWORD io_timeout_ms = 5000;

const char* page = R"(<!doctype html>
<meta charset="utf-8"><title>smoke server</title>
<p id="state">asking the bridge</p>
<script>
(async () => {
  let outcome;
  try {
    const bridge = window.__wrenfold_bridge__;
    if (!bridge) {
      outcome = 'no-bridge';
    } else {
      outcome = 'granted:' + JSON.stringify(await bridge.invoke('window:title'));
    }
  } catch (e) {
    outcome = 'refused:' + String(e && e.message !== undefined ? e.message : e);
  }
  document.getElementById('state').textContent = outcome;
  await fetch('/report', {method: 'POST', body: outcome});
})();
</script>
)";

double seconds(FILETIME t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    constexpr double unix_epoch = 11644473600.0; // 1970-01-01 in seconds since 1601
    return static_cast<double>(v.QuadPart) / 1e7 - unix_epoch;
}

double now() {
    FILETIME t;
    GetSystemTimePreciseAsFileTime(&t);
    return seconds(t);
}

FILE* record = nullptr;

void note(const std::string& line) {
    std::fprintf(record, "%s\n", line.c_str());
    std::fflush(record);
}

std::string stamp(double t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", t);
    return buf;
}

// One printable line: the page's outcome may hold anything.
std::string printable(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 2048))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

void reply(SOCKET client, int status, const char* type, const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) +
                      (status == 200 ? " OK" : " Not Found") + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < out.size()) {
        const int n = send(client, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
    shutdown(client, SD_SEND);
}

void serve(SOCKET client) {
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&io_timeout_ms),
               sizeof io_timeout_ms);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&io_timeout_ms),
               sizeof io_timeout_ms);
    std::string in;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (head_end == std::string::npos &&
            (head_end = in.find("\r\n\r\n")) != std::string::npos) {
            const auto at = in.find("\r\nContent-Length:");
            if (at != std::string::npos && at < head_end)
                length = std::strtoul(in.c_str() + at + 17, nullptr, 10);
        }
        if (head_end != std::string::npos && in.size() >= head_end + 4 + length)
            break;
        if (in.size() > max_request)
            return;
        const int n = recv(client, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        in.append(buf, static_cast<std::size_t>(n));
    }
    const double t = now();
    const std::string line = in.substr(0, in.find("\r\n"));
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    note("request " + stamp(t) + " " + printable(method) + " " + printable(target));
    if (method == "POST" && target == "/report") {
        note("report " + stamp(t) + " " + printable(in.substr(head_end + 4, length)));
        reply(client, 200, "text/plain", "ok");
    } else if (method == "GET" && target == "/") {
        reply(client, 200, "text/html; charset=utf-8", page);
    } else {
        reply(client, 404, "text/plain", "not found");
    }
}

} // namespace

int main() {
    const char* path = std::getenv("WF_SMOKE_RECORD");
    record = std::fopen(path != nullptr ? path : "smoke-record.txt", "a");
    if (record == nullptr)
        return 1;
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    note("start " + stamp(seconds(created)) + " " + std::to_string(GetCurrentProcessId()));

    const char* lifetime_env = std::getenv("WF_SMOKE_LIFETIME");
    const double lifetime = lifetime_env != nullptr ? std::atof(lifetime_env) : 120.0;
    const double deadline = now() + lifetime;

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return 1;
    std::string why;
    SOCKET listener = wf::sidecar::listen_on_loopback(port, why);
    if (listener == INVALID_SOCKET) {
        note("error " + why);
        return 1;
    }
    note("listening " + stamp(now()));
    while (now() < deadline) {
        fd_set ready;
        FD_ZERO(&ready);
        FD_SET(listener, &ready);
        timeval wait{1, 0};
        if (select(0, &ready, nullptr, nullptr, &wait) <= 0)
            continue;
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        serve(client);
        closesocket(client);
    }
    closesocket(listener);
    WSACleanup();
    return 0;
}
