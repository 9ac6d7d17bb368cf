"""Games under their watchers, in the real window: Stop of a game that floods its output (300 MB,
of which its log keeps at most 64 MiB) and ignores the polite signal while nobody reads the
launcher's output; a wrapper that forks and exits; the launcher told to quit during a game; a
launcher opened again while a game runs."""

import json
import os
import signal
import time
import unittest
from pathlib import Path

from harness import App, E2ETestCase, wait_until
from page_support import (base_dir, card_text, click_card, games_home_for, group_alive, nav,
                          processes_of_home, shot, texts, wait_view)

# The grace the window's Stop gives a game before the forceful signal.
STOP_GRACE = 10
LOG_LIMIT = 64 << 20
# Where the watcher marks the left-out middle of a long log: after its first eighth.
LEFT_OUT_AT = LOG_LIMIT // 8
LEFT_OUT = b"[... output left out here to keep this log under 64 MiB ...]"
FLOOD_LINE = "x" * 1000
FLOOD_BYTES = 300_000_000

GAMES = {
    # Each game writes its process id (the leader of its process group) into its folder first.
    "flood": f"echo $$ > game.pid\ntrap '' TERM\nwhile :; do echo {FLOOD_LINE}; done\n",
    # Wrappers that fork the real game and exit at once.
    "forker": "echo $$ > game.pid\n(sleep 8; : > child-done) &\nexit 0\n",
    "forker_long": "echo $$ > game.pid\nsleep 600 &\necho $! > child.pid\nexit 0\n",
    "timed": "echo $$ > game.pid\nexec sleep 8\n",
    "sleeper": "echo $$ > game.pid\nexec sleep 600\n",
}


def game_pid(home: Path, name: str, file: str = "game.pid") -> int:
    path = home / "games" / name / file
    return wait_until(lambda: path.exists() and path.read_text().strip() and int(path.read_text()), 30,
                      f"{name} did not write {file}")


def alive(pid: int) -> bool:
    """Whether the process runs (a zombie no longer counts)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


def program_of(pid: int) -> str:
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""  # gone meanwhile


def watchers_of(home: Path) -> list[int]:
    return [pid for pid in processes_of_home(home) if program_of(pid) == "vorn-watcher" and alive(pid)]


def running(app: App, name: str) -> bool:
    return "Running" in (card_text(app, name) or "")


def played(home: Path) -> dict:
    return json.loads((home / ".vorn_launcher" / "time_played.json").read_text())["instances"]


def written(pid: int) -> int:
    """The bytes the process has written so far."""
    with open(f"/proc/{pid}/io") as io:
        return int(next(line for line in io if line.startswith("wchar:")).split()[1])


def finished_entry(home: Path, name: str) -> dict | None:
    """The instance's time played once none of its games is still being counted."""
    entry = played(home).get(name)
    return entry if entry is not None and "runs" not in entry else None


def log_on_disk(log: Path) -> int:
    return os.stat(log).st_blocks * 512


