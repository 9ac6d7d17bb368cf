"""The launcher out of the way while a game runs: the window closed during a game and opened again,
each "When a game starts" choice, `--launch` with and without a window open, and a desktop
shortcut run the way a desktop runs it, through Rename and Delete."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import App, E2ETestCase, display, program_path, wait_until
from page_support import (base_dir, card_text, click_card, end_processes_of_home, games_home_for, nav,
                          processes_of_home, read_settings, shot, texts, wait_view, write_settings)
from test_watchers import STOP_GRACE, alive, game_pid, program_of, running, watchers_of

SETTINGS_KEYS = {"install_location", "instances", "last_played", "settings_version"}
GAMES = {
    "sleeper": "echo $$ > game.pid\nexec sleep 600\n",
    # Not executable: its start fails.
    "broken": None,
}
# Every character that the desktop entry rules or a shell would take for something else.
HOSTILE = "Tom's \"100%\" $HOME `x` \\ game"


def own_env(home: Path) -> dict[str, str]:
    """The environment a terminal of that user would give the program, with no window of it open."""
    env = {key: value for key, value in os.environ.items() if not key.startswith(("XDG_", "VORN_TEST_", "WEBKIT_"))}
    runtime = Path(tempfile.mkdtemp(prefix="vorn-e2e-runtime-"))
    runtime.chmod(0o700)
    env.update({"HOME": str(home), "TMPDIR": tempfile.gettempdir(), "XDG_RUNTIME_DIR": str(runtime),
                "XDG_DATA_HOME": str(home / ".local" / "share"), "XDG_CONFIG_HOME": str(home / ".config"),
                "DBUS_SESSION_BUS_ADDRESS": "disabled:", "LANG": "C.UTF-8"})
    env.pop("DISPLAY", None)
    return env


def launch(env: dict[str, str], target: str) -> subprocess.CompletedProcess:
    return subprocess.run([str(program_path()), "--launch", target], env=env, capture_output=True, text=True,
                          timeout=60)


def launcher_processes(home: Path) -> list[int]:
    """What still runs of the launcher itself: anything of that HOME but the watchers, the games and
    the test's own WebDriver."""
    others = ("vorn-watcher", "sleep", "WebKitWebDriver")
    return [pid for pid in processes_of_home(home) if alive(pid) and program_of(pid) not in others]


