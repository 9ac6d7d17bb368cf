"""The window in the player's language: started in German it is German throughout, in the C
locale it is English, and LANGUAGE wins over the locale as with gettext.

The German check walks every view and dialog (tests/e2e/page_tour.py) and looks at every text
node and every text for screen readers (aria-label, alt, placeholder): none may be an English
text of the catalogue that German writes differently, and none may hold an English word that
no German text uses. Left out are the values the launcher shows as they come (names, paths,
the core's and the web service's error texts) and the forms fixed in English in every language
(the last-seen time).

Needs the stand-in web service on its build-time address (see test_servers.py).
"""

from __future__ import annotations

# Before the harness: this decides whether the test gets a loopback of its own.
from test_servers import WebService  # noqa: I001

import re
import unittest

from harness import ROOT, E2ETestCase
from page_tour import tour, tour_environment, tour_home

CATALOGUES = ROOT / "page" / "src" / "i18n"

# Shown as they come, whatever the language: names, paths, the core's and the service's texts.
VALUES = [".instance-name", ".server-name", ".server-map", ".server-mode", ".player-card-name",
          "#installLocationPath", "#instanceFolderPath", "#downloadError", ".player-error",
          ".page-error", ".player-last-seen", "#downloadAnnouncement", "noscript", "script", "style",
          "#installLocationConfirmDialog .confirm-line:nth-of-type(3)", "#instanceDeletePath"]

# English words that German shares or that name things (the game, units) are in a German text
# too, so only the words below and those of the English catalogue alone count as English.
COMMON_ENGLISH = {"the", "you", "your", "and", "not", "with", "this", "here", "there", "what", "why", "some",
                  "more", "are", "have", "has", "looks", "looking", "been", "for", "from", "cannot", "yet",
                  "already", "exists", "folder", "instance", "instances", "players", "player", "search",
                  "settings", "server", "list", "home", "back", "add", "delete", "import", "create", "open",
                  "close", "retry", "error", "failed", "left", "about", "less", "minute", "seen"}


def catalogue(code: str) -> dict[str, list[str]]:
    """The texts of one catalogue file by key (a plural text gives all its forms)."""
    texts: dict[str, list[str]] = {}
    key = None
    for line in (CATALOGUES / f"{code}.ts").read_text(encoding="utf-8").splitlines():
        entry = re.match(r'\s*"([\w.]+)":\s*(.*)$', line)
        if entry:
            key = entry.group(1)
            texts[key] = []
            line = entry.group(2)
        elif re.match(r"\s*\w+:\s*[\"']", line) is None:
            if line.strip().startswith("}"):
                key = None
            continue
        if key is None:
            continue
        for double, single in re.findall(r'"((?:[^"\\]|\\.)*)"|\'((?:[^\'\\]|\\.)*)\'', line):
            texts[key].append(double or single)
    return texts


def words(text: str) -> set[str]:
    return {word.lower() for word in re.findall(r"[A-Za-z]{3,}", re.sub(r"\{\w+\}", " ", text))}


COLLECT = """
    const values = arguments[0].join(",");
    // A value may also stand inside a text for screen readers ("Install location: /home/...").
    const shown = [...document.querySelectorAll(values)].map((element) => element.textContent.trim())
        .filter((text) => text.length > 0).sort((a, b) => b.length - a.length);
    const withoutValues = (text) => shown.reduce((rest, value) => rest.split(value).join(" "), text).trim();
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) {
        const parent = walker.currentNode.parentElement;
        if (!parent || parent.closest(values)) continue;
        const text = walker.currentNode.textContent.trim();
        if (text) texts.push(text);
    }
    for (const element of document.querySelectorAll("[aria-label], [alt], [placeholder]")) {
        if (element.closest(values) || element.matches(".server-picture")) continue;
        for (const name of ["aria-label", "alt", "placeholder"]) {
            const value = withoutValues(element.getAttribute(name) ?? "");
            if (value) texts.push(value);
        }
    }
    return { lang: document.documentElement.lang, texts,
             pageError: document.querySelector(".page-error")?.textContent ?? null,
             lastSeen: document.querySelector(".player-last-seen")?.textContent ?? null };
"""


class Languages(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = WebService()
        cls.addClassCleanup(cls.service.stop)
        cls.english = catalogue("en")
        cls.german = catalogue("de")

    def test_catalogue_files_read_as_the_page_reads_them(self):
        self.assertEqual(sorted(self.english), sorted(self.german))
        self.assertEqual(self.english["home.welcome"], ["Welcome"])
        self.assertEqual(len(self.german["home.playersOnline"]), 2)

    def test_german_throughout(self):
        english_pieces = set()
        for key, texts in self.english.items():
            if texts == self.german[key]:
                continue  # German writes it the same way ("Version:", "{tps} TPS")
            for text in texts:
                english_pieces.update(p.strip() for p in re.split(r"\{\w+\}", text) if len(p.strip()) >= 4)
        german_words = set().union(*(words(t) for texts in self.german.values() for t in texts))
        english_words = (set().union(*(words(t) for texts in self.english.values() for t in texts))
                         | COMMON_ENGLISH) - german_words

        home = tour_home()
        app = self.start_app(home=home, env=dict(tour_environment(home), LANG="de_DE.UTF-8"))
        left: dict[str, list[str]] = {}
        stops: list[str] = []

        def check(name: str) -> None:
            stops.append(name)
            seen = app.execute(COLLECT, VALUES)
            self.assertEqual(seen["lang"], "de", name)
            found = [text for text in seen["texts"] if any(piece in text for piece in english_pieces)
                     or words(text) & english_words]
            if seen["pageError"] is not None and not seen["pageError"].startswith("Fehler: "):
                found.append(seen["pageError"])
            if seen["lastSeen"] is not None and not seen["lastSeen"].startswith("Zuletzt gesehen: "):
                found.append(seen["lastSeen"])
            if found:
                left[name] = found
            if name in ("home", "instances", "create-dialog-refused", "progress-dialog-downloading",
                        "server-list", "player-search", "settings"):
                # Two frames, so the picture shows this stop and not the one before.
                app.execute_async("const done = arguments[0];"
                                  "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
                self.screenshot(app, f"de-{name}")

        # The tour waits for the German texts it clicks by their selectors, not by their words.
        tour(app, self.service, check)
        self.assertEqual(len(stops), 23, stops)
        self.assertEqual(left, {}, "English left in the German window")
        self.assertEqual(app.text(".sidebar-title"), "VORN Launcher")

    def test_the_c_locale_is_english_whatever_language_says(self):
        app = self.start_app(env={"LANG": "C", "LANGUAGE": "de"})
        app.wait_for("document.querySelector('.home h1')?.textContent === 'Welcome'")
        self.assertEqual(app.execute("return document.documentElement.lang"), "en")
        self.assertEqual(app.text("nav a[href='/playersearch']"), "Player Search")

    def test_language_wins_over_the_locale(self):
        app = self.start_app(env={"LANG": "de_DE.UTF-8", "LANGUAGE": "pt_BR:pt"})
        app.wait_for("document.querySelector('.home h1')?.textContent === 'Boas-vindas'")
        self.assertEqual(app.execute("return document.documentElement.lang"), "pt-BR")
        app.wait_for("document.querySelector('.home-players').textContent.startsWith('No momento há ')")


if __name__ == "__main__":
    unittest.main()
