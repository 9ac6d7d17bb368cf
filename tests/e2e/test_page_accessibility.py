"""Accessibility of the real window: an accessibility checker (axe-core, from the page's npm
packages) runs inside the page on every view and dialog and finds nothing but the fixed colours
the README lists as a known limit.

Needs the stand-in web service on its build-time address (see test_servers.py).
"""

from __future__ import annotations

import json
import unittest
from pathlib import Path

# Before the harness: this decides whether the test gets a loopback of its own.
from test_servers import WebService  # noqa: I001

from harness import ROOT, E2ETestCase
from page_tour import tour, tour_environment, tour_home

AXE = ROOT / "page" / "node_modules" / "axe-core" / "axe.min.js"

# Colours the launcher keeps although they fall below the contrast minimum on their background
# (README, "Accessibility"): the version lines' hsl(version × 45, 100 %, 60 %), the black text of
# the two version lists, the red heading of the not-found view. Each entry: what the element is,
# and a test that the checker's node is it.
FIXED_COLOURS = {
    "version line of an instance card": ".instance-version",
    "version text of a server card": ".server-version > span",
    "version list of the create dialog": "#instanceVersionDropdown",
    "version list of the import dialog": "#importVersionDropdown",
}


def run_axe(app) -> list[dict]:
    if not app.execute("return !!window.axe"):
        app.execute(AXE.read_text(encoding="utf-8") + "\nreturn true;")
    result = app.execute_async("""
        const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ["violations"] }).then(
            (result) => done(result.violations.map((violation) => ({
                id: violation.id, impact: violation.impact, help: violation.help,
                nodes: violation.nodes.map((node) => ({
                    target: node.target.join(" "), html: node.html.slice(0, 160),
                    fixed: arguments[0].some((selector) => document.querySelector(node.target[0])?.matches(selector)),
                })),
            }))),
            (error) => done({ error: String(error) }));
    """, list(FIXED_COLOURS.values()), timeout=120)
    if isinstance(result, dict):
        raise AssertionError(f"the checker failed: {result['error']}")
    return result


def unexpected(violations: list[dict]) -> list[dict]:
    """Every violation but a fixed colour's contrast."""
    left = []
    for violation in violations:
        nodes = [n for n in violation["nodes"] if not (violation["id"] == "color-contrast" and n["fixed"])]
        if nodes:
            left.append(dict(violation, nodes=nodes))
    return left


class Accessibility(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        if not AXE.is_file():
            raise unittest.SkipTest(f"{AXE} is missing: run npm ci in page/")
        cls.service = WebService()
        cls.addClassCleanup(cls.service.stop)

    def test_every_view_and_dialog_passes_the_checker(self):
        home = tour_home()
        app = self.start_app(home=home, env=tour_environment(home))
        found: dict[str, list[dict]] = {}
        contrast_only: set[str] = set()

        def check(name: str) -> None:
            violations = run_axe(app)
            self.screenshot(app, name)
            found[name] = unexpected(violations)
            for violation in violations:
                if violation["id"] == "color-contrast":
                    contrast_only.update(n["target"] for n in violation["nodes"] if n["fixed"])

        tour(app, self.service, check)
        self.assertEqual(len(found), 23, sorted(found))
        self.assertEqual({name: v for name, v in found.items() if v}, {},
                         json.dumps({name: v for name, v in found.items() if v}, indent=1, ensure_ascii=False))
        # The known limit is real: the checker does flag the fixed version colours of both cards.
        for part in ("instance-version", "server-version"):
            self.assertTrue(any(part in target for target in contrast_only), f"{part}: {sorted(contrast_only)}")


if __name__ == "__main__":
    unittest.main()
