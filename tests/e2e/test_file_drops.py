"""Files dragged onto the window with a real drag under Xvfb: a GTK drag
source of the test's own, driven by xdotool. The shell takes the drop and
tells listening local pages; the web view never loads the dropped file. With
the shell's drop handler off, the engine's default applies."""

import os
import subprocess
import time
import unittest

from harness import BRIDGE_APP, BUILD, PageTest, wait_for

DRAG_SOURCE = os.path.join(BUILD, "tests", "e2e", "wf-drag-source")


class FileDropTest(PageTest):
    def start(self, env=None):
        stage = self.stage(server=False)
        # A page that announces itself if the web view ever loads it.
        self.dropped = os.path.join(stage.root, "dropped page.html")
        with open(self.dropped, "w") as f:
            f.write("<!DOCTYPE html><script>fetch('http://127.0.0.1:8765/result', {method: 'POST', "
                    "body: JSON.stringify({name: 'dropped-page', value: location.href})});</script>")
        extra = {"WF_TEST_START_PAGE": "drops.html"}
        extra.update(env or {})
        self.app = stage.launch(self.display, env=extra, launcher=BRIDGE_APP)
        self.collector.wait("drops-ready", 60)
        self.window = self.display.find_window("Wrenfold")
        self.display.run("xdotool", "windowmove", self.window, "0", "0")
        source = subprocess.Popen([DRAG_SOURCE, self.dropped], env=self.display.env(),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (source.kill(), source.wait(5)))
        self.source = self.display.find_window("Drag source")
        self.display.run("xdotool", "windowmove", self.source, "1650", "100")
        time.sleep(0.5)
        return stage

    def move(self, x, y, steps=8):
        """Moves the pointer there in steps, as a hand would."""
        out = self.display.run("xdotool", "getmouselocation", "--shell").stdout
        at = dict(line.split("=") for line in out.split())
        x0, y0 = int(at["X"]), int(at["Y"])
        for i in range(1, steps + 1):
            self.display.run("xdotool", "mousemove", str(x0 + (x - x0) * i // steps),
                             str(y0 + (y - y0) * i // steps))
            time.sleep(0.08)

    def drag(self, in_and_out_first):
        self.display.run("xdotool", "mousemove", "1730", "160")
        time.sleep(0.3)
        self.display.run("xdotool", "mousedown", "1")
        self.move(1700, 200)
        if in_and_out_first:
            self.move(700, 400)
            self.move(1730, 160)
        self.move(720, 450)
        time.sleep(0.3)
        self.display.run("xdotool", "mouseup", "1")

    def test_the_shell_takes_the_drop(self):
        self.start()
        self.drag(in_and_out_first=True)
        r = wait_for(lambda: self.collector.results.get("drops"), 30, what="the drop event")
        kinds = [e["event"].removeprefix("wrenfold://drag-") for e in r["events"]]
        # In, out again, in again, drop; any number of moves in between.
        collapsed = [k for i, k in enumerate(kinds) if i == 0 or k != kinds[i - 1]]
        self.assertEqual(collapsed, ["enter", "over", "leave", "enter", "over", "drop"], kinds)
        enter = r["events"][0]["payload"]
        drop = r["events"][-1]["payload"]
        leave = r["events"][kinds.index("leave")]["payload"]
        self.assertEqual(enter["paths"], [self.dropped])
        self.assertEqual(drop["paths"], [self.dropped])
        self.assertIsNone(leave)
        # Where it was let go, in the web view's pixels (the pointer went to
        # 720,450 on a window placed at the screen's top-left).
        width, height = self.display.client_size(self.window)
        self.assertTrue(0 < drop["position"]["x"] < width and 0 < drop["position"]["y"] < height,
                        drop)
        self.assertEqual(r["location"], "wrenfold://localhost/drops.html")
        time.sleep(2)
        self.assertNotIn("dropped-page", self.collector.results)
        self.assertIsNone(self.app.poll())

    def test_with_the_handler_off_the_engine_takes_it(self):
        self.start({"WF_TEST_DRAG_DROP": "off"})
        # The engine's default: the web view loads the dropped file. Under a
        # loaded machine the engine sometimes misses a synthetic drag as a
        # whole (no drop reaches it at all): drag again, at most three times.
        loaded = None
        for attempt in range(3):
            self.drag(in_and_out_first=False)
            try:
                loaded = wait_for(lambda: self.collector.results.get("dropped-page"), 15,
                                  what="the engine to load the dropped file")
                break
            except AssertionError:
                if attempt == 2:
                    raise
        self.assertTrue(loaded.startswith("file://"), loaded)
        self.assertNotIn("drops", self.collector.results)


if __name__ == "__main__":
    unittest.main()
