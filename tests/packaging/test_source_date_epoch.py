#!/usr/bin/python3
"""scripts/source-date-epoch, the one place that settles the time every
artefact carries: SOURCE_DATE_EPOCH when set, else the last commit of the
source tree (and never of a repository the tree merely lies in), else the
newest changelog entry's date, with a note."""

import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "source-date-epoch")

CHANGELOG = """wrenfold (1.0.0) unstable; urgency=medium

  * A release.

 -- Wrenfold <packages@wrenfold.invalid>  Tue, 15 Dec 2026 09:00:00 +0000

wrenfold (0.9.0) unstable; urgency=medium

  * An older one.

 -- Wrenfold <packages@wrenfold.invalid>  Mon, 02 Mar 2026 10:00:00 +0000
"""
CHANGELOG_EPOCH = 1797325200  # 2026-12-15 09:00:00 UTC, the newest entry
COMMIT_EPOCH = 1700000000


def run(folder, env_epoch=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
    env.pop("SOURCE_DATE_EPOCH", None)
    if env_epoch is not None:
        env["SOURCE_DATE_EPOCH"] = env_epoch
    # Another time zone and locale: the answer is a count of seconds either way.
    env.update(TZ="Pacific/Kiritimati", LC_ALL="C")
    return subprocess.run(["bash", SCRIPT, folder], env=env, capture_output=True, text=True,
                          timeout=60)


class SourceDateEpochTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="wf-sde-")
        self.addCleanup(shutil.rmtree, self.tmp)

    def tree(self, name, changelog=True):
        path = os.path.join(self.tmp, name)
        os.makedirs(os.path.join(path, "packaging", "linux"))
        if changelog:
            with open(os.path.join(path, "packaging", "linux", "changelog"), "w") as f:
                f.write(CHANGELOG)
        return path

    def commit(self, path):
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.invalid",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.invalid",
                   GIT_AUTHOR_DATE=f"@{COMMIT_EPOCH - 500} +0000",
                   GIT_COMMITTER_DATE=f"@{COMMIT_EPOCH} +0500")
        for args in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "x"]):
            subprocess.run(["git", "-C", path, *args], env=env, check=True, capture_output=True,
                           timeout=60)

    def test_sources_in_order(self):
        if not shutil.which("git"):
            self.skipTest("needs git")
        repo = self.tree("repo")
        self.commit(repo)
        # A tree inside another repository, not its top: that repository's
        # last commit is not this tree's.
        nested = self.tree("repo/vendor/wrenfold")
        plain = self.tree("plain")
        cases = [
            # (folder, SOURCE_DATE_EPOCH, epoch printed, note expected)
            (plain, "1234567890", 1234567890, False),
            (repo, "1234567890", 1234567890, False),
            (repo, "0", 0, False),
            (repo, "007", 7, False),
            (repo, None, COMMIT_EPOCH, False),  # the committer's time, not the author's
            (nested, None, CHANGELOG_EPOCH, True),
            (plain, None, CHANGELOG_EPOCH, True),
        ]
        for folder, env_epoch, expected, note in cases:
            with self.subTest(folder=os.path.relpath(folder, self.tmp), env=env_epoch):
                r = run(folder, env_epoch)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"{expected}\n")
                self.assertEqual("note:" in r.stderr, note, r.stderr)

    def test_refuses_what_it_cannot_use(self):
        plain = self.tree("plain")
        for value in ("", "abc", "-1", "1.5", "12 ", "1e9"):
            with self.subTest(SOURCE_DATE_EPOCH=value):
                r = run(plain, value)
                self.assertEqual(r.returncode, 2, r.stdout)
                self.assertEqual(r.stdout, "")
        # No git history and no dated changelog: no time to make up.
        r = run(self.tree("bare", changelog=False))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("set SOURCE_DATE_EPOCH", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
