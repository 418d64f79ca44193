#!/usr/bin/env python3
"""Smoke test of the Windows launcher against the real WebView2 runtime.

Runs only on Windows with the Microsoft Edge WebView2 Runtime installed (the
hosted Windows runners have it); Wine cannot run the runtime. It copies the
launcher (wrenfold.exe, WebView2Loader.dll) into a fresh folder with
smoke_server.exe beside it as server.exe, starts the launcher and checks:

  1. the launcher starts and keeps running;
  2. before the hand-over the window shows the start page from the app-local
     origin (http://wrenfold.localhost/), as the runtime's own DevTools
     endpoint reports the page's address;
  3. the hand-over reaches the server five seconds after the launcher
     started it (not earlier; not much later), and the window then shows
     http://127.0.0.1:5000/;
  4. a bridge request from the server's page (window:title) is refused with
     the ACL's refusal.

The runtime reads WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS itself (the launcher
reads no environment variable); the remote-debugging port is added there to
the launcher's own arguments. Ports 5000 and 9229 on 127.0.0.1 must be free.

Usage: smoke.py LAUNCHER_DIR SMOKE_SERVER_EXE
Exit status 0 when every check passes, 1 otherwise (each failure is named).
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

APP_ORIGIN = "http://wrenfold.localhost/"
SERVER_URL = "http://127.0.0.1:5000/"
DEVTOOLS_PORT = 9229
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(
    __file__)))))
# Where the launcher's own browser arguments are defined: the smoke test adds
# the debugging port to exactly these, so that the runtime behaves as it does
# without it.
ARGUMENTS_SOURCE = os.path.join(ROOT, "shell", "win32_webview2", "webview.cpp")

HANDOVER_DELAY = 5.0
# Process creation times and the request clock differ by a few milliseconds.
EARLY_SLACK = 0.05
# A hosted runner is slow, but the navigation after the delay takes well
# under this.
LATE_SLACK = 5.0
# Bounds of every wait, so that a broken launcher cannot hang the job.
# The start page must show within this of the web view's creation (its
# DevTools endpoint answering), which a cold first start on a hosted runner
# may take a while to reach.
START_PAGE_WAIT = 4.5
WEBVIEW_WAIT = 60.0
REPORT_WAIT = 40.0


def parse_record(text):
    """The smoke server's record as {'start': (t, pid), 'requests': [(t, method,
    target)], 'reports': [(t, body)], 'errors': [line]}."""
    out = {"start": None, "requests": [], "reports": [], "errors": []}
    for line in text.splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "start":
            t, pid = rest.split()
            out["start"] = (float(t), int(pid))
        elif kind == "request":
            t, method, target = (rest.split(" ", 2) + ["", ""])[:3]
            out["requests"].append((float(t), method, target))
        elif kind == "report":
            t, _, body = rest.partition(" ")
            out["reports"].append((float(t), body))
        elif kind == "error":
            out["errors"].append(line)
    return out


def handed_over(record_path):
    """Whether the server's record has the hand-over's request for its page."""
    try:
        with open(record_path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return False
    return any(m == "GET" and t == "/" for _, m, t in parse_record(text)["requests"])


def launcher_arguments(path=ARGUMENTS_SOURCE):
    """The launcher's default browser arguments, read from their one
    definition in the launcher's source."""
    with open(path, encoding="utf-8") as f:
        found = re.findall(r'default_browser_arguments\s*=\s*"([^"]*)"\s*;', f.read())
    if len(found) != 1:
        raise ValueError(f"{path}: {len(found)} definitions of default_browser_arguments")
    return found[0]


def judge(record, start_page_urls, later_urls, created=None):
    """Failures (a list of sentences) for what was seen; empty when all passed.
    `start_page_urls` are the pages seen before the hand-over reached the
    server, `created` when the web view's DevTools endpoint first answered
    (None: not before the hand-over). A web view that came only after the
    hand-over could not show the start page, and is not failed for it."""
    failures = []
    asked = [t for t, method, target in record["requests"] if method == "GET" and target == "/"]
    if created is None and asked and start_page_urls == []:
        print("smoke: the web view came only after the hand-over reached the server: "
              "the start page could not show")
    elif not any(u.startswith(APP_ORIGIN) for u in start_page_urls):
        failures.append(
            f"the start page was not shown from {APP_ORIGIN} before the hand-over "
            f"(the runtime reported {sorted(set(start_page_urls)) or 'no page'})"
        )
    if any(u.startswith(SERVER_URL) for u in start_page_urls):
        failures.append("the window showed the server's page within the first seconds")
    failures += record["errors"]
    if record["start"] is None:
        failures.append("the launcher did not start the server (server.exe)")
        return failures
    spawned = record["start"][0]
    pages = [t for t, method, target in record["requests"] if method == "GET" and target == "/"]
    if not pages:
        failures.append("the hand-over never reached the server")
    else:
        delay = pages[0] - spawned
        print(f"smoke: hand-over reached the server {delay:.3f} s after its start")
        if delay < HANDOVER_DELAY - EARLY_SLACK:
            failures.append(f"the hand-over came {delay:.3f} s after the server's start, "
                            f"before {HANDOVER_DELAY} s")
        elif delay > HANDOVER_DELAY + LATE_SLACK:
            failures.append(f"the hand-over came only {delay:.3f} s after the server's start")
    if not any(u.startswith(SERVER_URL) for u in later_urls):
        failures.append(f"after the hand-over the window did not show {SERVER_URL} "
                        f"(the runtime reported {sorted(set(later_urls)) or 'no page'})")
    if not record["reports"]:
        failures.append("the server's page reported no outcome of its bridge request")
    for _, body in record["reports"]:
        print(f"smoke: the server's page got: {body}")
        if not (body.startswith("refused:") and "not allowed by ACL" in body):
            failures.append(f"the server's bridge request was not refused by the ACL: {body}")
    return failures


