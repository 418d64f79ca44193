"""The engine's web process dies (SIGKILL, as the out-of-memory killer sends
it): the window shows the same address again, within a budget, and the
launcher's own course (the hand-over at five seconds, once) does not change."""

import re
import sys
import time
import unittest

from harness import E2ETest, kill_web_processes, wait_for, web_processes

START_PAGE = (0x0f, 0x11, 0x17)
SERVER_PAGE = (0x00, 0xff, 0x00)  # the test server's own page
BUDGET_SPENT = re.compile(r"web process of window \"main\" .* left as it is")


class WebProcessRecoveryTest(E2ETest):
    def shows(self, window, colour):
        pixels = self.display.grab(window)
        return pixels is not None and pixels.count(colour) > 0.9 * len(pixels)

    def kill_web_processes(self, launcher):
        victims = kill_web_processes(launcher.pid)
        killed = time.time()
        self.assertTrue(victims, "no web process to kill")
        return victims, killed

    def test_the_servers_page_comes_back_within_the_budget(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1"})
        window = self.display.find_window("Wrenfold")
        wait_for(stage.requests, 20, what="the hand-over")
        wait_for(lambda: self.shows(window, SERVER_PAGE), 15, what="the server's page")

        recoveries = []
        first_kill = None
        for attempt in range(3):
            with self.subTest(kill=attempt + 1):
                asked = len(stage.requests())
                _, killed = self.kill_web_processes(launcher)
                first_kill = first_kill or killed
                # The window never shows the start page's dark meanwhile: the
                # view's background under pages served elsewhere (the
                # engine's white) shows until the page paints again.
                dark = frames = 0
                shown = False
                deadline = time.monotonic() + 15
                while not shown and time.monotonic() < deadline and frames < 500:
                    asked_again = len(stage.requests()) > asked
                    pixels = self.display.grab(window) or []
                    frames += 1
                    dark += pixels.count(START_PAGE) > 0.01 * len(pixels)
                    shown = asked_again and pixels.count(SERVER_PAGE) > 0.9 * len(pixels)
                again = stage.requests()[asked:]
                self.assertTrue(again, "the server was not asked for its page again")
                stamp, line = again[0]
                self.assertTrue(line.startswith("GET / HTTP/1.1"), line)
                self.assertLess(float(stamp) - killed, 5.0)
                recoveries.append(float(stamp) - killed)
                self.assertTrue(shown, "the server's page did not show again")
                self.assertEqual(dark, 0, f"frames of the start page's dark (of {frames}) "
                                          "while the page came back")
                self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))
                # Killed too soon, the new process would die loading its page.
                time.sleep(1)
        print(f"\nrecovery: server asked again {', '.join(f'{t:.3f}' for t in recoveries)} s "
              "after each kill", file=sys.stderr)
        self.assertEqual(BUDGET_SPENT.findall(stage.stderr_of(launcher)), [])

        # A fourth within the minute is past the budget: the window is left
        # as it is, and standard error says so, once.
        asked = len(stage.requests())
        self.kill_web_processes(launcher)
        if time.time() - first_kill > 55:
            self.skipTest("the machine took most of a minute over three recoveries")
        wait_for(lambda: BUDGET_SPENT.search(stage.stderr_of(launcher)), 5,
                 what="word that the budget is spent")
        time.sleep(2)
        self.assertEqual(stage.requests()[asked:], [])
        self.assertEqual(web_processes(launcher.pid), [])
        self.assertEqual(len(BUDGET_SPENT.findall(stage.stderr_of(launcher))), 1)
        self.assertIsNone(launcher.poll())
        self.assertEqual(self.display.find_window("Wrenfold"), window)

    def test_the_start_page_comes_back_and_the_hand_over_stays_at_five_seconds(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1"})
        record = stage.read_record()
        window = self.display.find_window("Wrenfold")
        wait_for(lambda: self.shows(window, START_PAGE), 15, interval=0.05, what="the start page")
        victims, killed = self.kill_web_processes(launcher)
        # The view left alone would keep its last picture and start no process
        # until the hand-over: a new one before it loads the start page again.
        before_hand_over = record["spawned"] + 4.5 - killed
        if before_hand_over < 1:
            self.skipTest("the start page showed too late to tell its recovery from the hand-over")

        def successor():
            return [p for p in web_processes(launcher.pid) if p not in victims]
        try:
            wait_for(successor, before_hand_over, interval=0.05,
                     what="a web process for the start page again")
        except AssertionError:
            # What came instead, and when, for whoever reads the failure.
            deadline = time.monotonic() + 10
            while not successor() and time.monotonic() < deadline:
                time.sleep(0.05)
            later = successor()
            self.fail(f"no web process for the start page within {before_hand_over:.3f} s of the "
                      f"kill; one came after {time.time() - killed:.3f} s ({later}), the server "
                      f"was asked {stage.requests()}; the launcher said:\n"
                      f"{stage.stderr_of(launcher)}")
        came_back = time.time() - killed
        self.assertEqual(stage.requests(), [], "a recovery went to the server")
        self.assertTrue(self.shows(window, START_PAGE))

        # The hand-over still happens, once, five seconds after the server's
        # spawn; the recovery neither brought it forward nor repeated it.
        requests = wait_for(stage.requests, 20, what="the hand-over")
        wait_for(lambda: self.shows(window, SERVER_PAGE), 15, what="the server's page")
        time.sleep(2)
        requests = stage.requests()
        self.assertEqual(len(requests), 1, requests)
        self.assertGreaterEqual(float(requests[0][0]) - record["spawned"], 5.0)
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))
        print(f"\nrecovery: start page's web process back {came_back:.3f} s after the kill",
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
