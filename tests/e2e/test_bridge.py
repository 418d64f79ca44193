"""Page access control end to end: the real shell and web view, pages that call
the bridge, and the permission table of the launcher."""

import os
import shutil
import time
import unittest

from harness import BRIDGE_APP, PageTest, Stage, pid_alive, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
ACL = " not allowed by ACL"


class BridgeTest(PageTest):
    def test_local_page(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env=self.stub_env(stage), launcher=BRIDGE_APP)
        r = self.collector.wait("local", 60)

        self.assertEqual(r["title"], {"ok": True, "value": "Wrenfold"})
        self.assertEqual(r["name"], {"ok": True, "value": "Wrenfold"})
        self.assertEqual(r["version"], {"ok": True, "value": "0.9.0"})
        self.assertEqual(r["identifier"], {"ok": True, "value": "com.wrenfold.app"})
        self.assertEqual(r["kill"], {"ok": False, "error": "Command process:kill" + ACL})
        self.assertEqual(r["write"], {"ok": False, "error": "Command process:write" + ACL})
        self.assertEqual(r["own"], {"ok": False, "error": "Command wrenfold:greet not found"})
        self.assertEqual(r["missing_in_area"],
                         {"ok": False, "error": "Command window:destroy_everything" + ACL})

        self.assertEqual(r["burst_mismatches"], [])

        # Program rules: none of these runs anything, each for its own reason.
        for name, reason in (
                ("execute_server", 'program "server" is not a companion executable of this package'),
                ("execute_binaries_server",
                 "no program entry in the command's scope is named \"binaries/server\""),
                ("execute_plain_server",
                 'the program entry "server" admits only companion executables'),
                ("spawn_sidecar", "no program entry in the command's scope is named \"binaries/server\""),
                ("spawn_plain", "no program entry in the command's scope is named \"sh\"")):
            with self.subTest(request=name):
                self.assertEqual(r[name], {"ok": False, "error": reason})

        # The open rule: mailto passes and reaches the (stubbed) system handler;
        # a file address does not.
        self.assertEqual(r["open_mailto"], {"ok": True, "value": None})
        self.assertFalse(r["open_file"]["ok"])
        self.assertFalse(r["open_wrong_type"]["ok"])
        wait_for(lambda: self.opened() == ["mailto:someone@example.com"], 10,
                 what="the system handler")

        # Malformed messages are refused with a reason; the bridge keeps working.
        for name, reason in (
                ("not_json", "bridge message is not valid JSON"),
                ("empty_key", "bridge message key must be 1 to 256 bytes"),
                ("long_key", "bridge message key must be 1 to 256 bytes"),
                ("args_not_object", "bridge message arguments must be a JSON object"),
                ("huge", "bridge message too large: more than 8388608 bytes"),
                ("deep_text", "bridge message nests deeper than 128 levels"),
                ("deep_emit", "bridge message nests deeper than 128 levels")):
            with self.subTest(message=name):
                self.assertEqual(r[name], {"ok": False, "error": reason})
        self.assertEqual(r["after_huge"], {"ok": True, "value": "Wrenfold"})
        self.assertEqual(r["shallow_emit"], {"ok": True, "value": None})
        self.assertEqual(r["after_deep"], {"ok": True, "value": "Wrenfold"})

        # Settings (all off): prototypes not frozen; the host globals are
        # checked exactly in test_page_settings.
        self.assertFalse(r["prototype_frozen"])
        self.assertEqual(r["file_protocol"], "refused")
        self.assertEqual(r["file_address"], "refused")

        # A remote frame inside the local page is refused.
        frame = self.collector.wait("frame", 30)
        self.assertEqual(frame["has_bridge"], "object")
        self.assertEqual(frame["title"], {"ok": False, "error": "Command window:title" + ACL})
        self.assertEqual(frame["open"], {"ok": False, "error": "Command process:open" + ACL})
        self.assertIsNone(app.poll())

    def test_links_for_a_new_window_go_to_the_system_handler(self):
        # Clicks on (or inside) target="_blank" links to the web or a mail
        # address are cancelled and the address opened by the system's
        # handler; other links are left alone. A remote frame's links are
        # cancelled too, and its open requests refused.
        stage = self.stage(server=False)
        env = self.stub_env(stage)
        env["WF_TEST_START_PAGE"] = "links.html"
        app = stage.launch(self.display, env=env, launcher=BRIDGE_APP)
        self.assertEqual(self.collector.wait("links", 60),
                         {"inner": True, "web": True, "file": False, "same": False})
        self.assertEqual(self.collector.wait("links_frame", 60), {"prevented": True})
        wait_for(lambda: len(self.opened()) >= 2, 10, what="the system handler")
        time.sleep(1)
        self.assertEqual(sorted(self.opened()),
                         ["https://example.com/docs", "mailto:someone@example.com"])
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_without_the_extension_links_stay_out_of_the_window(self):
        # No web-process extension beside the program: the scripts take
        # links over; the bridge refuses the open requests, so nothing opens,
        # but no such link navigates the window either.
        stage = self.stage(server=False)
        env = self.stub_env(stage)
        env["WF_TEST_START_PAGE"] = "links.html"
        bare = os.path.join(stage.root, "alone", "wf-bridge-testapp")
        os.makedirs(os.path.dirname(bare))
        shutil.copy2(BRIDGE_APP, bare)
        app = stage.launch(self.display, env=env, launcher=bare)
        self.assertEqual(self.collector.wait("links", 60),
                         {"inner": True, "web": True, "file": False, "same": False})
        self.assertEqual(self.collector.wait("links_frame", 60), {"prevented": True})
        time.sleep(1)
        self.assertEqual(self.opened(), [])
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_a_page_after_a_start_page_without_script_has_the_bridge(self):
        # A start page that can run no script is shown without the engine's
        # script set-up; the page after it must still find the bridge.
        stage = self.stage(server=False)
        env = self.stub_env(stage)
        env.update({"WF_TEST_START_PAGE": "inert.html", "WF_TEST_THEN_PAGE": "index.html"})
        app = stage.launch(self.display, env=env, launcher=BRIDGE_APP)
        r = self.collector.wait("local", 60)
        self.assertEqual(r["title"], {"ok": True, "value": "Wrenfold"})
        self.assertEqual(r["version"], {"ok": True, "value": "0.9.0"})
        self.assertEqual(r["kill"], {"ok": False, "error": "Command process:kill" + ACL})
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_a_first_read_getter_kept_from_an_old_document_does_nothing(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "stale.html"},
                           launcher=BRIDGE_APP)
        self.assertEqual(self.collector.wait("stale", 60),
                         {"stale": "undefined", "fresh": "object", "version": "0.9.0"})
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_back_and_forth_between_local_and_remote_pages(self):
        # Each page may live in a new web process with a connection of its
        # own; an answer must never go to, or come from, the wrong page.
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "swap.html"},
                           launcher=BRIDGE_APP)
        granted = {"title": {"ok": True, "value": "Wrenfold"},
                   "version": {"ok": True, "value": "0.9.0"}}
        refused = {"title": {"ok": False, "error": "Command window:title" + ACL},
                   "version": {"ok": False, "error": "Command app:version" + ACL}}
        for name, expected in (("swap-local-0", granted), ("swap-remote-0", refused),
                               ("swap-local-1", granted), ("swap-remote-1", refused),
                               ("swap-local-2", granted)):
            with self.subTest(page=name):
                self.assertEqual(self.collector.wait(name, 60), expected)
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_server_page_is_refused_everything(self):
        stage = self.stage()
        env = self.stub_env(stage)
        env.update({"WF_TEST_LISTEN": "1",
                    "WF_TEST_PAGE": os.path.join(HERE, "remote", "server_page.html")})
        launcher = stage.launch(self.display, env=env)
        r = self.collector.wait("server", 40)
        self.assertEqual(r["location"], "http://127.0.0.1:5000/")
        for key, outcome in r.items():
            if key == "location":
                continue
            with self.subTest(key=key):
                self.assertEqual(outcome, {"ok": False, "error": f"Command {key}{ACL}"})

        # A user's click on a target="_blank" https link (on an element inside
        # it) sends an open request that is refused: nothing opens and the
        # window stays on the server's page.
        window = self.display.find_window("Wrenfold")
        self.display.run("xdotool", "mousemove", "--window", window, "700", "450", "click", "1")
        click = self.collector.wait("click", 20)
        self.assertEqual(click, {"prevented": True, "target": "span",
                                 "location": "http://127.0.0.1:5000/"})
        time.sleep(1)
        self.assertEqual(self.opened(), [])
        self.assertEqual(len(stage.requests()), 1, stage.requests())
        self.assertEqual(self.display.find_window("Wrenfold"), window)
        self.assertIsNone(launcher.poll())


if __name__ == "__main__":
    unittest.main()
