"""Large bodies that a remote page sends to the app-local scheme never reach
the launcher: its peak memory stays where it was."""

import os
import unittest

from harness import BRIDGE_APP, E2ETest, staged
from test_bridge_flood import peak_kib

MIB = 128


class AppSchemeBodiesTest(E2ETest):
    def test_a_remote_pages_bodies_stay_out_of_the_launcher(self):
        # (A beacon cannot carry such a body: the engine refuses one over 64 KiB.)
        for how in ("fetch", "fetch-put", "no-cors", "xhr"):
            with self.subTest(how=how), staged(server=False) as (stage, collector):
                self.send_body(how, stage, collector)

    def send_body(self, how, stage, collector):
        app = stage.launch(self.display, env={
            "WF_TEST_START_PAGE":
                f"http://127.0.0.1:8765/post_body.html?mib={MIB}&how={how}"},
            launcher=BRIDGE_APP)
        collector.wait("post_ready", 60)
        before = peak_kib(app.pid)
        outcome = collector.wait("post_body", 60)
        after = peak_kib(app.pid)
        # The page learns nothing: its own engine refused the load.
        self.assertTrue(outcome.startswith("refused"), outcome)
        self.assertLess(after - before, MIB * 1024 // 4,
                        f"peak {before} KiB before, {after} KiB after")
        self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main()

