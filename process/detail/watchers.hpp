// Starting a child's three watcher threads, shared by the backends.
#pragma once

#include <memory>
#include <utility>

#include "process/child.hpp"
#include "process/detail/channel.hpp"
#include "process/detail/pump.hpp"
#include "process/receiver.hpp"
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

// Watches a child that has just started on the pipes `in`, `out` and `err`
// and hands out its two sides: the receiver of its events and the Child that
// holds its standard-input writer and `process`. Each reader runs
// `read(channel, end, stream)` on its pipe end, the exit waiter
// `wait(channel, process)`. `State` is the backend's ChildState.
template <class State, class Pipe, class Process, class Read, class Wait>
Result<std::pair<Receiver, Child>>
watch_child(Pipe in, Pipe out, Pipe err, std::shared_ptr<Process> process, Read read, Wait wait) {
    // The child has its copies; ours of its ends must go, or we would never
    // see end of file on its output (and it never on its input).
    in.read.reset();
    out.write.reset();
    err.write.reset();

    ChildStatePtr state(new State{std::move(in.write), process});
    auto channel = std::make_shared<Channel>(3);
    auto watching = start_watchers(
        *channel,
        [channel, read, end = std::move(out.read)]() mutable { read(channel, end, Stream::out); },
        [channel, read, end = std::move(err.read)]() mutable { read(channel, end, Stream::err); },
        [channel, wait, process = std::move(process)] { wait(channel, *process); });
    if (!watching)
        return watching.error();
    return std::pair<Receiver, Child>(Receiver(channel), Child(std::move(state)));
}

} // namespace wf::process::detail
