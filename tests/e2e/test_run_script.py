"""scripts/run-headless.sh, the headless half of scripts/run.sh: it shows the
start page and the server's page, then ends the server its launcher started
and leaves every other process alone, even one running the same program."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import BUILD, copy_launcher, pid_alive, wait_for

SOURCE = os.environ.get("WF_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_SERVER = os.path.join(BUILD, "src", "server")


def servers_here(exe):
    """Processes of this network namespace running `exe`."""
    own_ns = os.readlink("/proc/self/ns/net")
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == exe and \
                        os.readlink(f"/proc/{name}/ns/net") == own_ns:
                    found.append(int(name))
            except OSError:
                pass
    return found


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="wf-run-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.launcher = os.path.join(self.root, "wrenfold")
        self.server = os.path.join(self.root, "server")
        copy_launcher(self.launcher)
        shutil.copy2(DEMO_SERVER, self.server)

    def test_ends_only_the_server_its_launcher_started(self):
        # Another copy of the same server with the very same command line,
        # in a network namespace of its own so that both can listen.
        other = subprocess.Popen(["unshare", "-n", self.server], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (other.kill(), other.wait(5)))
        wait_for(lambda: pid_alive(other.pid) and os.readlink(f"/proc/{other.pid}/exe")
                 == self.server, 10, what="the other server")

        home = os.path.join(self.root, "home")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"))
        out = os.path.join(self.root, "shots")
        # A group of its own: should the script hang, the test ends all of it.
        script = subprocess.Popen(["bash", os.path.join(SOURCE, "scripts", "run-headless.sh"),
                                   self.launcher, out], env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                                  start_new_session=True)

        def end_script():
            if script.poll() is None:
                os.killpg(script.pid, signal.SIGKILL)
                script.wait(10)
        self.addCleanup(end_script)
        stdout, stderr = script.communicate(timeout=240)
        self.assertEqual(script.returncode, 0, stdout + stderr)
        self.assertNotIn("may not show", stderr)

        # The server's page proves the launcher started its own server.
        pixel = subprocess.run(
            ["convert", os.path.join(out, "after-hand-over.png"), "-format",
             "%[fx:int(255*p{20,20}.r)],%[fx:int(255*p{20,20}.g)],%[fx:int(255*p{20,20}.b)]",
             "info:"], capture_output=True, text=True, check=True, timeout=30).stdout
        pixel = tuple(int(v) for v in pixel.strip().split(","))
        self.assertTrue(all(abs(a - b) <= 3 for a, b in zip(pixel, (250, 242, 230))), pixel)

        wait_for(lambda: not servers_here(self.server), 10, what="the launcher's server to end")
        self.assertIsNone(other.poll(), "the other server was ended too")


if __name__ == "__main__":
    unittest.main()
