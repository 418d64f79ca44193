#!/usr/bin/python3
"""Reads the package manifest out of the compiled-in application definition
(`wrenfold-inspect definition`) and writes what the installer tools need:

  linux    the CPack values, an install script for the companion executables,
           icons and desktop entry, and the desktop entry itself;
  windows  an NSIS include and WiX sources for the MSI.

The definition is the only source of the package's name, version, identity,
icons and companion executables: nothing here repeats those values, so an
installer can never disagree with the launcher it carries.
"""

import argparse
import email.utils
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import textwrap
import uuid
from dataclasses import dataclass

GENERATED_BY = "packaging/manifest.py from the application definition"

# Sizes the hicolor theme has folders for (its index.theme); an icon of any
# other size would be installed and then never found by the desktop.
HICOLOR_SIZES = (16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512)

# Main categories of the freedesktop.org desktop menu standard. A category from the
# manifest must be one of them or the desktop files it in "Other".
DESKTOP_MAIN_CATEGORIES = ("AudioVideo", "Audio", "Video", "Development", "Education", "Game",
                           "Graphics", "Network", "Office", "Science", "Settings", "System",
                           "Utility")
# The manifest leaves the category unset; a writing program belongs here.
DEFAULT_DESKTOP_CATEGORIES = "Office;WordProcessor;"

# The manifest names no maintainer. Debian needs a name with a mail address;
# the authors give the name, and this stands for the address until the
# project has one that is read (".invalid" can never reach anyone by mistake).
DEBIAN_MAINTAINER_ADDRESS = "packages@wrenfold.invalid"

# The web-view runtime's registry key, under EdgeUpdate\Clients.
WEBVIEW2_CLIENT_GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

# Fixed namespace for the MSI's GUIDs: with uuid5 of the identifier, every
# build of the same application gets the same upgrade and component codes,
# which Windows Installer needs to recognise an installed copy.
MSI_GUID_NAMESPACE = uuid.UUID("6f1c2d0e-52a3-4b1e-9a57-0c8e3f4b7d21")


class ManifestError(Exception):
    """The definition cannot be packaged as it stands."""


@dataclass
class Manifest:
    product_name: str
    version: str
    major: int
    minor: int
    patch: int
    pre: list
    build: list
    identifier: str
    package_name: str
    description: str
    authors: str
    publisher: str
    icons: list
    companions: list
    allow_downgrades: bool
    webview_install_mode: str
    category: str | None = None
    homepage: str | None = None
    copyright: str | None = None
    long_description: str | None = None


# --- reading ---------------------------------------------------------------

def load_definition(inspect=None, definition_json=None):
    if definition_json:
        with open(definition_json, encoding="utf-8") as f:
            return json.load(f)
    if not inspect:
        raise ManifestError("need --inspect or --definition-json")
    try:
        out = subprocess.run([inspect, "definition"], check=True, capture_output=True,
                             timeout=60).stdout
    except (OSError, subprocess.SubprocessError) as e:
        # The tool says why it failed on its standard error (an undefined
        # permission, an invalid definition); without it the build shows only
        # an exit status or a signal.
        said = getattr(e, "stderr", None) or b""
        said = said.decode("utf-8", "replace").strip() if isinstance(said, bytes) else said.strip()
        detail = f"\n{said}" if said else ""
        raise ManifestError(f"cannot run {inspect} definition: {e}{detail}") from e
    return json.loads(out)


def companion_name(entry):
    """The installed name of a companion executable listed as a path relative
    to the source tree ("binaries/server" installs as "server")."""
    if not isinstance(entry, str) or not entry:
        raise ManifestError(f"companion executable {entry!r} is not a path")
    parts = entry.replace("\\", "/").split("/")
    if entry.startswith(("/", "\\")) or re.match(r"^[A-Za-z]:", entry) or ".." in parts \
            or "" in parts or "." in parts:
        raise ManifestError(f"companion executable {entry!r} must be a plain relative path")
    name = parts[-1]
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9._-]*", name) or name.lower().endswith(".exe"):
        raise ManifestError(f"companion executable {entry!r} has an unusable file name")
    return name


