"""The actions menu of an instance card in the real window: opened with the mouse and the keyboard,
Open folder through the desktop's default application, a rename that survives a restart, and
deletion with Undo."""

import json
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from harness import E2ETestCase, install_opener, opened_paths
from page_support import base_dir, make_game_folder, nav, read_settings, shot, texts, write_settings

# Stands in for the game: records its arguments and the variables the options set.
FAKE_GAME = f"""#!{sys.executable}
import json, os, sys
out = os.path.join(os.environ["VORN_E2E_RECORDS"], "game")
with open(out + ".part", "w") as file:
    json.dump({{"argv": sys.argv, "cwd": os.getcwd(), "mark": os.environ.get("VORN_E2E_MARK"),
               "home": os.environ.get("HOME")}}, file)
os.rename(out + ".part", out)
"""

# A wrapper found on PATH: records its arguments, then runs the game after its own one word.
WRAPPER = f"""#!{sys.executable}
import json, os, sys
out = os.path.join(os.environ["VORN_E2E_RECORDS"], "wrapper")
with open(out + ".part", "w") as file:
    json.dump(sys.argv[1:], file)
os.rename(out + ".part", out)
os.execv(sys.argv[2], sys.argv[2:])
"""

F10 = "\ue03a"
# These instances were put in place, not installed: Verify says why it is not offered.
MENU_ITEMS = ["Play", "Open folder", "Rename…", "Launch options…", "Create shortcut", "Show log",
              "Verify files: not offered, as this instance was imported and has no record of its installed files",
              "Remove from list", "Delete…"]
# The size on disk is an item of its own, read as the menu opens: counted by then or not.
MENU_LABELS = ("return [...document.querySelectorAll('#instanceMenu [role=menuitem]:not(#instanceMenu-size)')]"
               ".map((item) => item.textContent)")
MENU_SIZE = "return document.getElementById('instanceMenu-size')?.textContent ?? ''"
FOCUSED = "return document.activeElement?.textContent ?? ''"
MENU_OPEN = "!!document.getElementById('instanceMenu')"
MENU_CLOSED = "!document.getElementById('instanceMenu')"


def card(name: str) -> str:
    """A script expression for the card of one instance."""
    return (f"[...document.querySelectorAll('.instance-card')].find((card) => "
            f"card.querySelector('.instance-name').textContent === {json.dumps(name)})")


