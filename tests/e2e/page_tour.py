"""A walk through every view and dialog of the real window, for checks that look at each of them.

`tour(app, service, stop)` calls `stop(name)` once the page shows each of these, in this order:
Home with a last-played card, Instances (and in delete mode), a card's menu and its
rename, launch-options and delete dialogs, the create dialog (and with its name
refused), the import dialog (and with its path refused), the progress dialog (before any figure,
downloading, extracting, failed), the question before quitting during a download, the Server
List, the page-wide error display, Player Search (with a player card, and with the service's
refusal), Settings (and its question before a new install location), and the not-found view.

The app must have been started with `tour_environment(home)` over a home from `tour_home()`, and
the stand-in web service (test_servers.WebService) must run on its build-time address.
"""

from __future__ import annotations

import json
from pathlib import Path
from typing import Callable

from page_support import make_game_folder, new_home, write_settings

PLAYER = {"name": "Alice", "phoneNumber": 5550134, "gameId": 1042, "steamId": "76561198000000001",
          "firstSeen": "2024-03-07T12:00:00Z", "lastSeen": "2024-03-08T12:00:00Z"}


def tour_home() -> Path:
    """A home with an imported instance of each version, "alpha" launched last, and an install
    location that is a plain file: a download there fails (when the asset server is down, or
    else at unpacking)."""
    home = new_home()
    (home / "elsewhere").mkdir()
    blocker = home / "not-a-folder"
    blocker.write_text("a plain file")
    # Every version the create dialog offers, so every fixed version colour is on show.
    instances = [{"name": name, "version": version, "is_free_weekend": version != 25,
                  "path": str(make_game_folder(home / "games" / name))}
                 for name, version in (("alpha", 38), ("beta", 99), ("gamma", 37), ("delta", 36),
                                       ("epsilon", 34), ("zeta", 25))]
    write_settings(home, {"install_location": str(blocker), "instances": instances,
                          "last_played": "alpha", "settings_version": 1})
    return home


def tour_environment(home: Path) -> dict[str, str]:
    # Folder pickers answer at once with a folder that holds no game.
    return {"VORN_TEST_PICK_FOLDER": str(home / "elsewhere")}


def _go(app, path: str) -> None:
    app.click(f'nav a[href="{path}"]')
    app.wait_for(f"location.pathname === {json.dumps(path)}")


def _is_open(app, dialog: str) -> bool:
    return bool(app.execute("return document.getElementById(arguments[0]).open", dialog))


def _emit(app, received: int, total: int) -> None:
    result = app.invoke("plugin:event|emit", {"event": "download_progress",
                                               "payload": {"totalSize": total, "packets": received}})
    assert result == {"ok": None}, result


def _figures(app) -> str:
    return app.execute("return document.getElementById('downloadFigures')?.textContent ?? ''")


