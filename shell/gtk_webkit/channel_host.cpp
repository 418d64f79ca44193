#include "shell/gtk_webkit/channel_host.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glib-unix.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/bridge/bridge.hpp"
#include "shell/bridge/origin.hpp"
#include "shell/gtk_webkit/backend.hpp"
#include "shell/gtk_webkit/channel_address.hpp"
#include "shell/gtk_webkit/channel_frames.hpp"
#include "shell/gtk_webkit/startup_data.hpp"

namespace wf::shell::gtk {

namespace {

// A peer that has not sent the token by then is closed. Our web processes
// send it with their connect, before the host has even accepted them.
constexpr guint hello_ms = 1000;
// Connections that have not sent the token yet, at most: past it the oldest
// is closed. A process that holds many silent connections open (and opens
// them again as they are closed) could otherwise take every descriptor the
// host may have, and a web process started meanwhile would wait in the
// listen queue, without a bridge, until the flood let up.
constexpr std::size_t max_silent = 64;
// Peers taken from the listen queue in one turn of the main loop; the rest
// wait for the next turn, after the window's own events. Fewer than
// max_silent, so that a peer accepted in one turn is read before the
// accepts of the next could make it the oldest.
constexpr int accepts_per_turn = 16;
constexpr gint accept_priority = G_PRIORITY_DEFAULT_IDLE;
constexpr std::size_t read_chunk = 64 * 1024;
// What one connection gets of one turn of the main loop: the rest of its
// backlog waits for the next turn, after the other connections' sources and
// the window's own events.
constexpr int reads_per_turn = 8;
constexpr std::size_t runs_per_turn = 256;

bool fill_random(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Whether `pid` names a process that has not ended: not gone, and not a
// zombie waiting for its parent to collect it.
bool process_alive(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (f == nullptr) {
        return false;
    }
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const std::string_view stat(buffer, n);
    // "PID (COMM) STATE ...": the name may hold anything, even ") ".
    const auto close = stat.rfind(") ");
    return close != std::string_view::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

} // namespace

struct Connection {
    int fd = -1;
    pid_t peer = 0; // as the kernel named it when the peer connected
    guint read_source = 0;
    guint write_source = 0;
    guint hello_timer = 0;
    guint resume_source = 0; // runs the rest of the backlog on the next turn
    channel::SendQueue out;  // replies the socket has not taken yet
    std::unique_ptr<channel::RequestReader> reader;
    // Requests read but not yet run, a lane per sender in the order it sent
    // them, the senders taking turns; `running` while a dispatch is working
    // through them (see run_queued).
    channel::Lanes<channel::RequestReader::Request> queued;
    bool running = false;
    // Requests of senders that are not local, read and not yet answered,
    // by lane: past the limit they are refused unread (the extension holds
    // its pages to it already).
    std::unordered_map<std::uint64_t, std::size_t> not_local_in_flight;
};

// Whom a reply goes to.
struct Sender {
    std::uint64_t lane = 0;
    bool not_local = false;
};

struct ChannelState : std::enable_shared_from_this<ChannelState> {
    GtkBackend* backend = nullptr;
    int listen_fd = -1;
    guint listen_source = 0;
    // The socket's path and the folder of ours that holds it, or an abstract
    // name (channel_address.hpp), with `folder` empty.
    std::string address;
    std::string folder;
    channel::Token token{};
    std::uint64_t next_id = 1;
    std::map<std::uint64_t, Connection> connections;
    std::string scratch = std::string(read_chunk, '\0');

    ~ChannelState() {
        while (!connections.empty()) {
            close_connection(connections.begin()->first);
        }
        if (listen_source != 0) {
            g_source_remove(listen_source);
        }
        if (listen_fd >= 0) {
            ::close(listen_fd);
        }
        remove_socket();
    }

    void remove_socket() {
        if (!folder.empty()) {
            ::unlink(address.c_str());
            ::rmdir(folder.c_str());
            folder.clear();
        }
    }

    void close_connection(std::uint64_t id) {
        auto it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        Connection& c = it->second;
        for (guint source : {c.read_source, c.write_source, c.hello_timer, c.resume_source}) {
            if (source != 0) {
                g_source_remove(source);
            }
        }
        ::close(c.fd);
        connections.erase(it);
    }

    void listen_for_peers();
    void accept_some();
    void close_oldest_silent();
    void on_readable(std::uint64_t id);
    void run_queued(std::uint64_t id);
    void on_writable(std::uint64_t id);
    void run(std::uint64_t id, channel::RequestReader::Request request);
    void reply(std::uint64_t id, Sender to, std::uint32_t call,
               const Result<nlohmann::json>& answer);
    bool send_event(std::uint64_t id, std::uint64_t lane, std::uint64_t sender,
                    const std::string& delivery);
    void flush(std::uint64_t id);
};

namespace {

// Events go to the sending document the way its answers do: on its web
// process's connection, named by the sender the extension gave the request,
// which hands them to that document only while its frame still holds it.
class ChannelRoute final : public EventRoute {
  public:
    ChannelRoute(std::weak_ptr<ChannelState> state, std::uint64_t id, std::uint64_t lane,
                 std::uint64_t sender)
        : EventRoute(sender), state_(std::move(state)), id_(id), lane_(lane), sender_(sender) {}
    bool deliver(const std::string& delivery) override {
        auto state = state_.lock();
        return state && state->send_event(id_, lane_, sender_, delivery);
    }

  private:
    std::weak_ptr<ChannelState> state_;
    std::uint64_t id_;
    std::uint64_t lane_;
    std::uint64_t sender_;
};

} // namespace

namespace {

// Sources hold the channel weakly and the connection by its id: a source
// that fires after either is gone finds nothing.
struct SourceRef {
    std::weak_ptr<ChannelState> state;
    std::uint64_t id;
};

void delete_ref(gpointer data) {
    delete static_cast<SourceRef*>(data);
}

guint watch(const std::shared_ptr<ChannelState>& state, std::uint64_t id, int fd,
            GIOCondition condition, GUnixFDSourceFunc fn) {
    return g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, condition, fn, new SourceRef{state, id},
                              delete_ref);
}

// A socket watch that may fire again inside its own callback. GLib takes a
// source that may not out of the poll set around each dispatch and puts it
// back after, and each of those wakes the main loop for one more, empty,
// iteration: two of them for every request. on_readable copes with being
// entered again.
guint watch_recursive(const std::shared_ptr<ChannelState>& state, std::uint64_t id, int fd,
                      GIOCondition condition, GUnixFDSourceFunc fn) {
    GSource* source = g_unix_fd_source_new(fd, condition);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(fn)),
                          new SourceRef{state, id}, delete_ref);
    const guint tag = g_source_attach(source, nullptr);
    g_source_unref(source);
    return tag;
}

} // namespace

