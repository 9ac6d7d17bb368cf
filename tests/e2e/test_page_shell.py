"""The page shell and the Settings view in the real window: routes, active links, unknown paths,
and a change of install location through the folder picker."""

import unittest

from harness import E2ETestCase
from page_support import make_game_folder, nav, new_home, read_settings, shot, texts, wait_view, write_settings


def origin(url: str) -> str:
    scheme, rest = url.split("://", 1)
    return scheme + "://" + rest.split("/", 1)[0]


class ShellInTheWindow(E2ETestCase):
    def test_unknown_path_and_back_home(self):
        app = self.start_app()
        wait_view(app, ".home-content")
        app.navigate(origin(app.url()) + "/no/such/view")
        wait_view(app, ".not-found")
        self.assertEqual(texts(app, ".not-found-heading"), ["Error"])
        self.assertEqual(texts(app, ".not-found-text"), ["We couldn't find what you were looking for!"])
        self.assertTrue(app.exists(".sidebar"))
        shot(self, app, "not-found")
        app.click(".not-found a")
        wait_view(app, ".home-content")
        self.assertTrue(app.url().endswith("/"))

    def test_active_link_ignores_the_query(self):
        app = self.start_app()
        wait_view(app, ".home-content")
        app.navigate(origin(app.url()) + "/instances?createInstance=true")
        app.wait_for("document.getElementById('instanceCreationDialog')?.open")
        self.assertEqual(texts(app, ".nav-link-active"), ["Instances"])
        self.assertEqual(texts(app, ".sidebar-title"), ["VORN Launcher"])
        # Following links changes the view without reloading the page.
        app.execute("window.__sameDocument = true; document.getElementById('instanceCreationDialog').close()")
        nav(app, "/playersearch")
        app.wait_for("document.querySelector('.nav-link-active')?.textContent === 'Player Search'")
        nav(app, "/settings")
        wait_view(app, ".settings-content")
        self.assertTrue(app.attribute(".nav-link-active", "href").endswith("/settings"))
        self.assertTrue(app.execute("return window.__sameDocument === true"))
        shot(self, app, "settings")

    def test_new_install_location_empties_the_list_after_leaving_settings(self):
        home = new_home()
        old = make_game_folder(home / "old" / "alpha")
        new = home / "new-place"
        new.mkdir()
        write_settings(home, {"install_location": str(home / "old"),
                              "instances": [{"name": "alpha", "version": 37, "is_free_weekend": False,
                                             "path": str(old)}],
                              "last_played": "alpha", "settings_version": 1})
        app = self.start_app(home=home, env={"VORN_TEST_PICK_FOLDER": str(new)})
        wait_view(app, ".home-content .instance-card")
        self.assertEqual(texts(app, ".home-content .instance-version"), ["37c"])
        nav(app, "/settings")
        wait_view(app, ".settings-content")
        self.assertEqual(texts(app, "#installLocationPath"), [str(home / "old")])
        app.click("#installLocationButton")
        # The listed instance would leave the list: the launcher asks first.
        app.wait_for("document.getElementById('installLocationConfirmDialog').open")
        app.click("#installLocationConfirmDialog .confirm-go")
        app.wait_for(f"document.getElementById('installLocationPath').textContent === {str(new)!r}")
        # Nothing is stored until the view is left.
        self.assertEqual(read_settings(app)["install_location"], str(home / "old"))
        shot(self, app, "settings-new-location")

        nav(app, "/")
        wait_view(app, ".home-content")
        app.wait_for(lambda: read_settings(app)["install_location"] == str(new))
        settings = read_settings(app)
        self.assertEqual(settings["instances"], [])
        self.assertEqual(settings["last_played"], "alpha")
        self.assertEqual(texts(app, ".home-content > p")[:3],
                         ["You last played...", "Why not play some more?", "It looks like you have no Instances..."])
        self.assertFalse(app.exists(".home-content .instance-card"))
        self.assertTrue((old / "subrosa.x64").exists(), "the old instance folder must stay on disk")
        shot(self, app, "home-after-location-change")


if __name__ == "__main__":
    unittest.main()
