// The frames between the web-process extension and the host: what the host
// takes from a stream in any pieces, and what closes a connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/gtk_webkit/channel_frames.hpp"

namespace ch = wf::shell::gtk::channel;

namespace {

constexpr std::size_t max_body = 1024;
const std::string local = "wrenfold://localhost";

ch::Token token() {
    ch::Token t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<std::uint8_t>(0xa0 + i);
    }
    return t;
}

std::string hello() {
    const auto t = token();
    return std::string(reinterpret_cast<const char*>(t.data()), t.size());
}

ch::RequestHead head(std::uint32_t call, std::string origin, std::vector<std::string> ancestors,
                     std::string key, bool has_body) {
    ch::RequestHead h;
    h.call = call;
    h.page = 0x1122334455667788ULL;
    h.document = 0x99aabbccddeeff00ULL;
    h.sender = 0x0102030405060708ULL;
    h.origin = std::move(origin);
    h.ancestors = std::move(ancestors);
    h.key = std::move(key);
    h.has_body = has_body;
    return h;
}

// Reads `stream` in pieces of `piece` bytes; the local test asks for the
// body only of heads from `local` with local ancestors, and counts itself.
struct Reading {
    std::vector<ch::RequestReader::Request> out;
    std::optional<std::string> fault;
    std::vector<std::uint32_t> asked; // calls the body question was asked for
    std::size_t bytes_before_question = 0;
};

Reading read_all(const std::string& stream, std::size_t piece) {
    Reading run;
    std::size_t fed = 0;
    ch::RequestReader reader(token(), max_body, [&](const ch::RequestHead& h) {
        run.asked.push_back(h.call);
        run.bytes_before_question = fed;
        if (h.origin != local) {
            return false;
        }
        for (const auto& a : h.ancestors) {
            if (a != local) {
                return false;
            }
        }
        return true;
    });
    for (std::size_t at = 0; at < stream.size() && !run.fault; at += piece) {
        const auto part = std::string_view(stream).substr(at, piece);
        fed = at + part.size();
        run.fault = reader.feed(part, run.out);
    }
    return run;
}

TEST(BridgeChannelFrames, RequestsSurviveAnySplitAndBodiesOfOthersStayUnread) {
    const std::string body = R"({"text":"a\u0000b","n":1})";
    std::string stream = hello();
    stream += ch::encode_request(head(1, local, {}, "app:version", false), "");
    stream += ch::encode_request(head(2, local, {local, local}, "event:emit", true), body);
    // A remote frame that (against the extension's rule) sent a body anyway,
    // and a local frame under a remote parent.
    stream +=
        ch::encode_request(head(3, "http://127.0.0.1:5000", {}, "window:title", true), "[[[[");
    stream += ch::encode_request(head(4, local, {"http://evil"}, "window:title", true), "{}");
    stream += ch::encode_request(head(5, local, {}, "app:name", true), "");
    // The page's next document, named where it begins in the stream.
    stream += ch::encode_document_mark(0x1122334455667788ULL, 0xfeedULL);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Reading run = read_all(stream, piece);
        ASSERT_FALSE(run.fault) << *run.fault;
        ASSERT_EQ(run.out.size(), 6u);
        EXPECT_EQ(run.asked, (std::vector<std::uint32_t>{2, 3, 4, 5}));

        EXPECT_EQ(run.out[0].head.key, "app:version");
        EXPECT_EQ(run.out[0].head.page, 0x1122334455667788ULL);
        EXPECT_EQ(run.out[0].head.document, 0x99aabbccddeeff00ULL);
        EXPECT_EQ(run.out[0].head.sender, 0x0102030405060708ULL);
        EXPECT_FALSE(run.out[0].head.mark);
        EXPECT_FALSE(run.out[0].body);
        EXPECT_EQ(run.out[1].head.ancestors, (std::vector<std::string>{local, local}));
        ASSERT_TRUE(run.out[1].body);
        EXPECT_EQ(*run.out[1].body, body);
        EXPECT_FALSE(run.out[1].head.withheld);
        for (int i : {2, 3}) {
            EXPECT_FALSE(run.out[i].body);
            EXPECT_TRUE(run.out[i].head.withheld);
        }
        EXPECT_EQ(run.out[3].head.ancestors, (std::vector<std::string>{"http://evil"}));
        ASSERT_TRUE(run.out[4].body);
        EXPECT_EQ(*run.out[4].body, "");
        EXPECT_TRUE(run.out[5].head.mark);
        EXPECT_EQ(run.out[5].head.page, 0x1122334455667788ULL);
        EXPECT_EQ(run.out[5].head.document, 0xfeedULL);
        EXPECT_FALSE(run.out[5].body);
    }
}