def tour(app, service, stop: Callable[[str], None]) -> None:
    service.serve_servers([
        {"address": "198.51.100.5:27015", "name": "Quiet", "emoji": "🎮", "players": 5, "maxPlayers": 32,
         "masterServer": "vorn", "build": "b", "gameType": 3, "map": "Round", "version": 37, "tps": 59.996,
         "latency": 87},
        {"address": "198.51.100.6:27015", "name": "Arena", "emoji": "🏟", "players": 3, "maxPlayers": 16,
         "masterServer": "vorn", "build": "f", "customMode": {"name": "Cops"}, "map": "MANSION",
         "version": 38, "latency": 20},
    ])
    service.serve_players([PLAYER])

    app.wait_for("!!document.querySelector('.home .instance-card')", message="Home shows no last-played card")
    app.wait_for("/\\d/.test(document.querySelector('.home-players').textContent) && "
                 "!/ 0 /.test(document.querySelector('.home-players').textContent)",
                 message="Home did not count the players online")
    stop("home")

    _go(app, "/instances")
    app.wait_for_element(".instance-grid .instance-card")
    stop("instances")
    app.click("#deleteInstanceButton")
    app.wait_for("document.getElementById('deleteInstanceButton').getAttribute('aria-pressed') === 'true'")
    stop("instances-delete-mode")
    app.click("#deleteInstanceButton")

    app.click(".instance-grid .instance-menu-button")
    app.wait_for_element("#instanceMenu [role=menuitem]")
    stop("card-menu")
    app.press("Escape")
    for item, dialog in (("rename", "instanceRenameDialog"), ("launch-options", "launchOptionsDialog"),
                         ("delete", "instanceDeleteDialog")):
        app.click(".instance-grid .instance-menu-button")
        app.wait_for_element(f"#instanceMenu-{item}")
        app.click(f"#instanceMenu-{item}")
        app.wait_for(lambda: _is_open(app, dialog), message=f"{dialog} did not open")
        stop(dialog)
        app.press("Escape")
        app.wait_for(lambda: not _is_open(app, dialog), message=f"{dialog} did not close")

    app.click("#addInstanceButton")
    app.wait_for("document.getElementById('instanceCreationDialog').open")
    stop("create-dialog")
    app.type_text("#instanceNameInput", "alpha")
    app.click("#createInstanceButton")
    app.wait_for("!document.getElementById('instanceNameError').hidden")
    stop("create-dialog-refused")
    app.press("Escape")
    app.wait_for("!document.getElementById('instanceCreationDialog').open")

    app.click("#importInstanceOpenButton")
    app.wait_for("document.getElementById('instanceImportDialog').open")
    stop("import-dialog")
    app.click("#importInstanceButton")
    app.wait_for_element("#instancePathError")
    stop("import-dialog-refused")
    app.press("Escape")
    app.wait_for("!document.getElementById('instanceImportDialog').open")

    # The progress dialog, with figures sent as the core sends them, then a real download that fails.
    app.execute("document.getElementById('instanceDownloadingDialog').showModal()")
    app.wait_for("document.getElementById('instanceDownloadingDialog').open")
    stop("progress-dialog-waiting")
    _emit(app, 16_384, 50_000_000)
    app.wait_for(lambda: _figures(app) not in ("", "Connecting..."), message="no figures after an event")
    stop("progress-dialog-downloading")
    _emit(app, 50_000_000, 50_000_000)
    app.wait_for("document.querySelector('.progress-track').getAttribute('aria-valuenow') === '100'")
    stop("progress-dialog-extracting")
    app.press("Escape")
    app.wait_for("!document.getElementById('instanceDownloadingDialog').open")
    app.click("#addInstanceButton")
    app.wait_for("document.getElementById('instanceCreationDialog').open")
    app.clear("#instanceNameInput")
    app.type_text("#instanceNameInput", "eta")
    app.click("#createInstanceButton")
    app.wait_for_element("#downloadError", timeout=90)
    stop("progress-dialog-failed")
    app.press("Escape")
    app.wait_for("!document.getElementById('instanceDownloadingDialog').open")

    # The question a close of the window asks while a download runs, as it then shows.
    app.execute("document.getElementById('quitWhileBusyDialog').showModal()")
    app.wait_for("document.getElementById('quitWhileBusyDialog').open")
    stop("quit-dialog")
    app.press("Escape")
    app.wait_for("!document.getElementById('quitWhileBusyDialog').open")

    _go(app, "/live")
    app.wait_for("document.querySelectorAll('.server-card').length === 2", message="no server cards")
    stop("server-list")
    service.behave("servers", "not-json")
    app.click(".server-tab")
    app.wait_for_element(".page-error", timeout=30)
    stop("page-error")
    service.behave("servers", "normal")

    # The view comes back with a click once a refresh (every 15 seconds) has succeeded.
    def back() -> bool:
        app.execute("document.querySelector('.page-error')?.click()")
        return app.execute("return document.querySelectorAll('.server-card').length === 2")
    app.wait_for(back, timeout=60, message="the server list did not come back")

    _go(app, "/playersearch")
    app.type_text(".player-input", "Alice")
    app.click(".player-search-button")
    app.wait_for_element(".player-card")
    stop("player-search")
    app.clear(".player-input")
    app.type_text(".player-input", "nobody")
    app.click(".player-search-button")
    app.wait_for_element(".player-error")
    stop("player-search-refused")

    _go(app, "/settings")
    app.wait_for_element("#installLocationButton")
    stop("settings")
    app.click("#installLocationButton")
    app.wait_for("document.getElementById('installLocationConfirmDialog')?.open")
    stop("settings-location-question")
    app.press("Escape")
    app.wait_for("!document.getElementById('installLocationConfirmDialog').open")

    # A path no link leads to, reached inside the page as a link would.
    app.execute("history.pushState(null, '', '/nowhere'); dispatchEvent(new PopStateEvent('popstate'));")
    app.wait_for_element(".not-found")
    stop("not-found")
