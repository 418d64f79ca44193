#include "shell/gtk_webkit/channel_frames.hpp"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <sys/uio.h>

namespace wf::shell::gtk::channel {
namespace {

void put_u16(std::string& out, std::size_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

void put_u64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

void put_str(std::string& out, std::string_view s) {
    put_u16(out, s.size());
    out.append(s);
}

std::uint64_t get_le(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<std::uint8_t>(p[i]);
    }
    return v;
}

// Reads the head front to back; any short read poisons it.
struct Cursor {
    std::string_view rest;
    bool bad = false;

    std::uint64_t number(int bytes) {
        if (bad || rest.size() < static_cast<std::size_t>(bytes)) {
            bad = true;
            return 0;
        }
        const auto v = get_le(rest.data(), bytes);
        rest.remove_prefix(static_cast<std::size_t>(bytes));
        return v;
    }
    std::string text(std::size_t limit) {
        const auto size = static_cast<std::size_t>(number(2));
        if (bad || size > limit || rest.size() < size) {
            bad = true;
            return {};
        }
        std::string out(rest.substr(0, size));
        rest.remove_prefix(size);
        return out;
    }
};

} // namespace

std::string encode_request(const RequestHead& head, std::string_view body) {
    std::string h;
    put_u32(h, head.call);
    put_u64(h, head.page);
    put_u64(h, head.document);
    put_u64(h, head.sender);
    h.push_back(static_cast<char>((head.withheld ? flag_withheld : 0) |
                                  (head.has_body ? flag_has_body : 0) |
                                  (head.mark ? flag_document_mark : 0)));
    put_str(h, head.origin);
    h.push_back(static_cast<char>(head.ancestors.size()));
    for (const auto& a : head.ancestors) {
        put_str(h, a);
    }
    put_str(h, head.key);
    std::string out;
    out.reserve(request_header_size + h.size() + body.size());
    put_u32(out, static_cast<std::uint32_t>(h.size()));
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    out += h;
    out.append(body);
    return out;
}

std::string encode_document_mark(std::uint64_t page, std::uint64_t document) {
    RequestHead head;
    head.page = page;
    head.document = document;
    head.mark = true;
    return encode_request(head, {});
}

std::string encode_reply(std::uint32_t call, bool ok, std::string_view text) {
    std::string out;
    out.reserve(reply_header_size + reply_fixed_size + text.size());
    put_u32(out, static_cast<std::uint32_t>(reply_fixed_size + text.size()));
    put_u32(out, call);
    out.push_back(ok ? 1 : 0);
    out.append(text);
    return out;
}

std::string encode_event(std::uint64_t sender, std::string_view delivery) {
    std::string out;
    out.reserve(reply_header_size + reply_fixed_size + 8 + delivery.size());
    put_u32(out, static_cast<std::uint32_t>(reply_fixed_size + 8 + delivery.size()));
    put_u32(out, 0);
    out.push_back(1);
    put_u64(out, sender);
    out.append(delivery);
    return out;
}

std::optional<RequestHead> decode_head(std::string_view bytes) {
    if (bytes.size() > max_head) {
        return std::nullopt;
    }
    Cursor c{bytes};
    RequestHead head;
    head.call = static_cast<std::uint32_t>(c.number(4));
    head.page = c.number(8);
    head.document = c.number(8);
    head.sender = c.number(8);
    const auto flags = c.number(1);
    head.withheld = (flags & flag_withheld) != 0;
    head.has_body = (flags & flag_has_body) != 0;
    head.mark = (flags & flag_document_mark) != 0;
    head.origin = c.text(max_origin);
    const auto count = static_cast<std::size_t>(c.number(1));
    if (count > max_ancestors) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count && !c.bad; ++i) {
        head.ancestors.push_back(c.text(max_origin));
    }
    head.key = c.text(max_key);
    if (c.bad || !c.rest.empty() ||
        (flags & ~(flag_withheld | flag_has_body | flag_document_mark)) != 0) {
        return std::nullopt;
    }
    // A mark carries its page and document alone.
    if (head.mark && (flags != flag_document_mark || head.call != 0 || head.sender != 0 ||
                      !head.origin.empty() || count != 0 || !head.key.empty())) {
        return std::nullopt;
    }
    return head;
}

bool same_token(const Token& a, const std::uint8_t* b) {
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < token_size; ++i) {
        diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    // Read through a volatile so the loop above is not cut short.
    volatile std::uint8_t result = diff;
    return result == 0;
}

std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

bool unhex(std::string_view text, std::uint8_t* out, std::size_t n) {
    if (text.size() != 2 * n) {
        return false;
    }
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const int hi = digit(text[2 * i]);
        const int lo = digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return true;
}

RequestReader::RequestReader(const Token& token, std::size_t max_body, TakeBody take_body)
    : token_(token), max_body_(max_body), take_body_(std::move(take_body)) {}

