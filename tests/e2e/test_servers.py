"""Server list, players online and player search in the real window, against the stand-in web service.

The program reaches the web service at its build-time address (VORN_WEB_SERVICE_URL, by default
http://127.0.0.1:47381), so these tests start build/tools/web-service on that port and steer it
through its /control endpoints; the asset server is started too, for the default server pictures.

Fixed ports clash with anything else on the machine that uses them (a `make run`, a benchmark), so
the test process first moves onto a loopback of its own (loopback.py).
"""

from __future__ import annotations

# Before anything starts a thread or a process, so that all of them share the private loopback.
from loopback import PRIVATE_LOOPBACK  # noqa: I001

import datetime
import json
import os
import socket
import subprocess
import unittest
import urllib.parse
import urllib.request
from pathlib import Path

from harness import E2ETestCase, program_path, wait_until  # noqa: E402 (after the namespace switch)

WEB_SERVICE_URL = os.environ.get("VORN_WEB_SERVICE_URL", "http://127.0.0.1:47381")
ASSET_BASE_URL = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
HIDDEN_ADDRESS = "127.0.0.1:27999"
RED = "rgb(243, 139, 168)"


def tools_dir() -> Path:
    return Path(os.environ.get("VORN_TOOLS_DIR", program_path().parent / "tools"))


def port_taken(port: int) -> bool:
    with socket.socket() as sock:
        sock.settimeout(0.5)
        return sock.connect_ex(("127.0.0.1", port)) == 0


