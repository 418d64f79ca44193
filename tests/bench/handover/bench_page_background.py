#!/usr/bin/env python3
"""What the window shows around the hand-over to a server page that sets no
background of its own, sampled far faster than screenshots allow: a strip of
the window read straight from the X server (harness.StripReader) in a loop,
from before the hand-over until the page has shown for a second.

Each sample is one of (test_page_background.strip_kind): the start page's
dark, the plain page on white, the plain page on the dark (its background
came too late: a dark frame of a white page), white without the page (the
new document not painted yet), or other. Prints the counts for each run.

usage: tests/e2e/netns-run python3 tests/bench/handover/bench_page_background.py BUILD_DIR [RUNS]"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from bench_build import count, take_build  # noqa: E402

BUILD = take_build(sys.argv)
RUNS = count(sys.argv, 2, 5)
from harness import Display, Stage, StripReader  # noqa: E402
from test_page_background import sample_strips  # noqa: E402

PLAIN_PAGE = os.path.join(HERE, "..", "..", "e2e", "remote", "plain.html")


def one_run(display):
    stage = Stage()
    try:
        stage.launch(display, env={"WF_TEST_LISTEN": "1", "WF_TEST_PAGE": PLAIN_PAGE})
        window = display.find_window("Wrenfold")
        record = stage.read_record()
        reader = StripReader(display, window)
        try:
            # From half a second before the hand-over (5 s after the
            # server's start) until the page has shown for a second.
            while time.time() < record["spawned"] + 4.5:
                time.sleep(0.01)
            counts, took = sample_strips(reader, for_after_page=1.0)
        finally:
            reader.close()
        return sum(counts.values()), took, counts
    finally:
        stage.cleanup()


def main():
    display = Display()
    try:
        for run in range(RUNS):
            samples, took, counts = one_run(display)
            print(f"run {run + 1}: {samples} samples in {took:.2f} s "
                  f"({samples / took:.0f} a second): " +
                  ", ".join(f"{k} {v}" for k, v in sorted(counts.items())), flush=True)
    finally:
        display.stop()


if __name__ == "__main__":
    main()
