"""A download that breaks off, or that the user cancels, in the real window: the progress dialog
shows the speed line while it runs, the error (or "Download cancelled") and "Retry" when it
stops, and the retry fetches only the missing bytes and ends with the new card."""

import os
import re
import time
import unittest
from pathlib import Path

from download_support import serve_one_build
from harness import E2ETestCase, program_path
from page_support import base_dir, open_create_dialog, read_settings, shot, texts

SPEED = re.compile(r"^\d+\.\d\d? MB/s( · (less than a minute left|about \d+ min left))?$")


class RetryInTheWindow(E2ETestCase):
    def setUp(self):
        self.assets, archive = serve_one_build(self, program_path(), "big", 3_000_000)
        self.build = archive.read_bytes()

    def retry_until_registered(self, app, name: str) -> Path:
        """Presses Retry and waits for the whole instance: listed, stored, unpacked and runnable."""
        app.click("#downloadRetryButton")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=60,
                     message="the progress dialog did not close after the retry")
        self.assertEqual(texts(app, ".instance-name"), [name])
        folder = base_dir(app) / "instances" / name
        settings = app.wait_for(lambda: read_settings(app)["instances"] and read_settings(app))
        self.assertEqual(settings["instances"],
                         [{"name": name, "version": 38, "is_free_weekend": True, "path": str(folder)}])
        self.assertTrue(os.access(folder / "subrosa.x64", os.X_OK))
        self.assertEqual((folder / "data" / "blob.bin").stat().st_size, 3_000_000)
        return folder

    def test_broken_download_is_retried_from_where_it_stopped(self):
        size = len(self.build)
        broken_at = size * 6 // 10
        # About three seconds to the break, so the speed line has data to show.
        self.assets.setup("big", file="freeweekend/big.zip", break_after=broken_at, chunk=16384, rate=600_000)
        app = self.start_app(env=self.assets.env())
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "resumed")
        app.click("#createInstanceButton")

        speed = app.wait_for("document.getElementById('downloadSpeed')?.textContent", timeout=30,
                             message="no speed line while downloading")
        self.assertRegex(speed, SPEED)
        shot(self, app, "download-speed-line")

        app.wait_for_element("#downloadRetryButton", timeout=60)
        self.assertEqual(app.text("#downloadError"), "error decoding response body")
        self.assertEqual(texts(app, "#instanceDownloadingDialog button"), ["Retry", "Close"])
        app.wait_for("document.activeElement?.id === 'downloadRetryButton'", message="Retry did not take the focus")
        self.assertEqual(texts(app, ".instance-name"), [])
        shot(self, app, "download-failed-retry")

        self.retry_until_registered(app, "resumed")

        # Only the missing part went over the wire again, into the same archive file.
        counted = self.assets.count("big")
        self.assertEqual(counted["bytes"], size)
        self.assertEqual([entry["range"] for entry in counted["log"]], ["", f"bytes={broken_at}-"])
        self.assertEqual([entry["status"] for entry in counted["log"]], [200, 206])
        archives = [path for path in app.tmpdir.iterdir() if path.is_file()]
        self.assertEqual(len(archives), 1, archives)
        self.assertEqual(archives[0].read_bytes(), self.build)
        shot(self, app, "download-retried")

    def test_cancelled_download_is_resumed_with_retry(self):
        size = len(self.build)
        # About fifteen seconds for the whole build, so the cancel comes in the middle even on a
        # busy machine.
        self.assets.setup("big", file="freeweekend/big.zip", chunk=16384, rate=200_000)
        app = self.start_app(env=self.assets.env())
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "paused")
        app.click("#createInstanceButton")

        app.wait_for_element("#downloadCancelButton", timeout=30)
        # The dialog opens with the focus on its heading, so no stray Enter presses Cancel.
        self.assertEqual(app.execute("return document.activeElement?.id"), "downloadPhase")
        app.wait_for(lambda: self.assets.count("big")["bytes"] > size // 5, timeout=60,
                     message="the download did not get under way")
        self.assertEqual(app.text("#downloadPhase"), "Downloading...")
        shot(self, app, "download-cancel-offered")
        # Escape cancels while bytes arrive; it does not just hide the dialog.
        app.press("Escape")
        heading = "document.querySelector('.progress-failure .progress-heading')?.textContent"
        self.assertEqual(app.wait_for(heading, timeout=30, message="no cancelled heading"), "Download cancelled")
        self.assertTrue(app.execute("return document.getElementById('instanceDownloadingDialog').open"))
        self.assertEqual(texts(app, "#instanceDownloadingDialog button"), ["Retry", "Close"])
        self.assertEqual(texts(app, ".instance-name"), [])

        # The transfer has stopped: the stand-in's byte counter stands still (at its pace it would
        # grow by 400 kB in two seconds). What was already on its way through the
        # forwarding proxy may still be counted in the first moment.
        def settled_count():
            before = self.assets.count("big")["bytes"]
            time.sleep(1)
            after = self.assets.count("big")["bytes"]
            return after if after == before else None
        sent = app.wait_for(settled_count, timeout=20, message="the stand-in went on sending")
        self.assertLess(sent, size)
        time.sleep(2)
        self.assertEqual(self.assets.count("big")["bytes"], sent)
        archives = [path for path in app.tmpdir.iterdir() if path.is_file()]
        self.assertEqual(len(archives), 1, archives)
        held = archives[0].stat().st_size
        self.assertGreater(held, 0)
        self.assertEqual(app.text("#downloadError"), f"{held / 1e6:.2f}/{size / 1e6:.2f}MB")
        shot(self, app, "download-cancelled")

        self.retry_until_registered(app, "paused")

        # The retry asked only for the bytes after those held, into the same archive file.
        counted = self.assets.count("big")
        self.assertEqual([entry["range"] for entry in counted["log"]], ["", f"bytes={held}-"])
        self.assertEqual([entry["status"] for entry in counted["log"]], [200, 206])
        self.assertEqual([path for path in app.tmpdir.iterdir() if path.is_file()], archives)
        self.assertEqual(archives[0].read_bytes(), self.build)
        # Playable: the launcher starts the game from its card.
        app.click(".instance-card")
        app.wait_for(lambda: read_settings(app)["last_played"] == "paused", timeout=30,
                     message="launching the new instance was not recorded")
        app.wait_for(lambda: "started by the launcher" in app.stdout(), timeout=30,
                     message="the game of the resumed instance did not start")
        shot(self, app, "download-resumed")


if __name__ == "__main__":
    unittest.main()