class StandIn:
    """One stand-in service started from build/tools on the port of its build-time address."""

    def __init__(self, name: str, base_url: str):
        self.url = base_url.rstrip("/")
        parts = urllib.parse.urlsplit(self.url)
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or not parts.port:
            raise unittest.SkipTest(f"the build's {name} address {self.url} is not a loopback stand-in")
        port = parts.port
        if port_taken(port):
            raise AssertionError(f"port {port} of {self.url} is taken; stop whatever listens there "
                                 f"(no private loopback: {not PRIVATE_LOOPBACK})")
        self.process = subprocess.Popen([str(tools_dir() / name), "--port", str(port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if "listening on" not in line:
            self.process.kill()
            raise AssertionError(f"{name} did not start: {line!r}")

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(10)


class WebService(StandIn):
    def __init__(self):
        super().__init__("web-service", WEB_SERVICE_URL)

    def control(self, method: str, path: str, body=None) -> object:
        data = b"" if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.url + path, data=data if method != "GET" else None, method=method)
        with urllib.request.urlopen(request, timeout=10) as answer:
            payload = answer.read()
        return json.loads(payload) if payload else None

    def serve_servers(self, servers: list[dict]) -> None:
        self.control("PUT", "/control/servers", servers)

    def serve_players(self, players: list[dict]) -> None:
        self.control("PUT", "/control/players", players)

    def behave(self, scope: str, answer: str) -> None:
        self.control("POST", f"/control/behaviour?scope={scope}&answer={answer}")

    def stats(self) -> dict:
        return self.control("GET", "/control/stats")


def server(name: str, players: int, master: str = "vorn", **fields) -> dict:
    record = {
        "address": f"198.51.100.{players}:{27000 + len(name)}", "name": name, "emoji": "🎮",
        "players": players, "maxPlayers": 32, "masterServer": master, "build": "b",
        "gameType": 3, "map": "Round", "version": 38, "latency": 40,
    }
    record.update(fields)
    return record


MARKUP_NAME = '<img src=x onerror="window.__injected = true">'

SERVERS = [
    server("Quiet", 5, version=37, build=7, tps=0, latency=87),
    server("Busy", 12, gameType=4, tps=59.996, latency=34),
    server(MARKUP_NAME, 5, emoji="<b>", customMode={"name": "<i>mode</i>"}, map="<SCRIPT>X</SCRIPT>", icon=""),
    server("Staff", 40, address=HIDDEN_ADDRESS),
    server("Classic", 11, master="vanilla", gameType=5, tps=62.5, version=34, build="c"),
    server("Arena", 11, master="vanilla", customMode={"name": "Cops & Robbers"}, map="MANSION"),
    server("Beta", 3, master="beta"),
]
# Everything not hidden counts, beta included: 5 + 12 + 5 + 11 + 11 + 3.
PLAYERS_ONLINE = 47


class ServerViews(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = WebService()
        cls.addClassCleanup(cls.service.stop)
        try:
            cls.assets = StandIn("asset-server", ASSET_BASE_URL)
            cls.addClassCleanup(cls.assets.stop)
        except (AssertionError, unittest.SkipTest):
            cls.assets = None  # the pictures are then missing; nothing else depends on them

    def setUp(self):
        self.service.control("POST", "/control/reset")

    # Helpers ---------------------------------------------------------------------------------

    def open_view(self, app, path: str) -> None:
        app.click(f'nav a[href="{path}"]')
        app.wait_for(f"location.pathname === {json.dumps(path)}")

    def card_names(self, app) -> list[str]:
        return app.execute("return [...document.querySelectorAll('.server-name')].map((n) => n.textContent);")

    def click_tab(self, app, label: str) -> None:
        position = ["Free Weekend", "Vanilla"].index(label) + 1
        tab = f".server-tabs .server-tab:nth-child({position})"
        self.assertEqual(app.text(tab), label)
        app.click(tab)

    def card_field(self, app, address: str, part: str) -> str:
        return app.execute(
            "const card = document.querySelector(`[data-address=\"${arguments[0]}\"]`);"
            "const node = card && card.querySelector(arguments[1]); return node ? node.textContent : null;",
            address, part)

    def settled_screenshot(self, app, name: str) -> None:
        """Moves the pointer off the sidebar and waits for its width to settle and two frames to be
        drawn, so the picture shows the page as it is now (not mid-transition, not the frame before)."""
        app.driver.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            # Two moves: the driver may believe the pointer is still where the last move left it.
            "actions": [{"type": "pointerMove", "x": 780, "y": 580, "origin": "viewport"},
                        {"type": "pointerMove", "x": 790, "y": 590, "origin": "viewport"}]}]})
        hovered = "[...document.querySelectorAll('button:hover:not(.page-error), a:hover, .server-card:hover')]"
        app.wait_for(f"{hovered}.length === 0", message="something still shows its pointer-over colour: " +
                     str(app.execute(f"return {hovered}.map((e) => e.className);")))
        app.wait_for("!document.querySelector('nav.sidebar') || "
                     "getComputedStyle(document.querySelector('nav.sidebar')).width === '192px'",
                     message="the sidebar did not settle")
        app.execute_async("const done = arguments[0];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        self.screenshot(app, name)

    def restart_service(self) -> None:
        """Starts the web service again after a test stopped it (once; later calls do nothing)."""
        if self.service.process.poll() is None:
            return
        restarted = WebService()
        type(self).service = restarted
        self.addClassCleanup(restarted.stop)

    def players_line(self, app) -> str:
        return app.text(".home-players")

    # Server list -----------------------------------------------------------------------------

    def test_tabs_show_servers_by_players_and_home_counts_them(self):
        self.service.serve_servers(SERVERS)
        app = self.start_app()
        app.wait_for(lambda: self.players_line(app) == f"There are currently {PLAYERS_ONLINE} players online.",
                     message="Home's players line did not count the servers")
        self.open_view(app, "/live")
        app.wait_for(lambda: len(self.card_names(app)) == 3, message="no free-weekend cards")
        self.assertEqual(self.card_names(app), ["🎮 Busy", "🎮 Quiet", f"<b> {MARKUP_NAME}"])
        self.assertEqual(app.text(".server-tab.selected"), "Free Weekend")

        busy = SERVERS[1]["address"]
        self.assertEqual(self.card_field(app, busy, ".server-players"), "12/32")
        self.assertEqual(self.card_field(app, busy, ".server-mode"), "World")
        self.assertEqual(self.card_field(app, busy, ".server-map"), "test2")
        self.assertEqual(self.card_field(app, busy, ".server-tps"), "60.00 TPS")
        self.assertEqual(self.card_field(app, busy, ".server-version"), "38b")
        self.assertEqual(self.card_field(app, busy, ".server-latency"), "34 ms")
        quiet = SERVERS[0]["address"]
        self.assertIsNone(self.card_field(app, quiet, ".server-tps"))
        self.assertEqual(self.card_field(app, quiet, ".server-version"), "377")
        colours = app.execute(
            "return [...document.querySelectorAll('.server-version span')].map((n) => getComputedStyle(n).color);")
        # hsl(270, 100%, 60%) for version 38 (hue 1710 wrapped), hsl(225, 100%, 60%) for 37.
        self.assertEqual(colours, ["rgb(153, 51, 255)", "rgb(51, 102, 255)", "rgb(153, 51, 255)"])

        # The markup name is text: no element was made from it and its handler never ran.
        markup = SERVERS[2]["address"]
        self.assertEqual(self.card_field(app, markup, ".server-mode"), "<i>mode</i>")
        self.assertEqual(self.card_field(app, markup, ".server-map"), "<script>x</script>")
        self.assertFalse(app.exists('img[src="x"]'))
        self.assertFalse(app.exists(".server-card b, .server-card i, .server-card script"))
        self.assertIsNone(app.execute("return window.__injected ?? null;"))
        self.assertEqual(app.attribute(f'[data-address="{markup}"] .server-picture', "src"),
                         f"{ASSET_BASE_URL}/img/default/freeweekend.png")
        if self.assets:
            app.wait_for("[...document.querySelectorAll('.server-picture')].every((i) => i.complete && i.naturalWidth > 0)",
                         message="the default pictures did not load from the asset server")
        self.settled_screenshot(app, "free-weekend")

        requests = self.service.stats()["serverRequests"]
        self.click_tab(app, "Vanilla")
        self.assertEqual(self.card_names(app), ["🎮 Classic", "🎮 Arena"])
        self.assertEqual(app.text(".server-tab.selected"), "Vanilla")
        self.assertEqual(self.card_field(app, SERVERS[5]["address"], ".server-mode"), "Cops & Robbers")
        self.assertEqual(self.card_field(app, SERVERS[5]["address"], ".server-map"), "mansion")
        self.assertEqual(app.attribute(f'[data-address="{SERVERS[4]["address"]}"] .server-picture', "src"),
                         f"{ASSET_BASE_URL}/img/default/subrosa.png")
        wait_until(lambda: self.service.stats()["serverRequests"] > requests, 10, "a tab click fetched nothing")
        self.settled_screenshot(app, "vanilla")

        # Coming back to the view starts on Free Weekend again.
        self.open_view(app, "/")
        self.open_view(app, "/live")
        self.assertEqual(app.text(".server-tab.selected"), "Free Weekend")

    def test_refresh_picks_up_changed_player_counts(self):
        self.service.serve_servers([server("Only", 3)])
        app = self.start_app()
        app.wait_for(lambda: self.players_line(app) == "There are currently 3 players online.")

        # The repeat timer alone brings the new count to Home.
        self.service.serve_servers([server("Only", 8)])
        app.wait_for(lambda: self.players_line(app) == "There are currently 8 players online.", timeout=25,
                     message="the 15-second refresh did not bring the new count")

        self.open_view(app, "/live")
        app.wait_for(lambda: self.card_field(app, server("Only", 8)["address"], ".server-players") == "8/32")
        # While a slow fetch runs the old list stays; its answer then replaces it.
        self.service.serve_servers([dict(server("Only", 8), players=21)])
        self.service.control("POST", "/control/behaviour?scope=servers&answer=slow&delay_ms=1500")
        self.click_tab(app, "Free Weekend")
        self.assertEqual(self.card_names(app), ["🎮 Only"])
        self.assertEqual(self.card_field(app, server("Only", 8)["address"], ".server-players"), "8/32")
        app.wait_for(lambda: self.card_field(app, server("Only", 8)["address"], ".server-players") == "21/32",
                     message="a tab click did not refresh the list")

    def test_failed_fetch_shows_the_error_display_until_a_fetch_succeeds(self):
        self.service.serve_servers([server("Only", 6)])
        app = self.start_app()
        app.wait_for(lambda: self.players_line(app) == "There are currently 6 players online.")

        # A failure while Home is shown leaves its number alone.
        self.service.behave("servers", "not-json")
        served = self.service.stats()["serverRequests"]
        wait_until(lambda: self.service.stats()["serverRequests"] > served, 25, "the refresh timer did not fire")
        self.assertEqual(self.players_line(app), "There are currently 6 players online.")

        # On the Server List the held failure replaces the view's area; the sidebar stays.
        self.open_view(app, "/live")
        error = app.wait_for("document.querySelector('.page-error')?.textContent ?? ''",
                             message="the held failure was not shown")
        self.assertTrue(error.startswith("Error: SyntaxError"), error)
        self.assertTrue(app.exists("nav.sidebar"))
        self.settled_screenshot(app, "error")
        app.click(".page-error")
        self.assertTrue(app.exists(".page-error"), "the view came back while the failure is held")

        # Once a fetch has succeeded the view comes back by itself, without a click.
        self.service.behave("servers", "normal")
        self.service.serve_servers([server("Only", 9)])
        app.wait_for(lambda: self.card_names(app) == ["🎮 Only"], timeout=40,
                     message="the view did not come back after a successful fetch")
        self.assertEqual(self.card_field(app, server("Only", 9)["address"], ".server-players"), "9/32")
        self.assertTrue(app.exists("nav.sidebar"))

    def test_without_the_web_service_every_view_stays_reachable_and_the_list_comes_back(self):
        # The service is down from the start: nothing has ever been received.
        self.service.stop()
        self.addCleanup(self.restart_service)
        app = self.start_app()
        app.wait_for(lambda: self.players_line(app) ==
                     "Player count unavailable: the server list could not be reached.", timeout=30,
                     message=f"Home claims a count it never received: {self.players_line(app)!r}")
        self.open_view(app, "/live")
        error = app.wait_for("document.querySelector('.page-error')?.textContent ?? ''")
        self.assertTrue(error.startswith("Error: TypeError"), error)
        self.settled_screenshot(app, "offline-server-list")
        for path, landmark in [("/instances", "#addInstanceButton"), ("/playersearch", "nav.sidebar"),
                               ("/settings", "#installLocationButton"), ("/", ".home-players")]:
            self.open_view(app, path)
            app.wait_for_element(landmark)
            self.assertFalse(app.exists(".page-error"), f"{path} shows the error line")
        self.open_view(app, "/live")
        app.wait_for_element(".page-error")

        # The service comes back: the next refresh brings the list without a click.
        self.restart_service()
        self.service.serve_servers([server("Back", 5)])
        app.wait_for(lambda: self.card_names(app) == ["🎮 Back"], timeout=40,
                     message="the Server List did not recover when the service returned")
        self.assertFalse(app.exists(".page-error"))
        self.open_view(app, "/")
        self.assertEqual(self.players_line(app), "There are currently 5 players online.")

    def test_a_service_that_never_answers_holds_one_list_request_and_search_still_works(self):
        self.service.serve_servers([server("Only", 4)])
        self.service.serve_players([{"name": "Alice", "phoneNumber": 1, "gameId": 2, "steamId": "3",
                                     "firstSeen": "2024-03-07T12:00:00Z", "lastSeen": "2024-03-07T12:00:00Z"}])
        app = self.start_app()
        app.wait_for(lambda: self.players_line(app) == "There are currently 4 players online.")
        self.open_view(app, "/live")
        app.wait_for(lambda: self.card_names(app) == ["🎮 Only"])

        # The service accepts each list request and never answers. Every new fetch gives the
        # one before up, so each still reaches the service: none waits for a free connection.
        self.service.behave("servers", "silent")
        for _ in range(10):
            served = self.service.stats()["serverRequests"]
            self.click_tab(app, "Free Weekend")
            wait_until(lambda: self.service.stats()["serverRequests"] > served, 10,
                       "a list request never reached the service: the host's connections are all taken")
        self.assertEqual(self.card_names(app), ["🎮 Only"])
        self.assertFalse(app.exists(".page-error"))

        # Player Search still gets through to the same host.
        self.open_view(app, "/playersearch")
        self.search(app, "Alice")
        self.assertEqual(self.card_lines(app)[0], "Alice")

        # Once the service answers again, the next fetch brings the list without a restart.
        self.service.serve_servers([server("Only", 9)])
        self.service.behave("servers", "normal")
        self.open_view(app, "/live")
        self.click_tab(app, "Free Weekend")
        app.wait_for(lambda: self.card_field(app, server("Only", 9)["address"], ".server-players") == "9/32",
                     message="the list did not come back once the service answered")

    # Player search ---------------------------------------------------------------------------

    def search(self, app, text: str) -> None:
        """Types `text` (the input empty before), clicks Search and waits until the answer is read."""
        looked_up = self.service.stats()["playerRequests"]
        if app.attribute(".player-input", "value"):
            app.clear(".player-input")
        app.type_text(".player-input", text)
        app.click(".player-search-button")
        wait_until(lambda: self.service.stats()["playerRequests"] > looked_up, 10, "the search sent nothing")
        app.wait_for("document.querySelector('.player-search-button').getAttribute('aria-busy') === 'false'")

    def card_lines(self, app) -> list[str]:
        return app.execute("return [...document.querySelectorAll('.player-card > *')].map((n) => n.textContent);")

    def input_border(self, app) -> tuple[str, str]:
        return tuple(app.execute(
            "const s = getComputedStyle(document.querySelector('.player-input'));"
            "return [s.borderTopWidth, s.borderTopColor];"))

    def test_player_search_hit_miss_and_later_hit(self):
        now = datetime.datetime.now().astimezone()
        self.service.serve_players([
            {"name": "Alice", "phoneNumber": 5550134, "gameId": 1042, "steamId": "76561198000000001",
             "firstSeen": "2024-03-07T12:00:00Z", "lastSeen": now.replace(year=now.year - 3, day=min(now.day, 28)).isoformat()},
            {"name": "a/b", "phoneNumber": 1, "gameId": 2, "steamId": "3", "firstSeen": "not a date"},
            {"name": "<img src=x onerror=\"window.__injected = true\">", "phoneNumber": "<b>5</b>",
             "gameId": "<i>6</i>", "steamId": "7", "firstSeen": 1577880000000, "lastSeen": "soon"},
        ])
        app = self.start_app()
        self.open_view(app, "/playersearch")

        # An empty input sends nothing.
        app.click(".player-search-button")
        self.search(app, "Alice")
        self.assertEqual(self.service.stats()["playerLookups"], ["Alice"])
        self.assertEqual(self.card_lines(app), [
            "Alice", "Phone Number: 5550134", "Game ID: 1042", "Steam ID: 76561198000000001",
            "First seen: 3/7/2024", "Last seen: 3 yr. ago"])
        self.assertFalse(app.exists(".player-error"))
        self.assertEqual(self.input_border(app)[0], "0px")
        self.settled_screenshot(app, "player-hit")

        self.search(app, "nobody here")
        self.assertEqual(app.text(".player-error"), 'No player matches "nobody here"')
        self.assertEqual(app.execute("return getComputedStyle(document.querySelector('.player-error')).color;"), RED)
        self.assertEqual(self.input_border(app), ("2px", RED))
        self.assertEqual(self.card_lines(app)[0], "Alice", "the earlier card should stay")
        self.settled_screenshot(app, "player-miss")

        # The text goes out percent-encoded as it was typed: the "/" stays inside the name.
        self.search(app, "a/b")
        self.assertFalse(app.exists(".player-error"))
        self.assertEqual(self.input_border(app)[0], "0px")
        self.assertEqual(self.card_lines(app)[0], "a/b")
        self.assertEqual(self.card_lines(app)[4:], ["First seen: unknown", "Last seen: unknown"])
        self.assertEqual(self.service.stats()["playerLookups"][-1], "a/b")

        # A service that answers with something other than JSON changes nothing.
        self.search(app, "x")
        self.service.behave("player", "not-json")
        before = (self.card_lines(app), app.exists(".player-error"))
        self.search(app, "Alice")
        self.assertEqual((self.card_lines(app), app.exists(".player-error")), before)
        self.service.behave("player", "normal")

        # Player fields are text.
        self.search(app, "<img")
        self.assertEqual(self.card_lines(app)[:3], ['<img src=x onerror="window.__injected = true">',
                                                    "Phone Number: <b>5</b>", "Game ID: <i>6</i>"])
        self.assertFalse(app.exists('img[src="x"]'))
        self.assertIsNone(app.execute("return window.__injected ?? null;"))


if __name__ == "__main__":
    unittest.main()
