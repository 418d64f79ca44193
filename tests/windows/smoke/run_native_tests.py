#!/usr/bin/env python3
"""Runs the Windows build's test programs natively on Windows.

The cross build (scripts/build-windows.sh, on Linux) lists its tests for Wine;
this reads that list (`ctest --preset windows --show-only=json-v1`) and runs
each test program it names once, whole, without Wine, in the test's working
folder. The programs carry the build machine's absolute paths of their
helpers (/wf/build/windows/...); Windows resolves such a path on the current
drive, so the build tree must be unpacked at the same path there (C:\\wf).

Each test says what it needs by its label (tests/windows/CMakeLists.txt):
needs-windows and needs-fake programs run (the fake engine's tests place the
fake loader from the build tree beside what they start); needs-wine ones and
build-machine tests (Python on the Linux side) are skipped, each with its
reason. A test that says nothing fails the run: nobody decided whether it
makes sense on a real machine.

Usage: run_native_tests.py CTEST_JSON
Prints each program's output (a case that cannot run on a real machine
skips itself and says why), then one line per program (PASS, FAIL or SKIP
with its reason) and "N passed, N failed, N skipped" at the end; exit 1
when any failed.
"""
import json
import os
import subprocess
import sys

# Bounds each program, so that a hang fails the job instead of holding it.
PROGRAM_TIMEOUT = 900


# Why a test with this label does not run here.
SKIPPED = {
    "needs-wine": "needs Wine: it changes settings that on a real machine belong to its "
                  "user or take effect only at the next sign-in",
    "build-machine": "runs on the build machine (its Python), where the Linux job ran it",
}
RUN = ("needs-windows", "needs-fake")


def labels_of(test):
    for p in test.get("properties", []):
        if p.get("name") == "LABELS":
            return list(p.get("value") or [])
    return []


def plan(listing):
    """What the native run does with each test program, in list order:
    (name, program, working folder, why it is skipped or None, error or
    None). A program is one command with a --gtest_filter, whose cases share
    its label; other tests name a program at most as an argument."""
    seen, out = set(), []
    for test in listing.get("tests", []):
        command = test.get("command") or []
        name = test.get("name", "?")
        needs = [label for label in labels_of(test) if label in RUN or label in SKIPPED]
        is_program = any(c.startswith("--gtest_filter") for c in command)
        exe = next((c for c in command if c.lower().endswith(".exe")), None) if is_program else None
        key = exe if exe is not None else name
        if key in seen:
            continue
        seen.add(key)
        folder = os.path.dirname(exe) if exe else None
        for p in test.get("properties", []):
            if p.get("name") == "WORKING_DIRECTORY":
                folder = p.get("value")
        shown = os.path.basename(exe) if exe else name
        if len(needs) != 1:
            error = ("says nothing of what it needs (a needs-windows, needs-fake, needs-wine "
                     "or build-machine label)" if not needs else
                     f"says it needs more than one thing: {', '.join(needs)}")
            out.append((shown, exe, folder, None, error))
        elif needs[0] in SKIPPED:
            out.append((shown, exe, folder, SKIPPED[needs[0]], None))
        elif exe is None:
            out.append((shown, None, folder, None, "is labelled to run but is no test program"))
        else:
            out.append((shown, exe, folder, None, None))
    return out


def programs(listing):
    """(program, working folder) of each test program that runs here."""
    return [(exe, folder) for _, exe, folder, skip, error in plan(listing)
            if skip is None and error is None]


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
    decided = plan(listing)
    if not any(skip is None and error is None for *_, skip, error in decided):
        print("run_native_tests: the list names no test program to run", file=sys.stderr)
        return 1
    passed = failed = skipped = 0
    for name, exe, folder, skip, error in decided:
        if error is not None:
            print(f"FAIL {name} ({error})", flush=True)
            failed += 1
            continue
        if skip is not None:
            print(f"SKIP {name} ({skip})", flush=True)
            skipped += 1
            continue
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
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
