#!/usr/bin/python3
"""Runs one Windows test program under Wine for ctest and relays its output.

Usage: wine-run.py WINE PROGRAM [ARGUMENTS...]

Every Wine process keeps the Unix standard error of the Wine process that
started it (Wine's own messages go there), whatever standard handles the
Windows side was given. So each helper that a test starts indirectly, such as
the headless conhost.exe of a console child, holds ctest's output pipe. Wine
8 leaves that conhost running for good when its client is killed before it
attached to its console, which a test that kills a child at once does now and
then (and a killed client's own start can stall the same way). ctest reads
the pipe to its end and so waited for such a leftover until its timeout,
reporting a passed test as timed out.

Here the test program writes to pipes of this relay instead, and the relay
stops when the program itself has ended: what the program wrote is in the
pipes by then. ctest's other descriptors (its log file) are not passed on.
The exit status is the program's, a death by a signal included.
"""
import os
import select
import signal
import subprocess
import sys


def forward(fd, out):
    """Copies what `fd` has now to `out`; False at its end."""
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return False
    if not data:
        return False
    while data:
        data = data[os.write(out, data):]
    return True


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: wine-run.py WINE PROGRAM [ARGUMENTS...]")
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    pipes = {child.stdout.fileno(): 1, child.stderr.fileno(): 2}
    ended = os.pidfd_open(child.pid)
    open_pipes = set(pipes)
    # Blocks until output comes or the program ends; no polling.
    while True:
        ready, _, _ = select.select(list(open_pipes) + [ended], [], [])
        if ended in ready:
            break
        for fd in ready:
            if not forward(fd, pipes[fd]):
                open_pipes.discard(fd)
    child.wait()
    # The rest of what the program wrote, without waiting for an end of
    # file that a leftover Wine process may hold back.
    for fd, out in pipes.items():
        os.set_blocking(fd, False)
        while forward(fd, out):
            pass
    if child.returncode < 0:
        sys.stdout.flush()
        if -child.returncode != signal.SIGKILL:
            signal.signal(-child.returncode, signal.SIG_DFL)
        os.kill(os.getpid(), -child.returncode)
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
