#!/usr/bin/env python3
"""A local page's costliest single bridge requests (tests/e2e/pages/costly.html),
one at a time, each measured by what it cost the launcher: the CPU time of
its main thread (the main loop, from /proc/PID/task/PID/schedstat, in
nanoseconds; the launcher is otherwise idle, so this is how long the request
held the loop), the growth of its peak memory (VmHWM), and the page's own
time from the call to the answer. Every figure is also given as a ratio to
the cheapest request (app:version) measured in the same run. A run whose page
reports nothing within 300 s counts as failed (the exit status is then 1).

usage: tests/e2e/netns-run python3 tests/bench/bridge/bench_requests.py BUILD_DIR [RUNS]"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 3)
from harness import BRIDGE_APP, Display, staged  # noqa: E402

CASES = ["baseline", "numbers", "image_new", "image_rgba", "members", "escapes", "listeners",
         "emit"]
WHAT = {
    "baseline": "app:version, no arguments",
    "numbers": "image:new, 4,000,000 numbers in 8 MiB (refused)",
    "image_new": "image:new, 1024 x 1024 as base64",
    "image_rgba": "image:rgba of it (base64 answer)",
    "members": "32,766 object members in 7.2 MiB",
    "escapes": "one 7.8 MiB string of \\u0001 escapes",
    "listeners": "4,096 event:listen calls (all of them)",
    "emit": "event:emit of that string to 4,096 listeners",
}


def main_thread_ns(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmHWM for {pid}")


def one_run(display):
    figures = {}
    with staged(server=False) as (stage, collector):
        app = stage.launch(display, env={"WF_TEST_START_PAGE":
                                         "costly.html?cases=" + ",".join(CASES)},
                           launcher=BRIDGE_APP)
        collector.wait("costly-ready", 300)
        for name in CASES:
            cpu, peak = main_thread_ns(app.pid), peak_kib(app.pid)
            collector.raise_flag("run-" + name)
            r = collector.wait("ran-" + name, 300)
            figures[name] = {"cpu_ms": (main_thread_ns(app.pid) - cpu) / 1e6,
                             "peak_mib": (peak_kib(app.pid) - peak) / 1024,
                             "page_ms": r["ms"], "ok": r["ok"]}
    return figures


def main():
    display = Display(window_manager=False)
    runs = []
    failed = 0
    try:
        for _ in range(RUNS):
            try:
                runs.append(one_run(display))
            except AssertionError as e:
                print(f"run failed: {e}")
                failed += 1
    finally:
        display.stop()
    print(f"runs: {RUNS}, failed: {failed}")
    if runs:
        base = statistics.median(r["baseline"]["cpu_ms"] for r in runs)
        print(f"{'request':<48} {'main loop ms':>12} {'x base':>8} {'peak +MiB':>10} "
              f"{'page ms':>8}  answered")
        for name in CASES:
            cpu = statistics.median(r[name]["cpu_ms"] for r in runs)
            spread = max(r[name]["cpu_ms"] for r in runs) - min(r[name]["cpu_ms"] for r in runs)
            peak = max(r[name]["peak_mib"] for r in runs)
            page = statistics.median(r[name]["page_ms"] for r in runs)
            ok = "yes" if all(r[name]["ok"] for r in runs) else "refused"
            print(f"{WHAT[name]:<48} {cpu:>7.1f} ±{spread:<4.0f}{cpu / base if base else 0:>8.0f} "
                  f"{peak:>10.1f} {page:>8.0f}  {ok}")
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main())
