#!/usr/bin/python3
"""packaging/manifest.py: reading the package manifest out of the
definition, the values derived for each installer, escaping into each
tool's syntax (checked by running the tool where it is installed), and the
generated install script."""

import copy
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "packaging"))
import manifest  # noqa: E402
from manifest import ManifestError  # noqa: E402

# The shape `wrenfold-inspect definition` prints, reduced to what the
# packaging reads.
DEFINITION = {
    "identity": {"product_name": "Wrenfold", "version": "0.9.0",
                 "identifier": "com.wrenfold.app", "main_binary_name": None},
    "package": {"name": "Wrenfold", "version": "0.9.0",
                "version_parts": {"major": 0, "minor": 9, "patch": 0, "pre": [], "build": []},
                "authors": "Wrenfold", "description": "Wrenfold novel writing app",
                "package_name": "wrenfold"},
    "bundle": {"active": True, "icon": ["icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.icns",
                                        "icons/icon.ico"],
               "external_bin": ["binaries/server"], "resources": [], "publisher": None,
               "homepage": None, "copyright": None, "license": None, "category": None,
               "short_description": None, "long_description": None,
               "windows": {"allow_downgrades": True,
                           "webview_install_mode": "download-bootstrapper"}},
}

TRICKY = 'Say "hi" & <b>$5</b>; 50% \\ done'
# The same without a backslash, which a publisher cannot hold on Windows.
TRICKY_NAME = 'Say "hi" & <b>$5</b>; 50% done'


def definition(**changes):
    d = copy.deepcopy(DEFINITION)
    for path, value in changes.items():
        node = d
        keys = path.split("__")
        for key in keys[:-1]:
            node = node[key]
        node[keys[-1]] = value
    return d


