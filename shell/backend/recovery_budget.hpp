// How often a backend brings a web view back after the engine's process for
// its page died (a crash, the out-of-memory killer). A page that takes its
// process down as soon as it loads would otherwise be reloaded for ever, a
// busy loop of process starts: past the budget the view is left as it is.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace wf::shell {

class RecoveryBudget {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t max_recoveries = 3;
    static constexpr Clock::duration period = std::chrono::minutes(1);

    // Whether one more recovery at `now` stays within max_recoveries in any
    // `period`; if it does, it is counted. A refused one is not.
    bool take(Clock::time_point now) {
        while (!recent_.empty() && now - recent_.front() >= period) {
            recent_.pop_front();
        }
        if (recent_.size() >= max_recoveries) {
            return false;
        }
        recent_.push_back(now);
        return true;
    }

  private:
    std::deque<Clock::time_point> recent_; // oldest first, all within `period`
};

} // namespace wf::shell
