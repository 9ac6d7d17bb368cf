"""The Instances view from the keyboard in the real window: the create dialog starts clean at each
opening with the name focused, Tab goes round a dialog's own controls, a failed download puts the
focus on its action, deleting cards keeps the focus in the grid, and one focus ring for all."""

import json
import unittest

from harness import E2ETestCase
from page_support import (WithStandInAssets, base_dir, home_that_cannot_install, make_game_folder, nav, new_home,
                          open_create_dialog, read_settings, shot, texts, wait_view, write_settings)

CREATE_STOPS = ["INPUT#instanceNameInput", "SELECT#instanceVersionDropdown", "BUTTON#createInstanceButton"]
IMPORT_STOPS = ["BUTTON.path-button", "SELECT#importVersionDropdown", "INPUT#freeWeekendCheckbox",
                "BUTTON#importInstanceButton"]

# The outline a focused control shows, as the page computes it.
OUTLINE = """
const style = getComputedStyle(document.activeElement);
return [style.outlineStyle, style.outlineColor, style.outlineWidth, style.outlineOffset, style.boxShadow];
"""


def stop(app) -> str:
    """The focused element, named by tag and id (or its first class when it has no id)."""
    described = app.active()
    tag_and_id = described.split(".")[0]
    return tag_and_id if "#" in tag_and_id else ".".join(described.split(".")[:2])


class DialogsFromTheKeyboard(WithStandInAssets):
    def tab_round(self, app, stops, backwards=False):
        """Presses Tab (or Shift+Tab) once per stop and once more, recording where the focus goes."""
        seen = []
        for _ in range(len(stops) + 1):
            app.press(("Shift", "Tab") if backwards else "Tab")
            seen.append(stop(app))
        return seen

    def test_create_dialog_starts_clean_and_keeps_tab_inside(self):
        app = self.start_app()
        open_create_dialog(app)
        self.assertEqual(stop(app), "INPUT#instanceNameInput")

        # Tab visits the three controls and comes back to the name, never stopping on the box.
        self.assertEqual(self.tab_round(app, CREATE_STOPS), CREATE_STOPS[1:] + CREATE_STOPS[:2])
        self.assertEqual(self.tab_round(app, CREATE_STOPS, backwards=True),
                         [CREATE_STOPS[0], CREATE_STOPS[2], CREATE_STOPS[1], CREATE_STOPS[0]])

        # Text field and version list show the same ring as a button.
        self.assertEqual(stop(app), "INPUT#instanceNameInput")
        input_ring = app.execute(OUTLINE)
        app.press("Tab")
        select_ring = app.execute(OUTLINE)
        app.press("Tab")
        self.assertEqual(stop(app), "BUTTON#createInstanceButton")
        button_ring = app.execute(OUTLINE)
        app.press("Tab")
        self.assertEqual(stop(app), "INPUT#instanceNameInput")
        self.assertEqual(button_ring[0], "solid")
        self.assertEqual(select_ring, button_ring)
        self.assertEqual(input_ring, button_ring)

        # Typed straight into the focused field; the second version chosen with the arrow key.
        app.press(*"Weekend Practice")
        app.press("Tab", "ArrowDown")
        app.wait_for("document.getElementById('instanceVersionDropdown').value === '99'")
        shot(self, app, "create-dialog-filled")
        app.press("Tab", "Enter")
        app.wait_for("document.querySelectorAll('.instance-card').length === 1")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=60,
                     message="the download did not finish")
        app.wait_for(lambda: read_settings(app)["instances"])
        self.assertEqual(read_settings(app)["instances"][0]["name"], "Weekend Practice")
        self.assertEqual(read_settings(app)["instances"][0]["version"], 99)

        # The next opening starts clean: empty name, first version, no error, name focused.
        app.click("#addInstanceButton")
        app.wait_for("document.getElementById('instanceCreationDialog').open")
        self.assertEqual(app.execute("return document.getElementById('instanceNameInput').value"), "")
        self.assertEqual(app.execute("return document.getElementById('instanceVersionDropdown').value"), "38")
        self.assertEqual(stop(app), "INPUT#instanceNameInput")

        # A refused name shows the error; Escape, and the next opening has it off again.
        app.press(*"Weekend Practice")
        app.press("Enter")
        app.wait_for("!document.getElementById('instanceNameError').hidden")
        self.assertEqual(texts(app, "#instanceNameError"), ["Instance already exists!"])
        app.press("Escape")
        app.wait_for("!document.getElementById('instanceCreationDialog').open")
        app.click("#addInstanceButton")
        app.wait_for("document.getElementById('instanceCreationDialog').open")
        self.assertTrue(app.execute("return document.getElementById('instanceNameError').hidden"))
        self.assertFalse(app.execute("return document.getElementById('instanceNameInput').classList"
                                     ".contains('input-error')"))
        self.assertEqual(app.execute("return document.getElementById('instanceNameInput').value"), "")
        self.assertEqual(stop(app), "INPUT#instanceNameInput")
        shot(self, app, "create-dialog-reopened")

    def test_a_failed_download_focuses_its_action(self):
        app = self.start_app(home=home_that_cannot_install())
        open_create_dialog(app)
        app.press(*"broken")
        app.press("Enter")
        app.wait_for("document.getElementById('downloadError')?.textContent", timeout=60, message="no failure shown")
        first = app.wait_for("""(() => {
            const first = document.querySelector('#instanceDownloadingDialog button');
            return first && document.activeElement === first && first.textContent;
        })()""", message="the failure's first action did not take the focus")
        self.assertEqual(first, "Close")
        shot(self, app, "download-failed-focus")
        app.press("Tab")
        self.assertEqual(app.execute("return document.activeElement.textContent"), "Close")
        app.press("Enter")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open",
                     message="Enter did not close the failed download")

    def test_import_dialog_tab_stops_and_the_path_hint(self):
        home = new_home()
        folder = make_game_folder(home / "games" / "kept")
        app = self.start_app(home=home, env={"VORN_TEST_PICK_FOLDER": str(folder)})
        nav(app, "/instances")
        wait_view(app, "#importInstanceOpenButton")
        app.click("#importInstanceOpenButton")
        app.wait_for("document.getElementById('instanceImportDialog').open")

        hint = app.execute("""
            const hint = document.querySelector('#instanceImportDialog .path-button .path-placeholder');
            return hint && [hint.textContent, getComputedStyle(hint).color,
                            document.getElementById('instanceFolderPath').textContent];
        """)
        # The dimmer text colour (subtext0), not the path's own (subtext1).
        self.assertEqual(hint, ["Choose a folder…", "rgb(166, 173, 200)", ""])
        shot(self, app, "import-dialog-hint")

        app.execute("document.querySelector('#instanceImportDialog .path-button').focus()")
        self.assertEqual(self.tab_round(app, IMPORT_STOPS), IMPORT_STOPS[1:] + IMPORT_STOPS[:2])
        self.assertEqual(stop(app), "SELECT#importVersionDropdown")
        select_ring = app.execute(OUTLINE)
        app.press("Tab")
        self.assertEqual(app.execute(OUTLINE), select_ring)
        self.assertEqual(select_ring[0], "solid")

        # Choose the folder from the keyboard: the path replaces the hint.
        app.press(("Shift", "Tab"), ("Shift", "Tab"), "Enter")
        app.wait_for(f"document.getElementById('instanceFolderPath').textContent === {json.dumps(str(folder))}")
        self.assertFalse(app.exists("#instanceImportDialog .path-placeholder"))
        app.press("Tab", "Tab", "Tab", "Enter")
        app.wait_for_element(".instance-card")
        self.assertEqual(texts(app, ".instance-name"), ["kept"])