def tiny_png(path, width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + \
            struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"\0\0\0\xff" * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8,
                                                                   6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wf-manifest-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def file(self, name, data=b"x"):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path


class ReadingTest(unittest.TestCase):
    def test_values_of_the_definition(self):
        m = manifest.from_definition(definition())
        self.assertEqual((m.product_name, m.version, m.identifier, m.package_name, m.publisher),
                         ("Wrenfold", "0.9.0", "com.wrenfold.app", "wrenfold", "wrenfold"))
        self.assertEqual(m.companions, ["binaries/server"])
        self.assertTrue(m.allow_downgrades)

    def test_publisher_set_in_the_manifest_wins(self):
        m = manifest.from_definition(definition(bundle__publisher="Wrenfold Ltd"))
        self.assertEqual(m.publisher, "Wrenfold Ltd")

    def test_definitions_that_cannot_be_packaged(self):
        cases = [
            ("packaging off", {"bundle__active": False}),
            ("resources", {"bundle__resources": ["data/x"]}),
            ("identity and package versions differ", {"identity__version": "1.0.0"}),
            ("package name with capitals", {"package__package_name": "Wrenfold"}),
            ("package name with a space", {"package__package_name": "wren fold"}),
            ("identifier of one label", {"identity__identifier": "wrenfold"}),
            ("two companions, one name", {"bundle__external_bin": ["a/server", "b/server"]}),
            ("companion outside the tree", {"bundle__external_bin": ["../server"]}),
            ("missing settings", {"bundle": {}}),
        ]
        for name, changes in cases:
            with self.subTest(name):
                with self.assertRaises(ManifestError):
                    manifest.from_definition(definition(**changes))

    def test_a_failing_tool_shows_what_it_said(self):
        # The build runs the inspector through this script; when it fails, its
        # own words are the only clue to the cause, so they must reach the log.
        with tempfile.TemporaryDirectory(prefix="wf-manifest-") as tmp:
            cases = [
                ("error and exit", "echo 'permission app:allow-ping: not defined' >&2; exit 3",
                 "permission app:allow-ping: not defined"),
                ("error and abort", "echo 'resolving app:ping failed' >&2; kill -ABRT $$",
                 "resolving app:ping failed"),
            ]
            for name, body, said in cases:
                with self.subTest(name):
                    tool = os.path.join(tmp, "inspect")
                    with open(tool, "w", encoding="utf-8") as f:
                        f.write("#!/bin/sh\n" + body + "\n")
                    os.chmod(tool, 0o755)
                    with self.assertRaises(ManifestError) as caught:
                        manifest.load_definition(inspect=tool)
                    self.assertIn(said, str(caught.exception))

    def test_companion_names(self):
        good = {"binaries/server": "server", "server": "server", "bin/x/tool-2": "tool-2",
                "binaries\\server": "server"}
        for entry, name in good.items():
            with self.subTest(entry):
                self.assertEqual(manifest.companion_name(entry), name)
        for entry in ("", "/usr/bin/server", "C:/server", "binaries/../server", "binaries/",
                      "./server", "binaries/server.exe", "binaries/-x", "binaries/a b", None):
            with self.subTest(entry):
                with self.assertRaises(ManifestError):
                    manifest.companion_name(entry)


class VersionTest(unittest.TestCase):
    # (major, minor, patch, pre, build) -> Debian version, Windows version or None
    CASES = [
        ((0, 9, 0, [], []), "0.9.0", "0.9.0.0"),
        ((1, 2, 3, ["rc", 1], []), "1.2.3~rc.1", None),
        ((1, 2, 3, [], ["git", "abc"]), "1.2.3+git.abc", "1.2.3.0"),
        ((255, 255, 65535, [], []), "255.255.65535", "255.255.65535.0"),
        ((256, 0, 0, [], []), "256.0.0", None),
        ((0, 256, 0, [], []), "0.256.0", None),
        ((0, 0, 65536, [], []), "0.0.65536", None),
    ]

    def test_versions_per_target(self):
        for (major, minor, patch, pre, build), deb, win in self.CASES:
            m = manifest.from_definition(definition(
                identity__version=None, package__version_parts={
                    "major": major, "minor": minor, "patch": patch, "pre": pre, "build": build}))
            with self.subTest(parts=(major, minor, patch, pre, build)):
                self.assertEqual(manifest.debian_version(m), deb)
                if win is None:
                    with self.assertRaises(ManifestError):
                        manifest.windows_version(m)
                else:
                    self.assertEqual(manifest.windows_version(m), win)

    def test_debian_synopsis_leaves_out_the_name(self):
        for description, synopsis in (("Wrenfold novel writing app", "Novel writing app"),
                                      ("wrenfold  novel writing app", "Novel writing app"),
                                      ("Wrenfolding made easy", "Wrenfolding made easy"),
                                      ("A novel writing app", "A novel writing app")):
            with self.subTest(description):
                m = manifest.from_definition(definition(package__description=description))
                self.assertEqual(manifest.debian_synopsis(m), synopsis)
        with self.assertRaises(ManifestError):
            manifest.debian_synopsis(manifest.from_definition(
                definition(package__description="Wrenfold ")))

    def test_debian_orders_pre_releases_first(self):
        ordered = ["1.0.0~rc.1", "1.0.0", "1.0.0+b.1", "1.0.1"]
        for lower, higher in zip(ordered, ordered[1:]):
            with self.subTest(lower=lower, higher=higher):
                r = subprocess.run(["dpkg", "--compare-versions", lower, "lt", higher])
                self.assertEqual(r.returncode, 0)


class EscapingTest(unittest.TestCase):
    def test_nsis_strings(self):
        cases = {"plain": "plain", "a$b": "a$$b", 'say "hi"': 'say $\\"hi$\\"',
                 "${NSISDIR}": "$${NSISDIR}", "a\tb\nc": "a$\\tb$\\nc",
                 "back\\slash": "back\\slash"}
        for value, want in cases.items():
            with self.subTest(value):
                self.assertEqual(manifest.nsis_string(value), want)

    def test_nsis_version_text(self):
        self.assertEqual(manifest.nsis_version_text('a "b" $5'), 'a $\\"b$\\" $5')
        for value in ("a $\\n b", "${X}", "bell\x07"):
            with self.subTest(value):
                with self.assertRaises(ManifestError):
                    manifest.nsis_version_text(value)

    def test_desktop_strings(self):
        self.assertEqual(manifest.desktop_string("a\\b\nc"), "a\\\\b\\nc")

    def test_wix_defines(self):
        self.assertEqual(manifest.wix_define(TRICKY), TRICKY)
        for value in ("a ?> b", "two\nlines"):
            with self.subTest(value):
                with self.assertRaises(ManifestError):
                    manifest.wix_define(value)

    def test_windows_file_names(self):
        self.assertEqual(manifest.windows_file_name("Wrenfold 2", "x"), "Wrenfold 2")
        for value in ("", "a/b", 'a"b', "a:b", "a?", "trailing.", "trailing ", "CON", "nul.txt"):
            with self.subTest(value):
                with self.assertRaises(ManifestError):
                    manifest.windows_file_name(value, "x")

    @unittest.skipUnless(shutil.which("cmake"), "needs cmake")
    def test_cmake_strings_read_back_unchanged(self):
        values = [TRICKY, "list;of;things", "${CMAKE_COMMAND}", "tail\\"]
        with tempfile.TemporaryDirectory() as tmp:
            script = os.path.join(tmp, "read.cmake")
            with open(script, "w") as f:
                for i, v in enumerate(values):
                    f.write(f"set(V{i} {manifest.cmake_string(v)})\n")
                    f.write(f'message(STATUS "V{i}=[${{V{i}}}]")\n')
            out = subprocess.run(["cmake", "-P", script], capture_output=True, text=True,
                                 check=True).stdout
        for i, v in enumerate(values):
            with self.subTest(v):
                self.assertIn(f"V{i}=[{v}]", out)


class IconTest(TempDirTest):
    def icons(self, sizes):
        entries = []
        for name, (w, h) in sizes.items():
            tiny_png(self.file(f"icons/{name}"), w, h)
            entries.append(f"icons/{name}")
        return manifest.from_definition(definition(bundle__icon=entries + ["icons/icon.ico"]))

    def test_icons_go_by_pixel_size(self):
        m = self.icons({"32x32.png": (32, 32), "128x128.png": (128, 128),
                        "128x128@2x.png": (256, 256)})
        self.assertEqual(manifest.linux_icons(m, self.tmp),
                         [("icons/32x32.png", 32), ("icons/128x128.png", 128),
                          ("icons/128x128@2x.png", 256)])

    def test_the_real_icons(self):
        m = manifest.from_definition(definition())
        self.assertEqual([size for _, size in manifest.linux_icons(m, ROOT)], [32, 128, 256])

    def test_icons_that_cannot_be_installed(self):
        cases = {"two of one size": {"a.png": (32, 32), "b.png": (32, 32)},
                 "not square": {"a.png": (32, 16)},
                 "no theme folder for the size": {"a.png": (100, 100)}}
        for name, sizes in cases.items():
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.tmp, "icons"), ignore_errors=True)
                with self.assertRaises(ManifestError):
                    manifest.linux_icons(self.icons(sizes), self.tmp)

    def test_missing_and_broken_icons(self):
        m = manifest.from_definition(definition(bundle__icon=["icons/gone.png"]))
        with self.assertRaises(ManifestError):
            manifest.linux_icons(m, self.tmp)
        self.file("icons/fake.png", b"GIF89a" + b"\0" * 30)
        m = manifest.from_definition(definition(bundle__icon=["icons/fake.png"]))
        with self.assertRaises(ManifestError):
            manifest.linux_icons(m, self.tmp)


