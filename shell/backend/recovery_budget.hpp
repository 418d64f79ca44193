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

    // At most `most` recoveries in any `within` (tests shorten the period).
    explicit RecoveryBudget(std::size_t most = max_recoveries, Clock::duration within = period)
        : most_(most), within_(within) {}

    // Whether one more recovery at `now` stays within the budget; if it does,
    // it is counted. A refused one is not.
    bool take(Clock::time_point now) {
        while (!recent_.empty() && now - recent_.front() >= within_) {
            recent_.pop_front();
        }
        if (recent_.size() >= most_) {
            return false;
        }
        recent_.push_back(now);
        return true;
    }

    std::size_t most() const { return most_; }
    Clock::duration within() const { return within_; }

  private:
    std::size_t most_;
    Clock::duration within_;
    std::deque<Clock::time_point> recent_; // oldest first, all within `within_`
};

} // namespace wf::shell
