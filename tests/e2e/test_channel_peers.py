"""Peers of the bridge channel that are not our web processes: another user
cannot reach the channel's socket at all where there is a runtime folder, and
where there is none, its flood of connections leaves the host's main loop to
the page; a process of the same user holding a thousand silent connections
does not keep a new web process from its bridge."""

import json
import os
import resource
import shutil
import signal
import socket
import statistics
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from harness import BRIDGE_APP, PageTest, kill_web_processes, wait_for

VERSION = "0.9.0"

# Connects to the channel and closes again, as fast as it can, until its time
# is up: the channel's path (argv[1], "-" for none) and every abstract socket
# of the namespace named like the channel's, as /proc/net/unix lists them to
# any user. Prints how its connects went.
CONNECT_AND_CLOSE = r"""
import errno, json, socket, sys, time
path, seconds = sys.argv[1], float(sys.argv[2])
targets = [] if path == "-" else [path]
with open("/proc/net/unix") as f:
    for line in f.read().splitlines()[1:]:
        name = line.split()[-1] if len(line.split()) > 7 else ""
        # Accepted connections show the listener's name too.
        if name.startswith("@wrenfold-bridge") and "\0" + name[1:] not in targets:
            targets.append("\0" + name[1:])
counts = {"targets": len(targets), "connected": 0}
deadline = time.monotonic() + seconds
while targets and time.monotonic() < deadline:
    for target in targets:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(target)
            counts["connected"] += 1
        except OSError as e:
            name = errno.errorcode.get(e.errno, str(e.errno))
            counts[name] = counts.get(name, 0) + 1
        s.close()
print(json.dumps(counts))
"""

# Holds `count` connections to the channel (argv[1]) that never send a byte,
# opening a new one for each the host closes, until the file argv[3] exists
# or its time (argv[4] seconds) is up. Prints the most it held at once and how
# many the host closed.
HOLD_SILENT = r"""
import json, os, resource, selectors, socket, sys, time
address, count, stop, seconds = sys.argv[1], int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
if address[0] != "/":
    address = "\0" + address
resource.setrlimit(resource.RLIMIT_NOFILE, (count + 256, count + 256))
sel = selectors.DefaultSelector()
held, closed, most = 0, 0, 0
def open_one():
    global held
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(address)
    except OSError:  # the listen queue is full, say: try again later
        s.close()
        return False
    sel.register(s, selectors.EVENT_READ)
    held += 1
    return True
start = time.monotonic()
ready = False
while time.monotonic() < start + seconds and not os.path.exists(stop):
    while held < count and open_one():
        pass
    most = max(most, held)
    # Holding them all, or as many as the host lets it within 15 s.
    if not ready and (held >= count or time.monotonic() > start + 15):
        ready = True
        print("holding", flush=True)
    for key, _ in sel.select(0.05):
        try:
            gone = not key.fileobj.recv(1)
        except OSError:
            gone = True
        if gone:  # the host closed it
            sel.unregister(key.fileobj)
            key.fileobj.close()
            held -= 1
            closed += 1
print(json.dumps({"most": most, "closed": closed}), flush=True)
"""


