// The channel between a child's facility threads and its Receiver.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "process/receiver.hpp"

namespace wf::process::detail {

class Channel {
  public:
    explicit Channel(int producers) : producers_(producers) {}

    // Queues an event, or drops it when the receiver is gone. Never blocks
    // beyond the short critical section.
    void send(Event event);

    // Each producer calls this exactly once, when it will send no more.
    void producer_done();

    // Cheap check for producers that can skip work nobody will see.
    bool receiver_open() const { return open_.load(std::memory_order_relaxed); }

    void close_receiver();

    std::optional<Event> recv();
    std::optional<Event> recv_until(std::chrono::steady_clock::time_point deadline);
    std::optional<Event> try_recv();
    bool finished() const;

  private:
    std::optional<Event> pop_locked();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Event> queue_;
    int producers_;
    std::atomic<bool> open_{true};
};

} // namespace wf::process::detail
