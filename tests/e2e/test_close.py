"""Closing the window and ending the session with a writer's page open: the
page is asked before its window goes (the engine's own "leave this page?"
dialog when it has a guard), and the saves it makes on its way out reach the
server before the launcher ends. The real launcher, with the test server
serving a stand-in editor (remote/editor.html) after the hand-over."""

import json
import os
import signal
import sys
import time
import unittest

from harness import E2ETest, Stage, pid_alive, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
EDITOR = os.path.join(HERE, "remote", "editor.html")


def kill(number):
    return lambda test, launcher: os.kill(launcher.pid, number)


# How each path closes the window; what the launcher's parent then sees.
CLOSES = {
    "window manager": (lambda test, launcher: test.display.close_window("Wrenfold"), 0),
    "alt+f4": (lambda test, launcher: test.display.run("xdotool", "key", "alt+F4"), 0),
    "sigterm": (kill(signal.SIGTERM), -signal.SIGTERM),
    "sighup": (kill(signal.SIGHUP), -signal.SIGHUP),
    "sigint": (kill(signal.SIGINT), -signal.SIGINT),
}


class CloseTest(E2ETest):
    def open_editor(self, stage, guard, reset_sigint=False):
        with open(EDITOR) as f:
            page = f.read()
        if guard:
            page = page.replace("const GUARD = false;", "const GUARD = true;")
        path = os.path.join(stage.root, "editor.html")
        with open(path, "w") as f:
            f.write(page)
        launcher = None
        if reset_sigint:
            # The tests run as a background job, which starts with SIGINT
            # ignored: a terminal's Ctrl+C reaches a launcher that has it.
            launcher = os.path.join(stage.root, "with-sigint")
            with open(launcher, "w") as f:
                f.write(f"#!{sys.executable}\nimport os, signal\n"
                        "signal.signal(signal.SIGINT, signal.SIG_DFL)\n"
                        f"os.execv({stage.launcher!r}, [{stage.launcher!r}])\n")
            os.chmod(launcher, 0o755)
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1", "WF_TEST_PAGE": path},
                                launcher=launcher)
        self.window = self.display.find_window("Wrenfold")
        self.shot = os.path.join(stage.root, "shot.png")
        self.typed = ""
        wait_for(lambda: self.colour() == (0, 255, 0), 30, interval=0.3, what="the editor")
        # A click in the text (engines ask a page's guard only after the user
        # did something there), then the writing.
        self.display.run("xdotool", "mousemove", "--window", self.window, "200", "150",
                         "click", "1")
        return launcher

    def colour(self):
        return self.display.pixel(self.display.screenshot(self.shot, self.window), 20, 20)

    def type(self, text):
        self.display.run("xdotool", "type", "--delay", "20", text)
        self.typed += text
        wait_for(lambda: self.colour() == (0, 255, len(self.typed) % 256), 15, interval=0.2,
                 what="the typing to reach the page")

    def dialog_shown(self):
        # The engine draws its dialog over the page, dimming it.
        return self.colour()[1] < 200

    def final_saves(self, stage):
        path = stage.record + ".bodies"
        if not os.path.exists(path):
            return []
        with open(path) as f:
            saves = [json.loads(line) for line in f.read().splitlines()]
        return [s for s in saves if not s["line"].startswith("POST /save/autosave ")]

    def assert_saved(self, stage):
        saves = self.final_saves(stage)
        for kind in ("beacon", "keepalive"):
            with self.subTest(kind=kind):
                self.assertTrue(
                    any(s["line"].startswith(f"POST /save/{kind}/") and s["body"] == self.typed
                        for s in saves), saves)

    def report(self, what, stage):
        # How long before the launcher's end the last save reached the server.
        ended = time.time()
        last = max((s["at"] for s in self.final_saves(stage)), default=None)
        margin = "no save" if last is None else f"last save {ended - last:.3f} s before"
        print(f"\n{what} ({margin})", flush=True)

    def close_and_wait(self, how, launcher, stage):
        close, expected = CLOSES[how]
        started = time.monotonic()
        close(self, launcher)
        status = launcher.wait(15)
        self.report(f"{how}: {time.monotonic() - started:.3f} s from the close to the exit", stage)
        self.assertEqual(status, expected, stage.stderr_of(launcher))

    def staged(self):
        # Each case's own, ended before the next starts: its server must not
        # hold port 5000 for the next one's.
        stage = Stage()
        self.addCleanup(stage.cleanup)
        return stage

    def test_close_without_guard_saves_the_last_sentence(self):
        for how in CLOSES:
            with self.subTest(close=how):
                stage = self.staged()
                try:
                    launcher = self.open_editor(stage, guard=False, reset_sigint=how == "sigint")
                    self.type("The last sentence.")
                    self.close_and_wait(how, launcher, stage)
                    self.assert_saved(stage)
                finally:
                    stage.cleanup()

    def test_guard_asks_stay_keeps_leave_closes(self):
        for how in ("window manager", "alt+f4"):
            with self.subTest(close=how):
                stage = self.staged()
                try:
                    launcher = self.open_editor(stage, guard=True)
                    self.type("First words.")
                    CLOSES[how][0](self, launcher)
                    wait_for(self.dialog_shown, 15, interval=0.2, what="the leave-page dialog")
                    self.display.run("xdotool", "key", "Escape")  # "Stay on Page"
                    wait_for(lambda: not self.dialog_shown(), 15, interval=0.2,
                             what="the dialog to go")
                    self.assertIsNone(launcher.poll(), "the launcher ended on Stay")
                    self.assertEqual(self.display.find_window("Wrenfold"), self.window)
                    self.assertEqual(self.final_saves(stage), [], "the page unloaded on Stay")

                    self.type(" The last sentence.")
                    CLOSES[how][0](self, launcher)
                    wait_for(self.dialog_shown, 15, interval=0.2, what="the leave-page dialog")
                    started = time.monotonic()
                    self.display.run("xdotool", "key", "Return")  # "Leave Page"
                    status = launcher.wait(15)
                    self.report(f"{how} with a guard: {time.monotonic() - started:.3f} s from "
                                "Leave to the exit", stage)
                    self.assertEqual(status, 0, stage.stderr_of(launcher))
                    self.assert_saved(stage)
                finally:
                    stage.cleanup()

    def test_session_end_skips_the_dialog_and_saves(self):
        stage = self.staged()
        launcher = self.open_editor(stage, guard=True)
        self.type("The last sentence.")
        self.close_and_wait("sigterm", launcher, stage)
        self.assert_saved(stage)

    def test_signal_ignored_at_start_stays_ignored(self):
        # As under nohup, or as a shell's background job (SIGINT), which is
        # how the tests run the launcher.
        stage = self.staged()
        self.assertEqual(signal.getsignal(signal.SIGINT), signal.SIG_IGN,
                         "the tests' process does not start with SIGINT ignored")
        launcher = self.open_editor(stage, guard=False)
        os.kill(launcher.pid, signal.SIGINT)
        time.sleep(1.0)
        self.assertTrue(pid_alive(launcher.pid), "the launcher ended on an ignored SIGINT")
        self.assertEqual(self.display.find_window("Wrenfold"), self.window)


if __name__ == "__main__":
    unittest.main()
