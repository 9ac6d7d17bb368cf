"""Settings, instance check, launch, opener and deletion through the real bridge: the wire texts."""

import json
import os
import shutil
import stat
import sys
import tempfile
import unittest
from pathlib import Path

from harness import E2ETestCase, install_opener, opened_paths

# Stands in for the game: records its working folder and arguments beside itself.
FAKE_GAME = f"""#!{sys.executable}
import json, os, sys
with open(os.path.join(os.environ["VORN_E2E_GAME_RECORDS"], str(os.getpid())) + ".part", "w") as out:
    json.dump({{"cwd": os.getcwd(), "argv": sys.argv}}, out)
os.rename(os.path.join(os.environ["VORN_E2E_GAME_RECORDS"], str(os.getpid())) + ".part",
          os.path.join(os.environ["VORN_E2E_GAME_RECORDS"], str(os.getpid())))
"""

def make_executable(path: Path, text: str) -> None:
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


def records(folder: Path) -> list:
    return [json.loads(p.read_text()) for p in sorted(folder.iterdir()) if not p.name.endswith(".part")]


class SettingsStore(E2ETestCase):
    def setUp(self):
        self.scratch = Path(tempfile.mkdtemp(prefix="vorn-e2e-store-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.home = self.scratch / "home"
        self.games = self.scratch / "game-records"
        for folder in (self.home, self.games):
            folder.mkdir()
        self.opened = install_opener(self.home, ["inode/directory"])

    def start(self):
        return self.start_app(home=self.home, env={"VORN_E2E_GAME_RECORDS": str(self.games)})

    def test_first_start_writes_and_answers_the_default_record(self):
        app = self.start()
        base = self.home / ".vorn_launcher"
        expected = {"install_location": str(base / "instances"), "instances": [], "last_played": None,
                    "settings_version": 1}
        self.assertEqual(app.invoke("get_settings_command"), {"ok": expected})
        text = (base / "settings.json").read_text()
        self.assertEqual(text, json.dumps(expected, indent=2))
        self.assertEqual(len(text.split("\n")), 6)
        self.assertTrue((base / "instances").is_dir())
        # The page's own fetch at start and ours: one save, one line.
        self.assertEqual(app.stdout().count("Saving\n"), 1)

    def test_save_and_read_back(self):
        app = self.start()
        install = self.scratch / "library"
        record = {"install_location": str(install),
                  "instances": [{"name": "Été \"38\"", "version": 99, "is_free_weekend": False,
                                 "path": str(install / "Été")},
                                {"name": "b", "version": 0, "is_free_weekend": True, "path": "/games/b/"}],
                  "last_played": "b", "settings_version": -3}
        self.assertEqual(app.invoke("save_settings_command", {"settings": dict(record, theme="dark")}), {"ok": None})
        self.assertEqual(app.invoke("get_settings_command"), {"ok": record})
        self.assertTrue(install.is_dir())
        self.assertEqual((self.home / ".vorn_launcher" / "settings.json").read_text(encoding="utf-8"),
                         json.dumps(record, indent=2, ensure_ascii=False))

    def test_broken_file_and_bad_arguments_answer_plain_texts(self):
        app = self.start()
        settings_file = self.home / ".vorn_launcher" / "settings.json"
        app.wait_for(lambda: settings_file.exists())
        settings_file.write_text('{"install_location": "/x",')
        self.assertEqual(app.invoke("get_settings_command"), {"err": "EOF while parsing an object at line 1 column 26"})
        self.assertEqual(settings_file.read_text(), '{"install_location": "/x",')
        cases = [
            ("open_path_command", {"path": 5},
             "invalid args `path` for command `open_path_command`: invalid type: integer `5`, expected a string"),
            ("save_settings_command", {"settings": {"install_location": "/x"}},
             "invalid args `settings` for command `save_settings_command`: missing field `instances`"),
            ("save_settings_command", {"settings": ["/x", [], None]},
             "invalid args `settings` for command `save_settings_command`: "
             "invalid length 3, expected struct Settings with 4 elements"),
            ("delete_instance_command", {"instance": {"name": "a", "is_free_weekend": True, "path": "/x"}},
             "invalid args `instance` for command `delete_instance_command`: missing field `version`"),
            ("open_instance_command", {"instance": {"name": "a", "version": 38.5, "is_free_weekend": True, "path": "/x"}},
             "invalid args `instance` for command `open_instance_command`: "
             "invalid type: floating point `38.5`, expected u8"),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(app.invoke(command, args), {"err": expected})

    def test_missing_paths_give_the_io_texts(self):
        app = self.start()
        missing = self.scratch / "missing"
        instance = {"name": "gone", "version": 38, "is_free_weekend": True, "path": str(missing)}
        self.assertEqual(app.invoke("delete_instance_command", {"instance": instance}),
                         {"err": "No such file or directory (os error 2)"})
        self.assertEqual(app.invoke("open_path_command", {"path": str(missing)}),
                         {"err": f"Error when getting information for file \u201c{missing}\u201d: "
                                 "No such file or directory"})
        self.assertEqual(app.invoke("is_instance_command", {"path": str(missing)}),
                         {"err": "This is not a valid game instance"})
        self.assertEqual(app.invoke("open_instance_command", {"instance": instance}), {"ok": None})
        app.wait_for(lambda: "Failed opening game" in app.stderr())
        self.assertEqual(opened_paths(self.opened), [])

    def test_folders_are_shown_through_the_desktop_default_application(self):
        app = self.start()
        shown = self.scratch / "shown folder é"
        shown.mkdir()
        self.assertEqual(app.invoke("open_path_command", {"path": str(shown)}), {"ok": None})
        app.wait_for(lambda: opened_paths(self.opened))
        self.assertEqual(opened_paths(self.opened), [str(shown)])
        self.assertEqual(app.invoke("open_settings_command"), {"ok": None})
        app.wait_for(lambda: len(opened_paths(self.opened)) == 2)
        self.assertEqual(opened_paths(self.opened), [str(shown), str(self.home / ".vorn_launcher")])

    def test_launch_runs_the_game_in_its_folder(self):
        app = self.start()
        folder = self.scratch / "games" / "alpha"
        folder.mkdir(parents=True)
        make_executable(folder / "subrosa.x64", FAKE_GAME)
        self.assertEqual(app.invoke("is_instance_command", {"path": str(folder)}), {"ok": None})
        instance = {"name": "alpha", "version": 38, "is_free_weekend": True, "path": str(folder) + "/"}
        self.assertEqual(app.invoke("open_instance_command", {"instance": instance}), {"ok": None})
        app.wait_for(lambda: records(self.games))
        self.assertEqual(records(self.games),
                         [{"cwd": os.path.realpath(folder), "argv": [str(folder) + "/./subrosa.x64"]}])

    def test_deletion_removes_the_tree_but_not_what_links_point_to(self):
        app = self.start()
        outside = self.scratch / "outside"
        (outside / "keep").mkdir(parents=True)
        (outside / "keep" / "file").write_text("keep")
        folder = self.home / ".vorn_launcher" / "instances" / "beta"
        (folder / "maps" / "deep").mkdir(parents=True)
        (folder / "maps" / "deep" / "a.map").write_text("a")
        (folder / "subrosa.x64").write_text("")
        os.symlink(outside, folder / "maps" / "to-outside")
        os.symlink(outside / "keep" / "file", folder / "file-link")
        app.wait_for(lambda: (self.home / ".vorn_launcher" / "settings.json").exists())
        settings_before = (self.home / ".vorn_launcher" / "settings.json").read_bytes()

        instance = {"name": "beta", "version": 38, "is_free_weekend": False, "path": str(folder)}
        self.assertEqual(app.invoke("delete_instance_command", {"instance": instance}), {"ok": None})
        self.assertFalse(os.path.lexists(folder))
        self.assertEqual((outside / "keep" / "file").read_text(), "keep")
        self.assertEqual((self.home / ".vorn_launcher" / "settings.json").read_bytes(), settings_before)

        # A link as the instance folder: only the link goes.
        link = self.scratch / "link-instance"
        os.symlink(outside, link)
        self.assertEqual(app.invoke("delete_instance_command", {"instance": dict(instance, path=str(link))}),
                         {"ok": None})
        self.assertFalse(os.path.lexists(link))
        self.assertEqual((outside / "keep" / "file").read_text(), "keep")


if __name__ == "__main__":
    unittest.main()
