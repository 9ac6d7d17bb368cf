"""Nothing is lost without a yes, in the real window: closing it (as a window manager asks) while a
download runs, and a new install location while instances are listed. Also Escape in delete mode."""

import os
import signal
import subprocess
import time
import unittest

from download_support import serve_one_build
from harness import E2ETestCase, WebDriverError, display, program_path, wait_until
from page_support import (is_open, make_game_folder, nav, new_home, open_create_dialog, read_settings, shot, texts,
                          wait_view, write_settings)
from window_close import request_close


class CloseDuringDownload(E2ETestCase):
    def setUp(self):
        self.assets, archive = serve_one_build(self, program_path(), "slow", 3_000_000)
        self.size = archive.stat().st_size

    def test_closing_asks_first_and_quitting_keeps_what_was_downloaded(self):
        # Slow enough (about 20 s) that the whole exchange happens while the download runs.
        self.assets.setup("slow", file="freeweekend/slow.zip", chunk=16384, rate=150_000)
        app = self.start_app(env=self.assets.env())
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "unfinished")
        app.click("#createInstanceButton")
        app.wait_for("!!document.getElementById('downloadSpeed') || "
                     "/\\d/.test(document.getElementById('downloadFigures')?.textContent ?? '')", timeout=30)

        request_close(display(), app.process.pid)
        app.wait_for("document.getElementById('quitWhileBusyDialog').open", timeout=20,
                     message="closing the window during a download did not ask")
        self.assertEqual(texts(app, "#quitWhileBusyDialog button"), ["Keep Launcher Open", "Quit Anyway"])
        shot(self, app, "quit-while-downloading")
        app.click("#quitWhileBusyDialog .confirm-cancel")
        app.wait_for("!document.getElementById('quitWhileBusyDialog').open")
        self.assertIsNone(app.process.poll(), "the launcher quit although it was to stay open")
        self.assertTrue(is_open(app, "instanceDownloadingDialog"))

        request_close(display(), app.process.pid)
        app.wait_for("document.getElementById('quitWhileBusyDialog').open", timeout=20)
        try:
            app.click("#quitWhileBusyDialog .confirm-go")
        except WebDriverError:
            pass  # the window went away under the click; its answer may never come
        self.assertEqual(app.wait_exit(30), 0)

        # What had arrived stays in the temporary folder; the unfinished instance is not listed.
        archives = [path for path in app.tmpdir.iterdir() if path.is_file()]
        self.assertEqual(len(archives), 1, archives)
        self.assertGreater(archives[0].stat().st_size, 0)
        self.assertLess(archives[0].stat().st_size, self.size)
        self.assertEqual(read_settings(app)["instances"], [])

    def test_without_a_download_the_window_closes_at_once(self):
        app = self.start_app()
        wait_view(app, ".home-content")
        request_close(display(), app.process.pid)
        self.assertEqual(app.wait_exit(30), 0)


class PageThatCannotAnswer(E2ETestCase):
    """A page that asked to be consulted before closing, but can no longer answer, does not keep
    the user from closing the window."""

    def guarded_app(self):
        app = self.start_app()
        wait_view(app, ".home-content")
        self.assertEqual(app.invoke("plugin:window|set_close_guard", {"guard": True}), {"ok": None})
        return app

    def test_a_crashed_page_lets_the_window_close(self):
        app = self.guarded_app()
        web = subprocess.run(["pgrep", "-P", str(app.process.pid), "-f", "WebKitWebProcess"],
                             capture_output=True, text=True).stdout.split()
        self.assertEqual(len(web), 1, web)
        os.kill(int(web[0]), signal.SIGKILL)
        wait_until(lambda: "the page's process ended (crashed)" in app.stderr(), 20, "the crash went unnoticed")
        request_close(display(), app.process.pid)
        self.assertEqual(app.wait_exit(30), 0)

    def test_a_hung_page_lets_a_second_close_through(self):
        app = self.guarded_app()
        app.execute("setTimeout(() => { const end = Date.now() + 120000; while (Date.now() < end); }, 50)")
        time.sleep(0.5)
        request_close(display(), app.process.pid)
        time.sleep(4)
        self.assertIsNone(app.process.poll(), "the first close did not wait for the page")
        request_close(display(), app.process.pid)
        self.assertEqual(app.wait_exit(30), 0)
        self.assertIn("closing without asking: the page does not respond", app.stderr())


class AskBeforeNewLocation(E2ETestCase):
    def test_a_new_install_location_asks_first_and_cancel_keeps_the_list(self):
        home = new_home()
        old = home / "games"
        instances = [{"name": name, "version": 38, "is_free_weekend": True,
                      "path": str(make_game_folder(old / name))} for name in ("one", "two")]
        write_settings(home, {"install_location": str(old), "instances": instances, "last_played": None,
                              "settings_version": 1})
        new_place = home / "elsewhere"
        new_place.mkdir()
        app = self.start_app(home=home, env={"VORN_TEST_PICK_FOLDER": str(new_place)})
        wait_view(app, ".home-content")
        nav(app, "/settings")
        wait_view(app, "#installLocationButton")
        app.wait_for(f"document.getElementById('installLocationPath').textContent === {str(old)!r}")

        app.click("#installLocationButton")
        app.wait_for("document.getElementById('installLocationConfirmDialog').open", timeout=20)
        self.assertEqual(texts(app, "#installLocationConfirmDialog p"),
                         ["2 instances will leave the list.",
                          "Their folders stay on disk where they are; new instances go to:", str(new_place)])
        shot(self, app, "new-location-asks")
        app.press("Escape")  # the same as Cancel
        app.wait_for("!document.getElementById('installLocationConfirmDialog').open")
        nav(app, "/instances")
        wait_view(app, ".instance-name")
        self.assertEqual(texts(app, ".instance-name"), ["one", "two"])
        settings = wait_until(lambda: read_settings(app), 10, "no settings")
        self.assertEqual(settings["install_location"], str(old))

        # Yes: the list empties when the view is left; the folders stay.
        nav(app, "/settings")
        wait_view(app, "#installLocationButton")
        app.click("#installLocationButton")
        app.wait_for("document.getElementById('installLocationConfirmDialog').open", timeout=20)
        app.click("#installLocationConfirmDialog .confirm-go")
        app.wait_for(f"document.getElementById('installLocationPath').textContent === {str(new_place)!r}")
        nav(app, "/instances")
        wait_view(app, "#addInstanceButton")
        app.wait_for(lambda: read_settings(app)["install_location"] == str(new_place), message="not stored")
        self.assertEqual(read_settings(app)["instances"], [])
        self.assertEqual(texts(app, ".instance-name"), [])
        self.assertTrue((old / "one" / "subrosa.x64").exists() and (old / "two" / "subrosa.x64").exists())

    def test_escape_leaves_delete_mode(self):
        home = new_home()
        folder = make_game_folder(home / "games" / "keep")
        write_settings(home, {"install_location": str(home / "games"), "last_played": None, "settings_version": 1,
                              "instances": [{"name": "keep", "version": 38, "is_free_weekend": True,
                                             "path": str(folder)}]})
        app = self.start_app(home=home)
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        app.click("#deleteInstanceButton")
        app.wait_for("document.querySelector('.instance-card').classList.contains('instance-card-delete')")
        app.press("Escape")
        app.wait_for("!document.querySelector('.instance-card').classList.contains('instance-card-delete')",
                     message="Escape did not leave delete mode")
        self.assertTrue(folder.exists())


if __name__ == "__main__":
    unittest.main()