void ChannelState::listen_for_peers() {
    // Below the window's own work (GTK's resizes and redraws, the engine's
    // idle tasks): a listen queue that a flood keeps full is always ready,
    // and GLib runs only the most urgent of the ready sources each turn, so
    // at the default priority it would starve all of that, and with it the
    // engine's start of a new web process.
    listen_source = g_unix_fd_add_full(
        accept_priority, listen_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
            if (auto s = static_cast<std::weak_ptr<ChannelState>*>(data)->lock()) {
                s->accept_some();
            }
            return G_SOURCE_CONTINUE;
        },
        new std::weak_ptr<ChannelState>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<ChannelState>*>(data); });
}

void ChannelState::close_oldest_silent() {
    std::size_t silent = 0;
    std::uint64_t oldest = 0;
    for (const auto& [id, c] : connections) { // ids grow: the first is the oldest
        if (!c.reader->greeted()) {
            if (silent++ == 0) {
                oldest = id;
            }
        }
    }
    if (silent >= max_silent) {
        close_connection(oldest);
    }
}

void ChannelState::accept_some() {
    for (int accepts = 0; accepts < accepts_per_turn; ++accepts) {
        const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && listen_source != 0) {
                // Out of descriptors, say: the peer stays pending and the
                // socket readable, so watching on would spin the main loop.
                // Try again in a while.
                g_source_remove(listen_source);
                listen_source = g_timeout_add_seconds_full(
                    G_PRIORITY_DEFAULT, 1,
                    [](gpointer data) -> gboolean {
                        if (auto s = static_cast<std::weak_ptr<ChannelState>*>(data)->lock()) {
                            s->listen_for_peers();
                        }
                        return G_SOURCE_REMOVE;
                    },
                    new std::weak_ptr<ChannelState>(weak_from_this()),
                    [](gpointer data) { delete static_cast<std::weak_ptr<ChannelState>*>(data); });
            }
            return;
        }
        ucred cred{};
        socklen_t size = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || cred.uid != geteuid()) {
            ::close(fd);
            continue;
        }
        close_oldest_silent();
        const std::uint64_t id = next_id++;
        Connection& c = connections[id];
        c.fd = fd;
        c.peer = cred.pid;
        GtkBackend* owner = backend;
        c.reader = std::make_unique<channel::RequestReader>(
            token, max_bridge_message, [owner](const channel::RequestHead& head) {
                return is_local_sender(owner->app_origin(), head.origin, head.ancestors);
            });
        auto self = shared_from_this();
        c.read_source =
            watch_recursive(self, id, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                            [](gint, GIOCondition, gpointer data) -> gboolean {
                                auto* ref = static_cast<SourceRef*>(data);
                                if (auto s = ref->state.lock()) {
                                    s->on_readable(ref->id);
                                }
                                return G_SOURCE_CONTINUE;
                            });
        c.hello_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, hello_ms,
            [](gpointer data) -> gboolean {
                auto* ref = static_cast<SourceRef*>(data);
                if (auto s = ref->state.lock()) {
                    auto it = s->connections.find(ref->id);
                    if (it != s->connections.end()) {
                        it->second.hello_timer = 0;
                        if (!it->second.reader->greeted()) {
                            s->close_connection(ref->id);
                        }
                    }
                }
                return G_SOURCE_REMOVE;
            },
            new SourceRef{self, id}, delete_ref);
    }
}

