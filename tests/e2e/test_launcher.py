"""The launcher's window, start page, exit status and failure report, with the
real launcher binary under Xvfb."""

import os
import signal
import time
import unittest

from harness import E2ETest, wait_for


def near(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class WindowTest(E2ETest):
    def test_window_start_page_and_close(self):
        stage = self.stage()
        launcher = stage.launch(self.display)
        window = self.display.find_window("Wrenfold")

        self.assertEqual(self.display.client_size(window), (1440, 900))

        # The start page: near-black ground, light text in the middle. The
        # page takes a moment to paint after the window maps.
        shot = os.path.join(stage.root, "start.png")

        def light_text():
            return float(self.display.run(
                "convert", shot, "-crop", "400x80+520+410", "-threshold", "60%", "-format",
                "%[fx:mean]", "info:").stdout)

        # The window shows the same ground before the page paints: the text
        # tells that the page is there.
        def start_page_painted():
            self.display.screenshot(shot, window)
            return near(self.display.pixel(shot, 20, 20), (0x0f, 0x11, 0x17)) and light_text() > 0
        wait_for(start_page_painted, 15, interval=0.3, what="the start page")
        self.assertTrue(near(self.display.pixel(shot, 1420, 880), (0x0f, 0x11, 0x17)))
        self.assertGreater(light_text(), 0.01, "no light text in the centre of the start page")

        # It cannot be made smaller than its minimum size; it can grow.
        self.display.run("xdotool", "windowsize", window, "600", "400")
        time.sleep(0.5)
        width, height = self.display.client_size(window)
        self.assertGreaterEqual(width, 1024)
        self.assertGreaterEqual(height, 700)
        self.display.run("xdotool", "windowsize", window, "1600", "1000")
        wait_for(lambda: self.display.client_size(window) == (1600, 1000), 5,
                 what="the window to grow")

        # Closing the last window ends the launcher with status 0.
        self.display.close_window("Wrenfold")
        self.assertEqual(launcher.wait(15), 0, stage.stderr_of(launcher))


class FailureTest(E2ETest):
    def test_missing_server_ends_abnormally_with_report(self):
        stage = self.stage(server=False)
        launcher = stage.launch(self.display)
        status = launcher.wait(30)
        self.assertEqual(status, -signal.SIGABRT)
        report = stage.stderr_of(launcher)
        self.assertRegex(report, r"thread 'main' failed at src/lib\.cpp:\d+:\d+:\n"
                                 r"failed to start server sidecar: No such file or directory "
                                 r"\(os error 2\)\n")

    def test_server_that_cannot_run_is_reported(self):
        stage = self.stage(server=False)
        path = os.path.join(stage.dir, "server")
        with open(path, "w") as f:
            f.write("not a program\n")
        os.chmod(path, 0o644)
        launcher = stage.launch(self.display)
        self.assertEqual(launcher.wait(30), -signal.SIGABRT)
        self.assertIn("failed to start server sidecar: Permission denied",
                      stage.stderr_of(launcher))


if __name__ == "__main__":
    unittest.main()
