"""What the window shows before its pages paint: from the launcher's start,
through the start page and the hand-over, to the server's page, no frame of
the window is the toolkits' light default background."""

import os
import sys
import time
import unittest

from harness import E2ETest

HERE = os.path.dirname(os.path.abspath(__file__))
START_PAGE = (0x0f, 0x11, 0x17)
SERVER_PAGE = (0x20, 0x30, 0x40)  # remote/dark.html


def near_white(pixel):
    return all(channel >= 240 for channel in pixel)


class FirstPaintTest(E2ETest):
    def test_no_light_frame_from_exec_to_the_servers_page(self):
        stage = self.stage()
        started = time.monotonic()
        stage.launch(self.display, env={"WF_TEST_LISTEN": "1",
                                        "WF_TEST_PAGE": os.path.join(HERE, "remote", "dark.html")})
        window = None
        frames = []  # (seconds since exec, share near-white, of the start page, of the server's)
        deadline = started + 60
        while time.monotonic() < deadline and len(frames) < 3000:
            if window is None:
                found = self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                         "^Wrenfold$", check=False).stdout.split()
                if not found:
                    time.sleep(0.01)
                    continue
                window = found[0]
            pixels = self.display.grab(window)
            if pixels is None:
                continue
            n = len(pixels)
            frames.append((time.monotonic() - started, sum(map(near_white, pixels)) / n,
                           pixels.count(START_PAGE) / n, pixels.count(SERVER_PAGE) / n))
            if sum(1 for f in frames if f[3] > 0.9) >= 5:
                break

        def first(condition):
            return next((i for i, f in enumerate(frames) if condition(f)), None)

        start_shown = first(lambda f: f[2] > 0.9)
        server_shown = first(lambda f: f[3] > 0.9)
        light = [f"{f[0]:.2f} s: {f[1]:.0%} near-white" for f in frames if f[1] > 0.01]
        print(f"\nfirst paint: {len(frames)} frames sampled in {frames[-1][0]:.1f} s; "
              f"window first sampled at {frames[0][0]:.2f} s, start page at "
              f"{frames[start_shown][0] if start_shown is not None else float('nan'):.2f} s, "
              f"server's page at "
              f"{frames[server_shown][0] if server_shown is not None else float('nan'):.2f} s; "
              f"{len(light)} light frames", file=sys.stderr)
        self.assertIsNotNone(start_shown, "the start page never showed")
        self.assertIsNotNone(server_shown, "the server's page never showed")
        self.assertLess(start_shown, server_shown)
        self.assertEqual(light, [], "frames of a near-white window")


if __name__ == "__main__":
    unittest.main()
