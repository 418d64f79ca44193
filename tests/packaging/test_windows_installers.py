#!/usr/bin/python3
"""The Windows installers under Wine: silent install, what lands where
(files, Start menu shortcut, Add/Remove Programs entry), installing over a
newer version, and uninstalling without touching the user's own files.

Runs in the Wine prefix of the packaging folder. Start it through
tests/e2e/netns-run: Wine creates sockets in the wineserver, so the server
must start inside the private network namespace too, which this test does.

    tests/e2e/netns-run /usr/bin/python3 tests/packaging/test_windows_installers.py \\
        build/package-windows
"""

import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MAKE_INSTALLERS = os.path.join(ROOT, "packaging", "windows", "make_installers.py")
# Wine with a fixed Unix address layout (why: in that script).
WINE = os.path.join(ROOT, "scripts", "wine")
WINESERVER = "/usr/lib/wine/wineserver"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.wrenfold.app"
# The web view loader ships beside the launcher with its licence notice.
BESIDE = ("WebView2Loader.dll", "WebView2Loader.LICENSE.txt")
INSTALLED = {"wrenfold.exe", "server.exe", *BESIDE}

BUILD = None


def wine_env():
    env = dict(os.environ)
    env.update({"WINEPREFIX": os.path.join(BUILD, "wineprefix"), "WINEDEBUG": "-all",
                # No menu entries or icons in the real user's home for the
                # shortcuts the installers make.
                "WINEDLLOVERRIDES": "winemenubuilder.exe=d",
                "HOME": os.path.join(BUILD, "wine-home")})
    env.pop("DISPLAY", None)
    return env


def wine(*args, timeout=180, capture=False):
    # Wine's services inherit the standard streams of whatever starts them:
    # with pipes held open, a caller reading them would wait for ever.
    r = subprocess.run([WINE, *args], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout)
    return (r.returncode, r.stdout.decode("utf-8", "replace")) if capture else r.returncode


def reg_values(key):
    """{name: value} of a registry key, or None when it does not exist."""
    rc, out = wine("reg", "query", key, capture=True)
    if rc != 0:
        return None
    values = {}
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def profile_dir():
    users = [d for d in glob.glob(os.path.join(BUILD, "wineprefix", "drive_c", "users", "*"))
             if os.path.basename(d) != "Public"]
    assert len(users) == 1, users
    return users[0]


def install_dir():
    return os.path.join(profile_dir(), "AppData", "Local", "Programs", "Wrenfold")


def windows_install_dir():
    return "C:\\users\\" + os.path.basename(profile_dir()) + r"\AppData\Local\Programs\Wrenfold"


def shortcut_path():
    return os.path.join(profile_dir(), "AppData", "Roaming", "Microsoft", "Windows",
                        "Start Menu", "Programs", "Wrenfold.lnk")


def user_data_dir():
    return os.path.join(profile_dir(), "AppData", "Local", "com.wrenfold.app")


def read_lnk(path):
    """Target, working folder, icon and description of a shell link
    (the MS-SHLLINK layout: header, ID list, link info, strings)."""
    with open(path, "rb") as f:
        data = f.read()
    assert struct.unpack_from("<I", data, 0)[0] == 0x4C, "not a shell link"
    flags = struct.unpack_from("<I", data, 20)[0]
    icon_index = struct.unpack_from("<i", data, 56)[0]
    pos = 76
    if flags & 0x1:  # ID list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # link info
        size, header, _, _, base = struct.unpack_from("<5I", data, pos)
        suffix = struct.unpack_from("<I", data, pos + 24)[0]

        def cstr(offset):
            end = data.index(b"\0", pos + offset)
            return data[pos + offset:end].decode("latin-1")
        target = cstr(base) + cstr(suffix)
        pos += size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            width = 2 if unicode else 1
            raw = data[pos:pos + count * width]
            # Wine counts the terminating NUL in the length.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            pos += count * width
    return {"target": target, "icon_index": icon_index, **strings}


def wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.5)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def build_variant(name, changes, version_record_ok=False):
    """The installers again from a changed definition, with the same files."""
    inputs = os.path.join(BUILD, "inputs")
    with open(os.path.join(inputs, "definition.json")) as f:
        definition = json.load(f)
    for path, value in changes.items():
        node = definition
        keys = path.split(".")
        for key in keys[:-1]:
            node = node[key]
        node[keys[-1]] = value
    out = os.path.join(BUILD, "test-variants", name)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "definition.json"), "w") as f:
        json.dump(definition, f)
    args = [sys.executable, MAKE_INSTALLERS, "--definition-json",
            os.path.join(out, "definition.json"), "--out-dir", out,
            "--launcher", os.path.join(inputs, "payload", "wrenfold.exe"),
            "--companion", "server=" + os.path.join(inputs, "payload", "server.exe")]
    for name in BESIDE:
        args += ["--beside", f"{name}={os.path.join(inputs, 'payload', name)}"]
    if not version_record_ok:
        args.append("--ignore-version-record")
    r = subprocess.run(args, capture_output=True, text=True, timeout=300)
    if r.returncode != 0:
        raise AssertionError(f"building variant {name} failed:\n{r.stderr}")
    setup, msi = r.stdout.split()
    return setup, msi


class WindowsInstallerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setup = glob.glob(os.path.join(BUILD, "*-x64-setup.exe"))[0]
        cls.msi = glob.glob(os.path.join(BUILD, "*-x64.msi"))[0]
        cls.payload = os.path.join(BUILD, "inputs", "payload")
        os.makedirs(wine_env()["HOME"], exist_ok=True)
        # A wineserver of this prefix started outside this network namespace
        # would create the server's socket out there.
        subprocess.run([WINESERVER, "-k"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        subprocess.run([WINESERVER, "-p"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        fresh = not os.path.isdir(os.path.join(BUILD, "wineprefix", "drive_c"))
        wine("wineboot", "-i", timeout=300)
        if fresh:
            wine("winecfg", "/v", "win10", timeout=120)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def setUp(self):
        self.assertFalse(os.path.exists(install_dir()), "a previous test left an installation")
        self.assertIsNone(reg_values(UNINSTALL_KEY))
        self.addCleanup(self.force_clean)

    def force_clean(self):
        """Whatever a failed test left, so that the next one starts clean."""
        if os.path.exists(os.path.join(install_dir(), "uninstall.exe")):
            wine(os.path.join(install_dir(), "uninstall.exe"), "/S",
                 "_?=" + windows_install_dir())
        if installed_msi_versions():
            for msi in glob.glob(os.path.join(BUILD, "test-variants", "*", "*.msi")) + \
                    [self.msi]:
                wine("msiexec", "/x", msi, "/qn")
        shutil.rmtree(install_dir(), ignore_errors=True)
        shutil.rmtree(user_data_dir(), ignore_errors=True)
        if os.path.exists(shortcut_path()):
            os.remove(shortcut_path())
        wine("reg", "delete", UNINSTALL_KEY, "/f")

    def assert_installed(self):
        self.assertTrue(INSTALLED <= set(os.listdir(install_dir())), os.listdir(install_dir()))
        for name in INSTALLED:
            self.assertTrue(same_file(os.path.join(install_dir(), name),
                                      os.path.join(self.payload, name)), name)
        link = read_lnk(shortcut_path())
        launcher = windows_install_dir() + "\\wrenfold.exe"
        self.assertEqual(link["target"].lower(), launcher.lower())
        # MSI writes the working folder with a trailing backslash.
        self.assertEqual(link["working_dir"].rstrip("\\").lower(),
                         windows_install_dir().lower())
        self.assertEqual(link["description"], "Wrenfold novel writing app")
        return link

    def assert_removed(self, allow=()):
        left = set(os.listdir(install_dir())) if os.path.exists(install_dir()) else set()
        self.assertEqual(left - set(allow), set())
        self.assertFalse(os.path.exists(shortcut_path()))

    def keep_user_files(self):
        """A file of the user's in the install folder and the application's
        data folder: an uninstaller must leave both."""
        os.makedirs(user_data_dir(), exist_ok=True)
        with open(os.path.join(user_data_dir(), "novel.txt"), "w") as f:
            f.write("chapter one")
        with open(os.path.join(install_dir(), "notes.txt"), "w") as f:
            f.write("mine")

    def test_nsis_install_and_uninstall(self):
        self.assertEqual(wine(self.setup, "/S"), 0)
        link = self.assert_installed()
        self.assertEqual(set(os.listdir(install_dir())), INSTALLED | {"uninstall.exe"})
        # The shortcut shows the launcher's own icon, the application icon.
        self.assertEqual(link["icon"].lower(), (windows_install_dir() + "\\wrenfold.exe").lower())
        self.assertEqual(link["icon_index"], 0)
        arp = reg_values(UNINSTALL_KEY)
        self.assertEqual({k: arp.get(k) for k in ("DisplayName", "DisplayVersion", "Publisher",
                                                  "InstallLocation", "UninstallString")},
                         {"DisplayName": "Wrenfold", "DisplayVersion": "0.9.0",
                          "Publisher": "wrenfold", "InstallLocation": windows_install_dir(),
                          "UninstallString": f'"{windows_install_dir()}\\uninstall.exe"'})

        self.keep_user_files()
        rc = wine(os.path.join(install_dir(), "uninstall.exe"), "/S",
                  "_?=" + windows_install_dir())
        self.assertEqual(rc, 0)
        # Run in place (_?=), the uninstaller cannot delete itself.
        self.assert_removed(allow={"notes.txt", "uninstall.exe"})
        self.assertTrue(os.path.exists(os.path.join(install_dir(), "notes.txt")))
        self.assertTrue(os.path.exists(os.path.join(user_data_dir(), "novel.txt")))
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_nsis_installs_over_a_newer_version(self):
        self.assertEqual(wine(self.setup, "/S"), 0)
        self.assertEqual(wine("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "9.9.9",
                              "/f"), 0)
        with open(os.path.join(install_dir(), "wrenfold.exe"), "wb") as f:
            f.write(b"a newer launcher")
        self.assertEqual(wine(self.setup, "/S"), 0)
        self.assert_installed()
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "0.9.0")

        # The way Add/Remove Programs uninstalls: the uninstaller copies
        # itself away and returns at once, then removes everything.
        command = reg_values(UNINSTALL_KEY)["QuietUninstallString"]
        self.assertEqual(command, f'"{windows_install_dir()}\\uninstall.exe" /S')
        wine(os.path.join(install_dir(), "uninstall.exe"), "/S")
        wait_until(lambda: not os.path.exists(install_dir()), 60, "the uninstaller to finish")
        self.assert_removed()
        self.assertIsNone(reg_values(UNINSTALL_KEY))

    def test_nsis_refuses_a_newer_version_when_told_to(self):
        # Also a publisher that needs escaping in every place it is written.
        publisher = 'Wren & "Fold" $5 <co> 100%'
        setup, _ = build_variant("no-downgrades", {
            "bundle.windows.allow_downgrades": False, "bundle.publisher": publisher},
            version_record_ok=True)
        self.assertEqual(version_strings(setup)["CompanyName"], publisher)
        self.assertEqual(wine(setup, "/S"), 0)
        self.assertEqual(reg_values(UNINSTALL_KEY)["Publisher"], publisher)
        self.assertEqual(wine("reg", "add", UNINSTALL_KEY, "/v", "DisplayVersion", "/d", "9.9.9",
                              "/f"), 0)
        self.assertNotEqual(wine(setup, "/S"), 0)
        self.assertEqual(reg_values(UNINSTALL_KEY)["DisplayVersion"], "9.9.9")

    def test_msi_install_and_uninstall(self):
        self.assertEqual(wine("msiexec", "/i", self.msi, "/qn"), 0)
        self.assert_installed()
        self.assertEqual(set(os.listdir(install_dir())), INSTALLED)
        self.assertEqual(reg_values(r"HKCU\Software\wrenfold\Wrenfold"),
                         {**{name: "0x1" for name in INSTALLED}, "StartMenuShortcut": "0x1"})
        self.keep_user_files()
        self.assertEqual(wine("msiexec", "/x", self.msi, "/qn"), 0)
        self.assert_removed(allow={"notes.txt"})
        self.assertTrue(os.path.exists(os.path.join(user_data_dir(), "novel.txt")))
        self.assertIsNone(reg_values(r"HKCU\Software\wrenfold\Wrenfold"))

    def test_msi_over_a_newer_version(self):
        _, newer = build_variant("newer", {"package.version": "0.10.0",
                                           "package.version_parts.minor": 10,
                                           "identity.version": "0.10.0"})
        _, refusing = build_variant("newer-refusing", {
            "bundle.windows.allow_downgrades": False})
        for older, accepted in ((refusing, False), (self.msi, True)):
            with self.subTest(older=os.path.basename(os.path.dirname(older)), accepted=accepted):
                self.assertEqual(wine("msiexec", "/i", newer, "/qn"), 0)
                rc = wine("msiexec", "/i", older, "/qn")
                self.assertEqual(rc == 0, accepted, f"msiexec returned {rc}")
                self.assertEqual(installed_msi_versions(), ["0.9.0" if accepted else "0.10.0"])
                self.assert_installed()
                wine("msiexec", "/x", older if accepted else newer, "/qn")
                self.assertEqual(installed_msi_versions(), [])

    def test_installed_server_answers(self):
        self.assertEqual(wine(self.setup, "/S"), 0)
        env = dict(wine_env(), WF_APP_ENV="production")
        server = subprocess.Popen([WINE, os.path.join(install_dir(), "server.exe")], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait(10)))

        def answers():
            try:
                with urllib.request.urlopen("http://127.0.0.1:5000/", timeout=2) as r:
                    return r.read()
            except OSError:
                return None
        wait_until(answers, 30, "the installed server to answer")
        self.assertIn(b"WF_APP_ENV = production", answers())
        server.kill()
        server.wait(10)
        wine(os.path.join(install_dir(), "uninstall.exe"), "/S", "_?=" + windows_install_dir())


def version_strings(path):
    import pefile  # Debian's python3-pefile, for /usr/bin/python3
    pe = pefile.PE(path)
    return {k.decode(): v.decode() for info in pe.FileInfo for entry in info
            for table in getattr(entry, "StringTable", []) for k, v in table.entries.items()}


def installed_msi_versions():
    """Versions of the Wrenfold products Windows Installer has for this user."""
    rc, out = wine("reg", "query", r"HKCU\Software\Microsoft\Installer\Products", "/s",
                   capture=True)
    versions, name, version = [], None, None
    for line in out.splitlines() + ["HKEY_END"]:
        if line.startswith("HKEY_"):
            if name == "Wrenfold" and version is not None:
                versions.append(f"{version >> 24}.{(version >> 16) & 0xFF}.{version & 0xFFFF}")
            name = version = None
            continue
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[0] == "ProductName":
            name = parts[2]
        elif len(parts) == 3 and parts[0] == "Version":
            version = int(parts[2], 16)
    return sorted(versions)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} PACKAGING_BUILD_DIR [unittest options]")
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
