// Threads with a chosen stack size: detached ones, and ones the caller waits for.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "process/result.hpp"

namespace wf::process {

// The stack of every facility thread, reserved rather than committed where
// the system makes that distinction.
inline constexpr std::size_t default_stack_size = 2 * 1024 * 1024;

namespace detail {
struct ThreadTask {
    virtual ~ThreadTask() = default;
    virtual void run() = 0;
};
Result<void> start_detached(std::size_t stack_size, std::unique_ptr<ThreadTask> task);
// Runs `task` on a new thread and returns once that thread has ended, its
// thread-local objects destroyed.
Result<void> run_joined(std::size_t stack_size, ThreadTask& task);
} // namespace detail

// Starts `fn` on a new detached thread; nobody waits for it. The error carries
// the system's text when the thread cannot be created, in which case `fn` is
// destroyed without running. Move-only callables are fine.
template <class F>
Result<void> spawn_thread(std::size_t stack_size, F&& fn) {
    struct Task final : detail::ThreadTask {
        explicit Task(F&& f) : fn(std::forward<F>(f)) {}
        void run() override { fn(); }
        std::decay_t<F> fn;
    };
    return detail::start_detached(stack_size, std::make_unique<Task>(std::forward<F>(fn)));
}

// Runs `fn` on a new thread and waits until that thread has ended, so that
// nothing `fn` touched on the caller's stack is still in use when this
// returns. The error carries the system's text when the thread cannot be
// created, in which case `fn` does not run.
template <class F>
Result<void> run_thread(std::size_t stack_size, F&& fn) {
    struct Task final : detail::ThreadTask {
        explicit Task(F& f) : fn(f) {}
        void run() override { fn(); }
        F& fn;
    };
    Task task(fn);
    return detail::run_joined(stack_size, task);
}

} // namespace wf::process