TEST(BridgeChannelFrames, WhoSentItIsDecidedBeforeAnyBodyByteArrives) {
    const std::string stream =
        hello() + ch::encode_request(head(9, local, {}, "event:emit", true), std::string(100, 'x'));
    const Reading run = read_all(stream, 1);
    ASSERT_FALSE(run.fault);
    ASSERT_EQ(run.asked.size(), 1u);
    EXPECT_EQ(run.bytes_before_question, stream.size() - 100);
}

TEST(BridgeChannelFrames, BrokenStreamsAreRefused) {
    auto frame_with = [](std::uint32_t head_size, std::uint32_t body_size, std::string rest) {
        std::string out;
        for (std::uint32_t v : {head_size, body_size}) {
            for (int i = 0; i < 4; ++i) {
                out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
            }
        }
        return out + rest;
    };
    const std::string good = ch::encode_request(head(1, local, {}, "app:name", false), "");
    const std::string good_head = good.substr(ch::request_header_size);
    std::string wrong_token = hello();
    wrong_token[15] ^= 1;
    // The flags byte: after call, page, document and sender.
    constexpr std::size_t flags_at = 4 + 8 + 8 + 8;
    std::string bad_flags = good_head;
    bad_flags[flags_at] = 8;
    std::string many_ancestors = good_head;
    // count byte after the origin
    many_ancestors[flags_at + 1 + 2 + local.size()] = static_cast<char>(ch::max_ancestors + 1);
    // A mark carries its page and document alone.
    auto mark_head = [](std::uint32_t call, std::string origin, std::vector<std::string> ancestors,
                        std::string key, bool has_body, std::uint64_t sender = 0) {
        ch::RequestHead h =
            head(call, std::move(origin), std::move(ancestors), std::move(key), has_body);
        h.mark = true;
        h.sender = sender;
        const std::string frame = ch::encode_request(h, "");
        return frame.substr(ch::request_header_size);
    };
    const std::string good_mark = mark_head(0, "", {}, "", false);
    std::string withheld_mark = good_mark;
    withheld_mark[flags_at] |= ch::flag_withheld;
    const struct {
        const char* name;
        std::string head;
    } bad_marks[] = {
        {"a mark with a call", mark_head(7, "", {}, "", false)},
        {"a mark with a sender", mark_head(0, "", {}, "", false, 5)},
        {"a mark with an origin", mark_head(0, local, {}, "", false)},
        {"a mark with ancestors", mark_head(0, "", {local}, "", false)},
        {"a mark with a key", mark_head(0, "", {}, "app:name", false)},
        {"a mark with a body", mark_head(0, "", {}, "", true)},
        {"a withheld mark", withheld_mark},
    };

    struct Case {
        std::string name;
        std::string stream;
    };
    std::vector<Case> cases = {
        {"wrong token", wrong_token + good},
        {"a request without the token", good + good},
        {"head over the limit", hello() + frame_with(ch::max_head + 1, 0, "")},
        {"body over the limit", hello() + frame_with(static_cast<std::uint32_t>(good_head.size()),
                                                     max_body + 1, good_head)},
        {"body not announced",
         hello() + frame_with(static_cast<std::uint32_t>(good_head.size()), 3, good_head + "{}x")},
        {"head with trailing bytes",
         hello() +
             frame_with(static_cast<std::uint32_t>(good_head.size() + 1), 0, good_head + "x")},
        {"head cut short", hello() + frame_with(static_cast<std::uint32_t>(good_head.size() - 1), 0,
                                                good_head.substr(0, good_head.size() - 1))},
        {"empty head", hello() + frame_with(0, 0, "")},
        {"unknown flags",
         hello() + frame_with(static_cast<std::uint32_t>(bad_flags.size()), 0, bad_flags)},
        {"too many ancestors",
         hello() +
             frame_with(static_cast<std::uint32_t>(many_ancestors.size()), 0, many_ancestors)},
        {"a mark with body bytes",
         hello() + frame_with(static_cast<std::uint32_t>(good_mark.size()), 2, good_mark + "{}")},
    };
    for (const auto& m : bad_marks) {
        cases.push_back(
            {m.name, hello() + frame_with(static_cast<std::uint32_t>(m.head.size()), 0, m.head)});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t piece : {std::size_t{1}, c.stream.size()}) {
            const Reading run = read_all(c.stream, piece);
            EXPECT_TRUE(run.fault);
            EXPECT_TRUE(run.out.empty());
            EXPECT_TRUE(run.asked.empty());
        }
    }
}

