// Frames of the private channel between our web-process extension
// (web_extension/) and the host (channel_host.cpp). A stream socket per web
// process; every integer little-endian.
//
//   hello    the 16-byte token the host handed the extension, once, first
//   request  u32 head size, u32 body size, head, body
//            head: u32 call, u64 page, u64 document, u64 sender, u8 flags,
//                  str origin, u8 count, str ancestor x count, str key
//            str:  u16 size, bytes
//   mark     a request frame whose flags are flag_document_mark alone: call
//            0, sender 0, no body, no origin, ancestors or key. The page has
//            begun a new main-frame document, `document`.
//   reply    u32 size, then u32 call, u8 ok, text (size - 5 bytes)
//   event    a reply frame of call 0 (no request has it), ok 1, whose text
//            begins with the u64 sender it is for: the events that sender's
//            document listens to, as event_route.hpp delivers them.
//
// The head carries what the engine says about the sender; the host reads it,
// decides whether the sender is local, and only then takes the body (or lets
// it pass unread). Plain C++ without GLib: the extension builds it too.
//
// Documents. The engine tells the host of a commit through its own messages,
// which the host serves after the channel: a new document's first requests
// can reach the host before the commit does. So the extension names each
// main-frame document of a page (a number no other document of any process
// is given) twice, as the document begins, before anything of it is sent:
// with a mark on the channel, ahead of every frame still waiting to go, and
// with the engine message `document_message` to the page's web view, which
// arrives after the engine's commit of that document. Every request carries
// the main-frame document of its page when its frame's document began
// (document_succession.hpp says what the host makes of the three).
//
// Senders. Each document of each frame that has the bridge is a sender, with
// a number no other document of the process is given; its requests carry it,
// and the host sends that document's events to it (an event frame). The
// extension hands an event only to the document it names, and only while
// its frame still holds it: never to a document that replaced it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wf::shell::gtk::channel {

inline constexpr std::size_t token_size = 16;
using Token = std::array<std::uint8_t, token_size>;

inline constexpr std::size_t request_header_size = 8;
// An origin longer than this is sent as "null" (not local) by the extension.
inline constexpr std::size_t max_origin = 2048;
inline constexpr std::size_t max_ancestors = 64;
inline constexpr std::size_t max_key = 256;
// Room for the longest head the extension writes.
inline constexpr std::size_t max_head =
    4 + 8 + 8 + 8 + 1 + (1 + max_ancestors) * (2 + max_origin) + 1 + 2 + max_key;
inline constexpr std::size_t reply_header_size = 4;
inline constexpr std::size_t reply_fixed_size = 5; // call and ok
// The longest reply (after its size field) either side takes: the host
// answers a larger result with an error instead, so the stream never breaks
// on a reply it wrote itself.
inline constexpr std::size_t max_reply = std::size_t{1} << 30;

enum Flags : std::uint8_t {
    // The sender is not local: its arguments stayed in the page.
    flag_withheld = 1,
    flag_has_body = 2,
    // Not a request: a document mark (see above).
    flag_document_mark = 4,
};

// The name of the engine message (a WebKitUserMessage from the page to its
// web view) that names a new main-frame document; its parameter is the
// document's number, a GVariant of type "t".
inline constexpr const char* document_message = "wrenfold-document";
inline constexpr const char* document_message_type = "t";

struct RequestHead {
    std::uint32_t call = 0;
    std::uint64_t page = 0;
    // The main-frame document of the page when the sender's document began;
    // 0 for none known.
    std::uint64_t document = 0;
    // The sending document (see Senders above); 0 for none.
    std::uint64_t sender = 0;
    bool withheld = false;
    bool has_body = false;
    bool mark = false; // a document mark, not a request
    std::string origin;
    std::vector<std::string> ancestors;
    std::string key;
};

// A whole request frame. Strings over the format's limits are the caller's
// fault: the extension cuts them first (an origin becomes "null").
std::string encode_request(const RequestHead& head, std::string_view body);
std::string encode_document_mark(std::uint64_t page, std::uint64_t document);
std::string encode_reply(std::uint32_t call, bool ok, std::string_view text);
std::string encode_event(std::uint64_t sender, std::string_view delivery);

// Nothing when the head is malformed (short, trailing bytes, over a limit).
std::optional<RequestHead> decode_head(std::string_view bytes);

// True when both tokens are equal, in time independent of where they differ.
bool same_token(const Token& a, const std::uint8_t* b);

// Bytes as lower-case hex digits, as the channel's name and token travel
// outside it (the socket's name, the extension's start-up data), and back:
// false unless `text` is exactly 2 * n lower-case hex digits, which is all
// hex() writes.
std::string hex(const std::uint8_t* bytes, std::size_t n);
bool unhex(std::string_view text, std::uint8_t* out, std::size_t n);

