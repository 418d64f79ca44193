"""Events between pages end to end: what one emit costs the launcher when it
reaches as many listeners as a page may hold."""

import os
import unittest

from harness import BRIDGE_APP, PageTest

MAX_MESSAGE = 8 * 1024 * 1024


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {field} in /proc/{pid}/status")


class EventFanOutTest(PageTest):
    def test_the_largest_payload_to_the_most_listeners(self):
        # WF_FANOUT_PAYLOAD (a length in characters) measures a smaller emit
        # with the same page; the test itself sends the largest one.
        payload = os.environ.get("WF_FANOUT_PAYLOAD", "max")
        stage = self.stage(server=False)
        # Under AddressSanitizer freed memory is held back for a while, which
        # would count as the emit's: let it go at once (no effect otherwise).
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0",
                                    "thread_local_quarantine_size_kb=0") if o)
        app = stage.launch(self.display, launcher=BRIDGE_APP,
                           env={"WF_TEST_START_PAGE": f"fanout.html#payload={payload}",
                                "ASAN_OPTIONS": asan})
        listening = self.collector.wait("fanout-listening", 60)
        self.assertEqual(listening, {"listening": 4096, "refusal":
                                     "too many event listeners in this page (at most 4096)"})

        # The peak from here on is what the emit costs; the launcher's own
        # start-up peak is left out of it.
        before_kib = status_kib(app.pid, "VmRSS")
        with open(f"/proc/{app.pid}/clear_refs", "w") as f:
            f.write("5")
        self.collector.raise_flag("go")
        r = self.collector.wait("fanout", 120)
        peak_kib = status_kib(app.pid, "VmHWM")
        print(f"\nfan-out: {r['payload_length']} characters to {r['listening']} listeners: "
              f"launcher peak +{(peak_kib - before_kib) / 1024:.1f} MiB, emit answered in "
              f"{r['emit_ms']} ms, delivered in {r['delivered_ms']} ms")

        if payload == "max":
            # The argument text of the emit is as long as the bridge allows.
            self.assertEqual(r["payload_length"] + len('{"event":"fanout","payload":""}'),
                             MAX_MESSAGE)
        self.assertEqual(r["emitted"], {"ok": True, "value": None})
        self.assertEqual((r["received"], r["distinct_ids"], r["bad"]), (4096, 4096, 0))
        self.assertTrue(r["hash_matches"])
        self.assertEqual(r["after"], {"ok": True, "value": "0.9.0"})
        # The request's text, its parsed value, the script and the engine's
        # copies of it: a few payloads' worth, whatever the number of
        # listeners, and some room for what the window does meanwhile.
        self.assertLess((peak_kib - before_kib) * 1024, 8 * r["payload_length"] + (16 << 20))
        self.assertIsNone(app.poll(), stage.stderr_of(app))


if __name__ == "__main__":
    unittest.main()
