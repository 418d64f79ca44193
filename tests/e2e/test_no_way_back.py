"""Once the window has left the start page for the server's page, nothing
takes it back there: the hand-over happens once, so the writer would stay on
the start page until a restart. Local pages among themselves go where they
like."""

import re
import unittest

from harness import BRIDGE_APP, PageTest, wait_for

import os

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PAGE = (0x00, 0xff, 0x00)
REFUSED = re.compile(r'window "main": refused the way back to the start page')


class NoWayBackTest(PageTest):
    def test_the_servers_page_stays(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={
            "WF_TEST_LISTEN": "1", "WF_TEST_PAGE": os.path.join(HERE, "remote", "stay.html")})
        window = self.display.find_window("Wrenfold")
        ready = self.collector.wait("ready", 60)
        self.assertEqual(ready["href"], "http://127.0.0.1:5000/")
        self.assertEqual(ready["length"], 2, "the start page is not behind the server's page")

        def refusals():
            return len(REFUSED.findall(stage.stderr_of(launcher)))

        def flag(name):
            self.collector.raise_flag("move-" + name)
            self.collector.wait("moving-" + name, 15)

        def xdotool(*args):
            return lambda name: self.display.run("xdotool", *args)

        def menus():
            return self.display.run("xdotool", "search", "--onlyvisible", "--class", "wrenfold",
                                    check=False).stdout.split()

        def context_menu(name):
            self.display.run("xdotool", "mousemove", "--window", window, "300", "300", "click", "3")
            # The engine's menu is a window of its own. The writer's menu has
            # no Back (test_editing reads its items): it goes unused.
            wait_for(lambda: menus() != [window], 10, what="the context menu")
            self.display.run("xdotool", "key", "Escape")
            wait_for(lambda: menus() == [window], 10, what="the context menu to go")

        # (name, how, whether the shell is asked and refuses it)
        cases = [
            ("menu", context_menu, False),
            ("back", flag, True),
            ("go", flag, True),
            # The engine refuses these itself, before the shell is asked: a
            # page that is not local cannot load the app-local scheme.
            ("location", flag, False),
            ("index", flag, False),
            # WebKitGTK 2.50 maps neither to a history move (measured with the
            # refusal switched off: the page stayed); should one engine do
            # so, the window must still stay.
            ("keys", xdotool("key", "--window", window, "alt+Left"), False),
            ("mouse", xdotool("mousemove", "--window", window, "300", "300", "click", "8"), False),
        ]
        for name, how, mapped in cases:
            with self.subTest(move=name):
                before = refusals()
                how(name)
                if mapped:
                    wait_for(lambda: refusals() > before, 15, what="the refusal")
                self.collector.raise_flag("alive-" + name)
                state = self.collector.wait("alive-" + name, 15)
                self.assertEqual(state, ready, "the server's page was replaced")
        pixels = self.display.grab(window)
        self.assertGreater(pixels.count(SERVER_PAGE), 0.9 * len(pixels))
        # Nothing reloaded it either: the server was asked once, by the hand-over.
        self.assertEqual(len(stage.requests()), 1, stage.requests())
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))

    def test_local_pages_go_back_to_the_start_page(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "hop.html"},
                           launcher=BRIDGE_APP)
        self.assertEqual(self.collector.wait("home", 60), "wrenfold://localhost/hop.html")
        self.assertEqual(self.collector.wait("away", 30), "wrenfold://localhost/hop.html?away")
        self.assertEqual(self.collector.wait("home-again", 30),
                         {"href": "wrenfold://localhost/hop.html", "length": 2})
        self.assertEqual(REFUSED.findall(stage.stderr_of(app)), [])
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
