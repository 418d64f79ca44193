#!/usr/bin/python3
"""The Debian package as a user gets it: installed with apt, started from
/usr/bin under a private display, handed over to the demo server, then
purged without leaving anything behind.

Needs root and changes this machine's package set for about a minute; run it
through tests/e2e/netns-run so that port 5000 is private:

    tests/e2e/netns-run /usr/bin/python3 tests/packaging/test_deb.py dist/wrenfold_0.9.0_amd64.deb
"""

import configparser
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
os.environ.setdefault("WF_BINARY_DIR", tempfile.gettempdir())  # unused by what we take from it
from harness import Display, wait_for  # noqa: E402

DEB = None
PACKAGE = "wrenfold"
DESKTOP = "/usr/share/applications/com.wrenfold.app.desktop"
LAUNCHER = "/usr/lib/wrenfold/wrenfold"
SERVER = "/usr/lib/wrenfold/server"
# Pixel size -> installed icon; 256 x 256 is the manifest's 128x128@2x.
ICONS = {size: f"/usr/share/icons/hicolor/{size}x{size}/apps/com.wrenfold.app.png"
         for size in (32, 128, 256)}
METAINFO = "/usr/share/metainfo/com.wrenfold.app.metainfo.xml"
DOCS = ("/usr/share/doc/wrenfold/copyright", "/usr/share/doc/wrenfold/changelog.gz")
LINTIAN_OVERRIDES = "/usr/share/lintian/overrides/wrenfold"
# The page bridge's web-process extension, found beside the launcher's
# resolved path.
EXTENSION = "/usr/lib/wrenfold/web-extensions/libwrenfold-bridge.so"
EXPECTED_FILES = {"/usr/bin/wrenfold", LAUNCHER, SERVER, EXTENSION, DESKTOP, METAINFO,
                  LINTIAN_OVERRIDES, *DOCS, *ICONS.values()}

START_PAGE = (0x0F, 0x11, 0x17)
SERVER_PAGE = (250, 242, 230)


def run(*args, timeout=60, check=True, env=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=timeout,
                          check=check, env=env, stdin=subprocess.DEVNULL)


def near(pixel, want, tolerance=3):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, want))


def installed():
    r = run("dpkg-query", "-W", "-f=${Status}", PACKAGE, check=False)
    return r.returncode == 0 and "installed" in r.stdout.split()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def processes_running(exe):
    """Processes of this network namespace running `exe`: the namespace is
    the test's own, so every one of them was started by this test."""
    own_ns = os.readlink("/proc/self/ns/net")
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/exe") == exe and \
                    os.readlink(f"/proc/{name}/ns/net") == own_ns:
                pids.append(int(name))
        except OSError:
            pass
    return pids


class InstalledPackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root")
        if installed() or os.path.exists("/usr/lib/wrenfold"):
            raise RuntimeError("wrenfold is already installed here; remove it first "
                               "(apt-get remove --purge wrenfold)")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        r = run("apt-get", "install", "-y", "--no-install-recommends", os.path.abspath(DEB),
                timeout=600, check=False, env=env)
        if r.returncode != 0:
            raise RuntimeError(f"apt-get install failed:\n{r.stdout}\n{r.stderr}")

    @classmethod
    def tearDownClass(cls):
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        r = run("apt-get", "remove", "-y", "--purge", PACKAGE, timeout=300, check=False, env=env)
        leftovers = [p for p in sorted(EXPECTED_FILES | {"/usr/lib/wrenfold"})
                     if os.path.lexists(p)]
        if r.returncode != 0 or installed() or leftovers:
            raise AssertionError(f"purge left the package or files behind: {leftovers}\n"
                                 f"{r.stdout}\n{r.stderr}")
        print("purged: nothing of the package is left", file=sys.stderr)

    def test_files_in_place(self):
        listed = {p for p in run("dpkg", "-L", PACKAGE).stdout.splitlines()
                  if os.path.isfile(p) or os.path.islink(p)}
        self.assertEqual(listed, EXPECTED_FILES)
        self.assertEqual(os.readlink("/usr/bin/wrenfold"), "../lib/wrenfold/wrenfold")
        self.assertEqual(os.path.realpath("/usr/bin/wrenfold"), LAUNCHER)
        for exe in (LAUNCHER, SERVER):
            self.assertTrue(os.access(exe, os.X_OK), exe)
        self.assertEqual(os.stat(EXTENSION).st_mode & 0o777, 0o644)
        for size, path in ICONS.items():
            self.assertEqual(png_size(path), (size, size), path)

    def test_control_fields(self):
        fields = dict(line.split(": ", 1) for line in run(
            "dpkg-query", "-W", "-f=Version: ${Version}\nDescription: ${Description}\n"
            "Depends: ${Depends}\nRecommends: ${Recommends}\n",
            PACKAGE).stdout.splitlines() if ": " in line)
        self.assertEqual(fields["Version"], "0.9.0")
        # The package's own name stands beside the synopsis in every listing.
        self.assertEqual(fields["Description"], "Novel writing app")
        # Computed from both binaries: the launcher's web view and the
        # server's HTTP library.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0"):
            self.assertIn(library, fields["Depends"])
        # Spelling needs a dictionary; any language's will do.
        self.assertEqual(fields["Recommends"], "hunspell-en-us | hunspell-dictionary")

    def test_lintian_finds_no_error_or_warning(self):
        # Overridden tags carry their reason in the overrides file; lintian
        # reads it from the package.
        r = run("lintian", "--fail-on", "error,warning", os.path.abspath(DEB), timeout=600,
                check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")

    def test_appstream_metainfo(self):
        r = run("appstreamcli", "validate", "--no-net", METAINFO, check=False)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(METAINFO, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<launchable type=\"desktop-id\">com.wrenfold.app.desktop</launchable>", text)
        self.assertIn("<icon type=\"stock\">com.wrenfold.app</icon>", text)
        self.assertIn('<release version="0.9.0"', text)

    def test_desktop_entry(self):
        r = run("desktop-file-validate", DESKTOP, check=False)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(DESKTOP)
        e = entry["Desktop Entry"]
        self.assertEqual(e["Name"], "Wrenfold")
        self.assertEqual(e["Comment"], "Wrenfold novel writing app")
        self.assertEqual(shutil.which(e["Exec"], path="/usr/bin"), "/usr/bin/wrenfold")
        self.assertEqual(os.path.basename(ICONS[32]), e["Icon"] + ".png")

    def test_runs_from_usr_bin_and_hands_over(self):
        home = tempfile.mkdtemp(prefix="wf-deb-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        display = Display()
        self.addCleanup(display.stop)
        env = display.env({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                           "XDG_CACHE_HOME": os.path.join(home, "cache"),
                           "XDG_CONFIG_HOME": os.path.join(home, "config")})
        launcher = subprocess.Popen(["wrenfold"], env=dict(env, PATH="/usr/bin:/bin"), cwd=home,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, start_new_session=True)

        def stop_all():
            if launcher.poll() is None:
                os.killpg(launcher.pid, signal.SIGKILL)
                launcher.wait(10)
            for pid in processes_running(SERVER):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(stop_all)

        window = display.find_window("Wrenfold", timeout=30)
        shot = os.path.join(home, "shot.png")

        def page_is(colour):
            return near(display.pixel(display.screenshot(shot, window), 20, 20), colour)
        wait_for(lambda: page_is(START_PAGE), 20, interval=0.3, what="the start page")

        # Started through the link from another folder, the launcher still
        # has its web processes load the extension from beside itself.
        def extension_loaded():
            for pid in processes_running("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"):
                with open(f"/proc/{pid}/maps") as f:
                    if EXTENSION in f.read():
                        return True
            return False
        wait_for(extension_loaded, 20, what="the bridge extension in a web process")

        # The installed server, started from beside the link's target.
        servers = wait_for(lambda: processes_running(SERVER), 10, what="the server to start")
        self.assertEqual(len(servers), 1)
        with open(f"/proc/{servers[0]}/environ", "rb") as f:
            self.assertIn(b"WF_APP_ENV=production", f.read().split(b"\0"))

        wait_for(lambda: page_is(SERVER_PAGE), 30, interval=0.3, what="the server's page")
        with urllib.request.urlopen("http://127.0.0.1:5000/", timeout=10) as r:
            self.assertIn(b"WF_APP_ENV = production", r.read())

        with open(DESKTOP) as f:
            wm_class = next(line.split("=", 1)[1].strip() for line in f
                            if line.startswith("StartupWMClass="))
        self.assertIn(f'"{wm_class}"', display.run("xprop", "-id", window, "WM_CLASS").stdout)

        display.close_window("Wrenfold")
        self.assertEqual(launcher.wait(15), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not sys.argv[1].endswith(".deb"):
        sys.exit(f"usage: {sys.argv[0]} PACKAGE.deb [unittest options]")
    DEB = sys.argv.pop(1)
    unittest.main(verbosity=2)
