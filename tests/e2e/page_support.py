"""Helpers for the page's end-to-end tests: the stand-in asset server, the settings file, texts,
stand-in games and the processes they leave."""

from __future__ import annotations

import atexit
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path
from typing import Any

from harness import App, E2ETestCase, program_path, wait_until

# The address the page and core were built against (ctest passes it; this is the build default).
ASSET_BASE_URL = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
_scheme, _, _hostport = ASSET_BASE_URL.partition("://")
ASSET_PORT = int(_hostport.split("/", 1)[0].rpartition(":")[2] or 80)


def _asset_server_answers() -> bool:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{ASSET_PORT}/img/default/subrosa.png", timeout=2) as response:
            return response.status == 200
    except OSError:
        return False


class AssetServer:
    """The stand-in asset server on its default port. Reuses one that is already running there
    (another test file may have started it); otherwise starts and later stops its own."""

    def __init__(self) -> None:
        self.process: subprocess.Popen | None = None

    def start(self, attempts_left: int = 3) -> "AssetServer":
        if _scheme != "http" or not _hostport.startswith("127.0.0.1:"):
            raise unittest.SkipTest(f"the build's asset server {ASSET_BASE_URL} is not a loopback stand-in")
        if _asset_server_answers():
            return self
        program = Path(os.environ.get("VORN_ASSET_SERVER", program_path().parent / "tools" / "asset-server"))
        if not program.exists():
            raise FileNotFoundError(f"{program} does not exist; build the asset_server target")
        log = Path(tempfile.mkstemp(prefix="vorn-asset-server-", suffix=".log")[1])
        with open(log, "wb") as out:
            self.process = subprocess.Popen([str(program), "--port", str(ASSET_PORT)],
                                            stdout=out, stderr=subprocess.STDOUT)
        line = wait_until(lambda: self._first_line(log), 30, "the asset server did not answer")
        if "listening" not in line:
            # Lost a race with another test file starting or stopping the same server: use theirs
            # once it answers, or try again once the port is free.
            self.process.wait(5)
            self.process = None
            deadline = time.monotonic() + 10
            while not _asset_server_answers() and time.monotonic() < deadline:
                time.sleep(0.2)
            if attempts_left > 0 and not _asset_server_answers():
                return self.start(attempts_left - 1)
            if not _asset_server_answers():
                raise RuntimeError(f"the asset server did not start: {line}")
        return self

    def _first_line(self, log: Path) -> str:
        text = log.read_text(errors="replace")
        if "\n" in text:
            return text.splitlines()[0]
        if self.process is not None and self.process.poll() is not None:
            return text or "exited"
        return ""

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process = None


class WithStandInAssets(E2ETestCase):
    """Tests that create instances: the stand-in asset server runs for the whole class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.assets = AssetServer().start()

    @classmethod
    def tearDownClass(cls):
        cls.assets.stop()
        super().tearDownClass()


def base_dir(app: App) -> Path:
    return app.home / ".vorn_launcher"


def read_settings(app: App) -> dict[str, Any]:
    return json.loads((base_dir(app) / "settings.json").read_text())


def write_settings(home: Path, settings: dict[str, Any]) -> None:
    folder = home / ".vorn_launcher"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "settings.json").write_text(json.dumps(settings, indent=2))


def make_game_folder(path: Path) -> Path:
    """A folder that counts as an instance: it holds an executable subrosa.x64."""
    path.mkdir(parents=True, exist_ok=True)
    game = path / "subrosa.x64"
    game.write_text("#!/bin/sh\nexit 0\n")
    game.chmod(0o755)
    return path


def new_home() -> Path:
    """A new, empty home, removed when the test process ends (kept with VORN_E2E_KEEP=1)."""
    home = Path(tempfile.mkdtemp(prefix="vorn-page-home-"))
    if not os.environ.get("VORN_E2E_KEEP"):
        atexit.register(shutil.rmtree, home, True)
    return home


def home_with_games(games: dict[str, str | None]) -> Path:
    """A new home whose settings list one instance per entry of `games`, in <home>/games/<name>,
    whose subrosa.x64 is a shell script with that body (None: a game that is not executable)."""
    home = new_home()
    instances = []
    for name, script in games.items():
        folder = home / "games" / name
        folder.mkdir(parents=True)
        game = folder / "subrosa.x64"
        game.write_text("#!/bin/sh\n" + (script or "exit 0\n"))
        game.chmod(0o644 if script is None else 0o755)
        instances.append({"name": name, "version": 38, "is_free_weekend": False, "path": str(folder)})
    write_settings(home, {"install_location": str(home / "games"), "instances": instances,
                          "last_played": None, "settings_version": 1})
    return home


def games_home_for(case: unittest.TestCase, games: dict[str, str | None]) -> Path:
    """`home_with_games(games)`, whose processes (launchers, watchers, games) are all ended after
    the test, after the apps' own cleanup."""
    home = home_with_games(games)
    case.addCleanup(end_processes_of_home, home)
    return home


def processes_of_home(home: Path) -> list[int]:
    """Every process whose environment has HOME=<home>: the launcher, its web processes, its games'
    watchers and the games, which all inherit it."""
    wanted = b"HOME=" + str(home).encode() + b"\0"
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            environment = (entry / "environ").read_bytes()
        except OSError:
            continue  # gone meanwhile, or not ours
        if environment.startswith(wanted) or b"\0" + wanted in environment:
            found.append(int(entry.name))
    return found


def end_processes_of_home(home: Path) -> None:
    """Kills whatever still runs with HOME=<home>, so that no watcher or game outlives a test."""
    for _ in range(50):
        left = processes_of_home(home)
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def group_alive(group: int) -> bool:
    """Whether any process of the process group is left (a zombie counts until it is reaped)."""
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


CARD = "[...document.querySelectorAll('.instance-card')].find(c => c.querySelector('.instance-name').textContent === arguments[0])"


def card_text(app: App, name: str) -> str:
    return app.execute(f"const c = {CARD}; return c ? c.textContent : null", name)


def click_card(app: App, name: str) -> None:
    app.execute(f"{CARD}.click()", name)


def home_that_cannot_install() -> Path:
    """A new home whose install location is a plain file: a download arrives, extraction fails."""
    home = new_home()
    blocker = home / "not-a-folder"
    blocker.write_text("a plain file")
    write_settings(home, {"install_location": str(blocker), "instances": [],
                          "last_played": None, "settings_version": 1})
    return home


def open_create_dialog(app: App) -> None:
    """Goes to Instances and opens the dialog that creates one."""
    nav(app, "/instances")
    wait_view(app, "#addInstanceButton")
    app.click("#addInstanceButton")
    app.wait_for("document.getElementById('instanceCreationDialog').open")


def texts(app: App, css: str) -> list[str]:
    return app.execute("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css)


def is_open(app: App, dialog_id: str) -> bool:
    return bool(app.execute("return document.getElementById(arguments[0]).open", dialog_id))


def nav(app: App, path: str) -> None:
    """Follows a sidebar link, as a user would."""
    app.click(f'a.nav-link[href="{path}"]')


def wait_view(app: App, css: str) -> None:
    app.wait_for_element(css)


def settle_paint(app: App) -> None:
    """Waits until the images are decoded and two frames have been drawn, so a screenshot shows
    the state the test just reached."""
    app.execute_async("""
        const done = arguments[arguments.length - 1];
        Promise.all([...document.images].map(img => img.decode().catch(() => {})))
          .then(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 150))));
    """)


def shot(case, app: App, name: str) -> None:
    settle_paint(app)
    case.screenshot(app, name)