class PlayAside(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Minimising needs a window manager to honour it; the plainest one will do.
        config = Path(tempfile.mkstemp(prefix="vorn-twmrc-")[1])
        # Placed without asking, and in the server's own font: twm gives up on a font it lacks.
        config.write_text("RandomPlacement\nUsePPosition \"on\"\nNoTitle\n"
                          + "".join(f'{kind} "fixed"\n' for kind in ("TitleFont", "ResizeFont", "MenuFont", "IconFont",
                                                                     "IconManagerFont")))
        cls.window_manager = subprocess.Popen(["twm", "-display", display(), "-f", str(config)],
                                              env=dict(os.environ, LC_ALL="C"), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
        cls.addClassCleanup(config.unlink)

    @classmethod
    def tearDownClass(cls):
        cls.window_manager.terminate()
        cls.window_manager.wait(10)
        super().tearDownClass()

    def start_home(self, games: dict[str, str | None] = GAMES) -> Path:
        return games_home_for(self, games)

    def play(self, app: App, name: str) -> None:
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        click_card(app, name)

    def minimised(self, app: App) -> bool:
        return app.invoke("plugin:window|is_minimized") == {"ok": True}

    def test_the_window_closed_during_a_game_leaves_the_game_to_its_watcher_and_comes_back_to_stop_it(self):
        home = self.start_home()
        first = self.start_app(home=home)
        self.play(first, "sleeper")
        first.wait_for(lambda: running(first, "sleeper"), timeout=30, message="sleeper was not shown as running")
        game = game_pid(home, "sleeper")

        # Nothing is asked: the window, its web processes and the launcher go; the watcher stays.
        self.assertEqual(first.close(), 0)
        wait_until(lambda: not launcher_processes(home), 30,
                   f"the launcher's processes outlived its window: {launcher_processes(home)}")
        self.assertTrue(alive(game), "closing the window ended the game")
        self.assertEqual(len(watchers_of(home)), 1)

        second = self.start_app(home=home)
        nav(second, "/instances")
        wait_view(second, ".instance-card")
        second.wait_for(lambda: running(second, "sleeper"), timeout=30, message="the reopened window missed the game")
        shot(self, second, "reopened")
        nav(second, "/")
        wait_view(second, ".home-content .instance-stop")
        second.click(".home-content .instance-stop")
        wait_until(lambda: not alive(game), STOP_GRACE + 5, "Stop from the reopened window did not end the game")
        second.wait_for(lambda: not second.exists(".instance-stop"), timeout=15, message="still shown as running")
        wait_until(lambda: not watchers_of(home), 15, "the watcher did not end with its game")

    def test_each_choice_of_what_the_window_does_when_a_game_starts(self):
        # (choice, game, whether the window is minimised, whether the program has ended)
        cases = [
            ("keep", "sleeper", False, False),
            ("minimise", "sleeper", True, False),
            ("close", "sleeper", False, True),
            # A start that failed changes nothing.
            ("close", "broken", False, False),
            ("minimise", "broken", False, False),
        ]
        labels = {"keep": "Keep the launcher open", "minimise": "Minimise the launcher", "close": "Close the launcher"}
        for choice, game, minimised, ended in cases:
            with self.subTest(choice=choice, game=game):
                home = self.start_home()
                app = self.start_app(home=home)
                nav(app, "/settings")
                wait_view(app, "#whenGameStarts")
                self.assertEqual(texts(app, "#whenGameStarts label"), list(labels.values()))
                preferences = base_dir(app) / "preferences.json"
                # Another choice first, so that each one, the default too, is chosen and stored.
                for pick in ("minimise" if choice != "minimise" else "close", choice):
                    app.click(f"#whenGameStarts-{pick}")
                    wait_until(lambda: preferences.exists() and json.loads(preferences.read_text())["when_game_starts"]
                               == pick, 15, f"{pick} was not stored")
                self.assertEqual(set(json.loads(preferences.read_text())), {"when_game_starts", "language",
                                                                            "instance_sort"})

                self.play(app, game)
                if ended:
                    self.assertEqual(app.wait_exit(30), 0)
                    wait_until(lambda: not launcher_processes(home), 30, "the launcher's processes stayed")
                    self.assertTrue(alive(game_pid(home, game)), "the game ended with the window")
                    self.assertEqual(len(watchers_of(home)), 1)
                    self.assertEqual(read_settings(app)["last_played"], game)
                    self.assertEqual(set(read_settings(app)), SETTINGS_KEYS)
                    continue
                if game == "broken":
                    app.wait_for(lambda: f"Could not start {game}" in texts(app, ".notice-title"), timeout=30,
                                 message="the failed start was not told")
                else:
                    app.wait_for(lambda: running(app, game), timeout=30, message=f"{game} was not shown as running")
                if minimised:
                    app.wait_for(lambda: self.minimised(app), timeout=15, message="the window was not minimised")
                else:
                    self.assertFalse(self.minimised(app))
                self.assertIsNone(app.process.poll(), "the launcher ended")
                self.assertEqual(set(read_settings(app)), SETTINGS_KEYS)
                app.stop()
                end_processes_of_home(home)

    def test_launch_from_a_terminal_without_a_window_and_with_one_open(self):
        games = dict(GAMES, other="echo $$ > game.pid\nexec sleep 600\n")
        home = self.start_home(games)
        env = own_env(home)
        self.addCleanup(shutil.rmtree, env["XDG_RUNTIME_DIR"], True)
        loose = home / "loose game"
        loose.mkdir()
        (loose / "subrosa.x64").write_text("#!/bin/sh\necho $$ > game.pid\nexec sleep 600\n")
        (loose / "subrosa.x64").chmod(0o755)

        # No window: the game starts under its watcher, is the last played, and nothing else stays.
        done = launch(env, "sleeper")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        game = game_pid(home, "sleeper")
        self.assertTrue(alive(game))
        self.assertEqual(json.loads((home / ".vorn_launcher" / "settings.json").read_text())["last_played"], "sleeper")
        self.assertEqual(launcher_processes(home), [])
        done = launch(env, str(loose))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        loose_pid = loose / "game.pid"
        self.assertTrue(alive(int(wait_until(lambda: loose_pid.exists() and loose_pid.read_text().strip(), 30,
                                             "the folder's game did not start"))))
        self.assertEqual(len(watchers_of(home)), 2)
        for target, message in [("nobody", "nobody"), (str(home / "games"), str(home / "games"))]:
            failed = launch(env, target)
            self.assertEqual(failed.returncode, 1, failed.stderr)
            self.assertIn(message, failed.stderr)

        # A window open: it does the start, shows the game and records it; the new process just ends.
        app = self.start_app(home=home)
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        app.wait_for(lambda: running(app, "sleeper"), timeout=30, message="the game started without a window is missing")
        done = launch(dict(app.env), "other")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        app.wait_for(lambda: running(app, "other"), timeout=30, message="the handed-over start is not in the window")
        self.assertTrue(alive(game_pid(home, "other")))
        wait_until(lambda: read_settings(app)["last_played"] == "other", 15, "the window did not record the start")
        self.assertEqual(set(read_settings(app)), SETTINGS_KEYS)
        shot(self, app, "handed-over")

    def test_a_shortcut_starts_its_instance_and_follows_rename_and_delete(self):
        home = self.start_home({HOSTILE: "echo $$ >> game.pid\nexec sleep 600\n"})
        app = self.start_app(home=home)
        applications = home / ".local" / "share" / "applications"
        entries = lambda: sorted(applications.glob("vorn-launcher-*.desktop"))  # noqa: E731

        def choose(name: str, item: str) -> None:
            app.execute(f"""const c = {CARD}; c.parentElement.querySelector('.instance-menu-button').click();""", name)
            app.wait_for(f"!!document.querySelector('#instanceMenu-{item}:not([disabled])')")

        nav(app, "/instances")
        wait_view(app, ".instance-card")
        choose(HOSTILE, "shortcut")
        self.assertEqual(app.text("#instanceMenu-shortcut"), "Create shortcut")
        app.click("#instanceMenu-shortcut")
        entry = wait_until(lambda: entries() and entries()[0], 15, "no desktop entry was written")
        checked = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        self.assertIn(f"Name={HOSTILE.replace(chr(92), chr(92) * 2)}\n", entry.read_text())
        choose(HOSTILE, "shortcut")
        self.assertEqual(app.text("#instanceMenu-shortcut"), "Remove shortcut")
        app.press("Escape")

        # Run as a desktop runs it: the open window does the start.
        folder = home / "games" / HOSTILE
        self.run_entry(app, entry)
        app.wait_for(lambda: running(app, HOSTILE), timeout=30, message="the shortcut did not start the game")
        self.assertEqual(len((folder / "game.pid").read_text().split()), 1)

        # Renamed: the same entry shows the new name and still starts the same folder.
        choose(HOSTILE, "rename")
        app.click("#instanceMenu-rename")
        app.wait_for("document.getElementById('instanceRenameDialog').open")
        app.clear("#instanceRenameInput")
        app.type_text("#instanceRenameInput", "Renamed 100%")
        app.press("Enter")
        wait_until(lambda: "Name=Renamed 100%\n" in entry.read_text(), 15, "the entry kept the old name")
        self.assertEqual(entries(), [entry])
        checked = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        app.wait_for(lambda: running(app, "Renamed 100%"), timeout=15, message="the renamed game is not running")
        self.run_entry(app, entry)
        wait_until(lambda: len((folder / "game.pid").read_text().split()) == 2, 30, "the entry did not start it again")
        self.assertIn("Running (2)", card_text(app, "Renamed 100%"))

        # Deleted, then Undo: the entry stays. Deleted for good: it goes with the instance.
        nav(app, "/")
        wait_view(app, ".home-content .instance-stop")
        # One Stop ends every game of the instance.
        app.click(".home-content .instance-stop")
        wait_until(lambda: not watchers_of(home), STOP_GRACE + 5, "the games did not end")
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        for undo in (True, False):
            choose("Renamed 100%", "delete")
            app.click("#instanceMenu-delete")
            app.wait_for("document.getElementById('instanceDeleteDialog').open")
            app.click("#confirmDeleteButton")
            app.wait_for(lambda: card_text(app, "Renamed 100%") is None, timeout=15, message="still listed")
            if undo:
                app.click(".notice .notice-action")
                app.wait_for(lambda: card_text(app, "Renamed 100%") is not None, timeout=15, message="Undo failed")
                self.assertEqual(entries(), [entry])
        wait_until(lambda: not entries(), 30, "the entry outlived its instance")
        self.assertFalse(folder.exists())

    def run_entry(self, app: App, entry: Path) -> None:
        launched = subprocess.run(["gio", "launch", str(entry)], env=dict(app.env), capture_output=True, text=True,
                                  timeout=60)
        self.assertEqual(launched.returncode, 0, launched.stderr)


CARD = ("[...document.querySelectorAll('.instance-card')]"
        ".find(c => c.querySelector('.instance-name').textContent === arguments[0])")

if __name__ == "__main__":
    unittest.main()
