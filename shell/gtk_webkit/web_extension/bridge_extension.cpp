// Our extension in every web process: it carries the bridge's requests from
// the page to the host over the private channel (channel_frames.hpp), instead
// of the engine's own script messages, which cost about four thread wake-ups
// a round trip against one a side here.
//
// A document gets a send function of ours when the bridge is set up in it:
// the page script is evaluated as a function and called with it, so the
// function is never put on the window, and nothing the page defined (a
// setter on a prototype, a replaced built-in) ever sees it. A send function
// belongs to the document it was made for, and to nothing else: it works
// only while its frame still holds that document, and the answers to its
// requests are dropped, never handed to the page, once the frame holds
// another (see Binding). What the host learns of the sender is read here,
// natively, at each call: the origin and ancestor origins of that document,
// plus the page's engine identifier, which the host matches to its web
// view. Arguments of a frame that is not local never leave the page.
//
// It also takes over the links that facilities ask for (a new window's links
// to the system's handler, say), with native listeners: the request it sends
// for a click is read and checked like any other, and no script of ours runs
// in a page for it.
//
// The engine sets up a document's script context as soon as a script world
// of ours exists, even for a page that can run no script, which costs a start
// page that only shows text milliseconds and megabytes before it appears.
// The host names such documents (is_inert_html()); while only they have been
// asked for, the world waits (see watch_requests()).
//
// The web process's main thread waits for the host only briefly, and only
// for a request that is alone in flight (await_sole_reply); otherwise replies
// arrive on a GSource of its main context. If the channel cannot be had,
// every request is refused with a reason: there is no other way to the host.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <JavaScriptCore/JavaScript.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include "shell/bridge/origin.hpp"
#include "shell/core/link_handoff.hpp"
#include "shell/gtk_webkit/channel_address.hpp"
#include "shell/gtk_webkit/channel_frames.hpp"
#include "shell/gtk_webkit/startup_data.hpp"

namespace {

namespace channel = wf::shell::gtk::channel;

constexpr std::size_t read_chunk = 64 * 1024;

// A frame's script context for the engine's C interface: the global object
// of the document the frame holds now. (Deprecated in favour of the GObject
// interface, which costs several times as much per call; the frame's context
// is the same either way.)
JSGlobalContextRef script_context_of(WebKitFrame* frame) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
}

// One document of a frame. The engine makes a global object for each
// document a frame holds (the frame's window proxy moves on to the next
// one's), and a document left behind, or kept in the back-forward cache, can
// still run script: callbacks of its own, answers to its requests. So what
// a document asks for is its own only while its frame still holds its
// global object; after that (or once the frame is gone) it is dropped. The
// global is kept by identity alone: it lives as long as the functions made
// in it, which hold this, or as long as a pending answer retains it.
struct Binding {
    mutable GWeakRef frame; // the engine's weak references are taken through non-const calls
    guint64 page;
    JSGlobalContextRef document;
    std::uint64_t sender; // the document's number for the host (channel_frames.hpp)
    Binding(WebKitFrame* f, guint64 p, std::uint64_t s)
        : page(p), document(script_context_of(f)), sender(s) {
        g_weak_ref_init(&frame, f);
    }
    ~Binding() { g_weak_ref_clear(&frame); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    bool current() const {
        auto* now = static_cast<WebKitFrame*>(g_weak_ref_get(&frame));
        if (now == nullptr) {
            return false;
        }
        const bool same = script_context_of(now) == document;
        g_object_unref(now);
        return same;
    }
};

// A function of the page's to answer, kept alive until it is answered; none
// for a request whose answer nobody awaits. It is called only while the
// document that sent the request is still its frame's. Requests take the
// engine's plain C interface rather than its GObject one: it costs a
// fraction as much.
struct Callback {
    JSGlobalContextRef context = nullptr;
    JSObjectRef function = nullptr;
    std::shared_ptr<const Binding> sender;