def publisher_of(bundle_publisher, identifier):
    """The manifest leaves the publisher unset; the executable's version record
    names the company by the identifier's middle label, so the installers do
    too (com.wrenfold.app -> "wrenfold")."""
    if bundle_publisher:
        return bundle_publisher
    labels = identifier.split(".")
    if len(labels) < 2 or not labels[1]:
        raise ManifestError(f"identifier {identifier!r} has no label to name the publisher by")
    return labels[1]


def from_definition(d):
    try:
        identity, package, bundle = d["identity"], d["package"], d["bundle"]
        parts = package["version_parts"]
        windows = bundle["windows"]
        m = Manifest(
            product_name=identity["product_name"] or package["name"],
            version=package["version"],
            major=parts["major"], minor=parts["minor"], patch=parts["patch"],
            pre=list(parts["pre"]), build=list(parts["build"]),
            identifier=identity["identifier"],
            package_name=package["package_name"],
            description=package["description"],
            authors=package["authors"],
            publisher=publisher_of(bundle["publisher"], identity["identifier"]),
            icons=list(bundle["icon"]),
            companions=list(bundle["external_bin"]),
            allow_downgrades=bool(windows["allow_downgrades"]),
            webview_install_mode=windows["webview_install_mode"] or "skip",
            category=bundle["category"], homepage=bundle["homepage"],
            copyright=bundle["copyright"], long_description=bundle["long_description"])
    except (KeyError, TypeError) as e:
        raise ManifestError(f"the definition lacks a package setting: {e}") from e
    if not bundle.get("active", False):
        raise ManifestError("packaging is switched off in the definition")
    if identity["version"] and identity["version"] != m.version:
        raise ManifestError(f"identity version {identity['version']} differs from the "
                            f"package version {m.version}")
    if not re.fullmatch(r"[a-z0-9][a-z0-9.+-]+", m.package_name or ""):
        raise ManifestError(f"package name {m.package_name!r} is not a valid package name")
    if not re.fullmatch(r"[A-Za-z0-9-]+(\.[A-Za-z0-9-]+)+", m.identifier or ""):
        raise ManifestError(f"identifier {m.identifier!r} is not in reverse-domain form")
    names = [companion_name(c) for c in m.companions]
    if len(set(names)) != len(names):
        raise ManifestError(f"two companion executables share a name: {m.companions}")
    if bundle.get("resources"):
        raise ManifestError("resource files are listed, which these installers do not carry")
    return m


# --- values per target -----------------------------------------------------

def debian_version(m):
    # Debian sorts "~" before everything, which is what a semantic-version
    # pre-release means (1.0.0-rc.1 comes before 1.0.0).
    v = f"{m.major}.{m.minor}.{m.patch}"
    if m.pre:
        v += "~" + ".".join(str(p) for p in m.pre)
    if m.build:
        v += "+" + ".".join(str(p) for p in m.build)
    return v


def windows_version(m):
    """Four-part numeric version for version records and MSI; Windows has no
    notion of a pre-release, so one cannot be packaged without losing the
    ordering against the final release."""
    if m.pre:
        raise ManifestError(f"version {m.version}: Windows installers cannot express a "
                            "pre-release")
    # An MSI product version allows at most 255.255.65535.
    for name, value, limit in (("major", m.major, 255), ("minor", m.minor, 255),
                               ("patch", m.patch, 65535)):
        if value > limit:
            raise ManifestError(f"version {m.version}: {name} {value} exceeds {limit}, the MSI "
                                "product version's limit")
    return f"{m.major}.{m.minor}.{m.patch}.0"


# Lines of the extended description: Debian's tools show them as they are,
# at most 80 columns wide, after a leading space.
DEBIAN_DESCRIPTION_WIDTH = 72


def debian_maintainer(m):
    return f"{m.authors} <{DEBIAN_MAINTAINER_ADDRESS}>"


def debian_synopsis(m):
    """The one-line description without the package's own name in front,
    which Debian's tools show beside it anyway ("Wrenfold novel writing app"
    becomes "Novel writing app")."""
    text = m.description
    for name in (m.package_name, m.product_name):
        if text.lower().startswith(name.lower() + " "):
            text = text[len(name) + 1:].lstrip()
            break
    if not text:
        raise ManifestError(f"description {m.description!r} says nothing beyond the name")
    return text[0].upper() + text[1:]


