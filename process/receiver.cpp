#include "process/receiver.hpp"

#include <utility>

#include "process/detail/channel.hpp"

namespace wf::process {

namespace detail {

void Channel::send(Event event) {
    std::unique_lock lock(mutex_);
    if (!open_.load(std::memory_order_relaxed)) {
        // Dropped here: free the event outside the lock, a line may be large.
        lock.unlock();
        return;
    }
    queue_.push_back(std::move(event));
    lock.unlock();
    ready_.notify_one();
}

void Channel::producer_done() {
    {
        std::lock_guard lock(mutex_);
        --producers_;
    }
    ready_.notify_all();
}

void Channel::close_receiver() {
    std::deque<Event> dropped;
    {
        std::lock_guard lock(mutex_);
        open_.store(false, std::memory_order_relaxed);
        dropped.swap(queue_);
    }
    ready_.notify_all();
}

std::optional<Event> Channel::pop_locked() {
    if (queue_.empty())
        return std::nullopt;
    Event e = std::move(queue_.front());
    queue_.pop_front();
    return e;
}

std::optional<Event> Channel::recv() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || producers_ == 0 || !open_; });
    return pop_locked();
}

std::optional<Event> Channel::recv_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || producers_ == 0 || !open_; });
    return pop_locked();
}

std::optional<Event> Channel::try_recv() {
    std::lock_guard lock(mutex_);
    return pop_locked();
}

bool Channel::finished() const {
    std::lock_guard lock(mutex_);
    return queue_.empty() && (producers_ == 0 || !open_);
}

} // namespace detail

Receiver::Receiver(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}

Receiver& Receiver::operator=(Receiver&& other) noexcept {
    if (this != &other) {
        close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

Receiver::~Receiver() {
    close();
}

void Receiver::close() {
    if (channel_) {
        channel_->close_receiver();
        channel_.reset();
    }
}

std::optional<Event> Receiver::recv() {
    return channel_ ? channel_->recv() : std::nullopt;
}

std::optional<Event> Receiver::recv_for(std::chrono::milliseconds timeout) {
    if (!channel_)
        return std::nullopt;
    return channel_->recv_until(std::chrono::steady_clock::now() + timeout);
}

std::optional<Event> Receiver::try_recv() {
    return channel_ ? channel_->try_recv() : std::nullopt;
}

bool Receiver::finished() const {
    return !channel_ || channel_->finished();
}

} // namespace wf::process
