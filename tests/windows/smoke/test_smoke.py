"""The smoke test's verdict on real-runtime observations, checked on any
machine: a launcher that fails one of its checks must fail the smoke test."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import smoke  # noqa: E402

REFUSED = "refused:Command window:title not allowed by ACL"


def record(handover=5.2, reports=(REFUSED,), start=True):
    lines = ["start 1000.000 4242"] if start else []
    lines.append("listening 1000.100")
    if handover is not None:
        lines.append(f"request {1000 + handover:.3f} GET /")
        lines.append(f"request {1000 + handover + 0.3:.3f} POST /report")
        lines += [f"report {1000 + handover + 0.3:.3f} {r}" for r in reports]
    return smoke.parse_record("\n".join(lines) + "\n")


START = ["http://wrenfold.localhost/"]
LATER = ["http://127.0.0.1:5000/"]


class Verdict(unittest.TestCase):
    def test_a_launcher_that_does_everything_passes(self):
        self.assertEqual(smoke.judge(record(), START, LATER), [])
        self.assertEqual(smoke.judge(record(handover=4.96), START, LATER), [])

    def test_each_fault_fails_with_its_reason(self):
        cases = [
            ("hand-over at 1 s", record(handover=1.0), START, LATER, "before 5.0 s"),
            ("hand-over far too late", record(handover=12.0), START, LATER, "only 12.000"),
            ("no hand-over", record(handover=None), START, [], "never reached"),
            ("no server", record(start=False, handover=None), START, [], "did not start"),
            ("command granted", record(reports=('granted:"Wrenfold"',)), START, LATER,
             "not refused"),
            ("refused for another reason", record(reports=("refused:no such command",)),
             START, LATER, "not refused"),
            ("no bridge on the page", record(reports=("no-bridge",)), START, LATER,
             "not refused"),
            ("page reported nothing", record(reports=()), START, LATER, "no outcome"),
            ("start page not app-local", record(), ["about:blank"], LATER, "start page"),
            ("start page from a look-alike", record(), ["http://wrenfold.localhost.evil/"],
             LATER, "start page"),
            ("server page before the delay", record(), START + LATER, LATER, "first seconds"),
            ("window not on the server", record(), START, START, "did not show"),
        ]
        for name, rec, start, later, reason in cases:
            with self.subTest(name):
                failures = smoke.judge(rec, start, later)
                self.assertTrue(any(reason in f for f in failures), failures)

    def test_a_web_view_that_came_after_the_hand_over_is_not_failed_for_the_start_page(self):
        self.assertEqual(smoke.judge(record(), [], LATER, created=None), [])
        # One that came before it had to show the start page.
        failures = smoke.judge(record(), ["about:blank"], LATER, created=1000.5)
        self.assertTrue(any("start page" in f for f in failures), failures)

    def test_the_browser_arguments_are_the_launchers_own(self):
        arguments = smoke.launcher_arguments()
        self.assertTrue(arguments.startswith("--disable-features="), arguments)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "webview.cpp")
            for text in ("", 'a default_browser_arguments = "x"; default_browser_arguments = "y";'):
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(ValueError):
                    smoke.launcher_arguments(path)

    def test_server_errors_are_failures(self):
        rec = smoke.parse_record("start 1.0 7\nerror cannot listen on 127.0.0.1:5000: error 10048\n")
        self.assertIn("error cannot listen on 127.0.0.1:5000: error 10048",
                      smoke.judge(rec, START, LATER))


if __name__ == "__main__":
    unittest.main()