    static Callback keep(JSContextRef in, JSObjectRef function,
                         std::shared_ptr<const Binding> sender) {
        JSGlobalContextRef context = JSGlobalContextRetain(JSContextGetGlobalContext(in));
        JSValueProtect(context, function);
        return {context, function, std::move(sender)};
    }
    void release() {
        if (function != nullptr) {
            JSValueUnprotect(context, function);
            JSGlobalContextRelease(context);
            function = nullptr;
        }
        sender.reset();
    }
};

// The main-frame document of a page as the host knows it (see
// main_document()). Its global object is retained: another document's could
// not be made at the same address while it is held.
struct PageDocument {
    JSGlobalContextRef global = nullptr;
    std::uint64_t number = 0;
};

// The function that hands one document its events (the page script returns
// it), kept while its frame holds that document: released when the frame
// begins another or goes (release_receiver), so that a document left behind
// is not kept alive by it.
struct Receiver {
    std::weak_ptr<const Binding> binding;
    JSGlobalContextRef context = nullptr;
    JSObjectRef deliver = nullptr;
};

struct Extension {
    WebKitWebExtension* extension = nullptr;
    int fd = -1;
    std::string down; // why requests cannot be sent, once they cannot
    std::string app_origin;
    // Where the sender of a request is read (read_sender()).
    WebKitScriptWorld* sender_world = nullptr;
    std::string bridge_source; // the transport and the page script
    std::vector<std::string> globals;
    std::vector<wf::shell::LinkHandoff> handoffs;
    std::vector<std::string> inert_documents;
    bool world_ready = false;
    std::string too_large;
    std::size_t max_body = 0;
    channel::SendQueue out;
    // Requests of senders that are not local, sent and not yet answered:
    // their lane by call, and how many each lane has.
    std::unordered_map<std::uint32_t, std::uint64_t> not_local_calls;
    std::unordered_map<std::uint64_t, std::size_t> not_local_in_flight;
    // Requests refused for having too many in flight, answered from the main
    // loop (answer_refused), not inside the call that made them.
    std::deque<Callback> refused;
    guint refused_source = 0;
    guint read_source = 0;
    guint write_source = 0;
    channel::ReplyReader replies{channel::max_reply};
    std::uint32_t next_call = 1;
    std::unordered_map<std::uint32_t, Callback> pending; // by call
    std::string scratch = std::string(read_chunk, '\0');
    std::unordered_map<guint64, PageDocument> documents; // by page
    // Document numbers: from a random start, so that no two web processes'
    // documents share one.
    std::uint64_t next_document = 0;
    // Senders: each document with the bridge, numbered from a random start
    // too. The receivers by sender, and which sender each frame's is.
    std::uint64_t next_sender = 0;
    std::unordered_map<std::uint64_t, Receiver> receivers;
    // Every frame that has had a receiver, while it lives (watched for its
    // end), and the sender of its latest; that receiver may be released.
    std::unordered_map<WebKitFrame*, std::uint64_t> frame_receivers;
};

Extension* self = nullptr;

// Our sources in the web process take turns with the engine's own tasks
// (its timers and the work it dispatches to the main loop run at
// G_PRIORITY_HIGH_IDLE): GLib runs only the most urgent of the sources that
// are ready, so at G_PRIORITY_DEFAULT a frame whose answers keep coming (each
// one sending the next request) would hold back every timer and message of
// every page of the process for as long as it went on.
constexpr int engine_task_priority = G_PRIORITY_HIGH_IDLE;

void call_back(JSContextRef context, JSObjectRef function, bool ok, const std::string& text) {
    JSStringRef string = JSStringCreateWithUTF8CString(text.c_str());
    const JSValueRef args[] = {JSValueMakeBoolean(context, ok), JSValueMakeString(context, string)};
    JSStringRelease(string);
    // What the function throws is the page's own business.
    JSValueRef thrown = nullptr;
    JSObjectCallAsFunction(context, function, nullptr, 2, args, &thrown);
}

// Answers a kept callback, once, if its document is still its frame's, and
// lets it go.
void answer(Callback& callback, bool ok, const std::string& text) {
    if (callback.function != nullptr && callback.sender && callback.sender->current()) {
        call_back(callback.context, callback.function, ok, text);
    }
    callback.release();
}

void fail_all(const std::string& reason) {
    if (self->fd >= 0) {
        for (guint* source : {&self->read_source, &self->write_source}) {
            if (*source != 0) {
                g_source_remove(*source);
                *source = 0;
            }
        }
        ::close(self->fd);
        self->fd = -1;
    }
    self->down = "the bridge to the host is not available: " + reason;
    self->out.clear();
    self->not_local_calls.clear();
    self->not_local_in_flight.clear();
    auto pending = std::move(self->pending);
    self->pending.clear();
    for (auto& [call, callback] : pending) {
        answer(callback, false, self->down);
    }
}

gboolean on_writable(gint, GIOCondition, gpointer);

void flush() {
    if (!channel::send_some(self->fd, self->out)) {
        fail_all("the connection was lost");
        return;
    }
    if (self->out.empty() && self->write_source != 0) {
        g_source_remove(self->write_source);
        self->write_source = 0;
    } else if (!self->out.empty() && self->write_source == 0) {
        self->write_source = g_unix_fd_add(self->fd, G_IO_OUT, on_writable, nullptr);
    }
}

gboolean on_writable(gint, GIOCondition, gpointer) {
    flush();
    return G_SOURCE_CONTINUE;
}

void forget_page(gpointer id, GObject*) {
    auto it = self->documents.find(GPOINTER_TO_SIZE(id));
    if (it != self->documents.end()) {
        JSGlobalContextRelease(it->second.global);
        self->documents.erase(it);
    }
}

// The number of the main-frame document `page` holds now. A document the
// host has not been told of yet gets a new number, and the host hears of it
// at once, before anything of it is sent: a mark on the channel, ahead of
// every frame still waiting to go (old documents' requests among them, which
// the host then refuses), and the engine message, which reaches the host
// after the engine's commit of that document (channel_frames.hpp). Called
// as each of a page's documents begins, and before each request: a document
// brought back from the back-forward cache begins nothing, and is numbered
// anew by its first request.
std::uint64_t main_document(WebKitWebPage* page) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Deprecated without a replacement: the only way to a page's main frame.
    WebKitFrame* main = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    if (main == nullptr) {
        return 0; // a number the host never takes
    }
    // May itself make the main frame's script context for our world, and
    // come back here through on_window_cleared first.
    JSGlobalContextRef global = script_context_of(main);
    const guint64 id = webkit_web_page_get_id(page);
    auto [it, added] = self->documents.try_emplace(id);
    PageDocument& known = it->second;
    if (global == nullptr || known.global == global) {
        return known.number;
    }
    if (added) {
        g_object_weak_ref(G_OBJECT(page), forget_page, GSIZE_TO_POINTER(id));
    } else {
        JSGlobalContextRelease(known.global);
    }
    known.global = JSGlobalContextRetain(global);
    known.number = ++self->next_document;
    if (known.number == 0) {
        known.number = ++self->next_document;
    }
    if (self->fd >= 0) {
        self->out.push_first(channel::encode_document_mark(id, known.number));
        if (self->write_source == 0) {
            flush();
        }
        webkit_web_page_send_message_to_view(
            page,
            webkit_user_message_new(channel::document_message, g_variant_new_uint64(known.number)),
            nullptr, nullptr, nullptr);
    }
    return known.number;
}