std::optional<std::string> RequestReader::feed(std::string_view bytes, std::vector<Request>& out) {
    while (!bytes.empty() || (state_ == State::body && body_left_ == 0) ||
           (state_ == State::head && pending_.size() == head_size_)) {
        // Takes up to `want` bytes of the current part into pending_.
        auto gather = [&](std::size_t want) {
            const std::size_t n = std::min(want - pending_.size(), bytes.size());
            pending_.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            return pending_.size() == want;
        };
        switch (state_) {
        case State::hello:
            if (!gather(token_size)) {
                return std::nullopt;
            }
            if (!same_token(token_, reinterpret_cast<const std::uint8_t*>(pending_.data()))) {
                return "wrong token";
            }
            pending_.clear();
            state_ = State::header;
            break;
        case State::header:
            if (!gather(request_header_size)) {
                return std::nullopt;
            }
            head_size_ = static_cast<std::uint32_t>(get_le(pending_.data(), 4));
            body_size_ = static_cast<std::uint32_t>(get_le(pending_.data() + 4, 4));
            pending_.clear();
            if (head_size_ > max_head) {
                return "request head of " + std::to_string(head_size_) + " bytes";
            }
            if (body_size_ > max_body_) {
                return "request body of " + std::to_string(body_size_) + " bytes";
            }
            state_ = State::head;
            break;
        case State::head: {
            if (!gather(head_size_)) {
                return std::nullopt;
            }
            auto head = decode_head(pending_);
            pending_.clear();
            if (!head) {
                return std::string("malformed request head");
            }
            if (!head->has_body && body_size_ != 0) {
                return std::string("a body where none was announced");
            }
            current_ = Request{std::move(*head), std::nullopt};
            keep_body_ = false;
            if (current_.head.has_body) {
                // Who sent it is settled first; a body not taken is skipped.
                keep_body_ = !current_.head.withheld && take_body_(current_.head);
                if (keep_body_) {
                    current_.body.emplace();
                    current_.body->reserve(body_size_);
                } else {
                    current_.head.withheld = true;
                    current_.head.has_body = false;
                }
            }
            body_left_ = body_size_;
            state_ = State::body;
            break;
        }
        case State::body: {
            const std::size_t n = std::min(body_left_, bytes.size());
            if (keep_body_) {
                current_.body->append(bytes.substr(0, n));
            }
            bytes.remove_prefix(n);
            body_left_ -= n;
            if (body_left_ != 0) {
                return std::nullopt;
            }
            out.push_back(std::move(current_));
            current_ = Request{};
            state_ = State::header;
            break;
        }
        }
    }
    return std::nullopt;
}

std::optional<std::string> ReplyReader::feed(std::string_view bytes, std::vector<Reply>& out) {
    buffer_.append(bytes);
    std::size_t at = 0;
    std::optional<std::string> error;
    while (buffer_.size() - at >= reply_header_size) {
        const auto size = static_cast<std::size_t>(get_le(buffer_.data() + at, 4));
        if (size < reply_fixed_size || size > max_reply_) {
            error = "reply of " + std::to_string(size) + " bytes";
            break;
        }
        if (buffer_.size() - at - reply_header_size < size) {
            break;
        }
        const char* p = buffer_.data() + at + reply_header_size;
        Reply reply;
        reply.call = static_cast<std::uint32_t>(get_le(p, 4));
        reply.ok = p[4] != 0;
        std::size_t text_at = reply_fixed_size;
        if (reply.call == 0) {
            if (size < reply_fixed_size + 8) {
                error = "event of " + std::to_string(size) + " bytes";
                break;
            }
            reply.event = true;
            reply.sender = get_le(p + reply_fixed_size, 8);
            text_at += 8;
        }
        reply.text.assign(p + text_at, size - text_at);
        out.push_back(std::move(reply));
        at += reply_header_size + size;
    }
    buffer_.erase(0, at);
    return error;
}

std::string in_flight_refusal() {
    return "too many bridge requests in flight: a page that is not local may have " +
           std::to_string(max_in_flight_not_local) + " at once";
}

std::uint64_t sender_lane(const RequestHead& head) {
    // FNV-1a over the sender's fields, each closed by its length, so that
    // ("ab", "c") and ("a", "bc") differ.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](std::string_view bytes) {
        for (const char c : bytes) {
            h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ULL;
        }
        h = (h ^ bytes.size()) * 0x100000001b3ULL;
    };
    std::string page;
    put_u64(page, head.page);
    mix(page);
    mix(head.origin);
    for (const auto& a : head.ancestors) {
        mix(a);
    }
    return h;
}

void SendQueue::push(std::uint64_t lane, std::string frame) {
    if (!frame.empty()) {
        lanes_.push(lane, std::move(frame));
    }
}

void SendQueue::push_first(std::string frame) {
    if (!frame.empty()) {
        taken_.push_back(std::move(frame));
    }
}

void SendQueue::clear() {
    lanes_.clear();
    taken_.clear();
    sent_ = 0;
}

namespace {

// One gathered send takes at most this much: enough that a backlog costs few
// system calls, little enough that a frame queued meanwhile in another lane
// waits behind no more than this.
constexpr std::size_t gather_frames = 64;
constexpr std::size_t gather_bytes = 256 * 1024;

} // namespace

bool send_some(int fd, SendQueue& out) {
    for (;;) {
        std::size_t taken_bytes = 0;
        for (const auto& frame : out.taken_) {
            taken_bytes += frame.size();
        }
        while (out.taken_.size() < gather_frames && taken_bytes < gather_bytes &&
               !out.lanes_.empty()) {
            out.taken_.push_back(out.lanes_.pop());
            taken_bytes += out.taken_.back().size();
        }
        if (out.taken_.empty()) {
            return true;
        }
        iovec parts[gather_frames];
        std::size_t count = 0;
        // push_first() may have put more than one gathering there.
        for (auto& frame : out.taken_) {
            if (count == gather_frames) {
                break;
            }
            const std::size_t skip = count == 0 ? out.sent_ : 0;
            parts[count].iov_base = frame.data() + skip;
            parts[count].iov_len = frame.size() - skip;
            ++count;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            const std::size_t rest = out.taken_.front().size() - out.sent_;
            if (left < rest) {
                out.sent_ += left;
                break;
            }
            left -= rest;
            out.taken_.pop_front();
            out.sent_ = 0;
        }
    }
}

} // namespace wf::shell::gtk::channel
