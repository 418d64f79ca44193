"""What the native job (run_native_tests.py) runs on a real Windows machine
and what it skips: on examples of ctest's list, and on this build's own list
(ctest --show-only=json-v1), where every test must say what it needs.

Usage: test_native_run.py [CTEST BUILD_DIR]  (without them, the examples only)
"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_native_tests as native  # noqa: E402

REAL = sys.argv[1:3] if len(sys.argv) >= 3 else None
del sys.argv[1:]


def gtest(exe, case, labels, folder=None):
    properties = [{"name": "LABELS", "value": labels}] if labels is not None else []
    if folder:
        properties.append({"name": "WORKING_DIRECTORY", "value": folder})
    return {"name": f"windows.{case}", "command": [exe, f"--gtest_filter={case}"],
            "properties": properties}


def script(name, labels):
    return {"name": name, "command": ["/usr/bin/python3", "check.py", "/wf/b/wrenfold.exe"],
            "properties": [{"name": "LABELS", "value": labels}]}


class Plan(unittest.TestCase):
    def test_each_kind_of_test_is_run_or_skipped_with_its_reason(self):
        listing = {"tests": [
            gtest("/wf/b/process.exe", "Spawn.A", ["needs-windows"]),
            gtest("/wf/b/process.exe", "Spawn.B", ["needs-windows"]),
            gtest("/wf/b/engine.exe", "Engine.A", ["needs-fake", "threads"], folder="/wf/b/x"),
            gtest("/wf/b/dpi.exe", "HighDpi.A", ["needs-wine"]),
            script("windows.resources", ["build-machine"]),
        ]}
        decided = {name: (skip, error) for name, _, _, skip, error in native.plan(listing)}
        self.assertEqual(list(decided), ["process.exe", "engine.exe", "dpi.exe",
                                         "windows.resources"])
        self.assertEqual(decided["process.exe"], (None, None))
        self.assertEqual(decided["engine.exe"], (None, None))
        self.assertIn("needs Wine", decided["dpi.exe"][0])
        self.assertIn("build machine", decided["windows.resources"][0])
        # Once per program, in its working folder, without the ones skipped.
        self.assertEqual(native.programs(listing),
                         [("/wf/b/process.exe", "/wf/b"), ("/wf/b/engine.exe", "/wf/b/x")])

    def test_a_test_that_does_not_say_what_it_needs_is_an_error(self):
        cases = [
            ("no label", gtest("/wf/b/new.exe", "New.A", None), "says nothing"),
            ("only other labels", gtest("/wf/b/new.exe", "New.A", ["threads"]), "says nothing"),
            ("two needs", gtest("/wf/b/new.exe", "New.A", ["needs-fake", "needs-wine"]),
             "more than one"),
            ("a script labelled to run", script("windows.check", ["needs-windows"]),
             "no test program"),
        ]
        for name, test, reason in cases:
            with self.subTest(name):
                (entry,) = native.plan({"tests": [test]})
                self.assertIsNotNone(entry[4])
                self.assertIn(reason, entry[4])
                self.assertEqual(native.programs({"tests": [test]}), [])


@unittest.skipUnless(REAL, "needs ctest and the Windows build folder")
class ThisBuild(unittest.TestCase):
    def test_every_test_says_what_it_needs_and_the_fake_engine_s_run(self):
        ctest, build = REAL
        listing = json.loads(subprocess.run(
            [ctest, "--show-only=json-v1", "--test-dir", build], check=True,
            capture_output=True, text=True).stdout)
        decided = native.plan(listing)
        errors = [f"{name}: {error}" for name, _, _, _, error in decided if error]
        self.assertEqual(errors, [])
        ran = {name for name, _, _, skip, _ in decided if skip is None}
        skipped = {name for name, _, _, skip, _ in decided if skip is not None}
        self.assertIn("windows_process_test.exe", ran)
        self.assertIn("windows.smoke_verdict", skipped)
        # The fake engine's tests run on a real machine too (built with the
        # WebView2 SDK, as the workflow requires).
        for name, _, _, _, _ in decided:
            if name.startswith("windows_webview2_"):
                self.assertIn(name, ran)


if __name__ == "__main__":
    unittest.main()
