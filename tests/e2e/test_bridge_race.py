"""A remote document keeps bridge requests in flight while its frame moves to
a local page. Its requests are judged as its own, whenever they are sent:
nothing is granted, every answer it receives while it is shown is the exact
refusal, and nothing it asks for after it is gone runs at all."""

import os
import time
import unittest

from harness import BRIDGE_APP, PageTest, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
ACL = " not allowed by ACL"
# How long the old document's chains are given to run after the move.
AFTER_MOVE = 4


class BridgeRaceTest(PageTest):
    def assert_refused_before(self, variant):
        r = self.collector.wait("race-before", 60)
        self.assertEqual(r["variant"], variant)
        if variant == "steal":
            # The extension's function is handed to the bridge alone: the
            # page never holds it.
            self.assertEqual(r, {"variant": variant, "started": False, "answers": []})
        else:
            self.assertEqual(len(r["answers"]), 40)
        for answer in r["answers"]:
            self.assertEqual(answer, {"key": answer["key"], "ok": False,
                                      "text": "Command " + answer["key"] + ACL})

    def server_page(self, stage, variant):
        with open(os.path.join(HERE, "remote", "race.html")) as f:
            page = f.read().replace("DEFAULT_VARIANT", variant)
        path = os.path.join(stage.root, "race.html")
        with open(path, "w") as f:
            f.write(page)
        return path

    def test_the_servers_page_moving_the_window_to_a_local_page(self):
        for variant in ("steal,navigate", "hooks,navigate", "hooks,back", "api,navigate"):
            with self.subTest(variant=variant):
                self.collector.results.clear()
                stage = self.stage()
                env = self.stub_env(stage)
                env.update({"WF_TEST_LISTEN": "1", "WF_TEST_PAGE": self.server_page(stage, variant)})
                try:
                    launcher = stage.launch(self.display, env=env)
                    self.assert_refused_before(variant.split(",")[0])
                    time.sleep(AFTER_MOVE)
                    self.assertEqual(self.opened(), [])
                    self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))
                finally:
                    stage.cleanup()

    def test_a_remote_frame_moving_itself_to_a_local_page(self):
        for variant in ("steal,navigate", "hooks,navigate", "api,navigate"):
            with self.subTest(variant=variant):
                self.collector.results.clear()
                stage = self.stage(server=False)
                env = self.stub_env(stage)
                env["WF_TEST_START_PAGE"] = "race_parent.html?" + variant
                try:
                    app = stage.launch(self.display, env=env, launcher=BRIDGE_APP)
                    self.collector.wait("race-parent-ready", 60)
                    self.assert_refused_before(variant.split(",")[0])
                    time.sleep(AFTER_MOVE)
                    # The engine refuses the move itself: a page that is not
                    # local cannot load the app-local scheme, in any frame.
                    self.assertNotIn("race-frame-moved", self.collector.results)
                    self.assertNotIn("race-stolen", self.collector.results)
                    self.assertEqual(self.opened(), [])
                    self.assertIsNone(app.poll(), stage.stderr_of(app))
                finally:
                    stage.cleanup()


if __name__ == "__main__":
    unittest.main()