void ChannelState::on_readable(std::uint64_t id) {
    auto self = shared_from_this();
    std::vector<channel::RequestReader::Request> requests;
    std::optional<std::string> fault;
    bool ended = false;
    {
        auto it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        Connection& c = it->second;
        std::string& buffer = scratch;
        for (int reads = 0; reads < reads_per_turn; ++reads) {
            const ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
            if (n > 0) {
                fault = c.reader->feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                                       requests);
                if (fault) {
                    break;
                }
                if (static_cast<std::size_t>(n) < buffer.size()) {
                    break; // drained: spare the extra read that would say EAGAIN
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                --reads;
                continue;
            }
            ended = n == 0 || errno != EAGAIN;
            break;
        }
    }
    if (fault || ended) {
        // A broken or lying peer loses its connection and whatever it had
        // in flight; other web processes keep theirs.
        close_connection(id);
        return;
    }
    for (auto& request : requests) {
        // A failed reply closes the connection: look it up each time.
        auto it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        Connection& c = it->second;
        if (request.head.mark) {
            // Here, in the stream's order, not in a lane's: what the page's
            // old documents sent before it and is still queued is theirs,
            // and is refused when its turn comes (run()).
            backend->on_document_mark(request.head.page, request.head.document);
            continue;
        }
        const Sender to{channel::sender_lane(request.head), request.head.withheld};
        if (to.not_local) {
            std::size_t& in_flight = c.not_local_in_flight[to.lane];
            if (in_flight >= channel::max_in_flight_not_local) {
                reply(id, Sender{to.lane, false}, request.head.call,
                      Error{channel::in_flight_refusal()});
                continue;
            }
            ++in_flight;
        }
        c.queued.push(to.lane, std::move(request));
    }
    run_queued(id);
}

void ChannelState::run_queued(std::uint64_t id) {
    auto self = shared_from_this();
    auto it = connections.find(id);
    // Entered again from a loop nested inside a request: the outer call runs
    // what was just read, after what it has already taken, so a page's
    // requests run in the order it sent them.
    if (it == connections.end() || it->second.running) {
        return;
    }
    it->second.running = true;
    for (std::size_t runs = 0;; ++runs) {
        // A request may close its own connection: look it up each time.
        it = connections.find(id);
        if (it == connections.end()) {
            return;
        }
        Connection& c = it->second;
        if (c.queued.empty()) {
            c.running = false;
            return;
        }
        if (runs == runs_per_turn) {
            c.running = false;
            if (c.resume_source == 0) {
                c.resume_source = g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer data) -> gboolean {
                        auto* ref = static_cast<SourceRef*>(data);
                        if (auto s = ref->state.lock()) {
                            if (auto found = s->connections.find(ref->id);
                                found != s->connections.end()) {
                                found->second.resume_source = 0;
                                s->run_queued(ref->id);
                            }
                        }
                        return G_SOURCE_REMOVE;
                    },
                    new SourceRef{weak_from_this(), id}, delete_ref);
            }
            return;
        }
        run(id, c.queued.pop());
    }
}