TEST(BridgeChannelFrames, TokenComparison) {
    const auto t = token();
    for (std::size_t i = 0; i < t.size(); ++i) {
        auto other = t;
        other[i] ^= 0x80;
        EXPECT_FALSE(ch::same_token(t, other.data())) << "byte " << i;
    }
    EXPECT_TRUE(ch::same_token(t, t.data()));
}

TEST(BridgeChannelFrames, Replies) {
    const std::string big(70000, 'y');
    const std::string stream = ch::encode_reply(7, true, "\"0.9.0\"") +
                               ch::encode_reply(8, false, "refused") +
                               ch::encode_reply(9, true, big);
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, stream.size()}) {
        ch::ReplyReader reader(1 << 20);
        std::vector<ch::ReplyReader::Reply> out;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_FALSE(reader.feed(std::string_view(stream).substr(at, piece), out));
        }
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].call, 7u);
        EXPECT_TRUE(out[0].ok);
        EXPECT_EQ(out[0].text, "\"0.9.0\"");
        EXPECT_FALSE(out[1].ok);
        EXPECT_EQ(out[1].text, "refused");
        EXPECT_EQ(out[2].text, big);
        EXPECT_FALSE(out[0].event || out[1].event || out[2].event);
    }
    for (std::uint32_t size : {0u, 4u, (1u << 20) + 1}) {
        ch::ReplyReader reader(1 << 20);
        std::vector<ch::ReplyReader::Reply> out;
        std::string frame;
        for (int i = 0; i < 4; ++i) {
            frame.push_back(static_cast<char>((size >> (8 * i)) & 0xff));
        }
        EXPECT_TRUE(reader.feed(frame, out)) << size;
        EXPECT_TRUE(out.empty());
    }
}

// Events, between replies, each for the sender it names; one too short to
// name a sender breaks the stream.
TEST(BridgeChannelFrames, Events) {
    const std::string stream = ch::encode_reply(7, true, "1") +
                               ch::encode_event(0x8877665544332211ULL, R"({"event":"e"})") +
                               ch::encode_event(3, "") + ch::encode_reply(8, true, "2");
    for (std::size_t piece : {std::size_t{1}, stream.size()}) {
        ch::ReplyReader reader(1 << 20);
        std::vector<ch::ReplyReader::Reply> out;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            ASSERT_FALSE(reader.feed(std::string_view(stream).substr(at, piece), out));
        }
        ASSERT_EQ(out.size(), 4u);
        EXPECT_FALSE(out[0].event);
        EXPECT_TRUE(out[1].event);
        EXPECT_EQ(out[1].sender, 0x8877665544332211ULL);
        EXPECT_EQ(out[1].text, R"({"event":"e"})");
        EXPECT_TRUE(out[2].event);
        EXPECT_EQ(out[2].text, "");
        EXPECT_EQ(out[2].sender, 3u);
        EXPECT_EQ(out[3].call, 8u);
    }
    // Call 0 with fewer than 8 bytes after its ok byte.
    std::string cut = ch::encode_reply(0, true, "1234567");
    ch::ReplyReader reader(1 << 20);
    std::vector<ch::ReplyReader::Reply> out;
    EXPECT_TRUE(reader.feed(cut, out));
    EXPECT_TRUE(out.empty());
}

