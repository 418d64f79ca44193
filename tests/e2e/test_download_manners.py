"""How downloads treat the writer: a server's page that saves files nobody
asked for (a flood of attachments with no user gesture) saves one, and the
rest are refused, while a download the user's click started is saved; each
saved file is told in a notice at the foot of the window, naming the file and
its folder, that goes by itself."""

import os
import re
import unittest

from harness import BRIDGE_APP, PageTest, wait_for
from test_downloads import files_in

PAGE = "http://127.0.0.1:8765/download_flood.html"
PAGE_COLOUR = (0, 0, 255)
REFUSED = re.compile(r"download refused: no user gesture started "
                     r"http://127\.0\.0\.1:8765/attachment/flood\.txt\?body=flood%20\d+")


class DownloadMannersTest(PageTest):
    def test_a_flood_saves_one_file_and_the_writer_hears_of_each_saved(self):
        stage = self.stage(server=False)
        config = os.path.join(stage.root, "config")
        os.makedirs(config)
        folder = os.path.join(stage.root, "Downloads")
        os.makedirs(folder)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
        app = stage.launch(self.display, env={"WF_TEST_START_PAGE": PAGE}, launcher=BRIDGE_APP)
        window = self.display.find_window("Wrenfold")

        def log():
            return stage.stderr_of(app)

        def foot():
            # Where the notice shows: the middle of the window's foot.
            width, height = self.display.client_size(window)
            shot = self.display.screenshot(os.path.join(stage.root, "shot.png"), window)
            return self.display.pixel(shot, width // 2, height - 30)

        flood = self.collector.wait("flood-issued", 60)["count"]
        # Every attachment of the flood reached the download handler: all
        # but the one a page may save by itself were refused.
        wait_for(lambda: len(REFUSED.findall(log())) == flood - 1, 30,
                 what=f"{flood - 1} refusals")
        wait_for(lambda: len(files_in(folder)) == 1, 30, what="the one saved file")
        self.assertEqual(list(files_in(folder)), ["flood.txt"], log())
        self.assertRegex(files_in(folder)["flood.txt"], r"^flood \d+$")
        self.assertIn("download notice: Saved flood.txt in Downloads", log())
        wait_for(lambda: foot() != PAGE_COLOUR, 15, interval=0.3, what="the notice on the page")

        # The writer's own click saves, both of its exports, and is told.
        self.display.run("xdotool", "mousemove", "--window", window, "300", "200", "click", "1")
        self.collector.wait("clicked", 15)
        for name, text in (("chapter-one.txt", "the first chapter"),
                           ("chapter-two.txt", "the second chapter")):
            wait_for(lambda: files_in(folder).get(name) == text, 30, what=f"the clicked {name}")
        for name in ("chapter-one.txt", "chapter-two.txt"):
            wait_for(lambda: f"download notice: Saved {name} in Downloads" in log(), 15,
                     what=f"the notice of {name}")
        self.assertEqual(sorted(files_in(folder)), ["chapter-one.txt", "chapter-two.txt",
                                                    "flood.txt"])
        # It goes by itself, and the page shows whole again.
        wait_for(lambda: foot() == PAGE_COLOUR, 30, interval=0.5, what="the notice to go")
        self.assertIsNone(app.poll(), log())


if __name__ == "__main__":
    unittest.main()
