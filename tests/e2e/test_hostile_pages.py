"""Pages that try to take the launcher down or borrow a local page's rights:
bodies the engine cannot read, slow and deep JSON, and a local page framed by
a remote one. The launcher keeps its window and keeps answering local pages."""

import os
import socket
import struct
import subprocess
import sys
import time
import unittest

from harness import BRIDGE_APP, PageTest, kill_web_processes, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
ACL = " not allowed by ACL"
LOCAL = "wrenfold://localhost"


def channel_address():
    """The abstract name the host's bridge channel listens on, in this
    test's own network namespace."""
    with open("/proc/net/unix") as f:
        next(f)
        for line in f:
            parts = line.split()
            # Flags 00010000: a listening socket.
            if len(parts) >= 8 and parts[3] == "00010000" and parts[7].startswith("@wrenfold-bridge-"):
                return "\0" + parts[7][1:]
    return None


def channel_connections(address):
    """The connections the host has accepted on its channel and still holds
    open (an accepted socket is listed under the listener's name), by inode."""
    name = "@" + address[1:]
    with open("/proc/net/unix") as f:
        next(f)
        return {line.split()[6] for line in f
                if len(line.split()) >= 8 and line.split()[3] == "00000000"
                and line.split()[7] == name}


def request_frame(call, page, origin, key, body):
    def text(s):
        data = s.encode()
        return struct.pack("<H", len(data)) + data
    head = struct.pack("<IQB", call, page, 2) + text(origin) + b"\0" + text(key)
    data = body.encode()
    return struct.pack("<II", len(head), len(data)) + head + data


def forged_emits():
    """Requests a local page would send to emit "forged", for the first
    pages the engine numbers."""
    return b"".join(request_frame(page, page, LOCAL, "event:emit",
                                  '{"event":"forged","payload":' + str(page) + '}')
                    for page in range(1, 17))


# Run as another user: connects and reports whether the host closed on it.
OTHER_USER = """
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1].replace("@", "\\0", 1))
s.settimeout(15)
try:
    # The host may close on us before all of this is written.
    s.sendall(bytes(16) + bytes.fromhex(sys.argv[2]))
    print("replied" if s.recv(65536) else "closed")
except (ConnectionResetError, BrokenPipeError):
    print("closed")
except socket.timeout:
    print("open")
"""