def long_description(m, linux_dir):
    """The manifest's long description, or the packaging's own text where it
    sets none: paragraphs separated by blank lines."""
    if m.long_description:
        text = m.long_description
    else:
        with open(os.path.join(linux_dir, "description.txt"), encoding="utf-8") as f:
            text = f.read()
    paragraphs = [" ".join(p.split()) for p in re.split(r"\n\s*\n", text.strip())]
    return [p for p in paragraphs if p]


CHANGELOG_TOP = re.compile(r"^(?P<package>[a-z0-9][a-z0-9.+-]+) \((?P<version>[^()\s]+)\) ")
CHANGELOG_TRAILER = re.compile(r"^ -- .+ <.+>  (?P<date>\w{3}, \d{1,2} \w{3} \d{4} "
                               r"\d\d:\d\d:\d\d [+-]\d{4})$")


def changelog_release(m, changelog):
    """(version, date) of the changelog's newest entry, which must be the
    version being packaged: a package whose changelog stops at an older
    version tells users nothing about what they installed."""
    with open(changelog, encoding="utf-8") as f:
        lines = f.read().splitlines()
    top = CHANGELOG_TOP.match(lines[0]) if lines else None
    if not top or top["package"] != m.package_name:
        raise ManifestError(f"{changelog} does not start with an entry for {m.package_name}")
    if top["version"] != debian_version(m):
        raise ManifestError(f"{changelog}: newest entry is {top['version']}, the package is "
                            f"{debian_version(m)}")
    for line in lines[1:]:
        trailer = CHANGELOG_TRAILER.match(line)
        if trailer:
            return top["version"], email.utils.parsedate_to_datetime(trailer["date"])
        if CHANGELOG_TOP.match(line):
            break
    raise ManifestError(f"{changelog}: the newest entry has no signature line with a date")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ManifestError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def linux_icons(m, source_dir):
    """(file, size) for every PNG icon of the manifest, by its pixel size:
    128x128@2x.png is a 256 x 256 picture and goes where 256 x 256 icons go."""
    icons = {}
    for entry in m.icons:
        if not entry.lower().endswith(".png"):
            continue
        path = os.path.join(source_dir, entry)
        if not os.path.isfile(path):
            raise ManifestError(f"icon {entry} is missing")
        w, h = png_size(path)
        if w != h:
            raise ManifestError(f"icon {entry} is {w} x {h}; desktop icons are square")
        if w not in HICOLOR_SIZES:
            raise ManifestError(f"icon {entry} is {w} x {h}, a size the icon theme has no "
                                "folder for")
        if w in icons:
            raise ManifestError(f"icons {icons[w]} and {entry} are both {w} x {w}")
        icons[w] = entry
    if not icons:
        raise ManifestError("the manifest lists no PNG icon for the desktop")
    return [(icons[size], size) for size in sorted(icons)]


def windows_icon(m, source_dir):
    for entry in m.icons:
        if entry.lower().endswith(".ico"):
            path = os.path.join(source_dir, entry)
            if not os.path.isfile(path):
                raise ManifestError(f"icon {entry} is missing")
            return os.path.abspath(path)
    raise ManifestError("the manifest lists no .ico icon for Windows")


def match_companions(m, provided, suffix=""):
    """Pairs each companion of the manifest with the file the build made for
    it; a companion nobody built, or one built but not listed, is an error
    rather than an installer that silently lacks or carries it."""
    wanted = {companion_name(c): c for c in m.companions}
    unknown = sorted(set(provided) - set(wanted))
    if unknown:
        raise ManifestError(f"the build provides {', '.join(unknown)}, which the manifest does "
                            "not list as a companion executable")
    out = []
    for name, entry in wanted.items():
        path = provided.get(name)
        if path is None:
            raise ManifestError(f"nothing provides the companion executable {entry}")
        if not os.path.isfile(path):
            raise ManifestError(f"companion executable {entry}: {path} does not exist")
        out.append((name + suffix, os.path.abspath(path)))
    return out


def webview_check(m):
    """What the Windows installer does about the web-view runtime. It never
    downloads and runs a bootstrapper: these installers check whether the
    runtime is there and tell the user when it is not."""
    mode = m.webview_install_mode
    if mode == "skip":
        return False
    if mode in ("download-bootstrapper", "embed-bootstrapper", "offline-installer"):
        return True
    raise ManifestError(f"web-view runtime install mode {mode!r} is not supported")


