#!/usr/bin/env python3
"""How long the launcher takes from a window manager's close to its exit,
with pages that make no request on their way out: the start page (closed
before the hand-over) and the test server's plain page (after it). Prints
each run, the median and the spread per page; a run in which the launcher
does not end within 15 s, or ends with a status other than 0, counts as
failed (the exit status is then 1).

usage: tests/e2e/netns-run python3 tests/bench/close/bench_close.py BUILD_DIR [RUNS]
(WF_LAUNCHER=path measures another launcher binary, as an earlier build.)"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 10)
from harness import Display, Stage, wait_for  # noqa: E402


def one_run(display, page):
    stage = Stage()
    try:
        launcher = stage.launch(display, env={"WF_TEST_LISTEN": "1", "WF_TEST_LIFETIME": "20"})
        display.find_window("Wrenfold")
        if page == "server page":
            wait_for(lambda: stage.requests(), 20, what="the hand-over")
            time.sleep(1.5)  # the page loaded and painted
        else:
            time.sleep(1.5)  # the start page loaded, long before the hand-over
        started = time.monotonic()
        display.close_window("Wrenfold")
        try:
            status = launcher.wait(15)
        except subprocess.TimeoutExpired:
            print(f"{page}: run failed: still running 15 s after the close")
            return None
        took = time.monotonic() - started
        if status != 0:
            print(f"{page}: run failed: exit status {status}")
            return None
        return took
    finally:
        stage.cleanup()


def main():
    display = Display()
    failed = 0
    try:
        for page in ("start page", "server page"):
            times = []
            for _ in range(RUNS):
                took = one_run(display, page)
                if took is None:
                    failed += 1
                else:
                    times.append(took)
                    print(f"{page}: {took * 1000:.1f} ms from the close to the exit")
            if times:
                print(f"{page}: runs {RUNS}, failed {RUNS - len(times)}; min "
                      f"{min(times) * 1000:.1f}  median {statistics.median(times) * 1000:.1f}  "
                      f"max {max(times) * 1000:.1f} ms (the close itself: wmctrl's run included)")
    finally:
        display.stop()
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
