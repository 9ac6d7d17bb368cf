"""Every dialog in every language at 800 x 600: its buttons lie whole inside it and inside the
window, with and without its error lines, and its width stays as the texts change."""

import json
import unittest

from harness import E2ETestCase
from page_support import make_game_folder, nav, new_home, shot, write_settings

LANGUAGES = ["en_US", "de_DE", "es_ES", "fr_FR", "pl_PL", "pt_BR", "ru_RU"]

# For the open dialog: its box, its width, and the buttons that do not lie whole inside it and the window.
MEASURE = """
    const dialog = [...document.querySelectorAll('dialog')].find((d) => d.open);
    if (!dialog) return null;
    const box = dialog.getBoundingClientRect();
    const outside = [...dialog.querySelectorAll('button')].filter((b) => b.getClientRects().length > 0).filter((b) => {
        const own = b.getBoundingClientRect();
        return own.left < box.left - 0.5 || own.right > box.right + 0.5 || own.top < box.top - 0.5 ||
               own.bottom > box.bottom + 0.5 || own.right > innerWidth || own.bottom > innerHeight ||
               b.scrollWidth > b.clientWidth + 1;
    }).map((b) => b.id || b.textContent);
    return {id: dialog.id, width: Math.round(box.width), outside,
            overflows: dialog.scrollWidth > dialog.clientWidth + 1};
"""


def menu_item(name: str, item: str) -> str:
    """A script that opens an instance's card menu with its control and runs one item."""
    return (f"[...document.querySelectorAll('.instance-card-box')].find((box) => "
            f"box.querySelector('.instance-name').textContent === {json.dumps(name)})"
            f".querySelector('.instance-menu-button').click();"
            f"document.getElementById('instanceMenu-{item}').click();")


class DialogsFitInEveryLanguage(E2ETestCase):
    def check(self, app, language: str, step: str, width: int | None = None) -> int:
        measured = app.wait_for(lambda: app.execute(MEASURE), message=f"{language}: no dialog open at {step}")
        where = f"{language}, {step}: {measured}"
        if measured["outside"] or measured["overflows"] or (width is not None and measured["width"] != width):
            shot(self, app, f"{language}-{step.replace(' ', '-')}-misfit")
        self.assertEqual(measured["outside"], [], where)
        self.assertFalse(measured["overflows"], where)
        if width is not None:
            self.assertEqual(measured["width"], width, f"{where}: the width changed with the texts")
        return measured["width"]

    def close(self, app):
        app.execute("[...document.querySelectorAll('dialog')].filter((d) => d.open).forEach((d) => d.close())")
        app.wait_for("![...document.querySelectorAll('dialog')].some((d) => d.open)")

    def test_buttons_stay_inside_every_dialog(self):
        for language in LANGUAGES:
            with self.subTest(language=language):
                home = new_home()
                install = home / "instances"
                write_settings(home, {"install_location": str(install), "last_played": None, "settings_version": 1,
                                      "instances": [{"name": name, "version": 38, "is_free_weekend": True,
                                                     "path": str(make_game_folder(install / name))}
                                                    for name in ("alpha", "beta")]})
                app = self.start_app(home=home, env={"LANG": f"{language}.UTF-8", "LANGUAGE": ""})
                try:
                    app.set_window_size(800, 600)
                    nav(app, "/instances")
                    app.wait_for("document.querySelectorAll('.instance-card').length === 2")

                    # Create: then with its error for an empty name.
                    app.click("#addInstanceButton")
                    width = self.check(app, language, "create")
                    app.click("#createInstanceButton")
                    app.wait_for("document.querySelector('#instanceCreationDialog .error-line:not([hidden])')"
                                 " || document.querySelector('#instanceCreationDialog .input-error')")
                    self.check(app, language, "create with its error", width)
                    self.close(app)

                    # Import, with its error for a folder that holds no game.
                    app.click("#importInstanceOpenButton")
                    width = self.check(app, language, "import")
                    app.click("#importInstanceButton")
                    app.wait_for("document.getElementById('instancePathError')?.textContent")
                    self.check(app, language, "import with its error", width)
                    self.close(app)

                    # Rename, with its error for a name that is taken.
                    app.execute(menu_item("alpha", "rename"))
                    width = self.check(app, language, "rename")
                    app.clear("#instanceRenameInput")
                    app.type_text("#instanceRenameInput", "beta")
                    app.click("#renameInstanceButton")
                    app.wait_for("document.querySelector('#instanceRenameDialog .error-line')?.textContent")
                    self.check(app, language, "rename with its error", width)
                    self.close(app)

                    # Launch options: a refused line, then a wrapper not on PATH.
                    app.execute(menu_item("alpha", "launch-options"))
                    app.wait_for("!document.getElementById('launchEnvironmentInput').disabled")
                    width = self.check(app, language, "launch options")
                    app.type_text("#launchEnvironmentInput", "1X=2")
                    app.click("#saveLaunchOptionsButton")
                    app.wait_for("!document.getElementById('launchOptionsError').hidden")
                    self.check(app, language, "launch options with its error", width)
                    app.clear("#launchEnvironmentInput")
                    app.type_text("#launchWrapperInput", "vorn-no-such-wrapper --with some words")
                    app.click("#saveLaunchOptionsButton")
                    app.wait_for("document.getElementById('launchOptionsError').textContent.includes('PATH')")
                    self.check(app, language, "launch options with the wrapper warning", width)
                    shot(self, app, f"{language}-launch-options-warning")
                    self.close(app)

                    # The delete question of an imported instance, with its third answer.
                    app.execute(menu_item("alpha", "delete"))
                    app.wait_for("document.getElementById('removeInsteadButton')")
                    self.check(app, language, "delete question")
                    shot(self, app, f"{language}-delete-question")
                    self.close(app)

                    # The log view, with its error for a log that is not there yet.
                    app.execute(menu_item("alpha", "show-log"))
                    app.wait_for("document.getElementById('logError')")
                    self.check(app, language, "log view")
                    self.close(app)
                finally:
                    app.close()


if __name__ == "__main__":
    unittest.main()
