"""The writer's tools in the server's editor, with the real engine and a
dictionary: spelling marks and suggestions, undo and redo keys that a page
with an undo of its own keeps for itself, the context menu's items in each
kind of place, and the reload keys. One launcher start for all of them."""

import os
import re
import unittest

from harness import PageTest, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
MENU = re.compile(r'window "main": context menu offered \[([^]]*)\], shows \[([^]]*)\]')
GUESS = re.compile(r"spelling-guess\([^)]*\)")
TYPED = "Teh quikc"
# Where the page puts things (remote/writing.html), in window pixels.
PLAIN = (100, 35)
FIRST_WORD = (40, 35)
RICH = (100, 135)
RICH_AFTER_TEXT = (500, 135)
LINK = (60, 232)
IMAGE = (330, 250)
STILL = (300, 400)
EDITING = ["cut", "copy", "paste", "delete", "-", "select-all"]


class EditingTest(PageTest):
    def test_spelling_undo_context_menu_and_reload(self):
        stage = self.stage()
        launcher = stage.launch(self.display, keep_stdout=True, env={
            "WF_TEST_LISTEN": "1", "WF_TEST_PAGE": os.path.join(HERE, "remote", "writing.html"),
            "G_MESSAGES_DEBUG": "wrenfold-editing",
            # A writer whose language has no dictionary here: the spell
            # checker falls back to American English.
            "LANGUAGE": "de_AT:de",
            # The hand-over's navigation stays under way for a while.
            "WF_TEST_FIRST_DELAY_MS": "4000"})
        window = self.display.find_window("Wrenfold")
        # A reload meanwhile, on the start page, repeats that navigation: a
        # reload of the start page would cancel the hand-over for good.
        wait_for(lambda: stage.requests(), 30, what="the hand-over's request")
        self.display.run("xdotool", "key", "F5")
        ready = self.collector.wait("ready", 60)
        self.assertIn('window "main": reload: the navigation to http://127.0.0.1:5000/ again',
                      stage.stdout_of(launcher))
        self.assertEqual(len(stage.requests()), 2, stage.requests())

        def xdotool(*args):
            self.display.run("xdotool", *args)

        def click(at, button="1"):
            xdotool("mousemove", "--window", window, str(at[0]), str(at[1]), "click", button)

        def state_is(**wanted):
            def check():
                s = self.collector.results.get("state") or {}
                return all(s.get(k) == v for k, v in wanted.items())
            wait_for(check, 15, what=f"the page's state {wanted}")

        with self.subTest("a page's own undo keeps its key"):
            click(RICH)
            xdotool("type", "--delay", "20", "abc")
            state_is(rich="abc")
            xdotool("key", "ctrl+z")
            state_is(ownUndos=1)

        with self.subTest("undo and redo keys"):
            click(PLAIN)
            xdotool("type", "--delay", "20", TYPED)
            state_is(plain=TYPED)
            for key, value in (("ctrl+z", ""), ("ctrl+shift+z", TYPED), ("ctrl+z", ""),
                               ("ctrl+y", TYPED)):
                xdotool("key", key)
                state_is(plain=value)
            # The engine's undo runs in order with the keys after it: had the
            # rich editor's Ctrl+Z reached it, its text would be gone by now.
            state_is(rich="abc", ownUndos=1)

        with self.subTest("spelling marks"):
            width, height = self.display.client_size(window)

            def marks():
                pixels = self.display.grab(window, width, height) or []
                # The engine's mark under a misspelt word is a red wave; the
                # page itself has no red. Checked once the text has settled:
                # the engine marks a word after a pause in typing.
                return len([p for p in (pixels[y * width + x] for y in range(20, 80)
                                        for x in range(20, 580) if pixels)
                            if p[0] > 200 and p[1] < p[0] - 60 and p[2] < p[0] - 60])
            wait_for(lambda: marks() > 50, 15, interval=0.3, what="spelling marks")

        def menus():
            return self.display.run("xdotool", "search", "--onlyvisible", "--class", "wrenfold",
                                    check=False).stdout.split()

        def context_menu(at):
            before = len(MENU.findall(stage.stdout_of(launcher)))
            click(at, "3")
            wait_for(lambda: len(MENU.findall(stage.stdout_of(launcher))) > before, 15,
                     what="the context menu")
            wait_for(lambda: menus() != [window], 10, what="the context menu on the screen")
            xdotool("key", "Escape")
            wait_for(lambda: menus() == [window], 10, what="the context menu to go")
            return MENU.findall(stage.stdout_of(launcher))[-1][1].split(", ")

        def select_all_plain():
            click(PLAIN)
            xdotool("key", "ctrl+a")

        # (place, before, items shown, without the spelling guesses)
        cases = [
            ("misspelt word", FIRST_WORD, None,
             ["undo", "redo", "-", "-", "ignore-spelling", "learn-spelling", "-"] + EDITING),
            ("page", STILL, None, ["reload"]),
            ("link", LINK, None, ["copy-link"]),
            ("image", IMAGE, None, ["copy-image"]),
            ("editable, no selection", RICH_AFTER_TEXT, None, ["undo", "redo", "-"] + EDITING),
            ("editable, selection", PLAIN, select_all_plain, ["undo", "redo", "-"] + EDITING),
        ]
        for place, at, before, items in cases:
            with self.subTest(menu=place):
                if before:
                    before()
                shown = context_menu(at)
                guesses = [i for i in shown if GUESS.fullmatch(i)]
                self.assertEqual([i for i in shown if not GUESS.fullmatch(i)], items, shown)
                if place == "misspelt word":
                    self.assertGreater(len(guesses), 0, "no suggestions")
                    # Right after Undo and Redo and their separator.
                    self.assertEqual(shown[3:3 + len(guesses)], guesses)
                else:
                    self.assertEqual(guesses, [])

        def first_menu_item(at):
            click(at, "3")
            wait_for(lambda: menus() != [window], 10, what="the context menu on the screen")
            xdotool("key", "Down", "Return")
            wait_for(lambda: menus() == [window], 10, what="the context menu to go")

        with self.subTest("the menu's Undo"):
            click(PLAIN)
            first_menu_item(PLAIN)
            state_is(plain="")

        with self.subTest("reload keys and the menu's Reload"):
            for n, how in enumerate((lambda: xdotool("key", "F5"), lambda: xdotool("key", "ctrl+r"),
                                     lambda: first_menu_item(STILL)), start=2):
                del self.collector.results["ready"]
                click(STILL)
                how()
                again = self.collector.wait("ready", 30)
                self.assertNotEqual(again["born"], ready["born"])
                self.assertEqual(len(stage.requests()), n + 1, stage.requests())
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))


if __name__ == "__main__":
    unittest.main()
