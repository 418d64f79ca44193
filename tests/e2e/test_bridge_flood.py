"""A remote frame floods the bridge: its local parent page is still answered,
and the launcher's memory stays bounded."""

import os
import unittest

from harness import BRIDGE_APP, E2ETest, staged

ACL_REFUSAL = "Command app:version not allowed by ACL"
IN_FLIGHT_REFUSAL = ("too many bridge requests in flight: a page that is not local may have "
                     "64 at once")


def peak_kib(pid):
    """The process's peak resident memory (VmHWM), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmHWM for {pid}")


def run_flood(display, stage, collector, requests, timeout, batch=10000, chain=False):
    """Runs the flooded page; returns (its report, the frame's, the
    launcher's peak before and after the flood in KiB)."""
    app = stage.launch(display, env={"WF_TEST_START_PAGE": f"flood.html?n={requests}&batch={batch}&chain={int(chain)}",
                                     "WF_TEST_LIFETIME": str(timeout + 60)},
                       launcher=BRIDGE_APP)
    collector.wait("flood_ready", 60)
    before = peak_kib(app.pid)
    page = collector.wait("flooded", timeout)
    frame = collector.wait("flood", 30)
    after = peak_kib(app.pid)
    return app, page, frame, before, after


class BridgeFloodTest(E2ETest):
    def test_a_remote_frames_flood_leaves_the_local_page_answered(self):
        # Requests sent 10,000 a task, and 10,000 kept in flight by callbacks
        # that each send the next.
        for chain in (False, True):
            with self.subTest(chain=chain), staged(server=False) as (stage, collector):
                self.flood(stage, collector, chain)

    def flood(self, stage, collector, chain):
        requests = 200000
        app, page, frame, before, after = run_flood(self.display, stage, collector, requests,
                                                    240, 10000, chain)

        # Every request of the frame is answered, each with a refusal: the
        # host's own, or, past what it may have in flight, the bound's.
        self.assertEqual(frame["sent"], requests)
        self.assertEqual(frame["answered"], requests)
        self.assertLessEqual(set(frame["texts"]), {ACL_REFUSAL, IN_FLIGHT_REFUSAL})
        self.assertGreater(frame["texts"].get(ACL_REFUSAL, 0), 0)

        # The local page was answered, rightly, all through the flood, and
        # no answer took anywhere near as long as the flood.
        self.assertEqual(page["state"], "done")
        # Asked every 10 ms, it is answered again and again, not once before
        # the flood takes the web process's thread over (the flood lasts
        # seconds in any build).
        self.assertGreaterEqual(len(page["during"]), 5)
        for probe in page["quiet"] + page["during"]:
            self.assertEqual(probe["value"], "0.9.0")
        self.assertLess(max(p["ms"] for p in page["during"]), 10000)

        # The launcher holds none of the flood.
        self.assertLess(after - before, 100 * 1024, f"peak {before} KiB before, {after} KiB after")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main()