void ChannelState::run(std::uint64_t id, channel::RequestReader::Request request) {
    auto& head = request.head;
    const std::uint32_t call = head.call;
    const Sender to{channel::sender_lane(head), head.withheld};
    // The label is the engine's: the web view whose page the extension's
    // frame belongs to, matched here, per request, against our own views.
    const std::string label = backend->label_of_page(head.page);
    if (label.empty()) {
        reply(id, to, call, Error{"the bridge request came from no window of this application"});
        return;
    }
    // A request belongs to the document that sent it: once another has
    // begun in the page, it runs no more.
    if (!backend->document_current(label, head.document)) {
        reply(id, to, call, Error{"the document that sent the bridge request is gone"});
        return;
    }
    BridgeRequest out;
    out.window = label;
    out.webview = label;
    out.origin = std::move(head.origin);
    out.ancestors = std::move(head.ancestors);
    out.key = std::move(head.key);
    out.args_withheld = head.withheld;
    out.args_text = std::move(request.body);
    if (head.sender != 0) {
        out.events = std::make_shared<ChannelRoute>(weak_from_this(), id, to.lane, head.sender);
    }
    std::weak_ptr<ChannelState> weak = shared_from_this();
    GtkBackend* owner = backend;
    auto respond = [weak, owner, id, to, call](Result<nlohmann::json> result) {
        // Replies may come from any thread; the socket is written on the
        // main thread only. If the loop has ended, nobody is left to answer.
        auto answer = [weak, id, to, call, result = std::move(result)]() {
            if (auto s = weak.lock()) {
                s->reply(id, to, call, result);
            }
        };
        if (owner->on_main_thread()) {
            answer();
        } else {
            (void)owner->post(std::move(answer));
        }
    };
    backend->host().bridge_request(std::move(out), std::move(respond));
}

void ChannelState::reply(std::uint64_t id, Sender to, std::uint32_t call,
                         const Result<nlohmann::json>& answer) {
    auto it = connections.find(id);
    if (it == connections.end()) {
        return; // the web process went away meanwhile
    }
    if (to.not_local) {
        auto& counts = it->second.not_local_in_flight;
        if (auto count = counts.find(to.lane); count != counts.end() && --count->second == 0) {
            counts.erase(count);
        }
    }
    bool ok = answer.ok();
    // Text that is not UTF-8 (a file name, say) must not throw here, inside
    // the event loop: it is replaced instead.
    std::string text =
        ok ? answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
           : answer.error().message;
    if (text.size() > channel::max_reply - channel::reply_fixed_size) {
        text = "the answer is too large to pass to the page (" + std::to_string(text.size()) +
               " bytes)";
        ok = false;
    }
    it->second.out.push(to.lane, channel::encode_reply(call, ok, text));
    if (it->second.write_source == 0) {
        flush(id);
    }
}

bool ChannelState::send_event(std::uint64_t id, std::uint64_t lane, std::uint64_t sender,
                              const std::string& delivery) {
    auto it = connections.find(id);
    if (it == connections.end() ||
        delivery.size() > channel::max_reply - channel::reply_fixed_size - 8) {
        return false; // the web process went away; or more than any page sends
    }
    it->second.out.push(lane, channel::encode_event(sender, delivery));
    if (it->second.write_source == 0) {
        flush(id);
    }
    return true;
}

void ChannelState::flush(std::uint64_t id) {
    auto it = connections.find(id);
    if (it == connections.end()) {
        return;
    }
    Connection& c = it->second;
    if (!channel::send_some(c.fd, c.out)) {
        close_connection(id);
        return;
    }
    if (c.out.empty()) {
        if (c.write_source != 0) {
            g_source_remove(c.write_source);
            c.write_source = 0;
        }
    } else if (c.write_source == 0) {
        c.write_source = watch(shared_from_this(), id, c.fd, G_IO_OUT,
                               [](gint, GIOCondition, gpointer data) -> gboolean {
                                   auto* ref = static_cast<SourceRef*>(data);
                                   if (auto s = ref->state.lock()) {
                                       s->on_writable(ref->id);
                                   }
                                   return G_SOURCE_CONTINUE;
                               });
    }
}