void release_receiver(std::uint64_t sender) {
    auto it = self->receivers.find(sender);
    if (it == self->receivers.end()) {
        return;
    }
    const Receiver gone = it->second;
    self->receivers.erase(it);
    JSValueUnprotect(gone.context, gone.deliver);
    JSGlobalContextRelease(gone.context);
}

void on_frame_gone(gpointer, GObject* frame) {
    auto it = self->frame_receivers.find(reinterpret_cast<WebKitFrame*>(frame));
    if (it != self->frame_receivers.end()) {
        release_receiver(it->second);
        self->frame_receivers.erase(it);
    }
}

// Keeps `deliver` as the receiver of the document `binding` is for, in
// place of whatever its frame's previous document had.
void keep_receiver(const std::shared_ptr<const Binding>& binding, JSGlobalContextRef context,
                   JSObjectRef deliver) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame));
    if (frame == nullptr) {
        return;
    }
    auto [at, added] = self->frame_receivers.try_emplace(frame, binding->sender);
    if (added) {
        g_object_weak_ref(G_OBJECT(frame), on_frame_gone, nullptr);
    } else if (at->second != binding->sender) {
        release_receiver(at->second);
        at->second = binding->sender;
    }
    g_object_unref(frame);
    JSValueProtect(context, deliver);
    self->receivers[binding->sender] = Receiver{binding, JSGlobalContextRetain(context), deliver};
}

// An event for the document `sender`, as JSON text: parsed by the engine,
// natively, in that document, and handed to its page script, only while its
// frame still holds it. Nothing of it is seen by any other document, and no
// script text is made of it.
void deliver_event(std::uint64_t sender, const std::string& delivery) {
    auto it = self->receivers.find(sender);
    if (it == self->receivers.end()) {
        return;
    }
    auto binding = it->second.binding.lock();
    if (!binding || !binding->current()) {
        release_receiver(sender);
        return;
    }
    // The page's listeners may end the document (a navigation) meanwhile.
    JSGlobalContextRef context = JSGlobalContextRetain(it->second.context);
    JSObjectRef deliver = it->second.deliver;
    JSValueProtect(context, deliver);
    JSStringRef text = JSStringCreateWithUTF8CString(delivery.c_str());
    JSValueRef value = JSValueMakeFromJSONString(context, text);
    JSStringRelease(text);
    if (value != nullptr) {
        JSValueRef thrown = nullptr; // the listeners' own business
        JSObjectCallAsFunction(context, deliver, nullptr, 1, &value, &thrown);
    }
    JSValueUnprotect(context, deliver);
    JSGlobalContextRelease(context);
}

