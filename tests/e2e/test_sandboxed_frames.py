"""Sandboxed frames of a local page: a document with an opaque origin is not
local, whatever its address says, and gets exactly what any other page that
is not local gets."""

import unittest

from harness import BRIDGE_APP, PageTest, wait_for

ACL = " not allowed by ACL"
KEYS = {"title": "window:title", "identifier": "app:identifier", "listen": "event:listen",
        "menu": "menu:new", "emit": "event:emit", "open": "process:open"}


class SandboxedFrameTest(PageTest):
    def test_opaque_frames_are_refused_and_same_origin_ones_are_served(self):
        stage = self.stage(server=False)
        env = self.stub_env(stage)
        env["WF_TEST_START_PAGE"] = "sandboxed.html"
        app = stage.launch(self.display, env=env, launcher=BRIDGE_APP)
        r = self.collector.wait("sandboxed", 60)

        # The local page's own page in sandbox="allow-scripts", and a blob:
        # document made by it, sandboxed the same way: their addresses say
        # wrenfold://localhost, their origins are opaque.
        for frame in ("own", "blob"):
            got = r[frame]
            with self.subTest(frame=frame):
                self.assertEqual((got["self_origin"], got["location_origin"]),
                                 ("null", "wrenfold://localhost"))
                for name, key in KEYS.items():
                    self.assertEqual(got[name], {"ok": False, "error": "Command " + key + ACL},
                                     name)

        # allow-same-origin keeps the page's own origin: still local.
        same = r["same"]
        self.assertEqual(same["self_origin"], "wrenfold://localhost")
        self.assertEqual(same["title"], {"ok": True, "value": "Wrenfold"})
        self.assertEqual(same["open"], {"ok": True, "value": None})

        # Only the local frame's target reached the system handler; the
        # refused ones never will (their answers came after the host decided).
        wait_for(lambda: "mailto:same@example.com" in self.opened(), 10, what="the system handler")
        self.assertEqual(self.opened(), ["mailto:same@example.com"])
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