void ChannelState::on_writable(std::uint64_t id) {
    flush(id);
}

namespace {

// $XDG_RUNTIME_DIR, when it names a folder by an absolute path short enough
// for the socket's path in a folder of ours ("/wrenfold-XXXXXX/bridge").
std::optional<std::string> runtime_folder() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    std::string folder(value);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    constexpr std::size_t ours = sizeof "/wrenfold-XXXXXX/bridge" - 1;
    if (folder.size() + ours + 1 > sizeof(sockaddr_un{}.sun_path)) {
        std::fprintf(stderr,
                     "wrenfold: the runtime folder's path is too long for the bridge channel's "
                     "socket; using an abstract socket\n");
        return std::nullopt;
    }
    return folder;
}

} // namespace

Result<std::unique_ptr<BridgeChannel>> BridgeChannel::open(GtkBackend& backend) {
    auto state = std::make_shared<ChannelState>();
    state->backend = &backend;
    std::uint8_t name_bytes[16];
    if (!fill_random(name_bytes, sizeof name_bytes) ||
        !fill_random(state->token.data(), state->token.size())) {
        return Error{"cannot draw random bytes for the bridge channel"};
    }
    const std::string name = "wrenfold-bridge-" + channel::hex(name_bytes, sizeof name_bytes);
    if (auto folder = runtime_folder()) {
        // mkdtemp makes it with mode 0700: no other user may enter it, so
        // none can reach the socket, whatever the socket's own mode.
        std::string templ = *folder + "/wrenfold-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr) {
            return Error{"cannot make a folder for the bridge channel in " + *folder + ": " +
                         std::strerror(errno)};
        }
        state->folder = templ;
        state->address = templ + "/bridge";
    } else {
        // No runtime folder: an abstract name, which leaves nothing behind,
        // and whose other-user peers are refused as they are accepted.
        state->address = name;
    }
    const auto address = channel::socket_address(state->address);
    state->listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (state->listen_fd < 0 || !address) {
        return Error{"cannot create the bridge channel's socket"};
    }
    // The longest queue the system allows: a flood of peers, which the host
    // takes accepts_per_turn at a time, fills it only after filling the
    // flooder's own descriptor table.
    if (bind(state->listen_fd, reinterpret_cast<const sockaddr*>(&address->address),
             address->length) != 0 ||
        listen(state->listen_fd, SOMAXCONN) != 0) {
        return Error{"cannot listen on the bridge channel's socket"};
    }
    state->listen_for_peers();
    return std::unique_ptr<BridgeChannel>(new BridgeChannel(std::move(state)));
}

BridgeChannel::BridgeChannel(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}

BridgeChannel::~BridgeChannel() = default;

void BridgeChannel::attach(WebKitWebContext* context, const std::string& directory,
                           const Pages& pages) const {
    webkit_web_context_set_web_extensions_directory(context, directory.c_str());
    StartupData data;
    data.socket_address = state_->address;
    data.token = state_->token;
    data.app_origin = std::string(state_->backend->app_origin());
    data.too_large = bridge_too_large_text();
    data.max_body = max_bridge_message;
    data.bridge_source = pages.bridge_source;
    data.handoffs = pages.handoffs;
    data.globals = pages.globals;
    data.inert_documents = pages.inert_documents;
    webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                   encode_startup_data(data));
}

void BridgeChannel::remove_socket() const {
    state_->remove_socket();
}

void BridgeChannel::drop_dead_peers() const {
    std::vector<std::uint64_t> dead;
    for (const auto& [id, c] : state_->connections) {
        if (!process_alive(c.peer)) {
            dead.push_back(id);
        }
    }
    for (std::uint64_t id : dead) {
        state_->close_connection(id);
    }
}

Result<std::string> web_extension_directory() {
    std::error_code ec;
    const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) {
        return Error{"cannot find the executable's folder: " + ec.message()};
    }
    return (exe.parent_path() / "web-extensions").string();
}

} // namespace wf::shell::gtk
