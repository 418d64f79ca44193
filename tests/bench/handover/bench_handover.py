#!/usr/bin/env python3
"""When the hand-over queues the navigation, measured from the server's start.

The launcher runs under strace (only execve, clock_nanosleep and write are
stopped, through seccomp): the server's start is its execve; the navigation is
queued by the hand-over thread's first write (the wake-up of the main loop)
after its 5-second sleep. Prints each run and the spread; a run whose trace
lacks either moment counts as failed (the exit status is then 1), and the
figures come from the others.

usage: tests/e2e/netns-run python3 tests/bench/handover/bench_handover.py BUILD_DIR [RUNS]"""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 5)
from harness import Display, Stage, end_tree  # noqa: E402

LINE = re.compile(r"^(\d+)\s+(\d+\.\d+) (.*)$")


def one_run(display, stage):
    """Seconds from the server's start to the queued navigation; None when the
    trace lacks either."""
    fd, trace = tempfile.mkstemp(prefix="wf-handover-", suffix=".strace")
    os.close(fd)
    env = display.env({"HOME": stage.root, "XDG_DATA_HOME": os.path.join(stage.root, "data"),
                       "XDG_CACHE_HOME": os.path.join(stage.root, "cache"),
                       "XDG_CONFIG_HOME": os.path.join(stage.root, "config"),
                       "WF_TEST_LIFETIME": "20"})
    p = subprocess.Popen(["strace", "-f", "-ttt", "--seccomp-bpf", "-e",
                          "trace=execve,clock_nanosleep,write", "-e", "signal=none", "-o", trace,
                          stage.launcher], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        time.sleep(7)
    finally:
        end_tree(p)
    server_start = sleeper = sleep_end = queued = None
    with open(trace) as f:
        for raw in f:
            m = LINE.match(raw)
            if not m:
                continue
            tid, stamp, call = int(m.group(1)), float(m.group(2)), m.group(3)
            if server_start is None and call.startswith("execve(") and \
                    call.split('"')[1].endswith("/server"):
                server_start = stamp
            elif sleeper is None and call.startswith("clock_nanosleep(") and "tv_sec=5, tv_nsec=0" in call:
                sleeper = tid
                if "<unfinished" not in call:
                    sleep_end = stamp  # entry time; resumed line gives the end
            elif tid == sleeper and sleep_end is None and "clock_nanosleep resumed" in call:
                sleep_end = stamp
            elif tid == sleeper and queued is None and call.startswith("write("):
                queued = stamp
    if None in (server_start, queued):
        print(f"run failed: the trace lacks the server's start or the queued navigation: {trace}")
        return None
    if os.environ.get("WF_KEEP_TRACE"):
        print(f"trace: {trace}: exec {server_start:.6f} sleep-end {sleep_end} queued {queued:.6f}")
    else:
        os.unlink(trace)
    return queued - server_start


def main():
    display = stage = None
    delays = []
    try:
        display = Display(window_manager=False)
        stage = Stage()
        runs = [one_run(display, stage) for _ in range(RUNS)]
        delays = [d for d in runs if d is not None]
        for d in delays:
            print(f"navigation queued {d:.6f} s after the server's start")
        print(f"runs: {RUNS}, failed: {RUNS - len(delays)}")
        if delays:
            print(f"min {min(delays):.6f}  median {statistics.median(delays):.6f}  max {max(delays):.6f}"
                  f"  (target 5.000 to 5.010 s)")
    finally:
        if stage:
            stage.cleanup()
        if display:
            display.stop()
    return 0 if len(delays) == RUNS else 1


if __name__ == "__main__":
    sys.exit(main())