class DeletingFromTheKeyboard(E2ETestCase):
    def test_focus_moves_to_the_next_card_then_the_previous_then_the_button(self):
        home = new_home()
        names = ["first", "second", "third"]
        install = home / "instances"
        write_settings(home, {"install_location": str(install), "last_played": None, "settings_version": 1,
                              "instances": [{"name": name, "version": 38, "is_free_weekend": True,
                                             "path": str(make_game_folder(install / name))} for name in names]})
        app = self.start_app(home=home)
        nav(app, "/instances")
        app.wait_for("document.querySelectorAll('.instance-card').length === 3")
        focused_card = "document.activeElement.querySelector('.instance-name')?.textContent ?? ''"

        app.execute("document.getElementById('deleteInstanceButton').focus()")
        app.press("Enter")
        app.wait_for("document.querySelector('.instance-card').classList.contains('instance-card-delete')")
        app.press("Tab", "Tab")
        self.assertEqual(app.execute(f"return {focused_card}"), "first")

        app.press("Enter")
        app.wait_for("document.querySelectorAll('.instance-card').length === 2")
        self.assertEqual(app.execute(f"return {focused_card}"), "second")
        app.press("Tab")
        self.assertEqual(app.execute(f"return {focused_card}"), "third")
        shot(self, app, "delete-mode-keyboard")
        app.press("Enter")
        app.wait_for("document.querySelectorAll('.instance-card').length === 1")
        self.assertEqual(app.execute(f"return {focused_card}"), "second")
        app.press("Enter")
        app.wait_for("document.querySelectorAll('.instance-card').length === 0")
        self.assertEqual(stop(app), "BUTTON#deleteInstanceButton")

        app.wait_for(lambda: read_settings(app)["instances"] == [], message="the deletions were not saved")
        app.wait_for(lambda: not any((install / name).exists() for name in names), timeout=30,
                     message="the instance folders were not deleted")
        self.assertTrue(base_dir(app).is_dir())


if __name__ == "__main__":
    unittest.main()
