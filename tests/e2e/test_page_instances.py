"""The Instances view in the real window: create from the stand-in asset server, launch, delete,
import, and a failed installation."""

import json
import unittest

from page_support import (WithStandInAssets, base_dir, home_that_cannot_install, is_open, make_game_folder, nav,
                          new_home, open_create_dialog, read_settings, shot, texts, wait_view)

# Records every phase text and figures line the progress dialog shows, and the bar widths.
RECORD_PROGRESS = """
window.__progress = [];
const record = () => {
  const phase = document.getElementById('downloadPhase');
  const figures = document.getElementById('downloadFigures');
  const bar = document.getElementById('loadingBar');
  const error = document.getElementById('downloadError');
  window.__progress.push({
    open: document.getElementById('instanceDownloadingDialog').open,
    phase: phase && phase.textContent, figures: figures && figures.textContent,
    width: bar && bar.style.width, error: error && error.textContent});
};
new MutationObserver(record).observe(document.getElementById('instanceDownloadingDialog'),
  {subtree: true, childList: true, characterData: true, attributes: true});
"""


class InstancesInTheWindow(WithStandInAssets):
    def test_first_start_create_launch_delete(self):
        app = self.start_app()
        wait_view(app, ".home-content")
        app.wait_for(lambda: (base_dir(app) / "settings.json").exists())
        self.assertEqual(texts(app, ".home-content > p"),
                         ["It looks like you have no Instances...", texts(app, ".home-players")[0]])
        # No web service runs here: the line never claims a count it did not receive.
        self.assertRegex(texts(app, ".home-players")[0],
                         r"^(There are currently \d+ players online\.|Counting the players online\.\.\.|"
                         r"Player count unavailable: the server list could not be reached\.)$")
        shot(self, app, "home-first-start")

        # " Add Instance" on Home opens the Instances view with the create dialog open.
        app.click(".home-add")
        app.wait_for("document.getElementById('instanceCreationDialog')?.open")
        self.assertTrue(app.url().endswith("/instances?createInstance=true"))
        shot(self, app, "create-dialog")

        app.execute(RECORD_PROGRESS)
        app.type_text("#instanceNameInput", "alpha")
        app.click("#createInstanceButton")
        app.wait_for_element(".instance-card")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=60,
                     message="the progress dialog did not close")
        progress = app.execute("return window.__progress")
        shown = [entry for entry in progress if entry["open"]]
        self.assertTrue(shown, "the progress dialog never opened")
        self.assertEqual(shown[0]["phase"], "Downloading...")
        final = [entry for entry in shown if entry["phase"] == "Extracting..."]
        self.assertTrue(final, f"no final progress event shown: {progress}")
        received, total = final[-1]["figures"].removesuffix("MB").split("/")
        self.assertEqual(received, total)
        self.assertRegex(total, r"^\d+\.\d\d$")
        self.assertEqual(final[-1]["width"], "192px")
        self.assertTrue(all(entry["error"] is None for entry in progress))

        self.assertEqual(texts(app, ".instance-name"), ["alpha"])
        self.assertEqual(texts(app, ".instance-version"), ["38f"])
        folder = base_dir(app) / "instances" / "alpha"
        settings = app.wait_for(lambda: read_settings(app)["instances"] and read_settings(app))
        self.assertEqual(settings["instances"], [
            {"name": "alpha", "version": 38, "is_free_weekend": True, "path": str(folder)}])
        self.assertTrue((folder / "subrosa.x64").exists())
        shot(self, app, "instances-after-create")

        # Launch: last played in the file and on Home.
        app.click(".instance-card")
        app.wait_for(lambda: read_settings(app)["last_played"] == "alpha", message="last_played not saved")
        nav(app, "/")
        wait_view(app, ".home-content")
        self.assertEqual(texts(app, ".home-content > p")[:2], ["You last played...", "Why not play some more?"])
        self.assertEqual(texts(app, ".home-content .instance-name"), ["alpha"])
        shot(self, app, "home-last-played")

        # Delete mode removes the card, the folder and the entry, and clears last played.
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        app.click("#deleteInstanceButton")
        app.wait_for("document.querySelector('.instance-card').classList.contains('instance-card-delete')")
        shot(self, app, "delete-mode")
        app.click(".instance-card")
        app.wait_for("!document.querySelector('.instance-card')")
        app.wait_for(lambda: not folder.exists(), timeout=30, message="the instance folder was not deleted")
        self.assertEqual(read_settings(app)["instances"], [])
        self.assertIsNone(read_settings(app)["last_played"])
        self.assertTrue((base_dir(app) / "instances").is_dir())

    def test_failed_installation_is_reported_and_not_registered(self):
        app = self.start_app(home=home_that_cannot_install())
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "broken")
        app.click("#createInstanceButton")
        error = app.wait_for("document.getElementById('downloadError')?.textContent", timeout=60,
                             message="no failure shown")
        self.assertTrue(error.strip())
        self.assertEqual(texts(app, ".instance-name"), [])
        shot(self, app, "download-failed")
        app.click("#instanceDownloadingDialog button")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open")
        # A later save (leaving Settings) must not register the failed instance.
        nav(app, "/settings")
        wait_view(app, ".settings-content")
        nav(app, "/")
        wait_view(app, ".home-content")
        app.wait_for(lambda: "broken" not in json.dumps(read_settings(app)))
        self.assertEqual(read_settings(app)["instances"], [])

    def test_import_refuses_a_folder_without_the_game_then_accepts_it(self):
        home = new_home()
        folder = home / "games" / "imported"
        folder.mkdir(parents=True)
        app = self.start_app(home=home, env={"VORN_TEST_PICK_FOLDER": str(folder)})
        nav(app, "/instances")
        wait_view(app, "#importInstanceOpenButton")
        app.click("#importInstanceOpenButton")
        app.wait_for("document.getElementById('instanceImportDialog').open")
        app.click(".path-button")
        app.wait_for(f"document.getElementById('instanceFolderPath').textContent === {json.dumps(str(folder))}")

        app.click("#importInstanceButton")
        app.wait_for("document.getElementById('instancePathError')?.textContent === 'Invalid Instance Path'")
        self.assertEqual(texts(app, ".instance-name"), [])
        shot(self, app, "import-refused")

        make_game_folder(folder)
        app.click("#importVersionDropdown")
        app.execute("document.getElementById('importVersionDropdown').value = '36'")
        app.click("#freeWeekendCheckbox")
        app.click("#importInstanceButton")
        app.wait_for_element(".instance-card")
        self.assertFalse(app.exists("#instancePathError"))
        self.assertTrue(is_open(app, "instanceImportDialog"))
        self.assertEqual(texts(app, ".instance-name"), ["imported"])
        app.wait_for(lambda: read_settings(app)["instances"])
        self.assertEqual(read_settings(app)["instances"], [
            {"name": "imported", "version": 36, "is_free_weekend": True, "path": str(folder)}])
        shot(self, app, "import-accepted")

        # The same folder again: refused, since the page finds instances by name.
        app.click("#importInstanceButton")
        app.wait_for("document.getElementById('instancePathError')?.textContent"
                     " === 'An instance with this name already exists!'")
        self.assertEqual(texts(app, ".instance-name"), ["imported"])
        self.assertEqual(len(read_settings(app)["instances"]), 1)


if __name__ == "__main__":
    unittest.main()
