// Throughput of a child's output through the facility's reader threads.
//
// The flood child times its own writing and reports it in a file; that is the
// figure used, so the launcher side's spawn cost and our polling do not count.
// It also reports its own CPU time (counter child_cpu_s): on a busy machine
// the wall time mostly measures other load, the CPU time what the pipe costs
// the child.
// It writes 128-byte lines to stdout and stderr alternately, either as
// prebuilt 64 KiB blocks (raw: nothing but write(), the worst case for a pipe
// against /dev/null) or formatted one by one through stdio (logging: what a
// server's log output looks like).
//   released   - receiver and child handle dropped at once, as the launcher
//                does with its server: the readers only drain
//   listening  - receiver kept and read to the end: every line is built and
//                delivered (wall time, spawn to the last event)
//   cat        - the same child writing into plain pipes, each read by
//                `cat >/dev/null`: the baseline, what any reader of a pipe costs
//   devnull    - the same child writing to /dev/null: nothing is copied at all,
//                a ceiling no pipe reaches, for reference
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process/command.hpp"

namespace {

namespace fs = std::filesystem;
using wf::process::Command;

constexpr long mib_per_stream = 250; // 500 MiB in all

fs::path done_file() {
    return fs::temp_directory_path() / ("wf-process-bench-" + std::to_string(getpid()));
}

struct Run {
    double wall = -1; // seconds spent writing (listening: spawn to last event)
    double cpu = -1;  // the child's own CPU seconds
};

enum class Sink { facility, cat, devnull };

Run run_flood(Sink sink, bool listen, bool format) {
    const fs::path done = done_file();
    fs::remove(done);
    // For the cat baseline, bash replaces itself with the child, whose stdout
    // and stderr are then pipes into two cats instead of the facility's pipes.
    Command cmd(sink == Sink::cat ? "/bin/bash" : WF_FLOOD_CHILD);
    if (sink == Sink::cat)
        cmd.args({"-c", "exec \"$0\" \"$@\" > >(exec cat >/dev/null) 2> >(exec cat >/dev/null)",
                  WF_FLOOD_CHILD});
    cmd.args({std::to_string(mib_per_stream), "128"}).env("WF_FLOOD_DONE", done.string());
    if (sink == Sink::devnull)
        cmd.arg("--devnull");
    if (format)
        cmd.arg("--format");

    const auto start = std::chrono::steady_clock::now();
    auto started = cmd.spawn();
    if (!started)
        return {};
    Run run;
    if (listen) {
        auto& rx = started->first;
        for (long i = 0; i < 100'000'000 && !rx.finished(); ++i)
            if (auto e = rx.recv_for(std::chrono::seconds(1)))
                benchmark::DoNotOptimize(*e);
        run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } else {
        started = wf::process::Error{}; // release both handles
    }
    for (int i = 0; i < 120'000 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    long long wall_ns = -1, cpu_ns = -1;
    std::ifstream(done) >> wall_ns >> cpu_ns;
    fs::remove(done);
    if (wall_ns < 0 || cpu_ns < 0)
        return {};
    if (!listen)
        run.wall = static_cast<double>(wall_ns) / 1e9;
    run.cpu = static_cast<double>(cpu_ns) / 1e9;
    return run;
}

void flood(benchmark::State& state, Sink sink, bool listen, bool format) {
    double cpu = 0;
    for (auto _ : state) {
        const Run run = run_flood(sink, listen, format);
        if (run.wall < 0 || run.cpu < 0) {
            state.SkipWithError("the flood child did not run");
            return;
        }
        state.SetIterationTime(run.wall);
        cpu += run.cpu;
    }
    state.SetBytesProcessed(state.iterations() * 2 * mib_per_stream * 1024 * 1024);
    state.counters["child_cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

struct Variant {
    const char* name;
    Sink sink;
    bool listen;
    bool format;
};

constexpr Variant variants[] = {
    {"raw_released", Sink::facility, false, false},
    {"raw_cat", Sink::cat, false, false},
    {"raw_devnull", Sink::devnull, false, false},
    {"raw_listening", Sink::facility, true, false},
    {"logging_released", Sink::facility, false, true},
    {"logging_cat", Sink::cat, false, true},
    {"logging_devnull", Sink::devnull, false, true},
};

} // namespace

int main(int argc, char** argv) {
    for (const Variant& v : variants) {
        benchmark::RegisterBenchmark(
            (std::string("flood/") + v.name).c_str(),
            [v](benchmark::State& state) { flood(state, v.sink, v.listen, v.format); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