gboolean on_readable(gint, GIOCondition, gpointer) {
    std::vector<channel::ReplyReader::Reply> got;
    for (;;) {
        const ssize_t n = ::read(self->fd, self->scratch.data(), self->scratch.size());
        if (n > 0) {
            if (auto fault = self->replies.feed(
                    std::string_view(self->scratch.data(), static_cast<std::size_t>(n)), got)) {
                fail_all("the host sent a broken " + *fault);
                break;
            }
            if (static_cast<std::size_t>(n) < self->scratch.size()) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno != EAGAIN) {
            fail_all("the host closed the connection");
        }
        break;
    }
    // Callbacks run page code, which may send again (and even see the
    // channel fail): each reply is taken out before it is answered.
    for (auto& reply : got) {
        if (auto lane = self->not_local_calls.find(reply.call);
            lane != self->not_local_calls.end()) {
            auto count = self->not_local_in_flight.find(lane->second);
            if (--count->second == 0) {
                self->not_local_in_flight.erase(count);
            }
            self->not_local_calls.erase(lane);
        }
        if (reply.event) {
            deliver_event(reply.sender, reply.text);
            continue;
        }
        auto it = self->pending.find(reply.call);
        if (it == self->pending.end()) {
            continue;
        }
        Callback callback = it->second;
        self->pending.erase(it);
        answer(callback, reply.ok, reply.text);
    }
    return self->fd >= 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Most answers take the host a few tens of microseconds. When a request is
// the only one in flight (a local page awaiting its calls one by one) and went out
// whole, wait that long for its answer here, rather than go round the main
// loop for it: the round trip costs half as much. Anything slower is
// answered from the main loop as usual; the page waits no longer than this
// for a slow answer, and never waits while other requests are in flight.
constexpr long sole_reply_wait_ns = 300'000;

void await_sole_reply() {
    if (self->fd < 0 || self->pending.size() != 1 || !self->out.empty()) {
        return;
    }
    pollfd watch{self->fd, POLLIN, 0};
    const timespec limit{0, sole_reply_wait_ns};
    int n = 0;
    do {
        n = ppoll(&watch, 1, &limit, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
        on_readable(self->fd, G_IO_IN, nullptr);
    }
}

std::string string_of(JSCValue* value) {
    std::string out;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        if (text != nullptr) {
            out = text;
            g_free(text);
        }
    }
    return out;
}

JSCValue* property(JSCValue* object, const char* name) {
    if (object == nullptr || !jsc_value_is_object(object)) {
        return nullptr;
    }
    return jsc_value_object_get_property(object, name);
}

// An origin we cannot read, or one too long to carry, counts as one that is
// not local.
std::string carried(std::string origin) {
    return origin.empty() || origin.size() > channel::max_origin ? "null" : origin;
}

// A property name, made once.
struct Name {
    JSStringRef ref;
    explicit Name(const char* text) : ref(JSStringCreateWithUTF8CString(text)) {}
};

JSValueRef get(JSContextRef context, JSValueRef object, const Name& name) {
    if (object == nullptr || !JSValueIsObject(context, object)) {
        return nullptr;
    }
    JSValueRef thrown = nullptr;
    JSValueRef value =
        JSObjectGetProperty(context, const_cast<JSObjectRef>(object), name.ref, &thrown);
    return thrown == nullptr ? value : nullptr;
}

std::string text_of(JSContextRef context, JSValueRef value) {
    if (value == nullptr || !JSValueIsString(context, value)) {
        return {};
    }
    JSStringRef string = JSValueToStringCopy(context, value, nullptr);
    if (string == nullptr) {
        return {};
    }
    std::string out(JSStringGetMaximumUTF8CStringSize(string), '\0');
    const std::size_t written = JSStringGetUTF8CString(string, out.data(), out.size());
    out.resize(written > 0 ? written - 1 : 0); // less its terminating zero
    JSStringRelease(string);
    return out;
}

// The ancestor origins of the document whose location `location` is, in
// `head`. The list is read by index, which a page could only lengthen through
// its prototypes, never shorten: a made-up entry only makes the frame less
// trusted.
void read_ancestors(JSContextRef context, JSValueRef location, channel::RequestHead& head) {
    static const Name ancestors_name("ancestorOrigins");
    JSValueRef list = get(context, location, ancestors_name);
    if (list == nullptr || !JSValueIsObject(context, list)) {
        return;
    }
    for (unsigned i = 0;; ++i) {
        JSValueRef thrown = nullptr;
        JSValueRef item =
            JSObjectGetPropertyAtIndex(context, const_cast<JSObjectRef>(list), i, &thrown);
        const bool more = thrown == nullptr && item != nullptr && JSValueIsString(context, item);
        if (more) {
            // Past the limit the rest is unknown: an unknown ancestor is
            // not local.
            head.ancestors.push_back(head.ancestors.size() + 1 < channel::max_ancestors
                                         ? carried(text_of(context, item))
                                         : std::string("null"));
        }
        if (!more || head.ancestors.size() == channel::max_ancestors) {
            break;
        }
    }
}

// What the document's address says of it: its location's origin and the
// ancestors' origins, read natively from the page's own world, where both are
// unforgeable properties. Only good for turning a frame away: the address of
// a sandboxed document, or of a blob: one, names an origin the document does
// not have.
void read_address(JSContextRef context, channel::RequestHead& head) {
    static const Name location_name("location");
    static const Name origin_name("origin");
    JSValueRef location = get(context, JSContextGetGlobalObject(context), location_name);
    head.origin = carried(text_of(context, get(context, location, origin_name)));
    read_ancestors(context, location, head);
}

// The document's own origin, as the engine holds it (a sandboxed document's
// is opaque: "null", whatever its address), and its ancestors' origins, read
// from our sender world: no script of the page runs there, so nothing in it
// has been shadowed or replaced. `view` is that world's global of the frame
// while it holds the sending document; none makes the sender unknown, which
// is not local.
void read_sender(JSContextRef view, channel::RequestHead& head) {
    static const Name location_name("location");
    static const Name origin_name("origin");
    if (view == nullptr) {
        head.origin = carried({});
        return;
    }
    JSObjectRef global = JSContextGetGlobalObject(view);
    head.origin = carried(text_of(view, get(view, global, origin_name)));
    read_ancestors(view, get(view, global, location_name), head);
}

// The sender world's global of the frame `binding` is for, which must hold
// the binding's document now (Binding::current()).
JSGlobalContextRef sender_view(const Binding& binding) {
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&binding.frame));
    if (frame == nullptr) {
        return nullptr;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The C interface, as for the page's own world (script_context_of()).
    JSGlobalContextRef view =
        webkit_frame_get_javascript_context_for_script_world(frame, self->sender_world);
#pragma GCC diagnostic pop
    g_object_unref(frame);
    return view;
}

