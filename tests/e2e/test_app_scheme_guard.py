"""Only local pages reach the app-local scheme: a remote frame cannot send its
local top to a local address, and the server's page cannot post a form to
the scheme (the engine would carry the whole body into the launcher), while
a local page's own blob: frame works as the page does."""

import unittest

from harness import BRIDGE_APP, PageTest
from test_bridge_flood import peak_kib

REMOTE = "http://127.0.0.1:8765/"
# How much the launcher's peak may grow while a 256 MiB form is posted.
BOUND_KIB = 64 * 1024


class AppSchemeGuardTest(PageTest):
    def test_only_local_pages_reach_the_app_local_scheme(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "guarded.html"},
                           launcher=BRIDGE_APP)
        with self.subTest(case="blob frame"):
            r = self.collector.wait("blob-frame", 60)
            self.assertEqual(r["origin"], "wrenfold://localhost")
            self.assertIsInstance(r.get("answer"), str, r)
        with self.subTest(case="remote frame replacing its top"):
            self.collector.wait("tried", 30)
            # The page answers from where it was: it was not replaced.
            self.collector.raise_flag("alive")
            self.assertEqual(self.collector.wait("alive", 30),
                             "wrenfold://localhost/guarded.html")
            self.assertNotIn("replaced", self.collector.results)
        with self.subTest(case="form post from the server's page"):
            self.collector.raise_flag("to-post")
            self.collector.wait("post-ready", 60)
            before = peak_kib(app.pid)
            self.collector.raise_flag("go")
            self.collector.wait("submitted", 60)
            self.collector.raise_flag("check")
            self.assertEqual(self.collector.wait("checked", 30), REMOTE + "form_post.html")
            after = peak_kib(app.pid)
            print(f"form post: peak {before} KiB before, {after} KiB after", flush=True)
            self.assertNotIn("leaving", self.collector.results)
            self.assertLess(after - before, BOUND_KIB,
                            f"peak {before} KiB before the post, {after} KiB after")
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