TEST(BridgeChannelLanes, LanesTakeTurnsAndEachKeepsItsOrder) {
    ch::Lanes<std::string> lanes;
    for (auto [lane, item] :
         {std::pair{1, "a1"}, {1, "a2"}, {1, "a3"}, {2, "b1"}, {3, "c1"}, {2, "b2"}}) {
        lanes.push(static_cast<std::uint64_t>(lane), item);
    }
    std::vector<std::string> order;
    while (!lanes.empty()) {
        order.push_back(lanes.pop());
        if (order.size() == 4) {
            lanes.push(3, "c2"); // a lane that ran dry comes back last in turn
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "c2"}));
    EXPECT_EQ(lanes.size(), 0u);
}

TEST(BridgeChannelLanes, SenderLanes) {
    const auto base = head(1, local, {local}, "app:name", false);
    auto other_call = base;
    other_call.call = 2;
    other_call.key = "window:title";
    EXPECT_EQ(ch::sender_lane(base), ch::sender_lane(other_call)) << "one sender, one lane";

    auto other_page = base;
    other_page.page ^= 1;
    auto other_origin = base;
    other_origin.origin = "http://127.0.0.1:8765";
    auto no_ancestor = base;
    no_ancestor.ancestors.clear();
    auto shifted = head(1, "ab", {"c"}, "k", false);
    auto shifted_back = head(1, "a", {"bc"}, "k", false);
    EXPECT_NE(ch::sender_lane(shifted), ch::sender_lane(shifted_back));
    for (const auto* h : {&other_page, &other_origin, &no_ancestor}) {
        EXPECT_NE(ch::sender_lane(base), ch::sender_lane(*h)) << h->origin;
    }
}