// The host's own rule, on what the host will be told.
bool is_local(const channel::RequestHead& head) {
    return wf::shell::is_local_sender(self->app_origin, head.origin, head.ancestors);
}

// What the host learns of the document `binding` is for, which its frame
// holds now (Binding::current()), read now; true when it is local, and only
// then may anything the page sent go out.
bool read_binding(const Binding& binding, channel::RequestHead& head) {
    head.page = binding.page;
    head.sender = binding.sender;
    if (WebKitWebPage* page = webkit_web_extension_get_page(self->extension, binding.page)) {
        head.document = main_document(page);
    }
    read_sender(sender_view(binding), head);
    const bool local = is_local(head);
    head.withheld = !local;
    return local;
}

// The length of a string value in UTF-16 units, without copying it out.
std::size_t length_of(JSContextRef context, JSValueRef value) {
    JSStringRef string = JSValueToStringCopy(context, value, nullptr);
    if (string == nullptr) {
        return 0;
    }
    const std::size_t n = JSStringGetLength(string);
    JSStringRelease(string);
    return n;
}

// Answers the requests refused for having too many in flight, a bounded
// number a turn of the main loop. Not answered inside the call that made
// them: a page that sends again from its callback would otherwise go round
// and round inside one task, and hold every other page of the web process
// (they share its thread) until its flood is over.
constexpr std::size_t refusals_per_turn = 256;

