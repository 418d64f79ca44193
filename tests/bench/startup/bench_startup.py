#!/usr/bin/env python3
"""Time from exec to the start page's load finished, and memory one second
after, for the launcher and for the bare WebKitGTK baseline, alternating runs
in the same session. Prints medians and the launcher/baseline ratios, both
of the medians and paired run by run. A start that never reports load
finished (within 30 s) counts as a failed start of its program: the figures
come from the starts that loaded, the failures are counted beside them, and
the exit status is 1 if there was any.

usage: tests/e2e/netns-run python3 tests/bench/startup/bench_startup.py BUILD_DIR [RUNS]
(BUILD_DIR is a release build with WF_BUILD_BENCH=ON.)"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 40)
from harness import Display, Stage, descendants, end_tree  # noqa: E402

# Exec to load finished takes about 1 s here, 3 s on a loaded machine.
LOAD_TIMEOUT = 30
PROBE = os.path.join(BUILD, "tests", "bench", "startup", "wf-load-probe.so")
BARE = os.path.join(BUILD, "tests", "bench", "startup", "bare-webkit")


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(display, program):
    """(exec to load finished in s, UI PSS, tree PSS) of one start of
    `program`; None when it did not report load finished in time or exited
    before."""
    root = tempfile.mkdtemp(prefix="wf-bench-")
    out = os.path.join(root, "loaded")
    env = display.env({"LD_PRELOAD": PROBE, "WF_BENCH_OUT": out, "HOME": root,
                       "XDG_DATA_HOME": os.path.join(root, "data"),
                       "XDG_CACHE_HOME": os.path.join(root, "cache"),
                       "XDG_CONFIG_HOME": os.path.join(root, "config"), "WF_TEST_LIFETIME": "30"})

    def loaded():
        try:
            with open(out) as f:
                return float(f.read())
        except (OSError, ValueError):  # not yet written, or half written
            return None

    start = time.time()
    p = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    try:
        deadline = time.monotonic() + LOAD_TIMEOUT
        while loaded() is None and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        at = loaded()
        if at is None:
            return None
        time.sleep(1.0)
        tree = [(q, n) for q, n in descendants(p.pid) if n != "server"]
        ui = pss_kib(p.pid)
        total = sum(pss_kib(q) for q, _ in tree)
        return at - start, ui, total
    finally:
        end_tree(p)
        shutil.rmtree(root, ignore_errors=True)


def report(results, failed, runs):
    """Prints the figures of the starts that loaded and the count of those
    that did not."""
    print(f"runs each: {runs}; failed starts (no load finished within {LOAD_TIMEOUT} s) of"
          f" {runs + 1} each (one to warm up): bare {failed['bare']}, launcher {failed['launcher']}")
    loaded = {k: [r for r in v if r is not None] for k, v in results.items()}
    print("medians of the starts that loaded, [min-max]")
    print(f"{'':10} {'exec->load (s)':>22} {'UI PSS (MiB)':>22} {'tree PSS (MiB)':>22}")
    for k in ("bare", "launcher"):
        v = loaded[k]
        if not v:
            print(f"{k:10} no start loaded")
            continue
        med = [statistics.median(r[i] for r in v) for i in range(3)]
        low = [min(r[i] for r in v) for i in range(3)]
        high = [max(r[i] for r in v) for i in range(3)]
        print(f"{k:10} {med[0]:7.3f} [{low[0]:.3f}-{high[0]:.3f}]"
              f" {med[1] / 1024:7.1f} [{low[1] / 1024:.1f}-{high[1] / 1024:.1f}]"
              f" {med[2] / 1024:7.1f} [{low[2] / 1024:.1f}-{high[2] / 1024:.1f}]"
              f"   ({len(v)} loaded)")
    if not (loaded["bare"] and loaded["launcher"]):
        return
    med = {k: [statistics.median(r[i] for r in v) for i in range(3)] for k, v in loaded.items()}
    print(f"{'ratio':10} {med['launcher'][0] / med['bare'][0]:7.3f}"
          f" {med['launcher'][1] / med['bare'][1]:22.3f} {med['launcher'][2] / med['bare'][2]:22.3f}")
    # Each launcher run against the baseline run just before it: the
    # machine's pace drifts over a session by more than the figures sought,
    # and a pair shares its moment. Only pairs in which both loaded.
    pairs = [(la, ba) for la, ba in zip(results["launcher"], results["bare"])
             if la is not None and ba is not None]
    if pairs:
        paired = [statistics.median(la[i] / ba[i] for la, ba in pairs) for i in range(3)]
        print(f"{'paired':10} {paired[0]:7.3f} {paired[1]:22.3f} {paired[2]:22.3f}"
              f"   (median of each run's ratio to the baseline run before it; {len(pairs)} pairs)")


def main():
    results = {"launcher": [], "bare": []}
    failed = {"launcher": 0, "bare": 0}
    display = stage = None
    try:
        display = Display(window_manager=False)
        stage = Stage()
        programs = {"bare": BARE, "launcher": stage.launcher}
        # Warm the page cache for both; a warm-up start that fails is counted.
        for k in ("bare", "launcher"):
            failed[k] += one_run(display, programs[k]) is None
        for _ in range(RUNS):
            for k in ("bare", "launcher"):
                r = one_run(display, programs[k])
                results[k].append(r)
                failed[k] += r is None
        report(results, failed, RUNS)
    finally:
        if stage:
            stage.cleanup()
        if display:
            display.stop()
    return 1 if failed["bare"] or failed["launcher"] else 0


if __name__ == "__main__":
    sys.exit(main())
