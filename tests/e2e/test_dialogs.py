"""The pages' modal dialogs. A frame of another origin inside a local page
gets none (its page would wait for as long as a dialog stayed up): alert and
print do nothing, confirm answers false and prompt null, at once, however the
frame looks for the engine's own, and its local parent keeps its answers. A
local page's alert, confirm and prompt, its local frame's, and the server's
page's, are dialogs
of the window titled with its title, with the page's texts, answering what
the writer chose or typed."""

import unittest

from harness import BRIDGE_APP, PageTest, wait_for

FRAME_ANSWERS = {
    "alert": "undefined", "confirm": False, "prompt": None, "print": "undefined",
    "deleted": False, "redefined": "threw TypeError", "assigned": None, "prototype": "none",
    "child": False, "child_prompt": None, "srcdoc": False,
}


class DialogsTest(PageTest):
    def test_dialogs_are_the_windows_and_foreign_frames_get_none(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "dialogs.html"},
                           launcher=BRIDGE_APP)
        main = self.display.find_window("Wrenfold")

        frame = self.collector.wait("frame", 60)
        self.assertEqual(frame["answers"], FRAME_ANSWERS)
        # The local page was answered after all of it.
        self.assertEqual(frame.get("title"), "Wrenfold", frame)

        def dialog():
            """The window's dialog now on the screen: (id, title, type)."""
            found = self.display.run("xdotool", "search", "--onlyvisible", "--name", ".",
                                     check=False).stdout.split()
            for window in found:
                if window == main:
                    continue
                props = self.display.run("xprop", "-id", window, "WM_TRANSIENT_FOR",
                                         "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE", check=False).stdout
                if "window id" in props and "_NET_WM_WINDOW_TYPE_DIALOG" in props:
                    title = props.split("_NET_WM_NAME(UTF8_STRING) = ", 1)[1].split("\n", 1)[0]
                    return window, title.strip('"')
            return None

        def answer(*keys):
            window, title = wait_for(dialog, 20, what="the page's dialog")
            self.assertEqual(title, "Wrenfold")
            self.display.run("xdotool", "windowfocus", "--sync", window)
            for key in keys:
                if key.startswith("type:"):
                    self.display.run("xdotool", "type", "--window", window, key[5:])
                else:
                    self.display.run("xdotool", "key", "--clearmodifiers", key)
            wait_for(lambda: (dialog() or (None,))[0] != window, 20, what="the dialog to go")

        self.collector.raise_flag("own-dialogs")
        answer("Return")                         # alert
        answer("Return")                         # confirm: OK
        answer("Escape")                         # confirm: Cancel
        answer("End", "type: two", "Return")     # prompt, its default text kept
        answer("Escape")                         # prompt: Cancel
        answer("Return")                         # a local frame's confirm
        own = self.collector.wait("own", 20)
        self.assertEqual(own, {"alert": "undefined", "confirmed": True, "declined": False,
                               "named": "chapter two", "unnamed": None, "local_frame": True})

        # The server's page, at the top, keeps its dialogs.
        answer("Return")
        self.assertEqual(self.collector.wait("server", 20), {"confirmed": True})
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