class CompanionFilesTest(TempDirTest):
    def test_every_listed_companion_needs_a_file_and_nothing_else_goes_in(self):
        m = manifest.from_definition(definition())
        server = self.file("server")
        self.assertEqual(manifest.match_companions(m, {"server": server}, ".exe"),
                         [("server.exe", server)])
        for name, provided in (("none", {}), ("extra", {"server": server, "tool": server}),
                               ("file missing", {"server": server + ".gone"})):
            with self.subTest(name):
                with self.assertRaises(ManifestError):
                    manifest.match_companions(m, provided)

    def test_command_line_pairs(self):
        self.assertEqual(manifest.companion_args(["server=/a/b=c"]), {"server": "/a/b=c"})
        for bad in (["server"], ["=x"], ["server=a", "server=b"]):
            with self.subTest(bad):
                with self.assertRaises(ManifestError):
                    manifest.companion_args(bad)


class MsiGuidTest(unittest.TestCase):
    def test_stable_per_application_and_purpose(self):
        a = manifest.from_definition(definition())
        b = manifest.from_definition(definition(identity__identifier="org.wrenfold.app"))
        self.assertEqual(manifest.msi_guid(a, "upgrade"), manifest.msi_guid(a, "upgrade"))
        self.assertNotEqual(manifest.msi_guid(a, "upgrade"), manifest.msi_guid(b, "upgrade"))
        self.assertNotEqual(manifest.msi_guid(a, "upgrade"),
                            manifest.msi_guid(a, "component/launcher"))


