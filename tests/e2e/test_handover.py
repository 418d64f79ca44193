"""Starting the server sidecar and handing the window over to it, with the real
launcher and a recording test server beside it."""

import os
import signal
import time
import unittest

from harness import E2ETest, pid_alive, wait_for


class ServerContractTest(E2ETest):
    def test_what_the_server_is_given(self):
        stage = self.stage()
        cwd = os.path.join(stage.root, "somewhere else")
        os.makedirs(cwd)
        extra = {"wf_app_env": "development", "WF_APP_ENV": "staging", "Wf_App_Env": "x",
                 "WF_KEEP_ME": "unchanged = yes", "WF_EMPTY": ""}
        launcher = stage.launch(self.display, env=extra, cwd=cwd)
        record = stage.read_record()

        self.assertEqual(record["argv"], [os.path.join(stage.dir, "server")])
        self.assertEqual(record["cwd"], cwd)
        self.assertTrue(record["stdin_eof"], "standard input was not at end of file")
        self.assertLess(record["stdin_eof_after"], 1.0)
        self.assertEqual(record["fds"], [0, 1, 2])

        with open(f"/proc/{launcher.pid}/environ") as f:
            launcher_env = dict(line.split("=", 1) for line in f.read().split("\0") if line)
        server_env = dict(line.split("=", 1) for line in record["env"])
        self.assertEqual(server_env.pop("WF_APP_ENV"), "production")
        expected = {k: v for k, v in launcher_env.items() if k.upper() != "WF_APP_ENV"}
        self.assertEqual(server_env, expected)
        self.assertEqual(server_env["WF_KEEP_ME"], "unchanged = yes")
        self.assertEqual(server_env["WF_EMPTY"], "")

        self.display.find_window("Wrenfold")
        self.display.close_window("Wrenfold")
        self.assertEqual(launcher.wait(15), 0)

    def test_flooding_server_is_never_held_up(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={"WF_TEST_FLOOD_MB": "300"})
        record = stage.read_record()
        flood_file = stage.record + ".flood"
        # 300 MiB on each stream: done while the launcher runs, never stuck on
        # a full pipe.
        wait_for(lambda: os.path.exists(flood_file), 120, interval=0.5,
                 what="the server to finish writing")
        self.assertIsNone(launcher.poll())
        self.assertTrue(pid_alive(record["pid"]))


class HandOverTest(E2ETest):
    def test_start_page_for_five_seconds_then_server_page(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1"})
        record = stage.read_record()
        window = self.display.find_window("Wrenfold")

        # The server answers at once, yet the start page stays.
        shot = os.path.join(stage.root, "before.png")
        wait_for(lambda: self.display.pixel(self.display.screenshot(shot, window), 20, 20)
                 == (0x0f, 0x11, 0x17), 15, interval=0.3, what="the start page")
        start_page_seen = time.time()

        # Then the server's root page is requested and shown. The start page was on
        # screen before that request, however slowly a loaded machine drew it.
        requests = wait_for(stage.requests, 20, what="a request to the server")
        stamp, line = requests[0]
        self.assertTrue(line.startswith("GET / HTTP/1.1"), line)
        # Five seconds after the launcher spawned the server (which may take a
        # while longer to start its own code on a loaded machine).
        self.assertGreaterEqual(float(stamp) - record["spawned"], 5.0)
        self.assertLess(start_page_seen, float(stamp))
        after = os.path.join(stage.root, "after.png")
        wait_for(lambda: self.display.pixel(self.display.screenshot(after, window), 20, 20)
                 == (0, 255, 0), 15, interval=0.3, what="the server's page")

        # Closing the window ends the launcher with status 0; the server runs on.
        self.display.close_window("Wrenfold")
        self.assertEqual(launcher.wait(15), 0)
        time.sleep(0.5)
        self.assertTrue(pid_alive(record["pid"]), "the server ended with the launcher")

    def test_server_not_listening_leaves_the_error_page(self):
        stage = self.stage()
        launcher = stage.launch(self.display)
        record = stage.read_record()
        window = self.display.find_window("Wrenfold")
        wait_for(lambda: time.time() - record["started"] > 7.5, 15, what="the hand-over")
        shot = self.display.screenshot(os.path.join(stage.root, "error.png"), window)
        # Not the start page any more: the web view shows its own error page,
        # "Could not connect to 127.0.0.1" in black on the engine's white,
        # as in a browser.
        self.assertEqual(self.display.pixel(shot, 20, 300), (255, 255, 255))
        self.assertNotEqual(self.display.pixel(shot, 20, 20), (0x0f, 0x11, 0x17))
        self.assertIsNone(launcher.poll(), "the launcher ended")
        self.assertEqual(self.display.find_window("Wrenfold"), window)

    def test_second_launch_starts_second_server(self):
        stage = self.stage()
        first = stage.launch(self.display)
        one = stage.read_record()
        self.display.find_window("Wrenfold")
        self.display.close_window("Wrenfold")
        self.assertEqual(first.wait(15), 0)
        os.rename(stage.record, os.path.join(stage.root, "record-1.json"))

        second = stage.launch(self.display)
        two = stage.read_record()
        self.assertNotEqual(one["pid"], two["pid"])
        self.assertTrue(pid_alive(one["pid"]))
        self.assertTrue(pid_alive(two["pid"]))
        self.assertIsNone(second.poll())

    def test_closing_before_the_hand_over(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={"WF_TEST_LISTEN": "1"})
        record = stage.read_record()
        self.display.find_window("Wrenfold")
        self.display.close_window("Wrenfold")
        self.assertEqual(launcher.wait(15), 0)
        time.sleep(max(0.0, record["started"] + 6.0 - time.time()))
        self.assertEqual(stage.requests(), [], "navigated after the window closed")
        self.assertTrue(pid_alive(record["pid"]))


class LocationTest(E2ETest):
    """Where the launcher looks for the server."""

    def test_deps_folder_means_parent(self):
        stage = self.stage(launcher_subdir="deps")
        # The server sits in the parent of "deps", not beside the launcher.
        os.rename(os.path.join(stage.dir, "server"), os.path.join(stage.root, "server"))
        launcher = stage.launch(self.display)
        record = stage.read_record()
        self.assertEqual(record["argv"], [os.path.join(stage.root, "server")])
        self.assertIsNone(launcher.poll())

    def test_only_exactly_deps(self):
        for name in ("Deps", "deps2"):
            with self.subTest(folder=name):
                stage = self.stage(launcher_subdir=name, server=True, server_dir=None)
                os.rename(os.path.join(stage.dir, "server"), os.path.join(stage.root, "server"))
                launcher = stage.launch(self.display)
                self.assertEqual(launcher.wait(30), -signal.SIGABRT)
                self.assertIn("failed to start server sidecar: No such file or directory",
                              stage.stderr_of(launcher))

    def test_symbolic_link_resolves_to_target(self):
        stage = self.stage(launcher_subdir="real")
        link_dir = os.path.join(stage.root, "links")
        os.makedirs(link_dir)
        link = os.path.join(link_dir, "wrenfold")
        os.symlink(stage.launcher, link)
        launcher = stage.launch(self.display, launcher=link)
        record = stage.read_record()
        self.assertEqual(record["argv"], [os.path.join(stage.dir, "server")])
        self.assertIsNone(launcher.poll())


if __name__ == "__main__":
    unittest.main()