# --- escaping --------------------------------------------------------------

def _no_controls(value, what):
    if any(ord(c) < 0x20 and c not in "\t\n" for c in value):
        raise ManifestError(f"{what} {value!r} holds control characters")


def nsis_string(value):
    """Text for a double-quoted NSIS string: "$" starts a variable and "$\\""
    is NSIS's own escape for a quote."""
    _no_controls(value, "text")
    return (value.replace("$", "$$").replace('"', '$\\"').replace("\t", "$\\t")
            .replace("\n", "$\\n"))


def nsis_version_text(value):
    """Text for a version-information key: makensis takes these strings
    literally except for its "$\\" escapes and ${define} expansion, and
    neither has a literal form there."""
    _no_controls(value, "text")
    if "$\\" in value or "${" in value:
        raise ManifestError(f"{value!r} cannot stand in a Windows version record")
    return value.replace('"', '$\\"').replace("\t", "$\\t").replace("\n", "$\\n")


def nsis_path(value):
    """A build-machine path for makensis, which reads file paths at compile
    time without NSIS's string escapes."""
    if any(c in value for c in '$"`\'\n'):
        raise ManifestError(f"path {value!r} holds characters makensis cannot take in a path")
    return value


def xml_text(value):
    _no_controls(value, "text")
    return (value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&apos;"))


def wix_define(value):
    """A value for wixl's <?define name = "value" ?>. wixl takes the text
    between the outer quotes as it stands (no entities, no variables) and
    puts it into attributes after the XML is parsed, so only the end of the
    processing instruction cannot be written."""
    _no_controls(value, "text")
    if "?>" in value or "\n" in value or "\t" in value:
        raise ManifestError(f"{value!r} cannot be passed to wixl")
    return value


WINDOWS_NAME_FORBIDDEN = '<>:"/\\|?*'


def windows_file_name(value, what):
    """The product name names the install folder and the shortcut file."""
    if not value or any(c in WINDOWS_NAME_FORBIDDEN for c in value) or value[-1] in ". " \
            or value.split(".")[0].upper() in ("CON", "PRN", "AUX", "NUL", "COM1", "LPT1"):
        raise ManifestError(f"{what} {value!r} cannot be a Windows file name")
    return value


def desktop_string(value):
    _no_controls(value, "text")
    return (value.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t"))


def cmake_string(value):
    _no_controls(value, "text")
    # Inside quotes ";" is kept as it is; cpack copes with it in text.
    return '"' + (value.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")) + '"'


def msi_guid(m, purpose):
    return str(uuid.uuid5(MSI_GUID_NAMESPACE, f"{m.identifier}/{purpose}")).upper()


def msi_product_code(m):
    """The MSI's ProductCode: one per application and version, the same in
    every build of it. Windows Installer tells a major upgrade (another
    product code under the same upgrade code: the old version is removed)
    from a reinstall of the same product by this code, so it must change
    whenever the version the MSI declares does, and must not change between
    two builds of one version. Derived from that declared four-part version:
    two semantic versions that the MSI cannot tell apart (1.0.0+a, 1.0.0+b)
    are one product to Windows too."""
    return msi_guid(m, f"product/{windows_version(m)}")


SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def source_date_epoch():
    """The time every artefact carries (file times in the installers, the
    MSI's dates), as scripts/source-date-epoch decides it for all of them:
    SOURCE_DATE_EPOCH when set, else the last commit of this tree."""
    script = os.path.join(SOURCE_TREE, "scripts", "source-date-epoch")
    try:
        out = subprocess.run(["bash", script, SOURCE_TREE], check=True, stdout=subprocess.PIPE,
                             timeout=60, text=True).stdout
    except (OSError, subprocess.SubprocessError) as e:
        raise ManifestError(f"cannot settle the artefacts' time with {script}: {e}") from e
    return int(out.strip())


def desktop_categories(m):
    if not m.category:
        return DEFAULT_DESKTOP_CATEGORIES
    if m.category not in DESKTOP_MAIN_CATEGORIES:
        raise ManifestError(f"category {m.category!r} is not a desktop menu category")
    return m.category + ";"


# --- writers ---------------------------------------------------------------

def _write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def fill_template(text, values):
    def sub(match):
        key = match.group(1)
        if key not in values:
            raise ManifestError(f"template placeholder @{key}@ has no value")
        return values[key]
    return re.sub(r"@([A-Z_]+)@", sub, text)


def metainfo_text(value):
    """Text for an element of the AppStream file: no markup of its own."""
    _no_controls(value, "text")
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_linux_docs(m, out_dir, linux_dir, paragraphs, released, launcher_name, desktop_id):
    """The files Debian wants beside every package (copyright, changelog),
    the lintian overrides and the AppStream metainfo, written into out_dir;
    returns (folder under the prefix, installed name, written file)."""
    doc = f"share/doc/{m.package_name}"
    files = []
    linux_out = os.path.join(out_dir, "linux")

    with open(os.path.join(linux_dir, "copyright"), encoding="utf-8") as f:
        copyright_text = fill_template(f.read(), {
            "NAME": m.product_name, "AUTHORS": m.authors, "MAINTAINER": debian_maintainer(m),
            "YEAR": str(released.year)})
    _no_controls(copyright_text, "copyright")
    _write(os.path.join(linux_out, "copyright"), copyright_text)
    files.append((doc, "copyright", os.path.join(linux_out, "copyright")))

    # Compressed as Debian's tools do it (-9n): no name and no time stamp, so
    # the same changelog always gives the same bytes.
    with open(os.path.join(linux_dir, "changelog"), "rb") as f:
        data = gzip.compress(f.read(), compresslevel=9, mtime=0)
    os.makedirs(linux_out, exist_ok=True)
    with open(os.path.join(linux_out, "changelog.gz"), "wb") as f:
        f.write(data)
    files.append((doc, "changelog.gz", os.path.join(linux_out, "changelog.gz")))

    overrides = os.path.join(linux_dir, "lintian-overrides")
    if os.path.isfile(overrides):
        files.append(("share/lintian/overrides", m.package_name, overrides))

    categories = [c for c in desktop_categories(m).split(";") if c]
    with open(os.path.join(linux_dir, "metainfo.xml.in"), encoding="utf-8") as f:
        metainfo = fill_template(f.read(), {
            "ID": metainfo_text(m.identifier),
            "NAME": metainfo_text(m.product_name),
            "SUMMARY": metainfo_text(debian_synopsis(m)),
            "AUTHORS": metainfo_text(m.authors),
            "DESCRIPTION": "\n".join(f"    <p>{metainfo_text(p)}</p>" for p in paragraphs),
            "DESKTOP_ID": metainfo_text(desktop_id + ".desktop"),
            "ICON": metainfo_text(desktop_id),
            "CATEGORIES": "\n".join(f"    <category>{metainfo_text(c)}</category>"
                                    for c in categories),
            "BINARY": metainfo_text(launcher_name),
            "VERSION": metainfo_text(m.version),
            "RELEASE_DATE": released.date().isoformat(),
        })
    name = m.identifier + ".metainfo.xml"
    _write(os.path.join(linux_out, name), metainfo)
    files.append(("share/metainfo", name, os.path.join(linux_out, name)))
    return files


def write_linux(m, out_dir, source_dir, launcher_name, libdir, companions, desktop_template,
                strip=None):
    pairs = match_companions(m, companions)
    icons = linux_icons(m, source_dir)
    desktop_id = m.identifier
    with open(desktop_template, encoding="utf-8") as f:
        desktop = fill_template(f.read(), {
            "NAME": desktop_string(m.product_name),
            "COMMENT": desktop_string(m.description),
            "EXEC": launcher_name,
            "ICON": desktop_id,
            "CATEGORIES": desktop_categories(m),
            "WM_CLASS": launcher_name,
        })
    desktop_file = os.path.join(out_dir, "linux", "app.desktop")
    _write(desktop_file, desktop)

    linux_dir = os.path.dirname(os.path.abspath(desktop_template))
    paragraphs = long_description(m, linux_dir)
    for paragraph in paragraphs:
        _no_controls(paragraph, "long description")
    version, released = changelog_release(m, os.path.join(linux_dir, "changelog"))
    doc_files = write_linux_docs(m, out_dir, linux_dir, paragraphs, released, launcher_name,
                                 desktop_id)

    values = [
        ("CPACK_PACKAGE_NAME", m.package_name),
        ("CPACK_PACKAGE_VERSION", m.version),
        ("CPACK_PACKAGE_VENDOR", m.publisher),
        ("CPACK_PACKAGE_DESCRIPTION_SUMMARY", debian_synopsis(m)),
        ("CPACK_DEBIAN_PACKAGE_NAME", m.package_name),
        ("CPACK_DEBIAN_PACKAGE_VERSION", version),
        ("CPACK_DEBIAN_PACKAGE_MAINTAINER", debian_maintainer(m)),
        # cpack puts the summary above it as the description's first line,
        # indents every line and turns the blank lines between paragraphs
        # into " ."; it does not wrap long lines.
        ("CPACK_DEBIAN_PACKAGE_DESCRIPTION",
         "\n\n".join("\n".join(textwrap.wrap(p, DEBIAN_DESCRIPTION_WIDTH)) for p in paragraphs)),
    ]
    if m.homepage:
        values.append(("CPACK_DEBIAN_PACKAGE_HOMEPAGE", m.homepage))
    lines = [f"# Written by {GENERATED_BY}; cpack includes it.", ""]
    lines += [f"set({k} {cmake_string(v)})" for k, v in values]
    _write(os.path.join(out_dir, "cpack-values.cmake"), "\n".join(lines) + "\n")

    # Installed at install time, from the paths of this build.
    dest = "${CMAKE_INSTALL_PREFIX}"
    lines = [f"# Written by {GENERATED_BY}; `cmake --install` and cpack run it.", ""]
    for name, path in pairs:
        lines.append(f"file(INSTALL DESTINATION \"{dest}/{libdir}\" TYPE PROGRAM "
                     f"RENAME {cmake_string(name)} FILES {cmake_string(path)})")
    for path, size in icons:
        lines.append(f"file(INSTALL DESTINATION \"{dest}/share/icons/hicolor/{size}x{size}/apps\" "
                     f"TYPE FILE RENAME {cmake_string(desktop_id + '.png')} "
                     f"FILES {cmake_string(os.path.abspath(os.path.join(source_dir, path)))})")
    lines.append(f"file(INSTALL DESTINATION \"{dest}/share/applications\" TYPE FILE "
                 f"RENAME {cmake_string(desktop_id + '.desktop')} "
                 f"FILES {cmake_string(os.path.abspath(desktop_file))})")
    for folder, name, path in doc_files:
        lines.append(f"file(INSTALL DESTINATION \"{dest}/{folder}\" TYPE FILE "
                     f"RENAME {cmake_string(name)} FILES {cmake_string(os.path.abspath(path))})")
    if strip:
        # cpack strips only what install(TARGETS) installs; the companions
        # are plain files to it.
        lines.append("if(CMAKE_INSTALL_DO_STRIP)")
        for name, _ in pairs:
            lines.append(f"  execute_process(COMMAND {cmake_string(strip)} "
                         f"\"$ENV{{DESTDIR}}{dest}/{libdir}/{name}\" COMMAND_ERROR_IS_FATAL ANY)")
        lines.append("endif()")
    _write(os.path.join(out_dir, "install-manifest.cmake"), "\n".join(lines) + "\n")


def write_windows(m, out_dir, source_dir, launcher, companions, beside=None):
    """wrenfold.nsh for makensis and values.wxi plus companions.wxs for wixl,
    with the files they install copied into payload/. wixl takes a file's
    Source only relative to the folder it runs in, so run it in out_dir.

    beside maps file names to files that go into the install folder next to
    the launcher as they are (the web view loader DLL and its licence)."""
    if not os.path.isfile(launcher):
        raise ManifestError(f"launcher {launcher} does not exist")
    version4 = windows_version(m)
    windows_file_name(m.product_name, "product name")
    for what, value in (("product name", m.product_name), ("publisher", m.publisher)):
        # Both name a registry key (no "\\"), in MSI columns where "[...]"
        # and "{...}" stand for properties.
        if any(c in value for c in "\\[]{}"):
            raise ManifestError(f"{what} {value!r} holds one of \\ [ ] {{ }}")
    launcher_name = os.path.basename(launcher)
    check_webview = webview_check(m)
    payload = os.path.join(out_dir, "payload")
    if os.path.isdir(payload):
        shutil.rmtree(payload)
    os.makedirs(payload)

    # Both installers keep each file's time (NSIS to set it again on
    # install, the MSI's cabinet beside the file), so the copies carry the
    # artefacts' time, not whenever the build or the checkout wrote them,
    # and one mode whatever the umask.
    epoch = source_date_epoch()

    def stage(path, name):
        staged = os.path.join(payload, name)
        shutil.copyfile(path, staged)
        os.chmod(staged, 0o644)
        os.utime(staged, (epoch, epoch))
        return os.path.abspath(staged), f"payload/{name}"

    launcher, launcher_rel = stage(launcher, launcher_name)
    icon, icon_rel = stage(windows_icon(m, source_dir), "icon.ico")
    pairs = [(name, *stage(path, name))
             for name, path in match_companions(m, companions, suffix=".exe")]
    taken = {launcher_name.lower()} | {name.lower() for name, _, _ in pairs}
    extras = []
    for name, path in sorted((beside or {}).items()):
        windows_file_name(name, "file name")
        if "/" in name or name.lower() in taken or name.lower() in ("icon.ico", "uninstall.exe"):
            raise ManifestError(f"{name!r} cannot go beside the launcher")
        if not os.path.isfile(path):
            raise ManifestError(f"{path} (to install as {name}) does not exist")
        taken.add(name.lower())
        extras.append((name, *stage(path, name)))

    def define(name, value, escape=nsis_string):
        return f'!define {name} "{escape(value)}"'

    nsh = [f"; Written by {GENERATED_BY}.", ""]
    nsh += [define("WF_PRODUCT_NAME", m.product_name),
            define("WF_VERSION", m.version),
            define("WF_VERSION4", version4),
            define("WF_PUBLISHER", m.publisher),
            define("WF_DESCRIPTION", m.description),
            define("WF_IDENTIFIER", m.identifier),
            define("WF_LAUNCHER_NAME", launcher_name),
            define("WF_LAUNCHER_SOURCE", launcher, nsis_path),
            define("WF_ICON", icon, nsis_path),
            define("WF_VI_PRODUCT_NAME", m.product_name, nsis_version_text),
            define("WF_VI_PUBLISHER", m.publisher, nsis_version_text),
            define("WF_VI_DESCRIPTION", m.description, nsis_version_text),
            define("WF_VI_VERSION", m.version, nsis_version_text),
            define("WF_WEBVIEW2_KEY", f"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"
                                      f"{WEBVIEW2_CLIENT_GUID}"),
            define("WF_WEBVIEW2_KEY_WOW", f"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"
                                          f"Clients\\{WEBVIEW2_CLIENT_GUID}")]
    if m.homepage:
        nsh.append(define("WF_HOMEPAGE", m.homepage))
    if m.copyright:
        nsh.append(define("WF_VI_COPYRIGHT", m.copyright, nsis_version_text))
    if m.allow_downgrades:
        nsh.append("!define WF_ALLOW_DOWNGRADES")
    if check_webview:
        nsh.append("!define WF_CHECK_WEBVIEW2")
    nsh += ["", "!macro WF_INSTALL_COMPANIONS"]
    nsh += [f'  File "/oname=$INSTDIR\\{nsis_string(name)}" "{nsis_path(path)}"'
            for name, path, _ in pairs]
    nsh += [f'  File "/oname=$INSTDIR\\{nsis_string(name)}" "{nsis_path(path)}"'
            for name, path, _ in extras]
    nsh += ["!macroend", "", "!macro WF_REMOVE_COMPANIONS"]
    nsh += [f'  Delete "$INSTDIR\\{nsis_string(name)}"' for name, _, _ in pairs + extras]
    nsh += ["!macroend", ""]
    _write(os.path.join(out_dir, "wrenfold.nsh"), "\n".join(nsh))

    wxi = ['<?xml version="1.0" encoding="utf-8"?>', f"<!-- Written by {GENERATED_BY}. -->",
           "<Include>"]
    for name, value in (("ProductName", m.product_name), ("Version", version4),
                        ("DisplayVersion", m.version), ("Publisher", m.publisher),
                        ("Description", m.description), ("Identifier", m.identifier),
                        ("LauncherName", launcher_name),
                        ("LauncherSource", launcher_rel), ("IconSource", icon_rel),
                        ("UpgradeCode", msi_guid(m, "upgrade")),
                        ("ProductCode", msi_product_code(m)),
                        ("LauncherGuid", msi_guid(m, "component/launcher")),
                        ("ShortcutGuid", msi_guid(m, "component/shortcut")),
                        ("AllowDowngrades", "yes" if m.allow_downgrades else "no")):
        wxi.append(f'  <?define {name} = "{wix_define(value)}" ?>')
    wxi.append("</Include>")
    _write(os.path.join(out_dir, "values.wxi"), "\n".join(wxi) + "\n")

    # Companions vary with the manifest, so their components come from here.
    wxs = ['<?xml version="1.0" encoding="utf-8"?>', f"<!-- Written by {GENERATED_BY}. -->",
           "<?include values.wxi ?>",
           '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">', "  <Fragment>",
           '    <ComponentGroup Id="Companions" Directory="INSTALLDIR">']
    components = [("companion", name, path) for name, _, path in pairs]
    components += [("beside", name, path) for name, _, path in extras]
    for index, (kind, name, path) in enumerate(components):
        wxs += [f'      <Component Id="Companion{index}" '
                f'Guid="{msi_guid(m, f"component/{kind}/" + name)}" Win64="yes">',
                f'        <File Id="CompanionFile{index}" Name="{xml_text(name)}" '
                f'Source="{xml_text(path)}"/>',
                # Per-user components keep an HKCU value as their key path.
                '        <RegistryValue Root="HKCU" '
                'Key="Software\\$(var.Publisher)\\$(var.ProductName)" '
                f'Name="{xml_text(name)}" Type="integer" Value="1" KeyPath="yes"/>',
                "      </Component>"]
    wxs += ["    </ComponentGroup>", "  </Fragment>", "</Wix>"]
    _write(os.path.join(out_dir, "companions.wxs"), "\n".join(wxs) + "\n")


# --- command line ----------------------------------------------------------

def companion_args(values, option="--companion"):
    out = {}
    for item in values or []:
        name, sep, path = item.partition("=")
        if not sep or not name or not path:
            raise ManifestError(f"{option} wants NAME=PATH, not {item!r}")
        if name in out:
            raise ManifestError(f"{option} {name} given twice")
        out[name] = path
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("target", choices=("linux", "windows", "show"))
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--inspect", help="wrenfold-inspect to run for the definition")
    src.add_argument("--definition-json", help="the definition as JSON, already written")
    ap.add_argument("--out-dir", default=".")
    ap.add_argument("--source-dir", default=os.path.join(os.path.dirname(__file__), ".."))
    ap.add_argument("--companion", action="append", metavar="NAME=PATH",
                    help="the file the build made for a companion executable")
    ap.add_argument("--launcher", help="windows: the launcher executable")
    ap.add_argument("--beside", action="append", metavar="NAME=PATH",
                    help="windows: a file installed beside the launcher as it is")
    ap.add_argument("--launcher-name", default="wrenfold", help="linux: the launcher's name")
    ap.add_argument("--libdir", default="lib/wrenfold", help="linux: folder of the launcher")
    ap.add_argument("--desktop-template",
                    default=os.path.join(os.path.dirname(__file__), "linux", "wrenfold.desktop.in"))
    ap.add_argument("--strip", help="linux: strip tool for the companions when cpack strips")
    ap.add_argument("--project-version",
                    help="the build's own version, which must equal the definition's")
    args = ap.parse_args(argv)
    try:
        d = load_definition(args.inspect, args.definition_json)
        m = from_definition(d)
        if args.project_version and args.project_version != m.version:
            raise ManifestError(f"the build's version {args.project_version} differs from the "
                                f"definition's {m.version}: the executable's version record "
                                "would disagree with its package")
        if args.target == "show":
            print(json.dumps(m.__dict__, indent=2))
            return 0
        os.makedirs(args.out_dir, exist_ok=True)
        _write(os.path.join(args.out_dir, "definition.json"), json.dumps(d, indent=1) + "\n")
        companions = companion_args(args.companion)
        if args.target == "linux":
            write_linux(m, args.out_dir, args.source_dir, args.launcher_name, args.libdir,
                        companions, args.desktop_template, args.strip)
        else:
            if not args.launcher:
                raise ManifestError("windows needs --launcher")
            write_windows(m, args.out_dir, args.source_dir, args.launcher, companions,
                          companion_args(args.beside, "--beside"))
    except ManifestError as e:
        print(f"manifest.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