class WebViewTest(unittest.TestCase):
    def test_runtime_is_checked_never_fetched(self):
        for mode, check in (("download-bootstrapper", True), ("embed-bootstrapper", True),
                            ("offline-installer", True), ("skip", False)):
            with self.subTest(mode):
                m = manifest.from_definition(definition(
                    bundle__windows__webview_install_mode=mode))
                self.assertEqual(manifest.webview_check(m), check)
        with self.assertRaises(ManifestError):
            manifest.webview_check(manifest.from_definition(definition(
                bundle__windows__webview_install_mode="fixed-runtime")))


class LinuxFilesTest(TempDirTest):
    def write(self, d):
        m = manifest.from_definition(d)
        out = os.path.join(self.tmp, "out")
        manifest.write_linux(m, out, ROOT, "wrenfold", "lib/wrenfold",
                             {"server": self.file("build/server", b"#!/bin/sh\n")},
                             os.path.join(ROOT, "packaging", "linux", "wrenfold.desktop.in"))
        return out

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "needs desktop-file-utils")
    def test_desktop_entry_is_valid_with_awkward_text(self):
        out = self.write(definition(identity__product_name="Wren; Fold\\2",
                                    package__description=TRICKY + "\nsecond line"))
        r = subprocess.run(["desktop-file-validate", os.path.join(out, "linux", "app.desktop")],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))

    @unittest.skipUnless(shutil.which("cmake"), "needs cmake")
    def test_install_script_puts_everything_in_place(self):
        out = self.write(definition())
        dest = os.path.join(self.tmp, "dest")
        subprocess.run(["cmake", "-DCMAKE_INSTALL_PREFIX=/usr", "-P",
                        os.path.join(out, "install-manifest.cmake")], check=True,
                       capture_output=True, env=dict(os.environ, DESTDIR=dest))
        found = sorted(os.path.relpath(os.path.join(d, f), dest)
                       for d, _, files in os.walk(dest) for f in files)
        self.assertEqual(found, [
            "usr/lib/wrenfold/server",
            "usr/share/applications/com.wrenfold.app.desktop",
            "usr/share/doc/wrenfold/changelog.gz",
            "usr/share/doc/wrenfold/copyright",
            "usr/share/icons/hicolor/128x128/apps/com.wrenfold.app.png",
            "usr/share/icons/hicolor/256x256/apps/com.wrenfold.app.png",
            "usr/share/icons/hicolor/32x32/apps/com.wrenfold.app.png",
            "usr/share/lintian/overrides/wrenfold",
            "usr/share/metainfo/com.wrenfold.app.metainfo.xml",
        ])
        self.assertTrue(os.access(os.path.join(dest, "usr/lib/wrenfold/server"), os.X_OK))

    def test_cpack_values(self):
        out = self.write(definition(bundle__long_description="More about\n  it.\n\nAnd more."))
        with open(os.path.join(out, "cpack-values.cmake")) as f:
            text = f.read()
        for line in ('set(CPACK_DEBIAN_PACKAGE_NAME "wrenfold")',
                     'set(CPACK_DEBIAN_PACKAGE_VERSION "0.9.0")',
                     'set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Novel writing app")',
                     'set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Wrenfold <packages@wrenfold.invalid>")',
                     'set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "More about it.\n\nAnd more.")'):
            self.assertIn(line, text)

    def test_without_a_long_description_the_packagings_own_is_used(self):
        out = self.write(definition())
        with open(os.path.join(out, "cpack-values.cmake")) as f:
            self.assertRegex(f.read(), r'CPACK_DEBIAN_PACKAGE_DESCRIPTION "Wrenfold is an '
                                       r'application for writing novels\. This package')

    def test_the_changelog_must_reach_the_packaged_version(self):
        with self.assertRaisesRegex(ManifestError, "newest entry is 0.9.0, the package is 1.0.0"):
            self.write(definition(package__version="1.0.0", identity__version="1.0.0",
                                  package__version_parts__major=1,
                                  package__version_parts__minor=0))

    @unittest.skipUnless(shutil.which("appstreamcli"), "needs appstream")
    def test_metainfo_is_valid_with_awkward_text(self):
        out = self.write(definition(identity__product_name="Wren & <Fold>",
                                    package__description="wren & <fold> novel writing app",
                                    bundle__long_description="A <b>bold</b> & plain claim."))
        path = os.path.join(out, "linux", "com.wrenfold.app.metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", path],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<name>Wren &amp; &lt;Fold&gt;</name>", text)
        self.assertIn("<p>A &lt;b&gt;bold&lt;/b&gt; &amp; plain claim.</p>", text)
        self.assertIn('<release version="0.9.0" date="2026-12-15"/>', text)


