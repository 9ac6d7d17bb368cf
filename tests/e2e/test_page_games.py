"""Games in the real window, with stand-in games: one that prints and fails at once, one that
sleeps until stopped, one that cannot start, and one that goes on writing after the launcher
has closed."""

import json
import unittest
from pathlib import Path

from harness import ROOT, E2ETestCase, install_opener, wait_until
from page_support import (base_dir, card_text, click_card, end_processes_of_home, home_with_games, nav, shot, texts,
                          wait_view)

GAMES = {
    "printer": "echo 'hello from the game'\necho 'it is going wrong' >&2\nexit 3\n",
    "sleeper": "echo started\nexec sleep 600\n",
    "broken": None,  # not executable
    "survivor": ("i=0\nwhile [ $i -lt 100 ]; do echo \"tick $i\"; i=$((i+1)); sleep 0.1; done\n"
                 "echo finished\n"),
    "writer": "i=0\nwhile [ $i -lt 600 ]; do echo \"line $i\"; i=$((i+1)); sleep 0.2; done\n",
}


def make_home() -> Path:
    home = home_with_games(GAMES)
    install_opener(home, ["text/plain", "text/x-log"])
    return home


AXE = ROOT / "page" / "node_modules" / "axe-core" / "axe.min.js"


def accessibility_violations(app) -> list[dict]:
    """What the accessibility checker finds, less the version lines' fixed colour (README)."""
    app.execute(AXE.read_text(encoding="utf-8") + "\nreturn true;")
    found = app.execute_async("""
        const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ["violations"] }).then(
            (result) => done(result.violations.map((v) => ({ id: v.id,
                nodes: v.nodes.map((n) => n.target.join(" ")).filter((t) => !t.includes("instance-version")) }))),
            (error) => done([{ id: String(error), nodes: ["checker"] }]));
    """, timeout=120)
    return [v for v in found if v["nodes"]]


def notices(app) -> list[str]:
    return texts(app, ".notice-title")