gboolean answer_refused(gpointer) {
    const std::string text = channel::in_flight_refusal();
    for (std::size_t i = 0; i < refusals_per_turn && !self->refused.empty(); ++i) {
        Callback callback = self->refused.front();
        self->refused.pop_front();
        answer(callback, false, text);
    }
    if (self->refused.empty()) {
        self->refused_source = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Queues a request and sends what it can at once; `callback`, if any, is
// answered once, when the reply comes.
void enqueue(channel::RequestHead head, const std::string& body, Callback callback) {
    if (head.key.size() > channel::max_key) {
        head.key.clear();
    }
    const std::uint64_t lane = channel::sender_lane(head);
    if (head.withheld) {
        // Refused here, before it costs the host anything.
        std::size_t& in_flight = self->not_local_in_flight[lane];
        if (in_flight >= channel::max_in_flight_not_local) {
            self->refused.push_back(callback);
            if (self->refused_source == 0) {
                self->refused_source =
                    g_idle_add_full(engine_task_priority, answer_refused, nullptr, nullptr);
            }
            return;
        }
        ++in_flight;
    }
    head.call = self->next_call++;
    if (self->next_call == 0) {
        self->next_call = 1;
    }
    if (head.withheld) {
        self->not_local_calls[head.call] = lane;
    }
    const bool idle = self->out.empty();
    self->out.push(lane, channel::encode_request(head, body));
    self->pending.emplace(head.call, callback);
    if (idle) {
        flush();
    }
}

using SharedBinding = std::shared_ptr<const Binding>;

// send(key, body, callback): callback(ok, text) is called once, if the
// calling document is still its frame's by then. A call from a document its
// frame no longer holds does nothing at all.
JSValueRef send_request(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                        const JSValueRef args[], JSValueRef*) {
    JSValueRef undefined = JSValueMakeUndefined(context);
    const SharedBinding& binding = *static_cast<SharedBinding*>(JSObjectGetPrivate(function));
    // The engine calls a function of ours in the realm it was made in, the
    // document's: were it ever the caller's, this still holds.
    if (JSContextGetGlobalContext(context) != binding->document || !binding->current()) {
        return undefined;
    }
    JSValueRef key = count > 0 ? args[0] : undefined;
    JSValueRef body = count > 1 ? args[1] : undefined;
    JSValueRef given = count > 2 ? args[2] : undefined;
    if (!JSValueIsObject(context, given) ||
        !JSObjectIsFunction(context, const_cast<JSObjectRef>(given))) {
        return undefined;
    }
    auto callback = const_cast<JSObjectRef>(given);
    if (self->fd < 0) {
        call_back(context, callback, false, self->down);
        return undefined;
    }
    channel::RequestHead head;
    const bool local = read_binding(*binding, head);
    // A key longer than any is sent as none, which the host refuses; it is
    // not copied out of the page to find that out.
    if (JSValueIsString(context, key) && length_of(context, key) <= channel::max_key) {
        head.key = text_of(context, key);
    }
    std::string text;
    if (local && JSValueIsString(context, body)) {
        // Each UTF-16 unit is at least one byte: longer is surely too large,
        // and is not copied out of the page to find that out.
        if (length_of(context, body) > self->max_body ||
            (text = text_of(context, body)).size() > self->max_body) {
            call_back(context, callback, false, self->too_large);
            return undefined;
        }
        head.has_body = true;
    }
    enqueue(std::move(head), text, Callback::keep(context, callback, binding));
    // Only a local page's calls are worth the wait: a page that is not local
    // gets nothing but refusals, and would otherwise hold the web process's
    // thread for a round trip with every request of its own.
    if (local) {
        await_sole_reply();
    }
    return undefined;
}

// The send function's kind: callable, with its document as private data.
JSClassRef send_class() {
    static JSClassRef kind = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.attributes = kJSClassAttributeNoAutomaticPrototype;
        definition.callAsFunction = send_request;
        definition.finalize = [](JSObjectRef object) {
            delete static_cast<SharedBinding*>(JSObjectGetPrivate(object));
        };
        return JSClassCreate(&definition);
    }();
    return kind;
}

// The bridge of one document, set up on the first read of one of its
// globals. The globals are accessors on the window until then; a getter
// kept by a script after its document was replaced finds the frame holding
// another document and does nothing.
struct Lazy {
    std::shared_ptr<const Binding> binding;
    bool done = false;
};

struct LazyGlobal {
    std::shared_ptr<Lazy> lazy;
    std::string name;
};

std::string exception_text(JSContextRef context, JSValueRef exception) {
    JSStringRef string = JSValueToStringCopy(context, exception, nullptr);
    if (string == nullptr) {
        return "an exception";
    }
    std::string out(JSStringGetMaximumUTF8CStringSize(string), '\0');
    out.resize(JSStringGetUTF8CString(string, out.data(), out.size()));
    JSStringRelease(string);
    return out;
}

// Evaluates the page script, a function of its transport, in the document,
// and calls it with a send function bound to the document. Evaluating a
// function expression and calling it looks nothing up on the window or on a
// prototype: the page's own definitions never see the function.
void set_up_bridge(JSCContext* context, const SharedBinding& binding) {
    JSCValue* global = jsc_context_get_global_object(context);
    for (const auto& name : self->globals) {
        jsc_value_object_delete_property(global, name.c_str());
    }
    g_object_unref(global);
    JSGlobalContextRef document = binding->document;
    JSStringRef source = JSStringCreateWithUTF8CString(self->bridge_source.c_str());
    JSValueRef thrown = nullptr;
    JSValueRef script = JSEvaluateScript(document, source, nullptr, nullptr, 1, &thrown);
    JSStringRelease(source);
    if (thrown == nullptr && script != nullptr && JSValueIsObject(document, script) &&
        JSObjectIsFunction(document, const_cast<JSObjectRef>(script))) {
        JSValueRef send = JSObjectMake(document, send_class(), new SharedBinding(binding));
        JSValueRef deliver = JSObjectCallAsFunction(document, const_cast<JSObjectRef>(script),
                                                    nullptr, 1, &send, &thrown);
        if (thrown == nullptr && deliver != nullptr && JSValueIsObject(document, deliver) &&
            JSObjectIsFunction(document, const_cast<JSObjectRef>(deliver))) {
            keep_receiver(binding, document, const_cast<JSObjectRef>(deliver));
        }
    }
    if (thrown != nullptr) {
        g_warning("the page bridge could not be set up: %s",
                  exception_text(document, thrown).c_str());
    }
}

JSCValue* on_first_read(gpointer data) {
    auto* entry = static_cast<LazyGlobal*>(data);
    Lazy& lazy = *entry->lazy;
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&lazy.binding->frame));
    JSCValue* value = nullptr;
    if (frame != nullptr && lazy.binding->current()) {
        JSCContext* context = webkit_frame_get_js_context(frame);
        if (!lazy.done) {
            lazy.done = true;
            set_up_bridge(context, lazy.binding);
        }
        JSCValue* global = jsc_context_get_global_object(context);
        value = jsc_value_object_get_property(global, entry->name.c_str());
        g_object_unref(global);
        g_object_unref(context);
    }
    if (value == nullptr) {
        value = jsc_value_new_undefined(jsc_context_get_current());
    }
    if (frame != nullptr) {
        g_object_unref(frame);
    }
    return value;
}

// ----------------------------------------------------------- link hand-off
//
// Links are taken over natively, with listeners that are functions of ours:
// no script of ours runs in a page for it.

std::string string_property(JSCValue* object, const char* name) {
    JSCValue* value = property(object, name);
    std::string out = string_of(value);
    if (value != nullptr) {
        g_object_unref(value);
    }
    return out;
}

// One document of a frame, for its listeners: they do nothing once the frame
// holds another.
struct LinkSource {
    SharedBinding binding;
    bool current() const { return binding->current(); }
};

// Deeper than any document a person could click in; a page whose elements'
// parents go round in circles stops the walk here.
constexpr int max_link_walk = 4096;

