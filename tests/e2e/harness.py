"""End-to-end harness: a private X display, a staged launcher with a server
beside it, and bounded waits. Every wait here has a deadline; every process
started here is ended when the test ends."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["WF_BINARY_DIR"]
# The launcher built with a page of the test's choosing as its start page
# (WF_TEST_START_PAGE); everything else is the real launcher's.
BRIDGE_APP = os.path.join(BUILD, "tests", "e2e", "wf-bridge-testapp")
LAUNCHER = os.environ.get("WF_LAUNCHER", os.path.join(BUILD, "src", "wrenfold"))
TEST_SERVER = os.environ.get("WF_TEST_SERVER", os.path.join(BUILD, "tests", "e2e", "wf-test-server"))


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


# The one display set-up that tests, benchmarks and scripts share: a display
# of its own that never resets (see the script for why).
VIRTUAL_DISPLAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                               "virtual-display")


class Display:
    """A virtual display of its own (scripts/virtual-display), with openbox
    so windows can be closed the way a user closes them."""

    def __init__(self, window_manager=True, size="1920x1080x24"):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            [VIRTUAL_DISPLAY, "serve", str(write_fd), size],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        # The number comes once the server accepts clients; end of file if it
        # exits without one.
        with os.fdopen(read_fd) as r:
            number = r.readline().strip()
        self.wm = None
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                # Managing windows from the moment it names itself the
                # window manager on the root window.
                wait_for(lambda: self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                          check=False).stdout.find("window id") >= 0
                         or self.wm.poll() is not None, 20, what="openbox")
                if self.wm.poll() is not None:
                    raise RuntimeError("openbox did not start")
            except BaseException:
                self.stop()
                raise

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DBUS_")}
        env["DISPLAY"] = self.name
        if extra:
            env.update(extra)
        return env

    def run(self, *args, check=True, timeout=30):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True,
                              check=check, timeout=timeout)

    def find_window(self, title, timeout=20):
        def search():
            r = self.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check=False)
            ids = r.stdout.split()
            return ids[0] if ids else None
        return wait_for(search, timeout, what=f"window {title!r}")

    def client_size(self, window):
        out = self.run("xwininfo", "-id", window).stdout
        values = {}
        for line in out.splitlines():
            line = line.strip()
            for key in ("Width:", "Height:"):
                if line.startswith(key):
                    values[key[:-1].lower()] = int(line.split()[1])
        return values["width"], values["height"]

    def screenshot(self, path, window=None):
        self.run("import", "-window", window or "root", path)
        return path

    def grab(self, window, columns=96, rows=60):
        """What the window shows now, scaled down to `columns` x `rows`, as a
        list of (r, g, b); None while it cannot be read."""
        r = subprocess.run(["import", "-window", window, "-resize", f"{columns}x{rows}!",
                            "-depth", "8", "rgb:-"], env=self.env(), capture_output=True,
                           timeout=30)
        data = r.stdout
        if r.returncode != 0 or len(data) != columns * rows * 3:
            return None
        return [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]

    def pixel(self, image, x, y):
        out = self.run("convert", image, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
                       f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:").stdout
        return tuple(int(v) for v in out.strip().split(","))

    def close_window(self, title):
        # A user's close: the window manager asks the window to close.
        self.run("wmctrl", "-c", title, check=False)

    def stop(self):
        for p in (self.wm, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def copy_launcher(path, source=None):
    """Copies the launcher to `path` with what it loads from beside itself
    (its web-process extension), as the package installs them together."""
    source = source or LAUNCHER
    shutil.copy2(source, path)
    extensions = os.path.join(os.path.dirname(source), "web-extensions")
    if os.path.isdir(extensions):
        shutil.copytree(extensions, os.path.join(os.path.dirname(path), "web-extensions"),
                        dirs_exist_ok=True)


class Stage:
    """A folder holding the launcher and, if wanted, a test server beside it."""

    def __init__(self, launcher_subdir="", server=True, server_dir=None):
        self.root = tempfile.mkdtemp(prefix="wf-e2e-")
        self.dir = os.path.join(self.root, launcher_subdir) if launcher_subdir else self.root
        self.launcher = os.path.join(self.dir, "wrenfold")
        self.record = os.path.join(self.root, "record.json")
        try:
            os.makedirs(self.dir, exist_ok=True)
            copy_launcher(self.launcher)
            if server:
                target = server_dir or self.dir
                os.makedirs(target, exist_ok=True)
                shutil.copy2(TEST_SERVER, os.path.join(target, "server"))
        except BaseException:
            # Nobody would clean up a stage that was never handed out (a
            # full disk fails the copy): its folder goes now.
            shutil.rmtree(self.root, ignore_errors=True)
            raise
        self.data_home = os.path.join(self.root, "xdg-data")
        self.processes = []

    def launch(self, display, env=None, cwd=None, launcher=None, keep_stdout=False):
        # A home of the stage's own as well as XDG folders: what the engine or
        # GLib keeps under $HOME is then no other test's.
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        extra = {"HOME": home, "XDG_DATA_HOME": self.data_home,
                 "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                 "XDG_CONFIG_HOME": os.path.join(self.root, "config"), "WF_TEST_RECORD": self.record,
                 "WF_TEST_LIFETIME": "90"}
        extra.update(env or {})
        full_env = display.env(extra)
        for k, v in list(full_env.items()):
            if v is None:
                del full_env[k]
        stderr = open(os.path.join(self.root, f"launcher-{len(self.processes)}.err"), "w+b")
        # GLib writes its debug log (G_MESSAGES_DEBUG) to standard output.
        stdout = subprocess.DEVNULL
        if keep_stdout:
            stdout = open(os.path.join(self.root, f"launcher-{len(self.processes)}.out"), "w+b")
        p = subprocess.Popen([launcher or self.launcher], env=full_env, cwd=cwd or self.root,
                             stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                             start_new_session=True)
        p.stderr_file = stderr
        p.stdout_file = stdout if keep_stdout else None
        self.processes.append(p)
        return p

    @staticmethod
    def stdout_of(p):
        p.stdout_file.flush()
        p.stdout_file.seek(0)
        return p.stdout_file.read().decode(errors="replace")

    @staticmethod
    def stderr_of(p):
        p.stderr_file.flush()
        p.stderr_file.seek(0)
        return p.stderr_file.read().decode(errors="replace")

    def read_record(self, path=None, timeout=15):
        path = path or self.record
        wait_for(lambda: os.path.exists(path), timeout, what="the server's record")
        with open(path) as f:
            return json.load(f)

    def requests(self):
        path = self.record + ".requests"
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split(" ", 1) for line in f.read().splitlines()]

    def cleanup(self):
        """Ends what the stage started and removes it; safe to call again
        (a test that stages several runs ends each before the next)."""
        if not os.path.isdir(self.root):
            return
        for p in self.processes:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(5)
            p.stderr_file.close()
            if p.stdout_file:
                p.stdout_file.close()
        # Servers run in sessions of their own: end them by their record.
        for name in os.listdir(self.root):
            if name.startswith("record") and name.endswith(".json"):
                try:
                    with open(os.path.join(self.root, name)) as f:
                        os.kill(json.load(f)["pid"], signal.SIGKILL)
                except (OSError, ValueError, KeyError):
                    pass
        shutil.rmtree(self.root, ignore_errors=True)


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] not in "ZX"
    except OSError:
        return False


def end_tree(p):
    """Ends the process `p` started (with start_new_session) and everything
    below it, its server among them (which runs in a session of its own), by
    PID: never a process this run did not start."""
    for q, _ in descendants(p.pid):
        if q != p.pid:
            try:
                os.kill(q, signal.SIGKILL)
            except OSError:
                pass
    subprocess.run(["pkill", "-KILL", "-s", str(p.pid)], check=False)
    p.wait(10)


def descendants(pid):
    """(pid, name) of `pid` and of every process below it, as ps shows them
    now. A process that left its session is still found while its parent
    lives."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True,
                         text=True).stdout
    children = {}
    names = {}
    for line in out.splitlines():
        p, pp, name = line.split(None, 2)
        children.setdefault(int(pp), []).append(int(p))
        names[int(p)] = name
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return [(p, names.get(p, "?")) for p in found]


