"""A page that replaces a listening local page in the window gets nothing of
its events: they go to the document that listened, as data, never as a
script that would run in whatever document the window holds by then. The
replacing page sets every trap it can (a getter on the bridge's global that
walks Function.prototype.caller, stand-ins for JSON, Array and Map
functions), with 300 of the local page's events on their way."""

import unittest

from harness import BRIDGE_APP, PageTest

ORDINARY = [f"ordinary-{i}" for i in range(5)]


class ReplacedListenerTest(PageTest):
    def replaced(self, by):
        stage = self.stage(server=False)
        app = stage.launch(self.display, launcher=BRIDGE_APP,
                           env={"WF_TEST_START_PAGE": f"events_source.html#by={by}"})
        # The ordinary case first: the local page's own events reach it.
        self.assertEqual(self.collector.wait("events-source", 60), {"got": ORDINARY, "by": by})
        if by == "frame":
            self.collector.wait("events-frame", 30)
            window = self.display.find_window("Wrenfold")
            self.display.run("xdotool", "mousemove", "--window", window, "700", "450",
                             "click", "1")
        self.assertEqual(self.collector.wait("events-trap-loaded", 30),
                         "http://127.0.0.1:8765/events_trap.html")
        self.collector.raise_flag("report")
        trap = self.collector.wait("events-trap", 30)
        self.assertEqual(trap["caught"], [])
        self.assertEqual(trap["all"], 0)
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_the_local_page_moves_the_window_itself(self):
        self.replaced("page")

    def test_its_remote_frame_moves_the_window_after_a_click(self):
        self.replaced("frame")


if __name__ == "__main__":
    unittest.main()
