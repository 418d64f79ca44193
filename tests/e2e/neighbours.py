#!/usr/bin/env python3
"""A display of the harness's (Display) among neighbours: X servers that start
and exit, each in a network namespace of its own, as other tests' displays do.
Each client of ours connects, asks the server one thing and leaves, so a
server that resets does so after every client. Exits 1 at the first client
that gets no answer, 0 when all CLIENTS got theirs.

Run it only where the neighbours meet nobody else's display: in a mount
namespace with its own /tmp/.X11-unix and /var/lib/xkb (test_display.py
makes one).

usage: neighbours.py CLIENTS"""

import os
import subprocess
import sys
import threading
import time

from harness import Display

# A client's whole visit takes about 0.1 s here, 1 s on a loaded machine.
CLIENT_TIMEOUT = 10


def neighbours(stop, started):
    while not stop.is_set():
        read_fd, write_fd = os.pipe()
        p = subprocess.Popen(["unshare", "-n", "Xvfb", "-displayfd", str(write_fd), "-nolisten",
                              "tcp"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as r:
            r.readline()
        time.sleep(0.05)
        p.terminate()
        p.wait(10)
        started[0] += 1


def main():
    clients = int(sys.argv[1])
    display = Display(window_manager=False, size="640x480x24")
    stop = threading.Event()
    started = [0]
    thread = threading.Thread(target=neighbours, args=(stop, started), daemon=True)
    thread.start()
    try:
        for i in range(clients):
            try:
                display.run("xdpyinfo", timeout=CLIENT_TIMEOUT)
                # Paced to the neighbours' coming and going, so that clients
                # leave at every moment of it.
                time.sleep(0.05)
            except subprocess.TimeoutExpired:
                print(f"client {i + 1} of {clients} got no answer in {CLIENT_TIMEOUT} s "
                      f"({started[0]} neighbours started so far)")
                return 1
        print(f"{clients} clients served while {started[0]} neighbours started and exited")
        return 0
    finally:
        stop.set()
        thread.join(15)
        display.stop()


if __name__ == "__main__":
    sys.exit(main())
