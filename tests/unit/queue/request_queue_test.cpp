// The request queue between the threads that post work and the main thread
// that runs it. Run under ThreadSanitizer too (the tsan preset).
#include "shell/backend/request_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using wf::shell::RequestQueue;

// Stands in for the toolkit's main loop: wake-ups arrive from any thread and
// the loop's own thread answers each with drain().
struct Loop {
    std::mutex mutex;
    std::condition_variable woken;
    int pending = 0;
    int wakes = 0;
    RequestQueue queue{[this] {
        std::lock_guard lock(mutex);
        ++pending;
        ++wakes;
        woken.notify_one();
    }};

    // Drains for every wake-up until `done` holds, for at most `limit`.
    template <class Done>
    bool run_until(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::unique_lock lock(mutex);
            if (!woken.wait_until(lock, deadline, [&] { return pending > 0; })) {
                return false;
            }
            --pending;
            lock.unlock();
            queue.drain();
        }
        return true;
    }
};

TEST(RequestQueue, EveryPostRunsOnceOnTheDrainingThreadInEachPostersOrder) {
    constexpr int posters = 4;
    constexpr int each = 500;
    Loop loop;
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(posters); // touched only by the draining thread
    int ran = 0;
    bool elsewhere = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < posters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                EXPECT_TRUE(loop.queue.post([&, t, i] {
                    elsewhere = elsewhere || std::this_thread::get_id() != main_thread;
                    seen[t].push_back(i);
                    ++ran;
                }));
            }
        });
    }
    const bool finished = loop.run_until([&] { return ran == posters * each; });
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(finished) << ran << " of " << posters * each << " ran";
    EXPECT_FALSE(elsewhere);
    for (int t = 0; t < posters; ++t) {
        ASSERT_EQ(seen[t].size(), std::size_t{each});
        for (int i = 0; i < each; ++i) {
            ASSERT_EQ(seen[t][i], i) << "poster " << t;
        }
    }
    // Batches share a wake-up: never more wake-ups than posts.
    EXPECT_LE(loop.wakes, posters * each);
}

TEST(RequestQueue, OneWakeUpPerBatchAndWorkPostedWhileDrainingWaitsForTheNext) {
    Loop loop;
    std::vector<int> order;
    ASSERT_TRUE(loop.queue.post([&] {
        order.push_back(1);
        loop.queue.post([&] { order.push_back(3); });
    }));
    ASSERT_TRUE(loop.queue.post([&] { order.push_back(2); }));
    EXPECT_EQ(loop.wakes, 1);

    loop.queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(loop.wakes, 2); // the post from inside the batch woke the loop again

    loop.queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RequestQueue, AfterCloseNothingRunsAndPostsAreRefused) {
    Loop loop;
    auto queued = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(loop.queue.post([&ran, queued] { ran = true; }));
    EXPECT_EQ(queued.use_count(), 2);
    loop.queue.close();
    EXPECT_EQ(queued.use_count(), 1); // dropped, not kept until the process ends

    auto refused = std::make_shared<int>(0);
    EXPECT_FALSE(loop.queue.post([&ran, refused] { ran = true; }));
    EXPECT_EQ(refused.use_count(), 1);
    loop.queue.drain();
    EXPECT_FALSE(ran);
}

TEST(RequestQueue, ClosingWhileOtherThreadsPostEndsEverythingAtOnce) {
    Loop loop;
    int ran = 0;
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000 && !stop; ++i) {
                if (!loop.queue.post([&ran] { ++ran; })) {
                    ++refused;
                }
            }
        });
    }
    ASSERT_TRUE(loop.run_until([&] { return ran >= 100; }));
    loop.queue.close();
    const int ran_before_close = ran;
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    loop.queue.drain();
    EXPECT_EQ(ran, ran_before_close) << "work ran after the loop had ended";
    EXPECT_FALSE(loop.queue.post([] {}));
}

} // namespace