class InstanceActions(E2ETestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="vorn-e2e-actions-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.home = self.scratch / "home"
        self.home.mkdir()
        self.opened = install_opener(self.home, ["inode/directory"])
        self.install = self.home / "instances"
        self.names = ["alpha", "beta", "gamma"]
        write_settings(self.home, {
            "install_location": str(self.install), "last_played": "alpha", "settings_version": 1,
            "instances": [{"name": name, "version": 38, "is_free_weekend": True,
                           "path": str(make_game_folder(self.install / name))} for name in self.names]})

    def start(self):
        app = self.start_app(home=self.home)
        nav(app, "/instances")
        app.wait_for(f"document.querySelectorAll('.instance-card').length === {len(self.names)}")
        return app

    def click_outside_the_menu(self, app) -> None:
        """Clicks beside the open menu, at the heading's height: the longer menu may lie over the
        heading itself."""
        x, y = app.execute("""
            const menu = document.getElementById('instanceMenu').getBoundingClientRect();
            const heading = document.querySelector('.instances-heading').getBoundingClientRect();
            const x = menu.right + 20 < innerWidth - 20 ? menu.right + 20 : menu.left - 20;
            return [Math.round(x), Math.round(heading.top + heading.height / 2)];""")
        app.driver.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"},
                        {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        app.driver.command("DELETE", "/actions")

    def box(self, app, name: str) -> str:
        """A CSS selector for the box that holds one instance's card and menu control."""
        shown = texts(app, ".instance-name")
        self.assertIn(name, shown)
        return f".instance-grid > .instance-card-box:nth-child({shown.index(name) + 1})"

    def test_menu_from_the_mouse_and_the_keyboard(self):
        app = self.start()
        measures = f"return (({{width, height}}) => [width, height])({card('beta')}.getBoundingClientRect())"
        self.assertEqual(app.execute(measures), app.execute(
            "return (({width, height}) => [width, height])(document.querySelector('.instance-card')"
            ".getBoundingClientRect())"))

        # Right-click: the menu opens with its items in order; a click outside closes it.
        app.right_click(f"{self.box(app, 'beta')} .instance-card")
        app.wait_for(MENU_OPEN)
        self.assertEqual(app.execute(MENU_LABELS), MENU_ITEMS)
        self.assertRegex(app.execute(MENU_SIZE), r"^(Size on disk: counting…|[\d.]+ (B|kB|MB|GB) on disk)$")
        shot(self, app, "menu-right-click")
        self.click_outside_the_menu(app)
        app.wait_for(MENU_CLOSED)

        # The small control on the card opens the same menu.
        app.click(f"{self.box(app, 'gamma')} .instance-menu-button")
        app.wait_for(MENU_OPEN)
        self.assertEqual(app.execute(MENU_LABELS), MENU_ITEMS)
        app.press("Escape")
        app.wait_for(MENU_CLOSED)

        # Keyboard: Shift+F10 on the focused card, arrows, Escape back to the card, Enter runs.
        app.execute(f"{card('beta')}.focus()")
        app.press(("Shift", F10))
        app.wait_for(MENU_OPEN)
        self.assertEqual(app.execute(FOCUSED), "Play")
        app.press("ArrowDown", "ArrowDown")
        self.assertEqual(app.execute(FOCUSED), "Rename…")
        app.press("ArrowUp", "ArrowUp", "ArrowUp")
        self.assertEqual(app.execute(FOCUSED), "Delete…")
        shot(self, app, "menu-keyboard")
        app.press("Escape")
        app.wait_for(MENU_CLOSED)
        self.assertEqual(app.execute("return document.activeElement?.querySelector('.instance-name')?.textContent"),
                         "beta")
        app.press(("Shift", F10))
        app.wait_for(MENU_OPEN)
        app.press("Enter")
        app.wait_for(MENU_CLOSED)
        app.wait_for(lambda: read_settings(app)["last_played"] == "beta", message="Play from the menu did not launch")

    def test_open_folder_reaches_the_opener_with_the_instance_path(self):
        app = self.start()
        app.execute(f"{card('gamma')}.focus()")
        app.press(("Shift", F10))
        app.wait_for(MENU_OPEN)
        app.press("ArrowDown", "Enter")
        app.wait_for(lambda: opened_paths(self.opened), message="the opener was not run")
        self.assertEqual(opened_paths(self.opened), [str(self.install / "gamma")])

    def test_a_rename_survives_a_restart_and_takes_the_time_played_and_logs_along(self):
        base = self.home / ".vorn_launcher"
        (base / "logs" / "alpha").mkdir(parents=True)
        (base / "logs" / "alpha" / "latest.log").write_text("alpha's last run\n")
        (base / "time_played.json").write_text(json.dumps(
            {"instances": {"alpha": {"total_seconds": 7200, "last_start": None},
                           "beta": {"total_seconds": 60, "last_start": None}}}))
        app = self.start()
        app.execute(f"{card('alpha')}.focus()")
        app.press(("Shift", F10))
        app.wait_for(MENU_OPEN)
        app.press("ArrowDown", "ArrowDown", "Enter")
        app.wait_for("document.getElementById('instanceRenameDialog').open")
        self.assertEqual(app.execute("return document.activeElement.id"), "instanceRenameInput")
        # A taken name is refused in the dialog.
        app.clear("#instanceRenameInput")
        app.type_text("#instanceRenameInput", "beta")
        app.press("Enter")
        app.wait_for("document.getElementById('instanceRenameError').textContent === 'Instance already exists!'")
        shot(self, app, "rename-refused")
        app.clear("#instanceRenameInput")
        app.type_text("#instanceRenameInput", "Alpha Prime")
        app.press("Enter")
        app.wait_for("!document.getElementById('instanceRenameDialog').open")
        self.assertEqual(texts(app, ".instance-name"), ["Alpha Prime", "beta", "gamma"])
        app.wait_for(lambda: read_settings(app)["last_played"] == "Alpha Prime")
        app.wait_for(lambda: (base / "logs" / "Alpha%20Prime" / "latest.log").exists())
        self.assertFalse((base / "logs" / "alpha").exists())
        self.assertEqual(json.loads((base / "time_played.json").read_text())["instances"],
                         {"Alpha Prime": {"total_seconds": 7200, "last_start": None},
                          "beta": {"total_seconds": 60, "last_start": None}})
        # The first line of the tooltip is the time played; the size on disk may follow it.
        self.assertEqual(app.execute(f"return {card('Alpha Prime')}.title").split("\n")[0], "Played 2 h")
        # Records go only from a name no longer listed to one that is.
        self.assertEqual(app.invoke("rename_instance_records_command", {"from": "beta", "to": "gamma"}),
                         {"err": "An instance is still called beta"})
        self.assertEqual(app.invoke("rename_instance_records_command", {"from": "alpha", "to": "nobody"}),
                         {"err": "No instance is called nobody"})
        app.close()

        app = self.start()
        self.assertEqual(texts(app, ".instance-name"), ["Alpha Prime", "beta", "gamma"])
        settings = read_settings(app)
        self.assertEqual(settings["instances"][0], {"name": "Alpha Prime", "version": 38, "is_free_weekend": True,
                                                    "path": str(self.install / "alpha")})
        self.assertEqual(settings["last_played"], "Alpha Prime")
        self.assertTrue((self.install / "alpha" / "subrosa.x64").exists())

    def delete_from_menu(self, app, name: str):
        app.click(f"{self.box(app, name)} .instance-menu-button")
        app.wait_for(MENU_OPEN)
        app.click("#instanceMenu-delete")
        app.wait_for("document.getElementById('instanceDeleteDialog').open")
        self.assertEqual(app.text("#instanceDeletePath"), str(self.install / name))
        shot(self, app, "delete-asks")
        app.click("#confirmDeleteButton")
        app.wait_for(f"!{card(name)}")

    def test_undo_within_the_delay_keeps_the_folder(self):
        app = self.start()
        self.delete_from_menu(app, "beta")
        app.wait_for("[...document.querySelectorAll('.notice-title')].map(e => e.textContent).join() === 'Deleted beta'")
        app.wait_for(lambda: [i["name"] for i in read_settings(app)["instances"]] == ["alpha", "gamma"])
        shot(self, app, "deleted-notice")
        app.click(".notice .notice-action")
        app.wait_for("!document.querySelector('.notice')")
        self.assertEqual(texts(app, ".instance-name"), self.names)
        app.wait_for(lambda: [i["name"] for i in read_settings(app)["instances"]] == self.names)
        # Well past the delay, the folder is still there.
        app.execute_async("setTimeout(arguments[arguments.length - 1], 10000)")
        self.assertTrue((self.install / "beta" / "subrosa.x64").exists())
        app.close()
        self.assertTrue((self.install / "beta").is_dir())

    def test_the_folder_goes_after_the_delay_and_not_before_and_its_records_with_it(self):
        base = self.home / ".vorn_launcher"
        for name in ("alpha", "beta"):
            (base / "logs" / name).mkdir(parents=True)
            (base / "logs" / name / "latest.log").write_text(f"{name}'s last run\n")
        (base / "time_played.json").write_text(json.dumps(
            {"instances": {name: {"total_seconds": 60, "last_start": None} for name in ("alpha", "beta")}}))
        app = self.start()
        app.click("#deleteInstanceButton")
        app.click(f"{self.box(app, 'alpha')} .instance-card")
        app.wait_for(f"!{card('alpha')}")
        self.delete_from_menu(app, "gamma")
        app.wait_for("document.querySelectorAll('.notice .notice-action').length === 2")
        self.assertTrue((self.install / "alpha").is_dir())
        self.assertTrue((self.install / "gamma").is_dir())
        app.wait_for(lambda: not (self.install / "alpha").exists() and not (self.install / "gamma").exists(),
                     timeout=40, message="the folders were not deleted after the delay")
        app.wait_for("!document.querySelector('.notice')")
        self.assertTrue((self.install / "beta").is_dir())
        self.assertEqual(read_settings(app)["instances"],
                         [{"name": "beta", "version": 38, "is_free_weekend": True, "path": str(self.install / "beta")}])
        # A new instance called alpha would start with no time and no log; beta keeps its own.
        app.wait_for(lambda: not (base / "logs" / "alpha").exists())
        self.assertTrue((base / "logs" / "beta" / "latest.log").exists())
        self.assertEqual(json.loads((base / "time_played.json").read_text())["instances"],
                         {"beta": {"total_seconds": 60, "last_start": None}})

    def test_closing_before_the_delay_ends_deletes_nothing(self):
        app = self.start()
        self.delete_from_menu(app, "alpha")
        app.wait_for(lambda: [i["name"] for i in read_settings(app)["instances"]] == ["beta", "gamma"])
        app.close()
        self.assertTrue((self.install / "alpha" / "subrosa.x64").exists())
        self.assertEqual([i["name"] for i in json.loads((base_dir(app) / "settings.json").read_text())["instances"]],
                         ["beta", "gamma"])


class LaunchOptionsInTheWindow(E2ETestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="vorn-e2e-options-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.home = self.scratch / "home"
        self.records = self.scratch / "records"
        self.bin = self.scratch / "bin"
        for folder in (self.home, self.records, self.bin):
            folder.mkdir()
        wrapper = self.bin / "vorn-e2e-wrap"
        wrapper.write_text(WRAPPER)
        wrapper.chmod(0o755)
        self.game = self.home / "instances" / "alpha"
        self.game.mkdir(parents=True)
        (self.game / "subrosa.x64").write_text(FAKE_GAME)
        (self.game / "subrosa.x64").chmod(0o755)
        write_settings(self.home, {"install_location": str(self.home / "instances"), "last_played": None,
                                   "settings_version": 1,
                                   "instances": [{"name": "alpha", "version": 38, "is_free_weekend": True,
                                                  "path": str(self.game)}]})
        self.options_file = self.home / ".vorn_launcher" / "launch_options.json"

    def open_dialog(self, app):
        app.execute(f"{card('alpha')}.focus()")
        app.press(("Shift", F10))
        app.wait_for(MENU_OPEN)
        # The menu takes the focus once it is drawn; keys pressed before that would be lost.
        app.wait_for(lambda: app.execute(FOCUSED) == "Play", message="the menu did not take the focus")
        app.press("ArrowDown", "ArrowDown", "ArrowDown")
        self.assertEqual(app.execute(FOCUSED), "Launch options…")
        app.press("Enter")
        app.wait_for("document.getElementById('launchOptionsDialog').open"
                     " && !document.getElementById('saveLaunchOptionsButton').disabled")

    def fill(self, app, arguments: str, environment: str, wrapper: str):
        for field, text in (("#launchArgumentsInput", arguments), ("#launchEnvironmentInput", environment),
                            ("#launchWrapperInput", wrapper)):
            app.clear(field)
            if text:
                # A newline is typed as the Enter key, as a user types it.
                app.type_text(field, text.replace("\n", "\ue007"))
        app.click("#saveLaunchOptionsButton")

    def refused(self, app, text: str):
        app.wait_for(f"document.getElementById('launchOptionsError').textContent === {json.dumps(text)}",
                     message=f"not refused with {text!r}")
        self.assertTrue(app.execute("return document.getElementById('launchOptionsDialog').open"))
        self.assertFalse(self.options_file.exists())

    def test_the_game_sees_the_options_and_the_wrapper(self):
        app = self.start_app(home=self.home, env={
            "VORN_E2E_RECORDS": str(self.records), "PATH": f"{self.bin}:{os.environ['PATH']}"})
        nav(app, "/instances")
        app.wait_for_element(".instance-card")
        self.open_dialog(app)
        self.assertEqual([app.execute(f"return document.querySelector('{field}').value") for field in
                          ("#launchArgumentsInput", "#launchEnvironmentInput", "#launchWrapperInput")], ["", "", ""])

        # Bad input is refused in the dialog, and nothing is stored.
        self.fill(app, "-windowed", "VORN_E2E_MARK=1\n1BAD=x", "")
        self.refused(app, 'Environment, line 2: "1BAD" is not a variable name '
                          "(letters, digits and _, not starting with a digit).")
        self.fill(app, "-name 'open", "", "")
        self.refused(app, "Arguments: the ' quote at character 7 is never closed.")
        self.fill(app, "", "", 'vorn-e2e-wrap "x')
        self.refused(app, 'Wrapper: the " quote at character 15 is never closed.')
        shot(self, app, "launch-options-refused")

        arguments = "-connect '127.0.0.1:27015' --name \"Zed's game\" $HOME"
        self.fill(app, arguments, "VORN_E2E_MARK=from options", "vorn-e2e-wrap 'second word'")
        app.wait_for("!document.getElementById('launchOptionsDialog').open")
        stored = json.loads(self.options_file.read_text())
        self.assertEqual(stored, {"instances": {str(self.game): {
            "arguments": arguments, "environment": "VORN_E2E_MARK=from options",
            "wrapper": "vorn-e2e-wrap 'second word'"}}})
        self.assertNotIn("launch", (self.home / ".vorn_launcher" / "settings.json").read_text())

        app.click(".instance-card")
        try:
            app.wait_for(lambda: (self.records / "game").exists(), timeout=30)
        except AssertionError:
            self.fail(f"the game did not start: {app.stderr()[-2000:]}")
        game = json.loads((self.records / "game").read_text())
        program = f"{self.game}/./subrosa.x64"
        self.assertEqual(json.loads((self.records / "wrapper").read_text()),
                         ["second word", program, "-connect", "127.0.0.1:27015", "--name", "Zed's game", "$HOME"])
        self.assertEqual(game["argv"][1:], ["-connect", "127.0.0.1:27015", "--name", "Zed's game", "$HOME"])
        self.assertEqual(game["mark"], "from options")
        self.assertEqual(game["home"], str(self.home))
        self.assertEqual(game["cwd"], str(self.game))

        # The dialog shows what was stored; a wrapper no launch would find is saved only after a
        # warning, and the launch that uses it anyway is reported.
        self.open_dialog(app)
        self.assertEqual(app.execute("return document.getElementById('launchArgumentsInput').value"), arguments)
        shot(self, app, "launch-options")
        self.fill(app, "", "", "vorn-no-such-wrapper")
        app.wait_for("document.getElementById('launchOptionsError').textContent.includes('was not found on PATH')",
                     message="no warning for a wrapper not on PATH")
        self.assertEqual(app.text("#saveLaunchOptionsButton"), "Save anyway")
        self.assertIn("vorn-e2e-wrap", self.options_file.read_text())
        shot(self, app, "launch-options-wrapper-warning")
        app.click("#saveLaunchOptionsButton")
        app.wait_for("!document.getElementById('launchOptionsDialog').open")
        app.click(".instance-card")
        app.wait_for(lambda: "Failed opening game: vorn-no-such-wrapper: No such file or directory" in app.stderr(),
                     message="no diagnostic for the missing wrapper")

if __name__ == "__main__":
    unittest.main()
