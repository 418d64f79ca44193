#include "shell/backend/request_queue.hpp"

#include <utility>

namespace wf::shell {

RequestQueue::RequestQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool RequestQueue::post(std::function<void()> fn) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return false;
        }
        items_.push_back(std::move(fn));
        wake = !std::exchange(wake_pending_, true);
    }
    if (wake) {
        wake_();
    }
    return true;
}

void RequestQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(items_);
        wake_pending_ = false;
    }
    // Run without the lock: the work may post again.
    for (auto& fn : batch) {
        fn();
    }
}

void RequestQueue::close() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(items_);
    }
    // Destroyed here, outside the lock: their captures may post on the way.
}

} // namespace wf::shell