class WindowsFilesTest(TempDirTest):
    """The real .nsi and .wxs, compiled with generated values and stand-in
    executables; the values are read back from what the tools wrote."""

    def write(self, d, beside=None):
        m = manifest.from_definition(d)
        out = os.path.join(self.tmp, "out")
        if beside is None:
            beside = {"WebView2Loader.dll": self.file("sdk/WebView2Loader.dll", b"MZ loader"),
                      "WebView2Loader.LICENSE.txt": self.file("sdk/LICENSE.txt", b"licence")}
        manifest.write_windows(m, out, ROOT, self.file("build/wrenfold.exe", b"MZ launcher"),
                               {"server": self.file("build/server.exe", b"MZ server")}, beside)
        return m, out

    def test_files_beside_the_launcher_are_installed_and_removed(self):
        _, out = self.write(definition())
        with open(os.path.join(out, "wrenfold.nsh")) as f:
            nsh = f.read()
        for name in ("WebView2Loader.dll", "WebView2Loader.LICENSE.txt"):
            self.assertIn(f'File "/oname=$INSTDIR\\{name}"', nsh)
            self.assertIn(f'Delete "$INSTDIR\\{name}"', nsh)
            with open(os.path.join(out, "payload", name), "rb") as f:
                self.assertIn(f.read(), (b"MZ loader", b"licence"))

    def test_refuses_files_beside_that_clash_or_are_missing(self):
        loader = self.file("sdk/WebView2Loader.dll", b"MZ loader")
        for beside in ({"wrenfold.exe": loader}, {"SERVER.EXE": loader},
                       {"uninstall.exe": loader}, {"sub/x.dll": loader},
                       {"x.dll": os.path.join(self.tmp, "missing.dll")}):
            with self.subTest(beside):
                with self.assertRaises(ManifestError):
                    self.write(definition(), beside)

    def test_refuses_names_windows_cannot_take(self):
        for changes in ({"identity__product_name": "Wren/Fold"},
                        {"bundle__publisher": "a\\b"}, {"bundle__publisher": "[ProductName]"},
                        {"bundle__publisher": "bad ?> end"}):
            with self.subTest(changes):
                with self.assertRaises(ManifestError):
                    self.write(definition(**changes))

    @unittest.skipUnless(shutil.which("makensis"), "needs nsis")
    def test_nsis_version_record(self):
        try:
            import pefile
        except ImportError:
            self.skipTest("needs python3-pefile (/usr/bin/python3)")
        _, out = self.write(definition(bundle__publisher=TRICKY_NAME))
        setup = os.path.join(self.tmp, "setup.exe")
        subprocess.run(["makensis", "-V1", f"-DWF_DEFINES={out}/wrenfold.nsh",
                        f"-DWF_OUTFILE={setup}",
                        os.path.join(ROOT, "packaging", "windows", "wrenfold.nsi")],
                       check=True, capture_output=True)
        pe = pefile.PE(setup)
        strings = {k.decode(): v.decode() for info in pe.FileInfo for e in info
                   for t in getattr(e, "StringTable", []) for k, v in t.entries.items()}
        self.assertEqual(strings["CompanyName"], TRICKY_NAME)
        self.assertEqual(strings["ProductName"], "Wrenfold")
        self.assertEqual(strings["ProductVersion"], "0.9.0")
        fixed = pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (9, 0))
        self.assertEqual(pe.FILE_HEADER.Machine, 0x8664)

    @unittest.skipUnless(shutil.which("wixl") and shutil.which("msiinfo"), "needs msitools")
    def test_msi_values(self):
        m, out = self.write(definition(bundle__publisher=TRICKY_NAME,
                                       package__description="Notes & <drafts> 100%"))
        msi = os.path.join(self.tmp, "app.msi")
        subprocess.run(["wixl", "-a", "x64", "-I", out, "-o", msi,
                        os.path.join(ROOT, "packaging", "windows", "wrenfold.wxs"),
                        os.path.join(out, "companions.wxs")], check=True, cwd=out,
                       capture_output=True)

        def table(name):
            lines = subprocess.run(["msiinfo", "export", msi, name], check=True,
                                   capture_output=True, text=True).stdout.splitlines()
            return [line.split("\t") for line in lines[3:]]
        props = {row[0]: row[1] for row in table("Property")}
        self.assertEqual(props["Manufacturer"], TRICKY_NAME)
        self.assertEqual(props["ProductVersion"], "0.9.0.0")
        self.assertEqual(props["UpgradeCode"], "{" + manifest.msi_guid(m, "upgrade") + "}")
        self.assertEqual(sorted(row[2] for row in table("File")),
                         ["WebView2Loader.LICENSE.txt", "WebView2Loader.dll", "server.exe",
                          "wrenfold.exe"])
        self.assertEqual({row[2] for row in table("Registry")},
                         {f"Software\\{TRICKY_NAME}\\Wrenfold"})
        shortcut = table("Shortcut")[0]
        self.assertEqual(shortcut[4], "[INSTALLDIR]wrenfold.exe")
        self.assertEqual(shortcut[6], "Notes & <drafts> 100%")
        # Downgrades allowed: every other version of the product is replaced.
        self.assertEqual([row[:5] for row in table("Upgrade")],
                         [["{" + manifest.msi_guid(m, "upgrade") + "}", "0.0.0", "", "", "256"]])