class HostilePageTest(PageTest):
    def wait_alive(self, name, process, stage, timeout):
        """The page's result, failing at once if the process under attack ends."""
        def result():
            if process.poll() is not None:
                raise AssertionError(f"ended with status {process.returncode} before {name!r}:\n"
                                     + stage.stderr_of(process))
            return self.collector.results.get(name)
        return wait_for(result, timeout, what=f"result {name!r}")

    def assert_attack_refused(self, r):
        # Requests to the old bridge scheme, with a Blob, a FormData holding a
        # Blob or no Origin, go nowhere; the app-local scheme answers a Blob
        # POST from its address alone.
        for name in ("blob", "form_data", "no_cors"):
            with self.subTest(request=name):
                self.assertTrue(r[name].startswith("refused"), r[name])
        for name in ("blob_app", "form_data_app"):
            with self.subTest(request=name):
                self.assertRegex(r[name], r"^(answered 200|refused)")
        # 8 MiB of "[" twenty times, and nesting 100,000 deep: refused from the
        # key alone, the body never parsed.
        self.assertEqual(r["brackets"], [{"ok": False, "error": "Command window:title" + ACL}] * 20)
        self.assertEqual(r["deep"], {"ok": False, "error": "Command event:emit" + ACL})
        self.assertEqual(r["title"], {"ok": False, "error": "Command window:title" + ACL})
        # The host's send function is the bridge transport's alone.
        self.assertEqual(r["native"], {"global": "undefined", "call": "ReferenceError",
                                       "in_names": False})

    def test_from_the_servers_page(self):
        stage = self.stage()
        launcher = stage.launch(self.display, env={
            "WF_TEST_LISTEN": "1", "WF_TEST_PAGE": os.path.join(HERE, "remote", "attack.html")})
        window = self.display.find_window("Wrenfold")
        r = self.wait_alive("attack-server", launcher, stage, 90)
        self.assertEqual(r["location"], "http://127.0.0.1:5000/")
        self.assert_attack_refused(r)
        self.assertIsNone(launcher.poll(), stage.stderr_of(launcher))
        self.assertEqual(self.display.find_window("Wrenfold"), window)

    def test_from_a_frame_of_a_local_page(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "attacked.html"},
                           launcher=BRIDGE_APP)
        r = self.wait_alive("attack-frame", app, stage, 90)
        self.assert_attack_refused(r)
        # The local page around the frame is still answered.
        local = self.wait_alive("attacked-local", app, stage, 30)
        self.assertEqual(local["title"], {"ok": True, "value": "Wrenfold"})
        self.assertIsNone(app.poll(), stage.stderr_of(app))
        self.display.find_window("Wrenfold")

    def test_forged_connections_to_the_channel(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "forged.html"},
                           launcher=BRIDGE_APP)
        ready = self.wait_alive("forged-ready", app, stage, 60)
        self.assertEqual(ready, {"native": "undefined"})
        address = channel_address()
        self.assertIsNotNone(address)

        def closed_on(data, wait=15):
            """Sends `data` and reports what the host did: closed the
            connection, answered, or neither within `wait` seconds."""
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                s.connect(address)
                if data:
                    try:
                        s.sendall(data)
                    except (BrokenPipeError, ConnectionResetError):
                        return "closed"
                s.settimeout(wait)
                try:
                    return "replied" if s.recv(65536) else "closed"
                except ConnectionResetError:
                    return "closed"
                except socket.timeout:
                    return "open"
            finally:
                s.close()

        token = os.urandom(16)
        for name, data in (
                ("wrong token", token + forged_emits()),
                ("no token", forged_emits()),
                ("token cut short", token[:7]),
                ("nothing at all", b"")):
            with self.subTest(peer=name):
                self.assertEqual(closed_on(data), "closed")
                self.assertIsNone(app.poll(), stage.stderr_of(app))
        with self.subTest(peer="another user"):
            out = subprocess.run([sys.executable, "-c", OTHER_USER, "@" + address[1:],
                                  forged_emits().hex()], user=65534, capture_output=True,
                                 text=True, timeout=30)
            self.assertEqual(out.stdout.strip(), "closed", out.stderr + stage.stderr_of(app))

        # Nothing was dispatched, and the page is still answered.
        before = self.collector.results["forged-live"]["n"]
        wait_for(lambda: self.collector.results["forged-live"]["n"] >= before + 3, 30,
                 what="answers after the forged connections")
        self.assertEqual(self.collector.results["forged-live"]["version"], "0.9.0")
        time.sleep(0.5)
        self.assertNotIn("forged-arrived", self.collector.results)
        self.assertIsNone(app.poll(), stage.stderr_of(app))

    def test_web_process_killed_while_requests_are_in_flight(self):
        stage = self.stage(server=False)
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": "forged.html"},
                           launcher=BRIDGE_APP)
        self.wait_alive("forged-ready", app, stage, 60)
        wait_for(lambda: self.collector.results.get("forged-live", {}).get("n", 0) >= 3, 30,
                 what="the page's requests")
        address = channel_address()
        self.assertIsNotNone(address)
        held = channel_connections(address)
        self.assertGreaterEqual(len(held), 1)
        self.collector.results.clear()
        victims = kill_web_processes(app.pid)
        self.assertTrue(victims)
        # The host lets go of the dead processes' connections (their replies
        # go nowhere) and lives on with its window.
        wait_for(lambda: not held & channel_connections(address), 30,
                 what="the dead web processes' connections closed")
        self.assertIsNone(app.poll(), stage.stderr_of(app))
        self.display.find_window("Wrenfold")
        # The page, loaded again in a new web process, is answered over a
        # new connection.
        self.wait_alive("forged-ready", app, stage, 30)
        wait_for(lambda: self.collector.results.get("forged-live", {}).get("n", 0) >= 3, 30,
                 what="the page's requests after it came back")
        self.assertEqual(self.collector.results["forged-live"]["version"], "0.9.0")
        self.assertTrue(channel_connections(address) - held)


if __name__ == "__main__":
    unittest.main()