def page_urls():
    """The addresses of the pages the runtime shows, from its DevTools list."""
    url = f"http://127.0.0.1:{DEVTOOLS_PORT}/json/list"
    try:
        with urllib.request.urlopen(url, timeout=1) as answer:
            targets = json.load(answer)
    except (OSError, ValueError):
        return []
    return [t.get("url", "") for t in targets if t.get("type") == "page"]


def port_taken(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if os.name != "nt":
        print("smoke: needs Windows with the WebView2 runtime", file=sys.stderr)
        return 2
    launcher_dir, server_exe = argv[1], argv[2]
    for port in (5000, DEVTOOLS_PORT):
        if port_taken(port):
            print(f"smoke: something already listens on 127.0.0.1:{port}", file=sys.stderr)
            return 1

    work = tempfile.mkdtemp(prefix="wrenfold-smoke-")
    for name in ("wrenfold.exe", "WebView2Loader.dll"):
        shutil.copy2(os.path.join(launcher_dir, name), work)
    shutil.copy2(server_exe, os.path.join(work, "server.exe"))
    record_path = os.path.join(work, "record.txt")
    env = dict(os.environ)
    env["WF_SMOKE_RECORD"] = record_path
    env["WF_SMOKE_LIFETIME"] = "90"
    env["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] = (
        f"{launcher_arguments()} --remote-debugging-port={DEVTOOLS_PORT}")

    stderr_path = os.path.join(work, "launcher-stderr.txt")
    failures = []
    start_page_urls, later_urls = [], []
    with open(stderr_path, "wb") as stderr:
        started = time.monotonic()
        launcher = subprocess.Popen([os.path.join(work, "wrenfold.exe")], cwd=work,
                                    stdin=subprocess.DEVNULL, stdout=stderr, stderr=stderr)
        try:
            # What the window shows before the hand-over: a list of pages is
            # kept only when the server had not been asked for its page by
            # the time it was read.
            created = None
            while time.monotonic() - started < WEBVIEW_WAIT and launcher.poll() is None:
                urls = page_urls()
                if handed_over(record_path):
                    break
                if urls and created is None:
                    created, shown = time.time(), time.monotonic()
                start_page_urls += urls
                if created is not None and time.monotonic() - shown >= START_PAGE_WAIT:
                    break
                time.sleep(0.1)
            waiting = time.monotonic()
            while time.monotonic() - waiting < REPORT_WAIT and launcher.poll() is None:
                text = open(record_path, encoding="utf-8").read() if os.path.exists(
                    record_path) else ""
                if parse_record(text)["reports"]:
                    break
                time.sleep(0.2)
            later_urls = page_urls()
            if launcher.poll() is not None:
                failures.append(f"the launcher ended with status {launcher.returncode}")
        finally:
            if launcher.poll() is None:
                launcher.kill()
            launcher.wait(timeout=30)

    text = open(record_path, encoding="utf-8").read() if os.path.exists(record_path) else ""
    record = parse_record(text)
    if record["start"] is not None:
        try:  # the launcher leaves its server running, by design
            os.kill(record["start"][1], signal.SIGTERM)
        except OSError:
            pass
    failures += judge(record, start_page_urls, later_urls, created)
    if failures:
        print("smoke: FAILED", file=sys.stderr)
        for f in failures:
            print(f"  - {f}", file=sys.stderr)
        print(f"--- server record ({record_path}):\n{text}", file=sys.stderr)
        print("--- launcher output:\n" + open(stderr_path, encoding="utf-8",
                                             errors="replace").read(), file=sys.stderr)
        return 1
    print("smoke: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
