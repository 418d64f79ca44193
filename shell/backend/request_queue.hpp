// The request queue: carries work from any thread to the main thread.
//
// The work itself waits here, under our own lock; the toolkit's main loop is
// only asked to call drain() (the wake-up). So the hand-over of each item
// from one thread to the other goes through a lock that thread checkers can
// see, and the end of the loop is decided in one place: once close() has
// run, post() refuses, and nothing posted before is run later.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace wf::shell {

class RequestQueue {
  public:
    // `wake` asks the main loop to call drain() soon. It is called from the
    // posting thread, without the lock held, once for each batch: not again
    // until drain() has taken the batch.
    explicit RequestQueue(std::function<void()> wake);

    // Any thread. Queues `fn`; false (and `fn` dropped) once closed.
    bool post(std::function<void()> fn);

    // Main thread. Runs what was queued before the call, in the order it
    // was posted; work posted meanwhile waits for the next wake-up.
    void drain();

    // Main thread, when the loop has ended. Later posts are refused; work
    // still queued is dropped without running.
    void close();

  private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::deque<std::function<void()>> items_;
    bool closed_ = false;
    bool wake_pending_ = false;
};

} // namespace wf::shell