def web_processes(parent):
    """The engine's web processes the launcher `parent` started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        # A killed one lingers as a zombie until the launcher collects it.
        if int(fields[1]) == parent and comm.startswith("WebKitWebProces") and fields[0] != "Z":
            found.append(int(entry))
    return found


def past_launch(pid):
    """Whether web process `pid` has told the launcher its PID, which it does
    before it loads our extension. One that dies before that takes the whole
    UI process with it: WebKit ends it with "readPIDFromPeer: Unexpected short
    read from PID socket". A gone process counts as past it."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return "libwrenfold-bridge.so" in f.read()
    except OSError:
        return True


def kill_web_processes(parent, sig=signal.SIGKILL):
    """Kills the engine's web processes of the launcher `parent`, as the
    out-of-memory killer would, once each is past its launch (see
    past_launch: a process the engine is starting, for the page or in advance
    for the next one, can be among them). Returns the PIDs killed."""
    victims = web_processes(parent)
    wait_for(lambda: all(past_launch(pid) for pid in victims), 15, interval=0.01,
             what="the web processes past their launch")
    for pid in victims:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
    return victims


class E2ETest(unittest.TestCase):
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.stop)

    def stage(self, **kwargs):
        s = Stage(**kwargs)
        self.addCleanup(s.cleanup)
        return s

    def stub_env(self, stage):
        """An environment in which the system's address handler is the tests'
        stub (stubs/xdg-open), which records what it is asked to open."""
        self.open_log = os.path.join(stage.root, "opened.txt")
        stubs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubs")
        return {"PATH": stubs + ":" + os.environ.get("PATH", ""), "WF_TEST_OPEN_LOG": self.open_log}

    def opened(self):
        """What the stub was asked to open, in order."""
        if not os.path.exists(self.open_log):
            return []
        with open(self.open_log) as f:
            return f.read().splitlines()


