"""The page at three window sizes in the real window: long instance names are shown whole on the
cards of Instances and Home, Settings stays clear of the widened sidebar, and the create dialog
fits. Screenshots of each are kept as artifacts."""

import unittest

from harness import E2ETestCase
from page_support import nav, new_home, shot, wait_view, write_settings

SIZES = [(640, 480), (800, 600), (1920, 1080)]
NAMES = ["Practice Server", "Zed's Sandbox", "Weekend Practice", "AVeryLongNameWithoutAnySpaces_32"]
SIDEBAR, SIDEBAR_WIDE = 192, 256  # 12rem, and 16rem under the pointer

# For each card: the name's text, whether it overflows its box, the boxes, and the card's measures.
CARDS = """
return [...document.querySelectorAll(arguments[0])].map((card) => {
  const name = card.querySelector('.instance-name');
  const image = card.querySelector('.instance-image').getBoundingClientRect();
  const style = getComputedStyle(card);
  const box = (rect) => [rect.left, rect.top, rect.right, rect.bottom];
  return {
    text: name.textContent,
    overflows: name.scrollWidth > name.clientWidth || name.scrollHeight > name.clientHeight,
    name: box(name.getBoundingClientRect()),
    card: box(card.getBoundingClientRect()),
    image: [image.width, image.height],
    padding: style.padding,
    radius: style.borderTopLeftRadius,
    fontSize: getComputedStyle(name).fontSize,
  };
});
"""

# Left edges of everything the Settings view shows.
SETTINGS_LEFT_EDGES = """
return [...document.querySelectorAll('.settings-content > *, .settings-rule')]
  .map((element) => [element.className || element.tagName, element.getBoundingClientRect().left]);
"""


class PageAtThreeSizes(E2ETestCase):
    def start(self):
        home = new_home()
        write_settings(home, {
            "install_location": str(home / "a folder with a rather long name" / "instances"),
            "last_played": NAMES[-1], "settings_version": 1,
            "instances": [{"name": name, "version": version, "is_free_weekend": version != 25,
                           "path": f"/games/{name}"} for name, version in zip(NAMES, [38, 99, 37, 25])]})
        return self.start_app(home=home)

    def pointer_away(self, app, width, height, expanded=False):
        """Puts the pointer over the content (or over the sidebar) and waits for the sidebar to settle."""
        x, y = (60, 200) if expanded else (width - 10, height - 10)
        # Two moves: a move to where the pointer already is may send no event at all.
        app.move_pointer(x + 1, y + 1)
        app.move_pointer(x, y)
        wanted = SIDEBAR_WIDE if expanded else SIDEBAR
        app.wait_for(f"Math.round(document.querySelector('.sidebar').getBoundingClientRect().width) === {wanted}",
                     message=f"the sidebar did not settle at {wanted}px")

    def check_cards(self, cards, names, label):
        self.assertEqual([card["text"] for card in cards], names, label)
        for card in cards:
            where = f"{label}: {card['text']!r}"
            self.assertFalse(card["overflows"], f"{where} is cut: {card}")
            left, top, right, bottom = card["name"]
            card_left, card_top, card_right, card_bottom = card["card"]
            self.assertTrue(card_left <= left and right <= card_right and card_top <= top and bottom <= card_bottom,
                            f"{where} reaches out of its card: {card}")
            # Room for a few letters a line, not one.
            self.assertGreaterEqual(right - left, 80, f"{where} has almost no room: {card}")
            self.assertEqual(card["image"], [96, 96], where)
            self.assertEqual(card["padding"], "8px 16px", where)
            self.assertEqual(card["radius"], "12px", where)
            self.assertEqual(card["fontSize"], "24px", where)

    def test_instances_home_settings_and_create_dialog(self):
        app = self.start()
        for width, height in SIZES:
            size = f"{width}x{height}"
            with self.subTest(size=size):
                app.set_window_size(width, height)

                nav(app, "/instances")
                app.wait_for(f"document.querySelectorAll('.instance-card').length === {len(NAMES)}")
                self.pointer_away(app, width, height)
                self.check_cards(app.execute(CARDS, ".instance-grid .instance-card"), NAMES, f"Instances at {size}")
                shot(self, app, f"instances-{size}")

                nav(app, "/")
                wait_view(app, ".home-content .instance-card")
                self.pointer_away(app, width, height)
                self.check_cards(app.execute(CARDS, ".home-content .instance-card"), NAMES[-1:], f"Home at {size}")
                shot(self, app, f"home-{size}")

                nav(app, "/settings")
                wait_view(app, ".settings-content")
                self.pointer_away(app, width, height, expanded=True)
                edges = app.execute(SETTINGS_LEFT_EDGES)
                self.assertTrue(edges)
                for name, left in edges:
                    self.assertGreaterEqual(left, SIDEBAR_WIDE, f"{name} runs under the widened sidebar at {size}")
                shot(self, app, f"settings-{size}")

                nav(app, "/instances")
                wait_view(app, "#addInstanceButton")
                self.pointer_away(app, width, height)
                app.click("#addInstanceButton")
                app.wait_for("document.getElementById('instanceCreationDialog').open")
                left, top, right, bottom = app.execute(
                    "const r = document.getElementById('instanceCreationDialog').getBoundingClientRect();"
                    " return [r.left, r.top, r.right, r.bottom];")
                self.assertTrue(0 <= left and right <= width and 0 <= top and bottom <= height,
                                f"the create dialog does not fit at {size}: {left, top, right, bottom}")
                shot(self, app, f"create-dialog-{size}")
                app.press("Escape")
                app.wait_for("!document.getElementById('instanceCreationDialog').open")


if __name__ == "__main__":
    unittest.main()
