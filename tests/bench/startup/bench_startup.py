#!/usr/bin/env python3
"""Time from exec to the start page's load finished, and memory one second
after, for the launcher and for the bare WebKitGTK baseline, alternating runs
in the same session. Prints medians and the launcher/baseline ratios, both
of the medians and paired run by run.

usage: tests/e2e/netns-run python3 tests/bench/startup/bench_startup.py BUILD_DIR [RUNS]
(BUILD_DIR is a release build with WF_BUILD_BENCH=ON.)"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
os.environ["WF_BINARY_DIR"] = BUILD
os.environ.setdefault("WF_LAUNCHER", os.path.join(BUILD, "src", "wrenfold"))
os.environ.setdefault("WF_TEST_SERVER", os.path.join(BUILD, "tests", "e2e", "wf-test-server"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
from harness import Display, Stage, wait_for  # noqa: E402

PROBE = os.path.join(BUILD, "tests", "bench", "startup", "wf-load-probe.so")
BARE = os.path.join(BUILD, "tests", "bench", "startup", "bare-webkit")


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True,
                         text=True).stdout
    children = {}
    names = {}
    for line in out.splitlines():
        p, pp, name = line.split(None, 2)
        children.setdefault(int(pp), []).append(int(p))
        names[int(p)] = name
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return [(p, names.get(p, "?")) for p in found]


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(display, program, stage=None):
    out = tempfile.mktemp(prefix="wf-bench-")
    data = tempfile.mkdtemp(prefix="wf-bench-data-")
    env = display.env({"LD_PRELOAD": PROBE, "WF_BENCH_OUT": out, "XDG_DATA_HOME": data,
                       "XDG_CACHE_HOME": data, "WF_TEST_LIFETIME": "30"})
    start = time.time()
    p = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        wait_for(lambda: os.path.exists(out) and open(out).read().strip(), 30,
                 interval=0.01, what="load finished")
        loaded = float(open(out).read())
        time.sleep(1.0)
        tree = [(q, n) for q, n in descendants(p.pid) if n != "server"]
        ui = pss_kib(p.pid)
        total = sum(pss_kib(q) for q, _ in tree)
        return loaded - start, ui, total
    finally:
        # The server runs in a session of its own: end it by PID, with the
        # rest of the tree, and never anything this run did not start.
        for q, _ in descendants(p.pid):
            if q != p.pid:
                try:
                    os.kill(q, signal.SIGKILL)
                except OSError:
                    pass
        subprocess.run(["pkill", "-KILL", "-s", str(p.pid)], check=False)
        p.wait(10)
        os.unlink(out)
        subprocess.run(["rm", "-rf", data], check=False)


def main():
    display = Display(window_manager=False)
    stage = Stage()
    try:
        results = {"launcher": [], "bare": []}
        one_run(display, BARE)  # warm the page cache for both
        one_run(display, stage.launcher)
        for _ in range(RUNS):
            results["bare"].append(one_run(display, BARE))
            results["launcher"].append(one_run(display, stage.launcher))
        med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in results.items()}
        low = {k: [min(r[i] for r in v) for i in range(3)] for k, v in results.items()}
        high = {k: [max(r[i] for r in v) for i in range(3)] for k, v in results.items()}
        print(f"runs each: {RUNS}; medians, [min-max]")
        print(f"{'':10} {'exec->load (s)':>22} {'UI PSS (MiB)':>22} {'tree PSS (MiB)':>22}")
        for k in ("bare", "launcher"):
            t, ui, total = med[k]
            print(f"{k:10} {t:7.3f} [{low[k][0]:.3f}-{high[k][0]:.3f}]"
                  f" {ui / 1024:7.1f} [{low[k][1] / 1024:.1f}-{high[k][1] / 1024:.1f}]"
                  f" {total / 1024:7.1f} [{low[k][2] / 1024:.1f}-{high[k][2] / 1024:.1f}]")
        print(f"{'ratio':10} {med['launcher'][0] / med['bare'][0]:7.3f}"
              f" {med['launcher'][1] / med['bare'][1]:22.3f} {med['launcher'][2] / med['bare'][2]:22.3f}")
        # Each launcher run against the baseline run just before it: the
        # machine's pace drifts over a session by more than the figures
        # sought, and a pair shares its moment.
        paired = [statistics.median(la[i] / ba[i] for la, ba in
                                    zip(results["launcher"], results["bare"])) for i in range(3)]
        print(f"{'paired':10} {paired[0]:7.3f} {paired[1]:22.3f} {paired[2]:22.3f}"
              "   (median of each run's ratio to the baseline run before it)")
    finally:
        stage.cleanup()
        display.stop()


if __name__ == "__main__":
    main()
