#!/usr/bin/env python3
"""Runs the Windows build's test programs natively on Windows.

The cross build (scripts/build-windows.sh, on Linux) lists its tests for Wine;
this reads that list (`ctest --preset windows --show-only=json-v1`) and runs
each test program it names once, whole, without Wine, in the test's working
folder. The programs carry the build machine's absolute paths of their
helpers (/wf/build/windows/...); Windows resolves such a path on the current
drive, so the build tree must be unpacked at the same path there (C:\\wf).
Tests that are not test programs of the Windows build (checks that the
build machine's Python runs) are skipped: the Linux job ran them.

Usage: run_native_tests.py CTEST_JSON
Prints each program's output (a test that cannot run on a real machine
skips itself and says why), then one line per program and "N passed, N
failed" at the end; exit 1 when any failed.
"""
import json
import os
import subprocess
import sys

# Bounds each program, so that a hang fails the job instead of holding it.
PROGRAM_TIMEOUT = 900


def programs(listing):
    """(program, working folder) for each distinct test program (a command
    with a --gtest_filter), in list order. Other tests may only name a
    program as an argument (the launcher, for a check of its file)."""
    seen, out = set(), []
    for test in listing.get("tests", []):
        command = test.get("command") or []
        if not any(c.startswith("--gtest_filter") for c in command):
            continue
        exe = next((c for c in command if c.lower().endswith(".exe")), None)
        if exe is None or exe in seen:
            continue
        seen.add(exe)
        folder = os.path.dirname(exe)
        for p in test.get("properties", []):
            if p.get("name") == "WORKING_DIRECTORY":
                folder = p.get("value")
        out.append((exe, folder))
    return out


def native(path):
    """A build-machine path as Windows finds it on the current drive."""
    if os.name == "nt" and path.startswith("/"):
        drive = os.path.splitdrive(os.getcwd())[0]
        return drive + path.replace("/", "\\")
    return path


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        listing = json.load(f)
    found = programs(listing)
    if not found:
        print("run_native_tests: the list names no test program", file=sys.stderr)
        return 1
    passed = failed = 0
    for exe, folder in found:
        name = os.path.basename(exe)
        try:
            result = subprocess.run([native(exe)], cwd=native(folder),
                                    stdin=subprocess.DEVNULL, timeout=PROGRAM_TIMEOUT)
            ok = result.returncode == 0
            why = f"exit status {result.returncode}"
        except subprocess.TimeoutExpired:
            ok, why = False, f"still running after {PROGRAM_TIMEOUT} s"
        except OSError as e:
            ok, why = False, f"cannot start: {e}"
        print(f"{'PASS' if ok else 'FAIL'} {name}" + ("" if ok else f" ({why})"), flush=True)
        passed += ok
        failed += not ok
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