// A stream socket pair, both ends non-blocking, the sender's buffer small so
// that the queue, not the kernel, holds the backlog.
struct SocketPair {
    int send_end = -1;
    int read_end = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0) {
            send_end = fds[0];
            read_end = fds[1];
            const int size = 4096;
            setsockopt(send_end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            setsockopt(read_end, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
    }
    ~SocketPair() {
        for (int fd : {send_end, read_end}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // Takes at most `limit` bytes waiting at the reading end.
    std::string take(std::size_t limit) {
        std::string out(limit, '\0');
        const ssize_t n = ::read(read_end, out.data(), out.size());
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
};

// Reply frames as the peer reads them; the call says which lane sent it.
struct Received {
    ch::ReplyReader reader{1 << 24};
    std::vector<ch::ReplyReader::Reply> replies;
    std::optional<std::string> fault;
};

// Sends `queue` into `pair` while reading from its other end in pieces of
// `piece` bytes, until the queue is empty (bounded in rounds).
void drain(SocketPair& pair, ch::SendQueue& queue, std::size_t piece, Received& got) {
    for (int round = 0; round < 1'000'000 && !queue.empty(); ++round) {
        ASSERT_TRUE(ch::send_some(pair.send_end, queue));
        const std::string bytes = pair.take(piece);
        if (!bytes.empty() && !got.fault) {
            got.fault = got.reader.feed(bytes, got.replies);
        }
    }
    ASSERT_TRUE(queue.empty());
    for (std::string bytes = pair.take(1 << 16); !bytes.empty(); bytes = pair.take(1 << 16)) {
        got.fault = got.reader.feed(bytes, got.replies);
    }
}

TEST(BridgeChannelSendQueue, AFloodDoesNotHoldBackAnotherLane) {
    SocketPair pair;
    ASSERT_GE(pair.send_end, 0);
    constexpr std::uint32_t flood = 5000;
    const std::string text(1000, 'f');
    ch::SendQueue queue;
    for (std::uint32_t call = 1; call <= flood; ++call) {
        queue.push(7, ch::encode_reply(call, false, text));
    }
    // The flood fills the socket first, as it would in a page.
    ASSERT_TRUE(ch::send_some(pair.send_end, queue));
    queue.push(8, ch::encode_reply(flood + 1, true, "\"mine\""));
    Received got;
    drain(pair, queue, 1500, got);
    ASSERT_FALSE(got.fault);
    ASSERT_EQ(got.replies.size(), flood + 1);
    std::size_t mine = 0;
    std::uint32_t next = 1;
    for (std::size_t i = 0; i < got.replies.size(); ++i) {
        const auto& r = got.replies[i];
        if (r.call == flood + 1) {
            mine = i;
            EXPECT_EQ(r.text, "\"mine\"");
            continue;
        }
        EXPECT_EQ(r.call, next++) << "the flood's own order";
        EXPECT_EQ(r.text, text);
    }
    // What was already in the socket and one gathered send, not the flood.
    EXPECT_LT(mine, 100u);
}

// A document's mark goes ahead of every lane's backlog, and of the backlog of
// more than one gathered send, yet never into the middle of a frame the
// socket has taken part of.
TEST(BridgeChannelSendQueue, AFramePushedFirstGoesAheadOfEveryLane) {
    SocketPair pair;
    ASSERT_GE(pair.send_end, 0);
    const std::string text(1000, 'f');
    ch::SendQueue queue;
    std::uint32_t call = 1;
    for (; call <= 300; ++call) {
        queue.push(call % 3, ch::encode_reply(call, false, text));
    }
    // Part of the backlog is in the socket, a frame of it cut.
    ASSERT_TRUE(ch::send_some(pair.send_end, queue));
    for (std::uint32_t first = 0; first < 2 * 64 + 1; ++first) {
        queue.push_first(ch::encode_reply(100000 + first, true, "m"));
    }
    for (; call <= 400; ++call) {
        queue.push(call % 3, ch::encode_reply(call, false, text));
    }
    Received got;
    drain(pair, queue, 1500, got);
    ASSERT_FALSE(got.fault);
    ASSERT_EQ(got.replies.size(), 400u + 2 * 64 + 1);
    std::vector<std::uint32_t> firsts;
    std::size_t first_at = 0;
    for (std::size_t i = 0; i < got.replies.size(); ++i) {
        if (got.replies[i].call >= 100000) {
            first_at = firsts.empty() ? i : first_at;
            firsts.push_back(got.replies[i].call - 100000);
        }
    }
    ASSERT_EQ(firsts.size(), 2u * 64 + 1);
    for (std::uint32_t i = 0; i < firsts.size(); ++i) {
        EXPECT_EQ(firsts[i], i);
        EXPECT_EQ(got.replies[first_at + i].call, 100000 + i) << "all together, in order";
    }
    // Behind what the socket and the first gathering had taken: a small part
    // of the 300 frames queued before them.
    EXPECT_LT(first_at, 100u);
}

TEST(BridgeChannelSendQueue, FramesCutByTheSocketArriveWholeInEveryLane) {
    // Large frames of three lanes, sent in many partial pieces: a lane's turn
    // never begins in the middle of another lane's frame.
    const struct {
        const char* name;
        std::size_t frame_size;
        std::size_t piece;
    } cases[] = {
        {"frames larger than the socket's buffer", 100'000, 777},
        {"small frames, read a byte at a time", 3, 1},
        {"frames past one gathered send", 300'000, 65'536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_GE(pair.send_end, 0);
        ch::SendQueue queue;
        for (std::uint32_t i = 0; i < 6; ++i) {
            // From lane 1: call 0 would be an event frame.
            const std::uint32_t lane = i % 3 + 1;
            queue.push(lane,
                       ch::encode_reply(lane * 100 + i / 3, true,
                                        std::string(c.frame_size, static_cast<char>('a' + i))));
        }
        Received got;
        drain(pair, queue, c.piece, got);
        ASSERT_FALSE(got.fault);
        ASSERT_EQ(got.replies.size(), 6u);
        std::vector<std::uint32_t> calls;
        for (const auto& r : got.replies) {
            calls.push_back(r.call);
            const auto i = static_cast<std::uint32_t>(r.call % 100 * 3 + r.call / 100 - 1);
            EXPECT_EQ(r.text, std::string(c.frame_size, static_cast<char>('a' + i)));
        }
        EXPECT_EQ(calls, (std::vector<std::uint32_t>{100, 200, 300, 101, 201, 301}));
    }
}

TEST(BridgeChannelSendQueue, ABrokenConnectionIsReported) {
    SocketPair pair;
    ASSERT_GE(pair.send_end, 0);
    ::close(pair.read_end);
    pair.read_end = -1;
    ch::SendQueue queue;
    queue.push(1, ch::encode_reply(1, true, "x"));
    EXPECT_FALSE(ch::send_some(pair.send_end, queue));
    ch::SendQueue nothing;
    EXPECT_TRUE(ch::send_some(pair.send_end, nothing)) << "nothing to send, nothing to report";
}

} // namespace
