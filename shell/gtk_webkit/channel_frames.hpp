// Frames of the private channel between our web-process extension
// (web_extension/) and the host (channel_host.cpp). A stream socket per web
// process; every integer little-endian.
//
//   hello    the 16-byte token the host handed the extension, once, first
//   request  u32 head size, u32 body size, head, body
//            head: u32 call, u64 page, u8 flags, str origin,
//                  u8 count, str ancestor x count, str key
//            str:  u16 size, bytes
//   reply    u32 size, then u32 call, u8 ok, text (size - 5 bytes)
//
// The head carries what the engine says about the sender; the host reads it,
// decides whether the sender is local, and only then takes the body (or lets
// it pass unread). Plain C++ without GLib: the extension builds it too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
    4 + 8 + 1 + (1 + max_ancestors) * (2 + max_origin) + 1 + 2 + max_key;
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
};

struct RequestHead {
    std::uint32_t call = 0;
    std::uint64_t page = 0;
    bool withheld = false;
    bool has_body = false;
    std::string origin;
    std::vector<std::string> ancestors;
    std::string key;
};

// A whole request frame. Strings over the format's limits are the caller's
// fault: the extension cuts them first (an origin becomes "null").
std::string encode_request(const RequestHead& head, std::string_view body);
std::string encode_reply(std::uint32_t call, bool ok, std::string_view text);

// Nothing when the head is malformed (short, trailing bytes, over a limit).
std::optional<RequestHead> decode_head(std::string_view bytes);

// True when both tokens are equal, in time independent of where they differ.
bool same_token(const Token& a, const std::uint8_t* b);

// Sends as much of `out` as the non-blocking stream socket `fd` takes now and
// drops that from `out`. False when the connection is broken.
bool send_some(int fd, std::string& out);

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
    };
    explicit ReplyReader(std::size_t max_reply) : max_reply_(max_reply) {}
    std::optional<std::string> feed(std::string_view bytes, std::vector<Reply>& out);

  private:
    std::size_t max_reply_;
    std::string buffer_;
};

} // namespace wf::shell::gtk::channel
