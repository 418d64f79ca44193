"""What pages get when they ask the engine itself, not the host, for the
browser's own powers (notifications, location, camera, microphone, reading
the clipboard, storage access): the shell answers each from one table, at
once, so none is granted and none hangs, for local pages, remote pages and a
remote frame in a local page alike; and navigator.permissions.query() tells
a page what its request would get."""

import json
import os
import unittest

from harness import BRIDGE_APP, PageTest

REMOTE = "http://127.0.0.1:8765/powers.html"


class EnginePermissionsTest(PageTest):
    def outcomes(self, page, names):
        """Opens `page`, clicks it once it is ready, and returns what each of
        `names` (the top page's and its frame's reports) came to."""
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": page}, launcher=BRIDGE_APP)
        top = names[0]
        self.collector.wait("powers-ready-" + top, 60)
        window = self.display.find_window("Wrenfold")
        self.display.run("xdotool", "mousemove", "--window", window, "700", "600", "click", "1")
        found = {name: self.collector.wait("powers-" + name, 60) for name in names}
        self.assertIsNone(app.poll(), stage.stderr_of(app))
        return found

    def test_every_power_is_denied_promptly(self):
        # Without capture devices (Xvfb) the engine turns camera and
        # microphone down itself, before it would ask.
        no_media = {"rejected: NotAllowedError", "rejected: OverconstrainedError",
                    "rejected: NotFoundError"}
        expected = {
            "notification": {"resolved: denied"},
            "geolocation": {"rejected: code 1"},  # PERMISSION_DENIED
            "microphone": no_media,
            "camera": no_media,
            "clipboard": {"rejected: NotAllowedError"},
            # The engine shows the shell's "denied" as "prompt" until the
            # document has asked and been refused (a "granted" it shows as
            # such): whichever, never granted.
            "query_geolocation": {"resolved: denied", "resolved: prompt"},
            "query_notifications": {"resolved: denied", "resolved: prompt"},
            "query_camera": {"resolved: denied", "resolved: prompt"},
            "query_microphone": {"resolved: denied", "resolved: prompt"},
        }
        # A top document holds its own storage: there is nothing to ask for.
        storage = {"local": {"resolved: granted"}, "remote": {"resolved: granted"},
                   "remote-framed": {"rejected: NotAllowedError"}}
        runs = ((REMOTE, ["remote"]), ("powers.html?frame", ["local", "remote-framed"]))
        for page, names in runs:
            for name, outcome in self.outcomes(page, names).items():
                with self.subTest(page=name):
                    want = dict(expected, storage_access=storage[name])
                    got = {k: v for k, v in outcome.items() if k in want}
                    wrong = {k: v for k, v in got.items() if v not in want[k]}
                    self.assertEqual(wrong, {}, json.dumps(outcome, indent=1))
                    self.assertEqual(set(got), set(want))


if __name__ == "__main__":
    unittest.main()