def as_nobody(code, *args):
    return subprocess.Popen(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                             sys.executable, "-c", code, *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")


def abstract_channels():
    """The names of the namespace's abstract sockets named like the channel
    (its accepted connections show the same name)."""
    with open("/proc/net/unix") as f:
        return sorted({line.split()[-1][1:] for line in f.read().splitlines()[1:]
                       if len(line.split()) > 7 and line.split()[-1].startswith("@wrenfold-bridge")})


def channel_folders(runtime):
    return [name for name in os.listdir(runtime) if name.startswith("wrenfold-")]


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class ChannelPeersTest(PageTest):
    def launch(self, runtime_folder):
        stage = self.stage(server=False)
        env = {"WF_TEST_START_PAGE": "peers.html", "WF_TEST_LIFETIME": "240",
               "XDG_RUNTIME_DIR": runtime_folder}
        app = stage.launch(self.display, env=env, launcher=BRIDGE_APP)
        # A desktop session's limit: the flood below holds more than this.
        resource.prlimit(app.pid, resource.RLIMIT_NOFILE, (1024, 1024))
        loaded = self.collector.wait("loaded", 60)
        self.assertEqual(loaded["value"], VERSION)
        return stage, app

    def probe_while(self, floods):
        """Has the page time 300 answers while `floods` run; returns them."""
        self.collector.raise_flag("probe")
        probes = self.collector.wait("probed", 120)
        outcomes = [json.loads(p.communicate(timeout=60)[0]) for p in floods]
        self.assertEqual({p["value"] for p in probes}, {VERSION})
        return [p["ms"] for p in probes], outcomes

    def test_a_runtime_folder_keeps_other_users_out(self):
        # A runtime folder that others may enter: the host's own folder in it
        # is what keeps them out.
        runtime = tempfile.mkdtemp(prefix="wf-runtime-")
        self.addCleanup(shutil.rmtree, runtime, True)
        os.chmod(runtime, 0o755)
        stage, app = self.launch(runtime)

        [folder] = channel_folders(runtime)
        info = os.stat(os.path.join(runtime, folder))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(info.st_uid, os.geteuid())
        path = os.path.join(runtime, folder, "bridge")
        self.assertTrue(stat.S_ISSOCK(os.stat(path).st_mode))
        self.assertEqual(abstract_channels(), [])

        floods = [as_nobody(CONNECT_AND_CLOSE, path, "3") for _ in range(6)]
        ms, outcomes = self.probe_while(floods)
        for counts in outcomes:
            self.assertEqual(counts["targets"], 1, counts)
            self.assertEqual(counts["connected"], 0, counts)
            self.assertGreater(counts.get("EACCES", 0), 0, counts)
        print(f"\nother user, runtime folder: answers median {statistics.median(ms):.1f}, "
              f"max {max(ms):.1f} ms", file=sys.stderr)

        # Gone with the launcher, however it ends short of a crash.
        os.kill(app.pid, signal.SIGTERM)
        app.wait(30)
        self.assertEqual(channel_folders(runtime), [])

    def test_flooding_peers_leave_the_page_and_new_web_processes_answered(self):
        stage, app = self.launch(None)
        [name] = abstract_channels()

        with self.subTest("a silent peer is closed within a second or so"):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect("\0" + name)
            s.settimeout(30)
            opened = time.monotonic()
            self.assertEqual(s.recv(1), b"")
            waited = time.monotonic() - opened
            s.close()
            print(f"\nsilent peer closed after {waited:.2f} s", file=sys.stderr)
            # Ten seconds if the host waited as long as it once did.
            self.assertLess(waited, 5)

        with self.subTest("another user connecting and closing as fast as it can"):
            # Every connect is taken and refused, a few each turn of the main
            # loop: once, the host took them until none was left, and a
            # flood like this one held its main loop for as long as it went on.
            floods = [as_nobody(CONNECT_AND_CLOSE, "-", "5") for _ in range(6)]
            ms, outcomes = self.probe_while(floods)
            self.assertTrue(all(c["targets"] == 1 and c["connected"] > 0 for c in outcomes),
                            outcomes)
            print(f"other user, abstract socket: {sum(c['connected'] for c in outcomes)} "
                  f"connects; answers median {statistics.median(ms):.1f}, max {max(ms):.1f} ms",
                  file=sys.stderr)
            # 100 ms is the aim, and the figure above shows it; this bound is
            # far from anything but a main loop held by the flood.
            self.assertLess(max(ms), 1000)

        with self.subTest("this user's silent connections, more than its descriptors"):
            stop = os.path.join(stage.root, "stop-holding")
            holder = subprocess.Popen([sys.executable, "-c", HOLD_SILENT, name, "1100", stop,
                                       "120"], stdout=subprocess.PIPE, text=True)
            self.addCleanup(lambda: holder.poll() is None and holder.kill())
            self.assertEqual(holder.stdout.readline().strip(), "holding")
            most = descriptors(app.pid)
            # A new web process must get its bridge meanwhile.
            del self.collector.results["loaded"]
            kill_web_processes(app.pid)
            killed = time.monotonic()
            for _ in range(600):
                most = max(most, descriptors(app.pid))
                if self.collector.results.get("loaded"):
                    break
                time.sleep(0.1)
            loaded = self.collector.wait("loaded", 60)
            came_back = time.monotonic() - killed
            open(stop, "w").close()
            held = json.loads(holder.communicate(timeout=60)[0])
            print(f"silent connections: {held['most']} held at most, {held['closed']} closed by "
                  f"the host; the launcher held {most} descriptors; a new web process answered "
                  f"{came_back:.2f} s after the kill", file=sys.stderr)
            self.assertEqual(loaded["value"], VERSION)
            self.assertGreaterEqual(held["most"], 1100)
            # The host keeps the silent ones few (it once took them until it
            # ran out of descriptors, 1024 here).
            self.assertLess(most, 512)
            self.assertIsNone(app.poll())


if __name__ == "__main__":
    unittest.main()