class Watchers(E2ETestCase):
    def start_home(self) -> Path:
        return games_home_for(self, GAMES)

    def launch(self, app: App, name: str) -> None:
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        click_card(app, name)
        app.wait_for(lambda: running(app, name), timeout=30, message=f"{name} was not shown as running")

    def stop_from_home(self, app: App, name: str) -> float:
        """Presses the Home view's Stop for `name`; gives the time just before the press."""
        nav(app, "/")
        wait_view(app, ".home-content .instance-stop")
        self.assertEqual(app.attribute(".home-content .instance-stop", "aria-label"), f"Stop {name}")
        pressed = time.monotonic()
        app.click(".home-content .instance-stop")
        return pressed

    def test_stop_ends_a_flooding_game_that_ignores_the_polite_signal_while_nobody_reads_our_output(self):
        home = self.start_home()
        app = self.start_app(home=home, unread_stdout=True)
        self.launch(app, "flood")
        group = game_pid(home, "flood")
        log = base_dir(app) / "logs" / "flood" / "latest.log"

        # The flood goes on until the game has written 300 MB and the log was cut: its middle is
        # left out, and it never held more than the limit on disk meanwhile.
        largest = 0

        def flooded() -> bool:
            nonlocal largest
            largest = max(largest, log_on_disk(log))
            with open(log, "rb") as text:
                text.seek(LEFT_OUT_AT)
                cut = LEFT_OUT in text.read(200)
            return cut and written(group) >= FLOOD_BYTES
        wait_until(flooded, 180, "the game did not write 300 MB, or its log was never cut", interval=0.05)
        self.assertLessEqual(largest, LOG_LIMIT)
        self.assertTrue(group_alive(group))

        pressed = self.stop_from_home(app, "flood")
        wait_until(lambda: not group_alive(group), STOP_GRACE + 2, "the game outlived the grace by 2 s", interval=0.05)
        gone_after = time.monotonic() - pressed
        # It ignored the polite signal: only the forceful one, after the grace, ended it.
        self.assertGreater(gone_after, STOP_GRACE / 2)
        app.wait_for(lambda: not running(app, "flood"), timeout=15, message="still shown as running")
        self.assertFalse(app.exists(".instance-stop"))
        wait_until(lambda: not watchers_of(home), 15, "the watcher did not end with its game")

        self.assertLessEqual(log_on_disk(log), LOG_LIMIT)
        with open(log, "rb") as text:
            start = text.read(len(FLOOD_LINE) + 1)
            text.seek(-2 * (len(FLOOD_LINE) + 1), os.SEEK_END)
            end = text.read()
        self.assertEqual(start, FLOOD_LINE.encode() + b"\n")
        self.assertIn(FLOOD_LINE.encode() + b"\n", end)
        # A stopped game is no failure; the launcher still answers and said once that its echo
        # fell behind.
        self.assertEqual([n for n in texts(app, ".notice-title") if "flood" in n], [])
        self.assertEqual(app.invoke("plugin:app|name"), {"ok": "vorn-launcher"})
        self.assertEqual(app.stderr().count("The games' output is written faster than our output takes it"), 1,
                         app.stderr()[-2000:])
        shot(self, app, "flood-stopped")

    def test_a_wrapper_that_forks_and_exits_runs_until_its_child_ends_or_is_stopped(self):
        home = self.start_home()
        app = self.start_app(home=home)

        # The child ends by itself: "Running" while it runs, after its wrapper is long gone.
        launched = time.monotonic()
        self.launch(app, "forker")
        wrapper = game_pid(home, "forker")
        wait_until(lambda: not alive(wrapper), 15, "the wrapper did not exit")
        done = home / "games" / "forker" / "child-done"
        # The window hears of an end a moment later: it must go on showing the game meanwhile.
        held = time.monotonic() + 2
        while time.monotonic() < held:
            self.assertTrue(running(app, "forker"), "the game stopped showing as running when its wrapper exited")
            time.sleep(0.2)
        self.assertFalse(done.exists(), "the child ended before the check: nothing was shown")
        wait_until(done.exists, 30, "the child did not end")
        app.wait_for(lambda: not running(app, "forker"), timeout=15, message="still running after its child ended")
        ran = time.monotonic() - launched
        entry = wait_until(lambda: finished_entry(home, "forker"), 15, "the time of forker was not counted")
        # The child's eight seconds, not the wrapper's none.
        self.assertGreaterEqual(entry["total_seconds"], 7)
        self.assertLessEqual(entry["total_seconds"], ran + 1)

        # The child would run for ten minutes: Stop reaches it, though its wrapper is gone.
        self.launch(app, "forker_long")
        wrapper = game_pid(home, "forker_long")
        child = game_pid(home, "forker_long", "child.pid")
        wait_until(lambda: not alive(wrapper), 15, "the wrapper did not exit")
        time.sleep(2)
        self.assertTrue(running(app, "forker_long"))
        shot(self, app, "forked-child-running")
        self.stop_from_home(app, "forker_long")
        wait_until(lambda: not alive(child), STOP_GRACE + 2, "Stop did not reach the forked child")
        app.wait_for(lambda: not running(app, "forker_long"), timeout=15, message="still running after Stop")
        entry = wait_until(lambda: finished_entry(home, "forker_long"), 15, "the time of forker_long was not counted")
        self.assertGreaterEqual(entry["total_seconds"], 2)
        wait_until(lambda: not watchers_of(home), 15, "a watcher outlived its game")

    def test_the_launcher_told_to_quit_ends_with_0_and_the_game_keeps_all_its_time(self):
        home = self.start_home()
        app = self.start_app(home=home)
        launched = time.monotonic()
        self.launch(app, "timed")
        game = game_pid(home, "timed")
        time.sleep(2)

        app.process.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(30), 0)

        self.assertTrue(alive(game), "the game ended with the launcher")
        self.assertEqual(len(watchers_of(home)), 1)
        wait_until(lambda: not alive(game), 30, "the game did not end")
        ended = time.monotonic()
        wait_until(lambda: not watchers_of(home), 15, "the watcher did not end with its game")
        entry = played(home)["timed"]
        # All of its eight seconds, also those after the launcher had gone; no run left open.
        self.assertGreaterEqual(entry["total_seconds"], 7)
        self.assertLessEqual(entry["total_seconds"], ended - launched + 1)
        self.assertNotIn("runs", entry)

    def test_a_launcher_opened_again_shows_the_running_game_and_stops_it(self):
        home = self.start_home()
        first = self.start_app(home=home)
        self.launch(first, "sleeper")
        game = game_pid(home, "sleeper")
        self.assertEqual(first.close(), 0)
        self.assertTrue(alive(game), "closing the launcher ended the game")

        # Another launcher, with a runtime folder of its own, finds the game through the base folder.
        second = self.start_app(home=home)
        self.assertNotEqual(second.env["XDG_RUNTIME_DIR"], first.env["XDG_RUNTIME_DIR"])
        nav(second, "/instances")
        wait_view(second, ".instance-card")
        second.wait_for(lambda: running(second, "sleeper"), timeout=30, message="the running game was not shown")
        self.assertIn("Running", card_text(second, "sleeper"))
        shot(self, second, "reopened-running")

        self.stop_from_home(second, "sleeper")
        wait_until(lambda: not alive(game), STOP_GRACE + 2, "Stop from the new launcher did not stop the game")
        second.wait_for(lambda: not running(second, "sleeper"), timeout=15, message="still shown as running")
        wait_until(lambda: not watchers_of(home), 15, "the watcher did not end with its game")
        entry = played(home)["sleeper"]
        self.assertGreaterEqual(entry["total_seconds"], 1)
        self.assertNotIn("runs", entry)
        # Stopped, not failed: no notice.
        self.assertEqual([n for n in texts(second, ".notice-title") if "sleeper" in n], [])


if __name__ == "__main__":
    unittest.main()
