// At most three recoveries in any minute, counted on a sliding window.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "shell/backend/recovery_budget.hpp"

namespace {

using wf::shell::RecoveryBudget;
using namespace std::chrono_literals;

struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> at; // since the start
    std::vector<bool> granted;
};

TEST(RecoveryBudget, GrantsThreeInAnyMinute) {
    const std::vector<Case> cases{
        {"three in a burst, the fourth refused",
         {0ms, 10ms, 20ms, 30ms},
         {true, true, true, false}},
        {"refusals are not counted: one more once the first is a minute old",
         {0ms, 1s, 2s, 3s, 4s, 60s},
         {true, true, true, false, false, true}},
        {"just under a minute is still within it",
         {0ms, 1s, 2s, 59999ms},
         {true, true, true, false}},
        {"the window slides: each falls out a minute after it",
         {0ms, 20s, 40s, 60s, 61s, 80s, 100s},
         {true, true, true, true, false, true, true}},
        {"one a minute, for ever", {0ms, 60s, 120s, 180s, 240s}, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryBudget budget;
        const auto start = RecoveryBudget::Clock::time_point{} + 1h;
        std::vector<bool> granted;
        for (auto at : c.at) {
            granted.push_back(budget.take(start + at));
        }
        EXPECT_EQ(granted, c.granted);
    }
}

} // namespace
