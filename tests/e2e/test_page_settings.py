"""The security and page settings as pages meet them: the exact host globals a
page sees (against a web view without the shell), a local page framed by a
remote one, the settings turned on, and a setting the shell cannot apply."""

import os
import signal
import subprocess
import unittest

from harness import BRIDGE_APP, BUILD, PageTest

PLAIN = os.path.join(BUILD, "tests", "e2e", "wf-plain-webview")
PAGE = "http://127.0.0.1:8765/globals.html"
ACL = " not allowed by ACL"


class PageSettingsTest(PageTest):
    def baseline(self):
        """The globals of the same page in the same engine without the shell."""
        plain = subprocess.Popen([PLAIN, PAGE + "?as=plain"], env=self.display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            return set(self.collector.wait("globals-plain", 60)["names"])
        finally:
            plain.kill()
            plain.wait(5)

    def run_app(self, page, name, env=None):
        stage = self.stage(server=False)
        extra = {"WF_TEST_START_PAGE": page}
        extra.update(env or {})
        app = stage.launch(self.display, env=extra, launcher=BRIDGE_APP)
        result = self.collector.wait(name, 60)
        self.assertIsNone(app.poll(), stage.stderr_of(app))
        return result

    def test_host_globals_and_framed_local_pages(self):
        base = self.baseline()
        cases = (
            # page, result name, host globals, answer to window:title
            ("globals.html", "globals-local", {"__wrenfold_bridge__"},
             {"ok": True, "value": "Wrenfold"}),
            (PAGE, "globals-remote", {"__wrenfold_bridge__"},
             {"ok": False, "error": "Command window:title" + ACL}),
        )
        for page, name, host_globals, title in cases:
            with self.subTest(page=name):
                r = self.run_app(page, name)
                names = set(r["names"])
                self.assertEqual(names - base, host_globals)
                self.assertEqual(base - names, set())
                self.assertEqual(r["title"], title)
                self.assertEqual(r["image"], "loaded")
                self.assertFalse(r["prototype_frozen"])
        with self.subTest(page="framed"):
            # A local page inside a remote one is not even loaded: only local
            # pages may frame the app-local scheme.
            r = self.run_app("http://127.0.0.1:8765/frame_local.html", "framed-local")
            self.assertEqual(r, "no frame")
            self.assertNotIn("globals-framed", self.collector.results)

    def test_settings_turned_on(self):
        base = self.baseline()
        r = self.run_app("globals.html", "globals-local", {"WF_TEST_SETTINGS": "on"})
        self.assertEqual(set(r["names"]) - base, {"__wrenfold_bridge__", "__WRENFOLD__"})
        self.assertTrue(r["prototype_frozen"])
        self.assertEqual(r["image"], "blocked")  # the policy's img-src 'none'
        self.assertEqual(r["title"], {"ok": True, "value": "Wrenfold"})
        window = self.display.find_window("Wrenfold")
        wm_class = self.display.run("xprop", "-id", window, "WM_CLASS").stdout
        self.assertIn('"com.wrenfold.app"', wm_class)

    def test_a_setting_the_shell_cannot_apply_ends_the_start(self):
        for setting, named in (("asset_protocol", "security.asset_protocol"),
                               ("dev_csp", "security.dev_csp"),
                               ("pattern", "security.pattern"),
                               ("tray_icon", "page.tray_icon"),
                               ("plugins", "plugins.process")):
            with self.subTest(setting=setting):
                stage = self.stage(server=False)
                app = stage.launch(self.display, env={"WF_TEST_UNSUPPORTED": setting},
                                   launcher=BRIDGE_APP)
                self.assertEqual(app.wait(30), -signal.SIGABRT)
                report = stage.stderr_of(app)
                self.assertIn("error while running the test application: the application "
                              "definition's setting " + named, report)
                self.assertIn("this window shell cannot apply it", report)


if __name__ == "__main__":
    unittest.main()
