"""Files a page downloads: made by the page (a link with a download
attribute) or sent by a server as an attachment, from a local page and from
a remote one. Each lands in the user's download folder (the home folder
where the user's settings name none) under a free name of its own, with its
exact bytes, next to the user's own file of that name, which stays as it
was; one cut short by its connection is not kept, and the writer is told;
and the page stays shown."""

import os
import unittest

from harness import BRIDGE_APP, PageTest, wait_for

REMOTE = "http://127.0.0.1:8765/downloads.html"
# The page's downloads, in its order: (saved as, bytes before the page's side).
SAVED = [("report (1).txt", "first of two"), ("report (2).txt", "second of two"),
         ("report (3).txt", "export"), ("hidden_report.txt", "hostile name")]


def files_in(folder):
    found = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                found[name] = f.read().decode(errors="replace")
    return found


class DownloadsTest(PageTest):
    def test_each_download_gets_a_free_name_of_its_own(self):
        runs = (
            # page, the page's side, whether the user's settings name a folder
            ("downloads.html", "local", True),
            (REMOTE, "remote", True),
            ("downloads.html", "local", False),
        )
        for page, side, named in runs:
            with self.subTest(page=side, named_folder=named):
                stage = self.stage(server=False)
                home = os.path.join(stage.root, "home")
                config = os.path.join(stage.root, "config")
                os.makedirs(home)
                os.makedirs(config)
                # What glib reads for the user's folders; the launcher is a
                # fresh process, so nothing is cached yet.
                folder = os.path.join(stage.root, "my downloads")
                if named:
                    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
                        f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
                else:
                    folder = home
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "report.txt"), "w") as f:
                    f.write("the user's own")
                app = stage.launch(self.display, env={"WF_TEST_START_PAGE": page, "HOME": home},
                                   launcher=BRIDGE_APP)
                window = self.display.find_window("Wrenfold")
                self.collector.wait("ready-" + side, 60)

                def click():
                    # The user's click starts the page's next download.
                    self.display.run("xdotool", "mousemove", "--window", window, "300", "200",
                                     "click", "1")

                expected = {"report.txt": "the user's own"}
                for step, (name, text) in enumerate(SAVED, 1):
                    expected[name] = f"{text}, {side}"
                    # One at a time: the next link once the test has seen
                    # this file whole.
                    click()
                    wait_for(lambda: files_in(folder).get(name) == expected[name], 30,
                             what=f"{name} in {folder}")
                # An export the connection cut short is not kept as if whole
                # (the engine calls it finished), and says why, to the writer
                # too.
                click()
                cut = f"report ({len(SAVED)}).txt"
                wait_for(lambda: f"download not saved: {os.path.join(folder, cut)} ended after"
                         in stage.stderr_of(app), 30, what="the cut export's refusal")
                self.assertIn(f"download notice: Could not save {cut}", stage.stderr_of(app))
                click()
                after = self.collector.wait("downloads-" + side, 30)
                self.assertEqual(files_in(folder), expected)
                self.assertEqual(after.get("location"), page if page.startswith("http")
                                 else "wrenfold://localhost/" + page, after)
                self.assertIsNone(app.poll(), stage.stderr_of(app))
                stage.cleanup()
                self.collector.flags.clear()
                self.collector.results.clear()


if __name__ == "__main__":
    unittest.main()
