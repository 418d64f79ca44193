#!/usr/bin/env python3
"""A local page's bridge answers while a remote frame it holds sends 1,000,000
requests as fast as it can, against the same page's answers before the frame
exists, in the same run; and the launcher's peak memory.

usage: tests/e2e/netns-run python3 tests/bench/bridge/bench_flood.py BUILD_DIR [REQUESTS [PER_TASK [chain]]]

The frame sends PER_TASK requests a task (10,000); with "chain", PER_TASK at
once, and each answer sends the next.

The page asks for the version every 10 ms and times each answer with
performance.now(), which the engine rounds to 1 ms. "gap" is the time between
two of its asks during the flood: the frame's script runs on the same thread
as the page's, so the page waits for the frame's tasks to end before it can
ask at all, whatever the bridge does."""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
REQUESTS = count(sys.argv, 2, 1000000)
PER_TASK = count(sys.argv, 3, 10000)
CHAIN = len(sys.argv) > 4 and sys.argv[4] == "chain"
from harness import Collector, Display, Stage  # noqa: E402
from test_bridge_flood import peak_kib, run_flood  # noqa: E402


def web_process_peaks(launcher_pid):
    peaks = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
        except OSError:
            continue
        if fields.get("PPid", "").strip() == str(launcher_pid) and \
                fields.get("Name", "").strip().startswith("WebKitWebProces"):
            peaks.append(peak_kib(int(name)))
    return peaks


def summary(values):
    if not values:
        return "no answers"
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    return (f"median {statistics.median(values):.1f}, p95 {p95:.1f}, max {values[-1]:.1f} ms "
            f"({len(values)} answers)")


def main():
    display = collector = stage = None
    try:
        display = Display(window_manager=False)
        collector = Collector()
        stage = Stage(server=False)
        app, page, frame, before, after = run_flood(display, stage, collector, REQUESTS, 600,
                                                     PER_TASK, CHAIN)
        web = web_process_peaks(app.pid)
        quiet = [p["ms"] for p in page["quiet"]]
        during = [p["ms"] for p in page["during"]]
        wrong = [p["value"] for p in page["quiet"] + page["during"] if p["value"] != "0.9.0"]
        print(f"flood: {frame['sent']} requests, {PER_TASK} {'in flight' if CHAIN else 'a task'}, {frame['answered']} answered in "
              f"{frame['ms'] / 1000:.1f} s: {frame['texts']}")
        print(f"local page, no flood:     {summary(quiet)}")
        print(f"local page, during flood: {summary(during)}")
        starts = [p["at"] for p in page["during"]]
        gaps = [b - a for a, b in zip(starts, starts[1:])]
        if gaps:
            print(f"gap between asks during the flood: median {statistics.median(gaps):.0f}, "
                  f"max {max(gaps):.0f} ms (10 ms without)")
        if during:
            print(f"during / without (medians): "
                  f"{statistics.median(during) / max(statistics.median(quiet), 1.0):.1f}")
        print(f"wrong answers: {len(wrong)}")
        print(f"launcher peak (VmHWM): {before / 1024:.0f} MiB before the flood, "
              f"{after / 1024:.0f} MiB after; web process peak: "
              f"{', '.join(f'{p / 1024:.0f} MiB' for p in web) or 'not found'}")
    finally:
        if stage:
            stage.cleanup()
        if collector:
            collector.stop()
        if display:
            display.stop()


if __name__ == "__main__":
    main()
