#!/usr/bin/env python3
"""10,000 sequential bridge round trips ("app:version") from a local page of
the real shell, timed by the page itself. A run whose page reports no result
in 300 s counts as failed (the exit status is then 1); the median comes from
the others.

usage: tests/e2e/netns-run python3 tests/bench/bridge/bench_bridge.py BUILD_DIR [RUNS]"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 3)
from harness import BRIDGE_APP, Display, staged  # noqa: E402


def main():
    display = Display(window_manager=False)
    times = []
    try:
        for _ in range(RUNS):
            with staged(server=False) as (stage, collector):
                stage.launch(display, env={"WF_TEST_START_PAGE": "bench.html"},
                             launcher=BRIDGE_APP)
                try:
                    result = collector.wait("bench", 300)
                except AssertionError as e:
                    print(f"run failed: {e}")
                    continue
                times.append(result["ms"] / 1000.0)
                print(f"{result['round_trips']} round trips: {result['ms'] / 1000.0:.3f} s")
        print(f"runs: {RUNS}, failed: {RUNS - len(times)}")
        if times:
            print(f"median {statistics.median(times):.3f} s "
                  f"({statistics.median(times) / 10000 * 1e6:.0f} us a round trip)")
    finally:
        display.stop()
    return 0 if len(times) == RUNS else 1


if __name__ == "__main__":
    sys.exit(main())
