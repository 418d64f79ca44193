"""What the web view paints under pages that set no background of their own:
the start page's dark until the window leaves the app-local pages, then the
engine's white, as in a browser (black text on the dark was unreadable); a
definition's own colour wherever it is set. Frames are sampled as fast as the
display gives them, from the launcher's start through the hand-over."""

import json
import os
import sys
import time
import unittest

from harness import BRIDGE_APP, E2ETest, PageTest, StripReader, kill_web_processes, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PLAIN_PAGE = os.path.join(HERE, "remote", "plain.html")
START_PAGE = (0x0f, 0x11, 0x17)
MARK = (0xff, 0x00, 0xff)  # plain.html's own box
MARK_RELOADED = (0x00, 0xff, 0xff)  # the same box when the page is shown again
DEFINED = (0x33, 0x66, 0x99)  # a definition's own background colour


def near(pixel, colour, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


def near_white(pixel):
    return all(channel >= 240 for channel in pixel)


class Frame:
    """One sample of the window: when, and the shares of the colours that
    tell its pages apart."""

    def __init__(self, when, pixels):
        n = len(pixels)
        self.when = when
        self.white = sum(map(near_white, pixels)) / n
        self.dark = sum(near(p, START_PAGE) for p in pixels) / n
        self.defined = sum(near(p, DEFINED) for p in pixels) / n
        self.mark = sum(near(p, MARK) for p in pixels) / n
        self.reloaded = sum(near(p, MARK_RELOADED) for p in pixels) / n

    def plain_page(self):
        return self.mark > 0.1 or self.reloaded > 0.1

    def __repr__(self):
        return (f"{self.when:.2f} s: {self.white:.0%} white, {self.dark:.0%} dark, "
                f"{self.mark:.0%} mark, {self.reloaded:.0%} reloaded mark")


def sample(display, window, until, started, limit=3000, timeout=60):
    """Frames of `window` until `until(frames)` holds: at most `limit`, for at
    most `timeout` seconds."""
    frames = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and len(frames) < limit:
        pixels = display.grab(window)
        if pixels is None:
            continue
        frames.append(Frame(time.time() - started, pixels))
        if until(frames):
            break
    return frames


# A strip across the right edge of plain.html's box (50vw x 50vh from the
# top left of the 1440 x 900 view): the box on its left, the background on
# its right.
STRIP = (620, 100, 200)


def strip_kind(pixels):
    """What a strip shows: the plain page on white or on the dark (its
    background came too late), white without the page, the dark, or other."""
    left, right = pixels[:80], pixels[120:]
    mark = sum(near(p, MARK) for p in left) > 0.8 * len(left)
    white = sum(map(near_white, right)) > 0.8 * len(right)
    dark = sum(near(p, START_PAGE) for p in right) > 0.8 * len(right)
    if mark:
        return "page on white" if white else "page on dark" if dark else "page on other"
    if white:
        return "white, no page"
    return "dark" if dark else "other"


def sample_strips(reader, for_after_page=0.5, timeout=30):
    """How many strips of each kind, read as fast as the display gives them,
    until the page has shown for `for_after_page` seconds (or `timeout`)."""
    counts = {}
    began = time.monotonic()
    page_since = None
    while time.monotonic() - began < timeout:
        pixels = reader.read(*STRIP)
        if pixels is None:
            continue
        kind = strip_kind(pixels)
        counts[kind] = counts.get(kind, 0) + 1
        if kind.startswith("page") and page_since is None:
            page_since = time.monotonic()
        if page_since is not None and time.monotonic() - page_since > for_after_page:
            break
    return counts, time.monotonic() - began


def window_of(display, title, timeout=30):
    """The window's id as soon as it is mapped: no frame of it is missed."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = display.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                            check=False).stdout.split()
        if found:
            return found[0]
        time.sleep(0.01)
    raise AssertionError(f"no window {title!r} within {timeout} s")


class PageBackgroundTest(E2ETest):
    def test_dark_until_the_hand_over_then_white_under_a_plain_page_and_after_a_crash(self):
        stage = self.stage()
        started = time.time()
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1",
                                                   "WF_TEST_PAGE": PLAIN_PAGE})
        window = window_of(self.display, "Wrenfold")

        def settled(frames):
            # Five frames of the page, white under it.
            return sum(1 for f in frames if f.plain_page() and f.white > 0.2) >= 5
        record = {}

        def hand_over_near(frames):
            if not record and os.path.exists(stage.record):
                try:
                    with open(stage.record) as f:
                        record.update(json.load(f))
                except ValueError:
                    pass  # still being written
            return bool(record) and time.time() >= record["spawned"] + 4.5
        frames = sample(self.display, window, hand_over_near, started)
        # Around the hand-over itself, where a flash would last a frame or
        # two: a strip of the window, thousands of times a second.
        reader = StripReader(self.display, window)
        self.addCleanup(reader.close)
        strips, strips_took = sample_strips(reader)
        frames += sample(self.display, window, settled, started)
        requests = stage.requests()
        self.assertTrue(requests, "the server was never asked for its page")
        handed_over = float(requests[0][0]) - started
        start_shown = next((i for i, f in enumerate(frames) if f.dark > 0.5), None)
        page_shown = next((i for i, f in enumerate(frames) if f.plain_page()), None)
        before_start = frames[:start_shown] if start_shown is not None else frames
        light_before_start = [f for f in before_start if f.white > 0.01]
        # Until the server is asked for its page, the start page shows,
        # never anything light.
        until_hand_over = [f for f in frames if f.when < handed_over]
        light_before_hand_over = [f for f in until_hand_over if f.white > 0.01]
        # The plain page painted on the dark: the colour came too late.
        dark_page = [f for f in frames if f.plain_page() and f.dark > 0.2]
        print(f"\npage background: {len(frames)} frames in {frames[-1].when:.1f} s "
              f"({len(frames) / max(frames[-1].when - frames[0].when, 0.001):.0f} a second), "
              f"start page at {frames[start_shown].when if start_shown is not None else -1:.2f} s,"
              f" hand-over at {handed_over:.2f} s, plain page at "
              f"{frames[page_shown].when if page_shown is not None else -1:.2f} s; "
              f"{len(light_before_start)} near-white frames before the start page, "
              f"{len(dark_page)} dark frames of the plain page; around the hand-over "
              f"{sum(strips.values())} strips in {strips_took:.2f} s: "
              + ", ".join(f"{k} {v}" for k, v in sorted(strips.items())), file=sys.stderr)
        self.assertIsNotNone(start_shown, "the start page never showed")
        self.assertIsNotNone(page_shown, "the plain page never showed")
        self.assertLess(start_shown, page_shown)
        self.assertEqual(light_before_start, [], "near-white frames before the start page")
        self.assertEqual(light_before_hand_over, [], "near-white frames before the hand-over")
        self.assertTrue(all(f.dark > 0.5 for f in until_hand_over[start_shown:]),
                        "the start page did not stay until the hand-over")
        self.assertEqual(dark_page, [], "the plain page on the dark background")
        self.assertEqual(strips.get("page on dark", 0), 0,
                         f"the plain page on the dark around the hand-over: {strips}")
        self.assertGreater(strips.get("page on white", 0), 0, f"strips: {strips}")
        self.assertTrue(settled(frames), f"the plain page never showed on white: {frames[-3:]}")

        # Its web process dies: the recovery shows the page again, still on
        # white, never on the dark.
        asked = len(stage.requests())
        victims = kill_web_processes(launcher.pid)
        self.assertTrue(victims, "no web process to kill")
        wait_for(lambda: len(stage.requests()) > asked, 15, what="the page asked for again")

        def reloaded(frames):
            return sum(1 for f in frames if f.reloaded > 0.1) >= 5
        after = sample(self.display, window, reloaded, started, limit=500, timeout=20)
        dark_after = [f for f in after if f.dark > 0.2 or f.defined > 0.2]
        print(f"page background after the crash: {len(after)} frames, "
              f"{len(dark_after)} dark", file=sys.stderr)
        self.assertTrue(reloaded(after), f"the page did not come back: {after[-3:]}")
        self.assertEqual(dark_after, [], f"dark frames while the page came back")
        self.assertTrue(all(f.white > 0.2 for f in after if f.reloaded > 0.1),
                        f"the page came back off white: {after[-3:]}")
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))


class DefinedBackgroundTest(PageTest):
    def test_a_definitions_own_colour_wins_under_pages_served_elsewhere(self):
        stage = self.stage()
        started = time.time()
        launcher = stage.launch(self.display, launcher=BRIDGE_APP, env={
            "WF_TEST_START_PAGE": f"http://127.0.0.1:{self.collector.PORT}/plain.html",
            "WF_TEST_BACKGROUND": ",".join(str(c) for c in DEFINED)})
        window = window_of(self.display, "Wrenfold")
        frames = sample(self.display, window,
                        lambda frames: sum(1 for f in frames if f.plain_page()) >= 5, started,
                        limit=500, timeout=30)
        page = [f for f in frames if f.plain_page()]
        self.assertTrue(page, f"the plain page never showed: {frames[-3:]}")
        self.assertTrue(all(f.defined > 0.2 and f.white < 0.01 for f in page),
                        f"the page is not on the definition's colour: {page}")
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))


if __name__ == "__main__":
    unittest.main()
