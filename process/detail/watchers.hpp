// Starting a child's three watcher threads, shared by the backends.
#pragma once

#include <memory>
#include <utility>

#include "process/detail/channel.hpp"
#include "process/thread.hpp"

namespace wf::process::detail {

// Starts the standard-output reader, the standard-error reader and the exit
// waiter, in that order, each with the facility's stack size. If one cannot
// be created, it and the ones after it count as finished, so the channel still
// closes once the started ones end; the error carries the system's text.
template <class Out, class Err, class Wait>
Result<void> start_watchers(Channel& channel, Out&& out, Err&& err, Wait&& wait) {
    auto failed = [&](const Error& e, int unstarted) {
        for (int i = 0; i < unstarted; ++i) {
            channel.producer_done();
        }
        return e;
    };
    if (auto started = spawn_thread(default_stack_size, std::forward<Out>(out)); !started) {
        return failed(started.error(), 3);
    }
    if (auto started = spawn_thread(default_stack_size, std::forward<Err>(err)); !started) {
        return failed(started.error(), 2);
    }
    if (auto started = spawn_thread(default_stack_size, std::forward<Wait>(wait)); !started) {
        return failed(started.error(), 1);
    }
    return {};
}

} // namespace wf::process::detail