@contextlib.contextmanager
def staged(**kwargs):
    """A fresh stage (Stage(**kwargs)) and a collector for one launch, both
    cleaned up however it ends: for a test that launches more than once."""
    collector = Collector()
    stage = Stage(**kwargs)
    try:
        yield stage, collector
    finally:
        stage.cleanup()
        collector.stop()


class PageTest(E2ETest):
    """An end-to-end test whose pages report to a Collector."""

    def setUp(self):
        super().setUp()
        self.collector = Collector()
        self.addCleanup(self.collector.stop)


class Collector:
    """Receives results that test pages POST to http://127.0.0.1:8765/result,
    and serves the remote test pages. Only ever reachable on loopback inside
    the test's own network namespace. A page can wait for the test to raise a
    flag (GET /flag/NAME answers 200 once raised, 404 before), and fetch a file
    the way a server sends an export (GET /attachment/NAME?body=TEXT answers
    TEXT with "Content-Disposition: attachment; filename=NAME"; with &cut, the
    connection ends before the body its Content-Length promised)."""

    PORT = 8765

    def __init__(self):
        import http.server
        import threading
        self.results = {}
        self.flags = set()
        collector = self
        here = os.path.dirname(os.path.abspath(__file__))
        # Remote test pages, and the local ones too (a page that runs both ways).
        folders = [os.path.join(here, "remote"), os.path.join(here, "pages")]

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _headers(self, status, content_type="text/plain"):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", content_type)
                self.send_header("Cache-Control", "no-store")
                self.end_headers()

            def do_GET(self):
                if self.path.startswith("/flag/"):
                    self._headers(200 if self.path[len("/flag/"):] in collector.flags else 404)
                    return
                if self.path.startswith("/attachment/"):
                    from urllib.parse import parse_qs, unquote, urlsplit
                    parts = urlsplit(self.path)
                    name = unquote(parts.path[len("/attachment/"):])
                    query = parse_qs(parts.query, keep_blank_values=True)
                    body = query.get("body", [""])[0].encode()
                    # "cut": the connection ends before the body it promised.
                    promised = len(body) + (4096 if "cut" in query else 0)
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Disposition", f'attachment; filename="{name}"')
                    self.send_header("Content-Length", str(promised))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                name = os.path.basename(self.path.split("?", 1)[0])
                found = [os.path.join(f, name) for f in folders if os.path.isfile(os.path.join(f, name))]
                if not found:
                    self._headers(404)
                    return
                path = found[0]
                self._headers(200, "text/html; charset=utf-8")
                with open(path, "rb") as f:
                    self.wfile.write(f.read())

            def do_POST(self):
                length = min(int(self.headers.get("Content-Length", "0")), 4 << 20)
                body = json.loads(self.rfile.read(length) or b"{}")
                collector.results[body.get("name")] = body.get("value")
                self._headers(200)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.PORT), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def raise_flag(self, name):
        self.flags.add(name)

    def wait(self, name, timeout=30):
        return wait_for(lambda: self.results.get(name), timeout, what=f"result {name!r}")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class StripReader:
    """Reads a rectangle of a window straight from the X server (XGetImage,
    through ctypes): thousands of samples a second where `import` gives about
    fifteen, so a flash of one frame is not missed."""

    def __init__(self, display, window):
        import ctypes

        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                        ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                        ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]
        self.ctypes = ctypes
        self.x11 = x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.connection = x11.XOpenDisplay(display.name.encode())
        if not self.connection:
            raise RuntimeError(f"cannot open display {display.name}")
        self.window = int(window, 0) if isinstance(window, str) else window

    def read(self, x, y, width, height=1):
        """The rectangle's pixels as (r, g, b), row by row; None while it
        cannot be read. The virtual display's 24-bit visual: 4 bytes a pixel,
        blue first."""
        image = self.x11.XGetImage(self.connection, self.window, x, y, width, height,
                                   0xFFFFFFFF, 2)  # AllPlanes, ZPixmap
        if not image:
            return None
        i = image.contents
        data = self.ctypes.string_at(i.data, i.bytes_per_line * i.height)
        pixels = [(data[row * i.bytes_per_line + o + 2], data[row * i.bytes_per_line + o + 1],
                   data[row * i.bytes_per_line + o])
                  for row in range(height) for o in range(0, width * 4, 4)]
        self.x11.XFree(i.data)
        self.x11.XFree(image)
        return pixels

    def close(self):
        if self.connection:
            self.x11.XCloseDisplay(self.connection)
            self.connection = None
