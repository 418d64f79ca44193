#!/usr/bin/python3
"""Builds the Windows installers, an NSIS setup program and an MSI, from the
cross-built launcher and companion executables, with every product value
read from the application definition (packaging/manifest.py).

    make_installers.py --inspect build/package-linux/tools/inspect/wrenfold-inspect \\
        --launcher build/windows/src/wrenfold.exe --companion server=<server.exe> \\
        --beside WebView2Loader.dll=<dll> --beside WebView2Loader.LICENSE.txt=<licence> \\
        --out-dir build/package-windows

Writes <out-dir>/<package>-<version>-x64-setup.exe and
<out-dir>/<package>-<version>-x64.msi and prints their paths.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import manifest  # noqa: E402


def fail(message):
    print(f"make_installers.py: {message}", file=sys.stderr)
    sys.exit(1)


# The tools run in one locale whatever the caller's: makensis matches its
# keywords case-insensitively through the locale, and under a Turkish one
# ("i" upper-cases to a dotted capital) it rejects `!define /ifndef` in
# NSIS's own MUI2.nsh and builds nothing. UTF-8, as the generated files are.
TOOL_LOCALE = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "LANGUAGE": ""}


def run(args, cwd=None):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600,
                       env={**os.environ, **TOOL_LOCALE})
    if r.returncode != 0:
        fail(f"{' '.join(args)} failed:\n{r.stdout}{r.stderr}")
    return r.stdout


def version_record(path):
    """The product version string of a Windows executable, or None when
    pefile is not there to read it."""
    try:
        import pefile
    except ImportError:
        return None
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                value = table.entries.get(b"ProductVersion")
                if value is not None:
                    return value.decode("utf-8", "replace")
    return ""


# FILETIME counts 100 ns steps from 1601-01-01; the Unix epoch is this many
# of them later.
FILETIME_UNIX_EPOCH = 116444736000000000
# The package code before it is known: the code is a digest of the package
# as it is with this one in its place.
PENDING_PACKAGE_CODE = "{00000000-0000-0000-0000-000000000000}"


def settle_msi_summary(msi, epoch, m):
    """wixl stamps the MSI's summary with its clock (created, last saved) and
    a random package code, so two builds of one commit would differ. Sets
    both dates to the artefacts' time and the package code to a name-based
    UUID of the package's own bytes: the same package gets the same code, and
    any change in what it installs or how (a file, a table, another wixl)
    gets another, which is what Windows Installer wants of a package code.
    libmsi itself writes the summary (wixl's library, through GObject
    introspection); nothing else of the file changes."""
    try:
        import gi
        gi.require_version("Libmsi", "1.0")
        from gi.repository import Libmsi
    except (ImportError, ValueError) as e:
        fail(f"cannot rewrite the MSI's summary without libmsi's introspection data "
             f"(gir1.2-libmsi-1.0, python3-gi): {e}")

    def rewrite(path, package_code):
        out = path + ".tmp"
        db = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, out)
        summary = Libmsi.SummaryInfo.new(db, 3)
        stamp = epoch * 10_000_000 + FILETIME_UNIX_EPOCH
        summary.set_filetime(Libmsi.Property.CREATED_TM, stamp)
        summary.set_filetime(Libmsi.Property.LASTSAVED_TM, stamp)
        summary.set_string(Libmsi.Property.UUID, package_code)
        summary.persist()
        db.commit()
        del summary, db
        os.replace(out, path)

    rewrite(msi, PENDING_PACKAGE_CODE)
    with open(msi, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    code = "{" + manifest.msi_guid(m, f"package/{digest}") + "}"
    rewrite(msi, code)
    return code


def compile_installers(m, inputs, setup, msi):
    """setup.exe and the MSI from what manifest.write_windows wrote into
    inputs."""
    run(["makensis", "-V2", "-NOCD", f"-DWF_DEFINES={os.path.join(inputs, 'wrenfold.nsh')}",
         f"-DWF_OUTFILE={setup}", os.path.join(HERE, "wrenfold.nsi")], cwd=inputs)
    run(["wixl", "-a", "x64", "-I", inputs, "-o", msi, os.path.join(HERE, "wrenfold.wxs"),
         os.path.join(inputs, "companions.wxs")], cwd=inputs)
    try:
        epoch = manifest.source_date_epoch()
    except manifest.ManifestError as e:
        fail(str(e))
    settle_msi_summary(msi, epoch, m)


def msi_rows(msi, table):
    lines = run(["msiinfo", "export", msi, table]).splitlines()
    return [line.split("\t") for line in lines[3:]]


def check_msi(msi, m, companions):
    """What wixl does not check itself: the tables the installer relies on."""
    tables = set(run(["msiinfo", "tables", msi]).split())
    for table in ("File", "Component", "Shortcut", "Registry", "Upgrade", "Icon"):
        if table not in tables:
            fail(f"{msi} lacks the {table} table")
    properties = dict(row[:2] for row in msi_rows(msi, "Property") if len(row) >= 2)
    expected = {"ProductName": m.product_name, "ProductVersion": manifest.windows_version(m),
                "Manufacturer": m.publisher,
                "UpgradeCode": "{" + manifest.msi_guid(m, "upgrade") + "}",
                "ProductCode": "{" + manifest.msi_product_code(m) + "}"}
    for key, value in expected.items():
        if properties.get(key) != value:
            fail(f"{msi}: property {key} is {properties.get(key)!r}, not {value!r}")
    files = sorted(row[2] for row in msi_rows(msi, "File"))
    if files != sorted(companions):
        fail(f"{msi} installs {files}, not {sorted(companions)}")
    if "ALLUSERS" in properties:
        fail(f"{msi} sets ALLUSERS: it would not install for the current user only")


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    src = ap.add_mutually_exclusive_group(required=True)
    src.add_argument("--inspect")
    src.add_argument("--definition-json")
    ap.add_argument("--launcher", required=True)
    ap.add_argument("--companion", action="append", metavar="NAME=PATH", default=[])
    ap.add_argument("--beside", action="append", metavar="NAME=PATH", default=[],
                    help="a file installed beside the launcher as it is (the web view "
                         "loader DLL and its licence notice)")
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("--source-dir", default=os.path.join(HERE, "..", ".."))
    ap.add_argument("--ignore-version-record", action="store_true",
                    help="package a launcher whose version record differs (test builds of "
                         "other versions only)")
    args = ap.parse_args(argv)

    out_dir = os.path.abspath(args.out_dir)
    inputs = os.path.join(out_dir, "inputs")
    try:
        definition = manifest.load_definition(args.inspect, args.definition_json)
        m = manifest.from_definition(definition)
        beside = manifest.companion_args(args.beside, "--beside")
        manifest.write_windows(m, inputs, args.source_dir, args.launcher,
                               manifest.companion_args(args.companion), beside)
        # Kept beside the inputs: the installers' tests rebuild them from a
        # changed copy of exactly this definition.
        with open(os.path.join(inputs, "definition.json"), "w", encoding="utf-8") as f:
            json.dump(definition, f, indent=1)
    except manifest.ManifestError as e:
        fail(str(e))

    # An installer must not carry a launcher whose version record says
    # something else than the installer does.
    recorded = version_record(args.launcher)
    if recorded is None:
        print("make_installers.py: note: pefile missing, the launcher's version record is not "
              "checked", file=sys.stderr)
    elif recorded != m.version and not args.ignore_version_record:
        fail(f"{args.launcher} records version {recorded!r}, the definition {m.version!r}")

    base = f"{m.package_name}-{m.version}-x64"
    setup = os.path.join(out_dir, base + "-setup.exe")
    msi = os.path.join(out_dir, base + ".msi")
    for path in (setup, msi):
        if os.path.exists(path):
            os.remove(path)

    compile_installers(m, inputs, setup, msi)
    check_msi(msi, m, [os.path.basename(args.launcher)] +
              [manifest.companion_name(c) + ".exe" for c in m.companions] + sorted(beside))
    print(setup)
    print(msi)
    return 0


if __name__ == "__main__":
    sys.exit(main())