// How many requests a sender that is not local may have in flight at once
// (sent and not yet answered). Past it, a request is refused where it is
// made, with in_flight_refusal(): the host would refuse it anyway, and a
// page's flood must not stand in the way of other pages' requests.
inline constexpr std::size_t max_in_flight_not_local = 64;
std::string in_flight_refusal();

// The lane of a sender: its page, origin and ancestors. Requests and replies
// of one lane keep their order; lanes take turns (Lanes, SendQueue). Two
// senders that share a lane only share turns.
std::uint64_t sender_lane(const RequestHead& head);

// Items queued per lane, taken one lane at a time in turn: a lane with a long
// backlog holds another's next item back by one item of its own, never by
// its whole backlog. Within a lane, first in, first out.
template <class T>
class Lanes {
  public:
    void push(std::uint64_t lane, T item) {
        auto& queue = lanes_[lane];
        if (queue.empty()) {
            turns_.push_back(lane);
        }
        queue.push_back(std::move(item));
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    // The front item of the lane whose turn it is. Only when not empty.
    T pop() {
        const std::uint64_t lane = turns_.front();
        turns_.pop_front();
        auto it = lanes_.find(lane);
        T item = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) {
            // An idle lane is kept for its sender's next item (a queue costs
            // two allocations to make), unless many are idle already.
            if (lanes_.size() > kept_idle_lanes) {
                lanes_.erase(it);
            }
        } else {
            turns_.push_back(lane);
        }
        --size_;
        return item;
    }
    void clear() {
        lanes_.clear();
        turns_.clear();
        size_ = 0;
    }

  private:
    static constexpr std::size_t kept_idle_lanes = 16;
    std::unordered_map<std::uint64_t, std::deque<T>> lanes_;
    std::deque<std::uint64_t> turns_; // lanes holding items, next turn first
    std::size_t size_ = 0;
};

// Whole frames waiting for a non-blocking stream socket, in lanes. Each byte
// is copied once on its way out, however long the backlog; a frame, once
// started, is finished before another lane's frame goes.
class SendQueue {
  public:
    void push(std::uint64_t lane, std::string frame);
    // Ahead of every lane: after the frames already on their way alone.
    void push_first(std::string frame);
    bool empty() const { return lanes_.empty() && taken_.empty(); }
    void clear();

  private:
    friend bool send_some(int fd, SendQueue& out);
    Lanes<std::string> lanes_;
    std::deque<std::string> taken_; // out of the lanes, to go in this order
    std::size_t sent_ = 0;          // bytes of taken_.front() already sent
};

// Sends as much of `out` as the non-blocking stream socket `fd` takes now.
// False when the connection is broken.
bool send_some(int fd, SendQueue& out);

// The host's reading of one connection: the hello, then requests, fed in
// whatever pieces the socket gives.
class RequestReader {
  public:
    struct Request {
        RequestHead head;
        std::optional<std::string> body; // nothing: none sent, or not taken
    };
    // Asked once per request, with its head, before any of its body is
    // read: false lets the body pass unread and marks it withheld.
    using TakeBody = std::function<bool(const RequestHead&)>;

    RequestReader(const Token& token, std::size_t max_body, TakeBody take_body);

    // Adds complete requests to `out`. An error means the stream is broken
    // (wrong token, a malformed or oversized frame): close the connection.
    // Requests completed before the fault are still in `out`.
    std::optional<std::string> feed(std::string_view bytes, std::vector<Request>& out);

    bool greeted() const { return state_ != State::hello; }

  private:
    enum class State { hello, header, head, body };
    Token token_;
    std::size_t max_body_;
    TakeBody take_body_;
    State state_ = State::hello;
    std::string pending_; // bytes of the part being read
    std::uint32_t head_size_ = 0;
    std::uint32_t body_size_ = 0;
    std::size_t body_left_ = 0;
    bool keep_body_ = false;
    Request current_;
};

// The extension's reading of replies.
class ReplyReader {
  public:
    struct Reply {
        std::uint32_t call = 0;
        bool ok = false;
        std::string text;
        // An event frame: for `sender`, its delivery in `text`.
        bool event = false;
        std::uint64_t sender = 0;
    };
    explicit ReplyReader(std::size_t max_reply) : max_reply_(max_reply) {}
    std::optional<std::string> feed(std::string_view bytes, std::vector<Reply>& out);

  private:
    std::size_t max_reply_;
    std::string buffer_;
};

} // namespace wf::shell::gtk::channel
