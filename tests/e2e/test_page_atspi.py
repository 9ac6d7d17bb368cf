"""The window's accessibility tree, read from outside as a screen reader reads it (AT-SPI).

The test starts a private session bus and the accessibility bus on it, starts the launcher there
with its accessibility bridge on, and reads the tree through tests/e2e/atspi_tree.py, which runs
under the system's Python (it has the AT-SPI bindings). On every view and dialog each button,
link and field must have a name.

Needs dbus-daemon, at-spi2-core, python3-gi and gir1.2-atspi-2.0 (scripts/debian-packages.txt).
"""

from __future__ import annotations

# Before the harness: this decides whether the test gets a loopback of its own.
from test_servers import WebService  # noqa: I001

import json
import os
import shutil
import subprocess
import time
import unittest
from pathlib import Path

from harness import E2ETestCase, wait_until
from page_tour import PLAYER, tour_environment, tour_home

HERE = Path(__file__).resolve().parent
SYSTEM_PYTHON = "/usr/bin/python3"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# What a screen reader lets the user act on: each needs a name.
CONTROLS = {"push button", "toggle button", "link", "entry", "password text", "combo box", "check box",
            "radio button", "menu item", "spin button", "slider"}


class AccessibilityBus:
    """A session bus of its own with the accessibility bus launcher on it."""

    def __init__(self) -> None:
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.bus.stdout.readline().strip()
        if not self.address:
            self.bus.kill()
            raise RuntimeError("dbus-daemon gave no address")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], env=self.env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tree(self) -> list[dict]:
        result = subprocess.run([SYSTEM_PYTHON, str(HERE / "atspi_tree.py"), "vorn-launcher"], env=self.env,
                                capture_output=True, text=True, timeout=120)
        if result.returncode != 0:
            raise AssertionError(f"reading the tree failed ({result.returncode}): {result.stderr}")
        return json.loads(result.stdout)

    def stop(self) -> None:
        for process in (self.launcher, self.bus):
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()


def unnamed(tree: list[dict]) -> list[str]:
    return [f"{node['role']} at depth {node['depth']}" for node in tree
            if node["role"] in CONTROLS and not node["name"].strip()]


def has(tree: list[dict], role: str, name: str) -> bool:
    return any(node["role"] == role and node["name"] == name for node in tree)


class ScreenReaderView(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in (SYSTEM_PYTHON, BUS_LAUNCHER, shutil.which("dbus-daemon")) if not tool or
                   not Path(tool).exists()]
        if missing:
            raise unittest.SkipTest(f"missing for AT-SPI: {missing}")
        probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            raise unittest.SkipTest(f"the system's Python has no AT-SPI bindings: {probe.stderr.strip()}")
        cls.service = WebService()
        cls.addClassCleanup(cls.service.stop)
        cls.a11y = AccessibilityBus()
        cls.addClassCleanup(cls.a11y.stop)

    def read_until(self, condition, message: str) -> list[dict]:
        """The tree, once `condition(tree)` holds: the web view updates it a little after the page."""
        seen: list[list[dict]] = []

        def attempt():
            tree = self.a11y.tree()
            seen.append(tree)
            return tree if condition(tree) else None
        try:
            return wait_until(attempt, 60, message, interval=1)
        except AssertionError:
            last = seen[-1] if seen else []
            raise AssertionError(message + "\n" + "\n".join(f"{'  ' * min(n['depth'], 12)}{n['role']} {n['name']!r}"
                                                            for n in last if n["role"] not in ("section", "paragraph")))

    def check_view(self, name: str, condition) -> list[dict]:
        tree = self.read_until(condition, f"{name}: the tree did not show what the page shows")
        self.assertEqual(unnamed(tree), [], f"{name}: controls without a name")
        return tree

    def test_every_control_has_a_name(self):
        self.service.serve_servers([
            {"address": "198.51.100.5:27015", "name": "Quiet", "emoji": "🎮", "players": 5, "maxPlayers": 32,
             "masterServer": "vorn", "build": "b", "gameType": 3, "map": "Round", "version": 37, "latency": 87}])
        self.service.serve_players([PLAYER])
        home = tour_home()
        env = dict(tour_environment(home), DBUS_SESSION_BUS_ADDRESS=self.a11y.address, NO_AT_BRIDGE="0")
        app = self.start_app(home=home, env=env)
        app.wait_for("!!document.querySelector('.home .instance-card')")

        tree = self.check_view("Home", lambda t: has(t, "heading", "Welcome") and has(t, "link", "Settings"))
        self.assertTrue(has(tree, "landmark", "Main navigation"), "the navigation is not named")
        self.assertTrue(any(n["role"] == "push button" and n["name"].startswith("alpha") for n in tree),
                        "the last-played card is not named by its instance")

        app.click('nav a[href="/instances"]')
        self.check_view("Instances", lambda t: has(t, "heading", "Instances") and has(t, "toggle button", "Delete Instance"))

        app.click("#addInstanceButton")
        self.check_view("create dialog", lambda t: has(t, "dialog", "Create Instance") and has(t, "entry", "Name:"))
        app.press("Escape")
        app.wait_for("!document.getElementById('instanceCreationDialog').open")

        app.click("#importInstanceOpenButton")
        self.check_view("import dialog", lambda t: has(t, "dialog", "Import Instance") and
                        has(t, "check box", "Is Free Weekend:"))
        app.press("Escape")
        app.wait_for("!document.getElementById('instanceImportDialog').open")

        app.execute("document.getElementById('instanceDownloadingDialog').showModal()")
        app.invoke("plugin:event|emit", {"event": "download_progress",
                                         "payload": {"totalSize": 50_000_000, "packets": 12_500_000}})
        tree = self.check_view("progress dialog", lambda t: has(t, "dialog", "Downloading...") and
                               any(n["role"] == "progress bar" and n["value"] and n["value"][1] == 25 for n in t))
        bar = next(n for n in tree if n["role"] == "progress bar")
        self.assertEqual((bar["name"], bar["value"]), ("Download progress", [0, 25, 100]))
        app.press("Escape")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open")

        app.click('nav a[href="/live"]')
        self.check_view("Server List", lambda t: has(t, "toggle button", "Free Weekend") and has(t, "heading", "Server List"))

        app.click('nav a[href="/playersearch"]')
        app.type_text(".player-input", "Alice")
        app.click(".player-search-button")
        app.wait_for_element(".player-card")
        self.check_view("Player Search", lambda t: has(t, "entry", "Input:") and has(t, "push button", "Search"))

        app.click('nav a[href="/settings"]')
        tree = self.check_view("Settings", lambda t: has(t, "push button", "Open Settings Folder"))
        self.assertTrue(any(n["role"] == "push button" and n["name"].startswith("Install location: ") for n in tree))


if __name__ == "__main__":
    unittest.main()
