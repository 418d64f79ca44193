"""A local page's costliest single requests each grow the launcher by less
than 64 MiB: arguments of more values than the host parses are refused with
a clear reason, and pixels travel as base64, which the page gets back as a
Uint8Array. (Their time on the main loop is measured by
tests/bench/bridge/bench_requests.py, not here.)"""

import unittest

from harness import BRIDGE_APP, PageTest
from test_bridge_flood import peak_kib

BOUND_KIB = 64 * 1024
TOO_MANY = "bridge message holds more than 32768 values: send bytes as one base64 string"
SIDE = 1024


class CostlyRequestsTest(PageTest):
    def test_each_costly_request_stays_within_64_mib(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "costly.html"},
                           launcher=BRIDGE_APP)
        self.collector.wait("costly-ready", 60)
        # (case, what the page must get)
        cases = [
            ("baseline", {"ok": True}),
            ("numbers", {"ok": False, "error": TOO_MANY}),
            ("image_new", {"ok": True, "answer": 1}),
            ("image_rgba", {"ok": True, "answer": {"uint8array": True, "length": SIDE * SIDE * 4,
                                                   "same": True}}),
            ("members", {"ok": True}),
            ("escapes", {"ok": True}),
        ]
        for name, expected in cases:
            with self.subTest(case=name):
                before = peak_kib(app.pid)
                self.collector.raise_flag("run-" + name)
                r = self.collector.wait("ran-" + name, 120)
                after = peak_kib(app.pid)
                print(f"{name}: {r['ms']:.0f} ms in the page, peak +{after - before} KiB",
                      flush=True)
                got = {key: r[key] for key in expected}
                self.assertEqual(got, expected)
                self.assertLess(after - before, BOUND_KIB,
                                f"peak {before} KiB before, {after} KiB after")
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
