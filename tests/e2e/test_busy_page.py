"""A page whose script keeps the engine's page process busy is not dead: the
window never reloads it by itself; after a while of no answer it asks the
writer whether to wait or reload, and the question goes once the page
answers again."""

import datetime
import os
import re
import unittest

from harness import PageTest, kill_web_processes, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_PAGE = (0x00, 0xff, 0x00)
STOPPED = re.compile(r'Message: ([\d:.]+): window "main": its page stopped answering')
ANSWERS = re.compile(r'Message: ([\d:.]+): window "main": its page answers again')
WAITING = re.compile(r'Message: ([\d:.]+): window "main": waiting for its busy page, as asked')
ASKED = re.compile(r'Message: ([\d:.]+): window "main": its page has not answered for 10 s')
PATIENCE = 10  # seconds, as the backend's busy_page_patience_s


def seconds(stamp):
    t = datetime.datetime.strptime(stamp, "%H:%M:%S.%f")
    return t.hour * 3600 + t.minute * 60 + t.second + t.microsecond / 1e6


class BusyPageTest(PageTest):
    def launch(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={
            "WF_TEST_LISTEN": "1", "WF_TEST_PAGE": os.path.join(HERE, "remote", "busy.html")})
        self.staged, self.launcher, self.window = stage, launcher, self.display.find_window("Wrenfold")
        return stage, launcher, self.window, self.collector.wait("ready", 60)

    def log(self, pattern):
        return pattern.findall(self.staged.stderr_of(self.launcher))

    def top_left(self):
        shot = self.display.screenshot(os.path.join(self.staged.root, "shot.png"), self.window)
        return self.display.pixel(shot, 20, 20)

    def shown(self):
        """Whether the question is drawn above the page."""
        return self.top_left() != SERVER_PAGE

    def test_a_busy_page_is_asked_about_never_reloaded(self):
        stage, launcher, window, ready = self.launch()
        log, top_left = self.log, self.top_left

        # (flag, busy seconds, whether the writer is asked)
        cases = [(1, 3, False), (2, 8, False), (3, 20, True)]
        for n, busy, asked in cases:
            with self.subTest(busy=busy):
                stopped = len(log(STOPPED))
                self.collector.raise_flag(f"busy-{n}")
                self.collector.wait(f"busy-start-{n}", 15)
                # The engine notices a page that does not answer only when it
                # has something to hand it: a key (measured here: a click is
                # not enough).
                self.display.run("xdotool", "key", "a")
                if asked:
                    wait_for(lambda: log(ASKED), busy + 15, what="the question")
                    # In the window itself, above the page: drawn a moment
                    # after the word that it is asked.
                    wait_for(self.shown, 10, interval=0.3, what="the question above the page")
                end = self.collector.wait(f"busy-end-{n}", busy + 30)
                self.assertEqual(end, ready, "the page was loaded again")
                if busy > 3:
                    # Measured here: the engine calls a page unresponsive
                    # about 3 s after it was handed an event.
                    self.assertGreater(len(log(STOPPED)), stopped, "the engine did not notice")
                # Every word of no answer has had its answer.
                wait_for(lambda: len(log(ANSWERS)) == len(log(STOPPED)), 10,
                         what="word of an answer")
                self.assertEqual(len(log(ASKED)), 1 if asked else 0)
                if asked:
                    went = seconds(log(STOPPED)[-1])
                    question = seconds(log(ASKED)[0])
                    self.assertGreaterEqual(question - went, PATIENCE - 0.1)
                    self.assertLess(question, seconds(log(ANSWERS)[-1]))
        # The question went with the answer: the page shows whole again.
        wait_for(lambda: top_left() == SERVER_PAGE, 10, interval=0.3, what="the page without the bar")
        self.assertEqual(len(stage.requests()), 1, "the page was loaded again")
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))

    def test_wait_then_reload_when_the_writer_asks(self):
        stage, launcher, window, ready = self.launch()
        log, shown = self.log, self.shown
        # Three crashes first spend the window's budget of recoveries: the
        # writer's own Reload is not one of them, and still brings the page.
        for _ in range(3):
            del self.collector.results["ready"]
            kill_web_processes(launcher.pid)
            ready = self.collector.wait("ready", 30)
        loads = len(stage.requests())
        self.assertEqual(loads, 4)

        self.collector.raise_flag("busy-4")
        self.collector.wait("busy-start-4", 15)
        self.display.run("xdotool", "key", "a")
        wait_for(lambda: log(ASKED), 30, what="the question")
        # The bar's buttons by their mnemonics: the window takes them before
        # the stuck page could, once the bar is on the screen (a key sent
        # before it is mapped goes nowhere). "Wait" asks again as long after.
        wait_for(shown, 10, interval=0.3, what="the question above the page")
        self.display.run("xdotool", "key", "alt+w")
        wait_for(lambda: log(WAITING), 10, what="the wait")
        wait_for(lambda: len(log(ASKED)) == 2, PATIENCE + 10, what="the question again")
        self.assertGreaterEqual(seconds(log(ASKED)[1]) - seconds(log(WAITING)[0]), PATIENCE - 0.1)
        self.assertEqual(len(stage.requests()), loads, "the page was loaded again")
        del self.collector.results["ready"]
        wait_for(shown, 10, interval=0.3, what="the question above the page again")
        self.display.run("xdotool", "key", "alt+r")
        again = self.collector.wait("ready", 30)
        self.assertNotEqual(again["born"], ready["born"])
        self.assertEqual(len(stage.requests()), loads + 1, stage.requests())
        self.assertNotIn("busy-end-4", self.collector.results)
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))


if __name__ == "__main__":
    unittest.main()