bool begins_with_any(const std::string& text, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// A click on the body: the nearest link up from the clicked element, if a
// hand-off names it, is cancelled and its address sent on, for the frame
// that was clicked, read as for any request. Nothing awaits the answer.
void on_link_click(JSCValue* event, gpointer data) {
    auto* source = static_cast<LinkSource*>(data);
    if (event == nullptr || !jsc_value_is_object(event) || !source->current()) {
        return;
    }
    JSCValue* link = property(event, "target");
    for (int step = 0; link != nullptr && jsc_value_is_object(link); ++step) {
        if (string_property(link, "localName") == "a") {
            break;
        }
        JSCValue* up = step < max_link_walk ? property(link, "parentElement") : nullptr;
        g_object_unref(link);
        link = up;
    }
    if (link == nullptr) {
        return;
    }
    std::string href, target;
    if (jsc_value_is_object(link)) {
        href = string_property(link, "href");
        target = string_property(link, "target");
    }
    g_object_unref(link);
    if (href.empty()) {
        return;
    }
    for (const auto& handoff : self->handoffs) {
        if (target != handoff.target || !begins_with_any(href, handoff.prefixes)) {
            continue;
        }
        if (JSCValue* done = jsc_value_object_invoke_method(event, "preventDefault", G_TYPE_NONE)) {
            g_object_unref(done);
        }
        if (self->fd < 0) {
            return;
        }
        channel::RequestHead head;
        const bool local = read_binding(*source->binding, head);
        head.key = handoff.command;
        std::string body;
        if (local) {
            body = nlohmann::json{{handoff.argument, href}}.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (body.size() > self->max_body) {
                return; // the host would refuse it unread
            }
            head.has_body = true;
        }
        enqueue(std::move(head), body, Callback{});
        return;
    }
}

// Adds a listener of ours, `handler(event, LinkSource*)`, for `event` on
// `target`, on behalf of the document `of`.
void listen(JSCContext* context, JSCValue* target, const char* event, GCallback handler,
            const LinkSource& of) {
    JSCValue* listener = jsc_value_new_function(
        context, nullptr, handler, new LinkSource{of},
        [](gpointer p) { delete static_cast<LinkSource*>(p); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
    if (JSCValue* done =
            jsc_value_object_invoke_method(target, "addEventListener", G_TYPE_STRING, event,
                                           JSC_TYPE_VALUE, listener, G_TYPE_NONE)) {
        g_object_unref(done);
    }
    g_object_unref(listener);
}

// Listens for clicks on the document, from the moment its window is made:
// before any script of the page has run, so the listener is added with the
// engine's own addEventListener, never with one the page put in its place.
void take_over_links(JSCContext* context, const LinkSource& of) {
    if (self->handoffs.empty()) {
        return;
    }
    JSCValue* global = jsc_context_get_global_object(context);
    JSCValue* document = property(global, "document");
    if (document != nullptr && jsc_value_is_object(document)) {
        listen(context, document, "click", G_CALLBACK(on_link_click), of);
    }
    for (JSCValue* v : {document, global}) {
        if (v != nullptr) {
            g_object_unref(v);
        }
    }
}

// ----------------------------------------------------------- modal dialogs
//
// A frame that is not local inside a local page gets no modal dialog: the
// engine's thread of the web process waits for a dialog's answer, and with it
// every page of the process, the local one among them, which would go without
// answers for as long as the dialog stayed up. Its alert() and print() do
// nothing, confirm() answers false and prompt() null, at once. They are
// replaced on the document's window before any script of it runs, by
// properties it can neither change nor delete; a document it makes (a frame,
// about:blank) is such a frame too, and gets the same. The server's own page,
// at the top, keeps its dialogs, and so do local pages and their local frames.

void nothing(gpointer) {}
gboolean declined(gpointer) {
    return FALSE;
}
JSCValue* no_text(gpointer) {
    return jsc_value_new_null(jsc_context_get_current());
}

// Whether `frame`, whose document `head` describes, is a frame of a local
// page that is not local itself. Which frame is the page's own and what the
// page's origin is come from the engine's frames, not from the document's
// ancestor list: a frame that named no ancestors would pass for the top.
bool dialogs_refused(WebKitWebPage* page, WebKitFrame* frame, const channel::RequestHead& head) {
    if (self->app_origin.empty() || webkit_frame_is_main_frame(frame)) {
        return false;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* main = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    channel::RequestHead top;
    if (main != nullptr) {
        read_sender(script_context_of(main), top);
    }
    return wf::shell::is_local_page(self->app_origin, top.origin) && !is_local(head);
}

void refuse_dialogs(JSCContext* context) {
    const struct {
        const char* name;
        GCallback answer;
        GType type;
    } refusals[] = {
        {"alert", G_CALLBACK(nothing), G_TYPE_NONE},
        {"print", G_CALLBACK(nothing), G_TYPE_NONE},
        {"confirm", G_CALLBACK(declined), G_TYPE_BOOLEAN},
        {"prompt", G_CALLBACK(no_text), JSC_TYPE_VALUE},
    };
    JSCValue* global = jsc_context_get_global_object(context);
    for (const auto& refusal : refusals) {
        JSCValue* function = jsc_value_new_function(context, refusal.name, refusal.answer, nullptr,
                                                    nullptr, refusal.type, 0);
        // Neither writable nor configurable: the page cannot put the
        // engine's own back, or delete this to find it.
        jsc_value_object_define_property_data(global, refusal.name, JSC_VALUE_PROPERTY_ENUMERABLE,
                                              function);
        g_object_unref(function);
    }
    g_object_unref(global);
}

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                       gpointer) {
    // Before the document can send anything, or a frame of it can.
    main_document(page);
    {
        channel::RequestHead head;
        read_sender(script_context_of(frame), head);
        if (dialogs_refused(page, frame, head)) {
            JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
            refuse_dialogs(context);
            g_object_unref(context);
        }
    }
    if (self->bridge_source.empty()) {
        return;
    }
    if (auto previous = self->frame_receivers.find(frame);
        previous != self->frame_receivers.end()) {
        release_receiver(previous->second); // the document it was for is gone
    }
    std::uint64_t sender = ++self->next_sender;
    if (sender == 0) {
        sender = ++self->next_sender;
    }
    auto binding = std::make_shared<const Binding>(frame, webkit_web_page_get_id(page), sender);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    take_over_links(context, LinkSource{binding});
    // A local page framed by a page that is not local gets no bridge at all:
    // the host would refuse it everything.
    channel::RequestHead head;
    read_address(binding->document, head);
    if (wf::shell::is_local_page(self->app_origin, head.origin) && !is_local(head)) {
        g_object_unref(context);
        return;
    }
    auto lazy = std::make_shared<Lazy>(Lazy{std::move(binding)});
    JSCValue* global = jsc_context_get_global_object(context);
    for (const auto& name : self->globals) {
        jsc_value_object_define_property_accessor(
            global, name.c_str(), JSC_VALUE_PROPERTY_CONFIGURABLE, JSC_TYPE_VALUE,
            G_CALLBACK(on_first_read), nullptr, new LazyGlobal{lazy, name},
            [](gpointer p) { delete static_cast<LazyGlobal*>(p); });
    }
    g_object_unref(global);
    g_object_unref(context);
}

void connect_to_host(const GVariant* given) {
    auto decoded = wf::shell::gtk::decode_startup_data(const_cast<GVariant*>(given));
    if (!decoded) {
        self->down = "the bridge to the host is not available: " + decoded.error().message;
        return;
    }
    auto& data = *decoded;
    self->handoffs = std::move(data.handoffs);
    self->bridge_source = std::move(data.bridge_source);
    self->globals = std::move(data.globals);
    self->inert_documents = std::move(data.inert_documents);
    self->app_origin = std::move(data.app_origin);
    self->too_large = std::move(data.too_large);
    self->max_body = static_cast<std::size_t>(data.max_body);
    const auto address = channel::socket_address(data.socket_address);
    const channel::Token& token = data.token;
    if (!address) {
        self->down = "the bridge to the host is not available: bad start-up data";
        return;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The host listens before any web process starts: this does not wait.
    if (fd < 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        self->down = std::string("the bridge to the host is not available: cannot connect (") +
                     std::strerror(errno) + ")";
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    self->fd = fd;
    self->out.push(0, std::string(reinterpret_cast<const char*>(token.data()), token.size()));
    // May fire inside its own callback (on_readable copes): GLib would
    // otherwise take it out of the poll set around each dispatch and put it
    // back after, each time waking the main loop for one more, empty,
    // iteration.
    GSource* source =
        g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_can_recurse(source, TRUE);
    g_source_set_priority(source, engine_task_priority);
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(on_readable)),
                          nullptr, nullptr);
    self->read_source = g_source_attach(source, nullptr);
    g_source_unref(source);
    flush();
}

// Once made, the world and its handler live as long as the web process.
void make_world() {
    if (self->world_ready) {
        return;
    }
    self->world_ready = true;
    WebKitScriptWorld* world = webkit_script_world_get_default();
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}

// Every document and every resource is asked for before a document that
// would need the world commits: the first request for anything but an inert
// document makes it. (Documents with no request of their own, such as
// about:blank, are the engine's, or made by a script, which has the world.)
gboolean on_send_request(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
    if (!self->world_ready) {
        const std::string_view uri = webkit_uri_request_get_uri(request);
        const auto& inert = self->inert_documents;
        if (std::find(inert.begin(), inert.end(), uri) == inert.end()) {
            make_world();
        }
    }
    return FALSE; // the request goes on unchanged
}

void watch_requests(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created",
                     G_CALLBACK(+[](WebKitWebExtension*, WebKitWebPage* page, gpointer) {
                         if (!self->world_ready) {
                             g_signal_connect(page, "send-request", G_CALLBACK(on_send_request),
                                              nullptr);
                         }
                     }),
                     nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* data) {
    self = new Extension; // lives as long as the web process
    self->extension = extension;
    // A world's script context is made in a frame only when first asked for,
    // by a request: this costs documents that send none nothing.
    self->sender_world = webkit_script_world_new();
    if (getrandom(&self->next_document, sizeof self->next_document, 0) !=
        static_cast<ssize_t>(sizeof self->next_document)) {
        // Any start but a shared one: told apart by the process at least.
        self->next_document = static_cast<std::uint64_t>(getpid()) << 32;
    }
    self->next_sender = self->next_document;
    connect_to_host(data);
    if (self->inert_documents.empty()) {
        make_world();
    } else {
        watch_requests(extension);
    }
}