def have_libmsi():
    try:
        import gi
        gi.require_version("Libmsi", "1.0")
        from gi.repository import Libmsi  # noqa: F401
    except (ImportError, ValueError):
        return False
    return True


@unittest.skipUnless(shutil.which("makensis") and shutil.which("wixl") and
                     shutil.which("msiinfo") and have_libmsi(),
                     "needs nsis, msitools and gir1.2-libmsi-1.0")
class InstallerIdentityTest(TempDirTest):
    """Both Windows installers, built twice from one definition and the same
    files, are the same bytes, whatever the files' times and the folder; the
    MSI's product code follows the version and nothing else, its package
    code the package's content, and its dates the artefacts' time."""

    EPOCH = 1798842854

    def setUp(self):
        super().setUp()
        sys.path.insert(0, os.path.join(ROOT, "packaging", "windows"))
        self.addCleanup(sys.path.remove, os.path.join(ROOT, "packaging", "windows"))
        import make_installers
        self.make_installers = make_installers
        saved = os.environ.get("SOURCE_DATE_EPOCH")
        os.environ["SOURCE_DATE_EPOCH"] = str(self.EPOCH)
        self.addCleanup(lambda: os.environ.pop("SOURCE_DATE_EPOCH") if saved is None
                        else os.environ.update(SOURCE_DATE_EPOCH=saved))

    def build(self, name, d, launcher=b"MZ launcher", mtime=1_600_000_000):
        files = {"wrenfold.exe": launcher, "server.exe": b"MZ server",
                 "WebView2Loader.dll": b"MZ loader", "LICENSE.txt": b"licence"}
        paths = {n: self.file(f"{name}/src/{n}", data) for n, data in files.items()}
        for path in paths.values():
            os.utime(path, (mtime, mtime))
        m = manifest.from_definition(d)
        # Each build in a folder of another depth.
        out = os.path.join(self.tmp, name, *(["deeper"] * len(name)), "out")
        inputs = os.path.join(out, "inputs")
        manifest.write_windows(m, inputs, ROOT, paths["wrenfold.exe"],
                               {"server": paths["server.exe"]},
                               {"WebView2Loader.dll": paths["WebView2Loader.dll"],
                                "WebView2Loader.LICENSE.txt": paths["LICENSE.txt"]})
        setup, msi = os.path.join(out, "setup.exe"), os.path.join(out, "app.msi")
        self.make_installers.compile_installers(m, inputs, setup, msi)
        with open(setup, "rb") as f, open(msi, "rb") as g:
            return {"setup": f.read(), "msi": g.read(), "msi_path": msi, "inputs": inputs}

    def codes(self, built):
        import gi
        gi.require_version("Libmsi", "1.0")
        from gi.repository import Libmsi
        props = dict(row[:2] for row in self.make_installers.msi_rows(built["msi_path"],
                                                                       "Property"))
        db = Libmsi.Database.new(built["msi_path"], Libmsi.DbFlags.READONLY, None)
        summary = Libmsi.SummaryInfo.new(db, 0)
        unix = self.make_installers.FILETIME_UNIX_EPOCH
        dates = {(summary.get_filetime(p) - unix) // 10_000_000
                 for p in (Libmsi.Property.CREATED_TM, Libmsi.Property.LASTSAVED_TM)}
        return {"product": props["ProductCode"], "upgrade": props["UpgradeCode"],
                "package": summary.get_string(Libmsi.Property.UUID), "dates": dates}

    def turkish_locale(self):
        """Environment for a Turkish locale, compiled into the test's folder
        ("i" upper-cases to a dotted capital there, which breaks tools that
        compare keywords through the locale), or {} where it cannot be."""
        folder = os.path.join(self.tmp, "locale")
        os.makedirs(folder)
        r = subprocess.run(["localedef", "-i", "tr_TR", "-f", "UTF-8",
                            os.path.join(folder, "tr_TR.UTF-8")], capture_output=True)
        if r.returncode != 0:
            return {}
        return {"LOCPATH": folder, "LC_ALL": "tr_TR.UTF-8", "LANG": "tr_TR.UTF-8",
                "TZ": "Pacific/Kiritimati"}

    def test_same_inputs_same_bytes(self):
        a = self.build("a", definition(), mtime=1_600_000_000)
        # Another folder, other file times, and, where it can be had, another
        # locale and time zone.
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ.update(self.turkish_locale() if shutil.which("localedef") else {})
        b = self.build("bb", definition(), mtime=1_700_000_123)
        self.assertEqual(a["setup"], b["setup"])
        self.assertEqual(a["msi"], b["msi"])
        self.assertEqual(self.codes(a)["dates"], {self.EPOCH})
        for name in os.listdir(os.path.join(a["inputs"], "payload")):
            st = os.stat(os.path.join(a["inputs"], "payload", name))
            self.assertEqual((int(st.st_mtime), st.st_mode & 0o777), (self.EPOCH, 0o644), name)

    def test_codes_follow_version_and_content(self):
        base = self.codes(self.build("base", definition()))
        version = ("0.10.0", {"identity__version": "0.10.0", "package__version": "0.10.0",
                              "package__version_parts__minor": 10})
        cases = [
            # (what changes, definition, launcher, product code changes)
            ("nothing", definition(), b"MZ launcher", False),
            ("version", definition(**version[1]), b"MZ launcher", True),
            ("launcher bytes", definition(), b"MZ launcher, rebuilt", False),
            ("setting", definition(bundle__windows__allow_downgrades=False), b"MZ launcher",
             False),
        ]
        for index, (what, d, launcher, new_product) in enumerate(cases):
            with self.subTest(what):
                codes = self.codes(self.build(f"case{index}", d, launcher))
                self.assertEqual(codes["upgrade"], base["upgrade"])
                self.assertEqual(codes["product"] != base["product"], new_product)
                # Another package whenever anything in it differs.
                self.assertEqual(codes["package"] != base["package"], what != "nothing")
                self.assertNotIn(codes["package"], (codes["product"], codes["upgrade"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