class GamesInTheWindow(E2ETestCase):
    def test_failed_start_early_crash_running_stop_and_time_played(self):
        home = make_home()
        app = self.start_app(home=home)
        nav(app, "/instances")
        wait_view(app, ".instance-card")

        # A game that cannot start: a notice with the system's reason, and the diagnostic as before.
        click_card(app, "broken")
        app.wait_for("document.querySelector('.notice')", message="no notice for the failed start")
        self.assertEqual(notices(app), ["Could not start broken"])
        self.assertEqual(texts(app, ".notice-detail"), ["Permission denied (os error 13)"])
        wait_until(lambda: "Failed opening game: Permission denied (os error 13)" in app.stderr(), 15,
                   "no diagnostic on standard error")
        shot(self, app, "start-failed")
        # Dismissed from the keyboard: its button takes Enter.
        app.execute("document.querySelector('.notice-dismiss').focus()")
        app.press("Enter")
        app.wait_for("!document.querySelector('.notice')", message="the notice stayed")

        # A game that ends at once with a failure: how it ended and its last lines.
        click_card(app, "printer")
        app.wait_for("document.querySelector('.notice-lines')", message="no notice for the early end")
        self.assertEqual(notices(app), ["printer ended with exit status 3"])
        self.assertEqual(texts(app, ".notice-lines"), ["hello from the game\nit is going wrong"])
        log = base_dir(app) / "logs" / "printer" / "latest.log"
        self.assertEqual(log.read_text(), "hello from the game\nit is going wrong\n")
        wait_until(lambda: "hello from the game" in app.stdout(), 15, "the game's output was not echoed")
        shot(self, app, "early-end")
        # Escape inside the notice dismisses it too.
        app.execute("document.querySelector('.notice-dismiss').focus()")
        app.press("Escape")
        app.wait_for("!document.querySelector('.notice')", message="Escape did not dismiss the notice")

        # Running, twice; then Stop from the keyboard.
        click_card(app, "sleeper")
        app.wait_for(lambda: "Running" in (card_text(app, "sleeper") or ""), message="not shown as running")
        self.assertIn("Running", card_text(app, "sleeper"))
        click_card(app, "sleeper")
        app.wait_for(lambda: "Running (2)" in (card_text(app, "sleeper") or ""), message="no count of two")
        self.assertEqual(app.invoke("open_instance_command", {"instance": {
            "name": "x", "version": 38, "is_free_weekend": False, "path": str(home / "nowhere")}}), {"ok": None})
        nav(app, "/")
        wait_view(app, ".home-content .instance-card")
        self.assertIn("Running (2)", card_text(app, "sleeper"))
        shot(self, app, "home-running")
        # Running card, Stop and a notice, as the accessibility checker sees them.
        self.assertEqual(accessibility_violations(app), [])
        app.wait_for_element(".home-content .instance-stop")
        self.assertEqual(app.attribute(".home-content .instance-stop", "aria-label"), "Stop sleeper")
        app.execute("document.querySelector('.home-content .instance-stop').focus()")
        app.press("Enter")
        app.wait_for(lambda: "Running" not in card_text(app, "sleeper"), timeout=30, message="Stop did not stop")
        self.assertFalse(app.exists(".instance-stop"))
        # A stopped game is no crash: no notice (the earlier one for "x" aside).
        self.assertEqual([n for n in notices(app) if "sleeper" in n], [])

        # Time played: on Home and as the card's tooltip.
        app.wait_for("document.querySelector('.home-played')", message="no time played on Home")
        self.assertEqual(texts(app, ".home-played-text"), ["Played less than a minute"])
        self.assertEqual(app.execute("return document.querySelector('.home-content .instance-card').title"),
                         "Played less than a minute")
        played = json.loads((base_dir(app) / "time_played.json").read_text())
        self.assertEqual(set(played["instances"]), {"printer", "sleeper"})
        self.assertNotIn("time", (base_dir(app) / "settings.json").read_text())
        shot(self, app, "home-played")

        # Show log, from the keyboard, opens the newest log inside the window.
        app.execute("document.querySelector('.home-show-log').focus()")
        app.press("Enter")
        app.wait_for("document.getElementById('logDialog').open", message="the log view did not open")
        app.wait_for("document.getElementById('logOutput').textContent.includes('started')", message="no output shown")
        self.assertEqual(app.text("#logPath"), str(base_dir(app) / "logs" / "sleeper" / "latest.log"))
        self.assertFalse((home / "opened.txt").exists())

    def test_make_executable_then_the_log_followed_inside_the_window(self):
        home = make_home()
        app = self.start_app(home=home)
        app.set_window_size(800, 600)
        nav(app, "/instances")
        wait_view(app, ".instance-card")

        # A game without its execute bit: the notice offers to give it back, and the game starts.
        game = home / "games" / "broken" / "subrosa.x64"
        click_card(app, "broken")
        app.wait_for("document.querySelector('.notice-action')", message="no notice for the failed start")
        self.assertEqual(texts(app, ".notice-hint"),
                         ["The game's file is not marked as executable. Make it executable, and the game starts."])
        shot(self, app, "make-executable-offered")
        app.click(".notice-action")
        # Its "exit 0" ends it at once, which an information notice says.
        app.wait_for(lambda: any("broken ended right after it started" in n for n in notices(app)), timeout=30,
                     message="the game did not start after Make executable")
        self.assertEqual(game.stat().st_mode & 0o777, 0o744)

        # The log of a game that writes as it runs, followed inside the window.
        self.addCleanup(end_processes_of_home, home)
        click_card(app, "writer")
        app.wait_for(lambda: "Running" in card_text(app, "writer"), timeout=30, message="writer did not start")
        app.execute("[...document.querySelectorAll('.instance-card-box')].find((box) => "
                    "box.querySelector('.instance-name').textContent === 'writer')"
                    ".querySelector('.instance-menu-button').click()")
        app.wait_for("document.getElementById('instanceMenu')")
        app.execute("[...document.querySelectorAll('#instanceMenu [role=menuitem]')]"
                    ".find((item) => item.textContent === 'Show log').click()")
        app.wait_for("document.getElementById('logDialog').open", message="the log view did not open")
        app.wait_for("document.getElementById('logOutput').textContent.includes('line 1\\n')", timeout=15)
        self.assertEqual(app.text("#logStatus"), "Following the game's output while it runs.")
        # What the game writes next shows up without anything being pressed.
        shown = app.execute("return document.getElementById('logOutput').textContent.trim().split('\\n').length")
        app.wait_for(f"document.getElementById('logOutput').textContent.includes('line {shown + 5}\\n')", timeout=30,
                     message="the log view did not follow the game")
        self.assertEqual(app.text("#logPath"), str(base_dir(app) / "logs" / "writer" / "latest.log"))
        inside = app.execute("""
            const box = document.getElementById('logDialog').getBoundingClientRect();
            return [...document.querySelectorAll('#logDialog button')].every((button) => {
                const own = button.getBoundingClientRect();
                return own.left >= box.left && own.right <= box.right && own.bottom <= box.bottom && own.top >= box.top;
            });""")
        self.assertTrue(inside, "a button of the log view lies outside it at 800x600")
        shot(self, app, "log-view-following")
        app.press("Escape")
        app.wait_for("!document.getElementById('logDialog').open")

    def test_notice_leaves_the_focus_in_an_open_dialog(self):
        app = self.start_app(home=make_home())
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        app.click("#importInstanceOpenButton")
        app.wait_for("document.getElementById('instanceImportDialog').open")
        before = app.active()
        broken = {"name": "broken", "version": 38, "is_free_weekend": False,
                  "path": str(app.home / "games" / "broken")}
        self.assertEqual(app.invoke("open_instance_command", {"instance": broken}), {"ok": None})
        app.wait_for("document.querySelector('.notice')", message="no notice")
        self.assertEqual(app.active(), before)
        shot(self, app, "notice-over-dialog")

    def test_game_outlives_the_launcher_and_its_output_is_kept(self):
        app = self.start_app(home=make_home())
        nav(app, "/instances")
        wait_view(app, ".instance-card")
        click_card(app, "survivor")
        log = base_dir(app) / "logs" / "survivor" / "latest.log"
        wait_until(lambda: log.exists() and "tick 1" in log.read_text(), 15, "the game did not start")
        self.assertEqual(app.close(), 0)
        self.assertNotIn("finished", log.read_text(), "the game ended before the launcher: nothing shown")
        wait_until(lambda: "finished" in log.read_text(), 60, "the game did not finish writing its log")
        lines = log.read_text().splitlines()
        self.assertEqual(lines, [f"tick {i}" for i in range(100)] + ["finished"])
        # Its time so far was counted when the launcher closed.
        played = json.loads((base_dir(app) / "time_played.json").read_text())
        self.assertIn("survivor", played["instances"])
        self.assertIsNotNone(played["instances"]["survivor"]["last_start"])


if __name__ == "__main__":
    unittest.main()
