// A stand-in server sidecar for the end-to-end tests. Placed beside the
// launcher as "server", it records what the launcher gave it and plays the
// part the test asks for, through variables that the launcher passes on with
// its whole environment:
//   WF_TEST_RECORD    file to write the record to (JSON)
//   WF_TEST_LISTEN    "1": answer HTTP on 127.0.0.1:5000, logging each request
//                     time to WF_TEST_RECORD.requests, and the body of each
//                     request that has one to WF_TEST_RECORD.bodies (a JSON
//                     line each: when, request line, body); such requests
//                     are answered 204
//   WF_TEST_PAGE      file served at "/" (default: a small page)
//   WF_TEST_FIRST_DELAY_MS
//                     the first answer at "/" comes this many ms after its
//                     request (a navigation to the server stays under way)
//   WF_TEST_FLOOD_MB  write this many MiB to standard output and to standard
//                     error, recording when both are done
//   WF_TEST_LIFETIME  seconds to stay alive (default 60), so no test leaves a
//                     server behind for long
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// When this process was created (by its parent's spawn, before the loader
// and any runtime set-up of ours ran), on the wall clock: the kernel keeps it
// in clock ticks since boot, rounded down, so this is never later than the
// spawn itself.
double spawned() {
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) { // field 22: starttime
    }
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double since_boot = static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9;
    return now() -
           (since_boot - std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<int> open_fds() {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        int fd = std::atoi(e->d_name);
        if (fd != own) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    return fds;
}

// Whether standard input is at end of file within two seconds.
bool stdin_at_eof() {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) {
        return false;
    }
    char c;
    return read(0, &c, 1) == 0;
}

void append(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

void flood(FILE* stream, long mib) {
    std::vector<char> line(1024, 'x');
    line.back() = '\n';
    for (long i = 0; i < mib * 1024; ++i) {
        if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) {
            return;
        }
    }
    std::fflush(stream);
}

std::string page_body() {
    const char* path = std::getenv("WF_TEST_PAGE");
    if (path != nullptr) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    return "<!DOCTYPE html><html><head><title>Test server</title></head>"
           "<body style=\"background:#00ff00;margin:0\"><p id=\"server\">test server page</p>"
           "</body></html>";
}

// The body of a request whose head is in `request` (what the first read
// brought), read to its Content-Length within a second; empty if it has none.
std::string request_body(int conn, const std::string& request) {
    const std::size_t head_end = request.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return "";
    }
    std::string head = request.substr(0, head_end);
    for (char& c : head) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::size_t field = head.find("\r\ncontent-length:");
    if (field == std::string::npos) {
        return "";
    }
    const std::size_t length = std::strtoul(head.c_str() + field + 17, nullptr, 10);
    std::string body = request.substr(head_end + 4);
    const double until = now() + 1.0;
    while (body.size() < length && now() < until) {
        pollfd p{conn, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[8192];
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) {
            break;
        }
        body.append(buf, static_cast<std::size_t>(n));
    }
    return body.substr(0, length);
}

void serve(const std::string& log, double deadline) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0) {
        append(log, "listen-failed " + std::string(std::strerror(errno)));
        return;
    }
    const std::string body = page_body();
    const char* delay_text = std::getenv("WF_TEST_FIRST_DELAY_MS");
    int first_delay_ms = delay_text != nullptr ? std::atoi(delay_text) : 0;
    while (now() < deadline) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) {
            continue;
        }
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            continue;
        }
        char buf[8192];
        ssize_t n = recv(conn, buf, sizeof buf - 1, 0);
        std::string request(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        std::string first = request.substr(0, request.find("\r\n"));
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%.6f", now());
        append(log, std::string(stamp) + " " + first);
        const std::string saved = request_body(conn, request);
        if (!saved.empty()) {
            append(log.substr(0, log.size() - std::string(".requests").size()) + ".bodies",
                   "{\"at\": " + std::string(stamp) + ", \"line\": " + json_string(first) +
                       ", \"body\": " + json_string(saved) + "}");
            const std::string done = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            (void)send(conn, done.data(), done.size(), MSG_NOSIGNAL);
            close(conn);
            continue;
        }
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                               "Cache-Control: no-store\r\nConnection: close\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
        if (first.rfind("GET / ", 0) != 0) {
            response = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (first_delay_ms > 0) {
            poll(nullptr, 0, std::exchange(first_delay_ms, 0));
        }
        (void)send(conn, response.data(), response.size(), MSG_NOSIGNAL);
        close(conn);
    }
}

} // namespace

int main(int argc, char** argv) {
    const double started = now();
    const std::vector<int> fds = open_fds();
    const bool eof = stdin_at_eof();
    const double eof_seen = now();

    const char* record_path = std::getenv("WF_TEST_RECORD");
    const char* lifetime_text = std::getenv("WF_TEST_LIFETIME");
    const double deadline = started + (lifetime_text ? std::atof(lifetime_text) : 60.0);

    std::string record = "{";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.6f", started);
    record += "\"started\": " + std::string(stamp) + ", \"pid\": " + std::to_string(getpid());
    std::snprintf(stamp, sizeof stamp, "%.6f", spawned());
    record += ", \"spawned\": " + std::string(stamp);
    std::snprintf(stamp, sizeof stamp, "%.6f", eof_seen - started);
    record += ", \"stdin_eof\": " + std::string(eof ? "true" : "false") +
              ", \"stdin_eof_after\": " + stamp;
    record += ", \"argv\": [";
    for (int i = 0; i < argc; ++i) {
        record += (i ? ", " : "") + json_string(argv[i]);
    }
    char cwd[4096] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        cwd[0] = '\0';
    }
    record += "], \"cwd\": " + json_string(cwd) + ", \"fds\": [";
    for (std::size_t i = 0; i < fds.size(); ++i) {
        record += (i ? ", " : "") + std::to_string(fds[i]);
    }
    record += "], \"env\": [";
    for (char** e = environ; *e != nullptr; ++e) {
        record += (e != environ ? ", " : "") + json_string(*e);
    }
    record += "]}";
    if (record_path != nullptr) {
        std::ofstream(std::string(record_path) + ".tmp") << record;
        std::rename((std::string(record_path) + ".tmp").c_str(), record_path);
    }

    if (const char* mib = std::getenv("WF_TEST_FLOOD_MB")) {
        long n = std::atol(mib);
        std::thread err([n] { flood(stderr, n); });
        flood(stdout, n);
        err.join();
        if (record_path != nullptr) {
            std::snprintf(stamp, sizeof stamp, "%.6f", now() - started);
            append(std::string(record_path) + ".flood", stamp);
        }
    }
    const char* listen = std::getenv("WF_TEST_LISTEN");
    if (listen != nullptr && std::string(listen) == "1" && record_path != nullptr) {
        serve(std::string(record_path) + ".requests", deadline);
    }
    while (now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return 0;
}
