"""The tests' display (harness.Display, scripts/virtual-display) among X
servers that start and exit in network namespaces of their own, as every
other test's do, sharing /tmp/.X11-unix and /var/lib/xkb: it serves every
client. A display that resets and shares the socket folder lost one of the
first 19 to 53 clients here, for good; 300 are asked."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class DisplayAmongNeighboursTest(unittest.TestCase):
    def test_serves_every_client_while_neighbours_come_and_go(self):
        # The neighbours meet this test's display only: the run has a socket
        # folder and a keymap folder of its own, shared by its display and
        # its neighbours, as the machine's are by everyone's.
        script = ("set -e; mount -t tmpfs -o mode=1777 wf-test /tmp/.X11-unix; "
                  "mount -t tmpfs -o mode=755 wf-test /var/lib/xkb; exec \"$@\"")
        r = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script,
                            "sh", sys.executable, os.path.join(HERE, "neighbours.py"), "300"],
                           cwd=HERE, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=240)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
