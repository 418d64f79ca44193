// The events of one child process and the receiving end of their channel.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace wf::process {

namespace event {

// One line of the child's standard output: the bytes up to, not including,
// the '\n'. A '\r' before it is kept, so "a\r\n" arrives as "a\r"; the child's
// bytes are passed on as they are, without any decoding. A last line without
// '\n' is delivered when the stream ends.
struct Stdout {
    std::string bytes;
    bool operator==(const Stdout&) const = default;
};

struct Stderr {
    std::string bytes;
    bool operator==(const Stderr&) const = default;
};

// Something went wrong while watching the child (a read or wait failed). The
// stream or the exit status concerned is not reported further.
struct Error {
    std::string text;
    bool operator==(const Error&) const = default;
};

// The child ended. `code` is set for a normal exit, `signal` when a signal
// ended it (POSIX only).
struct Terminated {
    std::optional<int> code;
    std::optional<int> signal;
    bool operator==(const Terminated&) const = default;
};

} // namespace event

using Event = std::variant<event::Stdout, event::Stderr, event::Error, event::Terminated>;

namespace detail {
class Channel;
}

// The receiving end of a child's events.
//
// The three facility threads (standard output reader, standard error reader,
// exit waiter) send independently of each other, so Terminated may arrive
// before the last output lines; read until recv() returns nothing to see all.
//
// While a Receiver is alive the channel is unbounded: events that are not
// taken stay queued, so a child that writes without pause while nobody reads
// grows the queue without limit. Destroying (or close()-ing) the Receiver is
// the way to stop listening: the queue is freed, later events are dropped on
// the spot, and the threads keep draining the child's pipes so the child is
// never held up.
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::Channel> channel);
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    // Blocks until an event arrives. Nothing once every thread has finished
    // and the queue is empty, or after close().
    std::optional<Event> recv();

    // Like recv(), but gives up after `timeout` and returns nothing.
    std::optional<Event> recv_for(std::chrono::milliseconds timeout);

    // The next queued event, if one is there now.
    std::optional<Event> try_recv();

    // True once no event can come any more: all threads finished and the
    // queue is empty (or the receiver was closed).
    bool finished() const;

    // Releases the channel now; same as destroying the receiver.
    void close();

  private:
    std::shared_ptr<detail::Channel> channel_;
};

} // namespace wf::process
