// The body of a stream reader thread, shared by the backends.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <variant>

#include "process/detail/channel.hpp"
#include "process/line_splitter.hpp"

namespace wf::process::detail {

enum class Stream { out, err };

// What one read of the child's pipe gave: bytes (0 = end of stream) or the
// system's description of a failure.
using ReadResult = std::variant<std::size_t, std::string>;

// Reads the stream in lines and sends them to the channel until the stream
// ends. Once the receiver is gone, lines are no longer built at all:
// `discard()` takes over and only has to empty the pipe until end of stream,
// as cheaply as the platform allows.
template <class Read, class Discard>
void pump_lines(Channel& channel, Stream stream, std::span<char> buffer, Read&& read,
                Discard&& discard) {
    LineSplitter splitter;
    auto deliver = [&](std::string&& line) {
        if (stream == Stream::out)
            channel.send(event::Stdout{std::move(line)});
        else
            channel.send(event::Stderr{std::move(line)});
    };
    auto too_long = [&] {
        channel.send(event::Error{std::string("a line of the child's ") +
                                  (stream == Stream::out ? "standard output" : "standard error") +
                                  " was too long to hold in memory and was dropped"});
    };
    for (;;) {
        if (!channel.receiver_open()) {
            discard();
            return;
        }
        ReadResult got = read(buffer);
        if (auto* failure = std::get_if<std::string>(&got)) {
            channel.send(
                event::Error{std::string("reading the child's ") +
                             (stream == Stream::out ? "standard output" : "standard error") +
                             " failed: " + *failure});
            return;
        }
        const std::size_t n = std::get<std::size_t>(got);
        if (n == 0) {
            splitter.finish(deliver);
            return;
        }
        splitter.feed(std::string_view(buffer.data(), n), deliver, too_long);
    }
}

} // namespace wf::process::detail
