"""Pages that try to take the launcher down or borrow a local page's rights:
bodies the engine cannot read, slow and deep JSON, and a local page framed by
a remote one. The launcher keeps its window and keeps answering local pages."""

import os
import unittest

from harness import BUILD, Collector, E2ETest, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE_APP = os.path.join(BUILD, "tests", "e2e", "wf-bridge-testapp")
ACL = " not allowed by ACL"


class HostilePageTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.collector = Collector()
        self.addCleanup(self.collector.stop)

    def wait_alive(self, name, process, stage, timeout):
        """The page's result, failing at once if the process under attack ends."""
        def result():
            if process.poll() is not None:
                raise AssertionError(f"ended with status {process.returncode} before {name!r}:\n"
                                     + stage.stderr_of(process))
            return self.collector.results.get(name)
        return wait_for(result, timeout, what=f"result {name!r}")

    def assert_attack_refused(self, r):
        # Requests to the old bridge scheme, with a Blob, a FormData holding a
        # Blob or no Origin, go nowhere; the app-local scheme answers a Blob
        # POST from its address alone.
        for name in ("blob", "form_data", "no_cors"):
            with self.subTest(request=name):
                self.assertTrue(r[name].startswith("refused"), r[name])
        for name in ("blob_app", "form_data_app"):
            with self.subTest(request=name):
                self.assertRegex(r[name], r"^(answered 200|refused)")
        # 8 MiB of "[" twenty times, and nesting 100,000 deep: refused from the
        # key alone, the body never parsed.
        self.assertEqual(r["brackets"], [{"ok": False, "error": "Command window:title" + ACL}] * 20)
        self.assertEqual(r["deep"], {"ok": False, "error": "Command event:emit" + ACL})
        self.assertEqual(r["title"], {"ok": False, "error": "Command window:title" + ACL})

    def test_from_the_servers_page(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={
            "WF_TEST_LISTEN": "1", "WF_TEST_PAGE": os.path.join(HERE, "remote", "attack.html")})
        window = self.display.find_window("Wrenfold")
        r = self.wait_alive("attack-server", launcher, stage, 90)
        self.assertEqual(r["location"], "http://127.0.0.1:5000/")
        self.assert_attack_refused(r)
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))
        self.assertEqual(self.display.find_window("Wrenfold"), window)

    def test_from_a_frame_of_a_local_page(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "attacked.html"},
                           launcher=BRIDGE_APP)
        r = self.wait_alive("attack-frame", app, stage, 90)
        self.assert_attack_refused(r)
        # The local page around the frame is still answered.
        local = self.wait_alive("attacked-local", app, stage, 30)
        self.assertEqual(local["title"], {"ok": True, "value": "Wrenfold"})
        self.assertIsNone(app.poll(), stage.stderr_of(app))
        self.display.find_window("Wrenfold")


if __name__ == "__main__":
    unittest.main()
