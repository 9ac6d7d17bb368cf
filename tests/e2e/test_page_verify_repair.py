"""Verify and Repair in the real window, on an instance installed from the stand-in asset server:
the damage made to its folder is exactly what Verify lists, Repair restores exactly that while a
file the player added stays as it was, and a second Verify finds nothing."""

import os
import random
import shutil
import tempfile
import unittest
import zipfile
from pathlib import Path

from download_support import ResumableAssets, asset_server_program, build_address, stand_in_game
from harness import E2ETestCase, program_path
from page_support import base_dir, open_create_dialog, read_settings, shot, texts

# The build's files besides the game: small ones, so that three can go missing and one change.
FILES = {f"data/part{i}.bin": random.Random(i).randbytes(20_000 + 977 * i) for i in range(6)}
FILES["maps/readme.txt"] = b"The maps of this build.\n" * 40


class VerifyAndRepairInTheWindow(E2ETestCase):
    def serve_build(self) -> tuple[ResumableAssets, dict[str, bytes]]:
        base = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
        if not base.startswith("http://"):
            self.skipTest(f"the build fetches from {base}; the forwarding proxy speaks plain HTTP only")
        server = asset_server_program(program_path())
        root = Path(tempfile.mkdtemp(prefix="vorn-verify-root-"))
        self.addCleanup(shutil.rmtree, root, True)
        contents = {"subrosa.x64": stand_in_game(server.parent / "asset-server-root"), **FILES}
        archive = root / "freeweekend" / "care.zip"
        archive.parent.mkdir(parents=True)
        with zipfile.ZipFile(archive, "w") as out:
            for name, data in contents.items():
                info = zipfile.ZipInfo(name)
                info.external_attr = (0o755 if name == "subrosa.x64" else 0o644) << 16
                out.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)
        assets = ResumableAssets(server, root, {build_address(38): "care"})
        self.addCleanup(assets.stop)
        assets.setup("care", file="freeweekend/care.zip")
        return assets, contents

    def verify_from_the_menu(self, app) -> None:
        app.click(".instance-menu-button")
        app.wait_for_element("#instanceMenu-verify")
        app.click("#instanceMenu-verify")
        app.wait_for("document.getElementById('verifyDialog').open")

    def test_verify_lists_the_damage_and_repair_restores_exactly_it(self):
        assets, contents = self.serve_build()
        app = self.start_app(env=assets.env())
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "cared")
        app.click("#createInstanceButton")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=60,
                     message="the download did not finish")
        app.wait_for(lambda: read_settings(app)["instances"], message="the instance was not stored")
        folder = base_dir(app) / "instances" / "cared"
        self.assertEqual((folder / "data/part1.bin").read_bytes(), FILES["data/part1.bin"])

        # The card tells its size on disk once the core has counted it.
        app.wait_for("(document.querySelector('.instance-card').title || '').includes(' on disk')",
                     message="the card never showed its size")

        removed = ["data/part0.bin", "data/part3.bin", "maps/readme.txt"]
        for name in removed:
            (folder / name).unlink()
        flipped = folder / "data/part4.bin"
        damaged = bytearray(flipped.read_bytes())
        damaged[1234] ^= 0x01
        flipped.write_bytes(bytes(damaged))
        players_own = folder / "data" / "my-notes.txt"
        players_own.write_bytes(b"the player's own file\n")
        players_time = players_own.stat().st_mtime_ns

        self.verify_from_the_menu(app)
        app.wait_for_element("#verifyRepairButton", timeout=60)
        self.assertEqual(app.text("#verifySummary"), "4 files differ from the installed build:")
        self.assertEqual(sorted(texts(app, "#verifyDamage li")),
                         sorted([f"{name}: missing" for name in removed] + ["data/part4.bin: changed"]))
        shot(self, app, "verify-damage")

        app.click("#verifyRepairButton")
        app.wait_for_element("#verifyAgainButton", timeout=60)
        self.assertEqual(app.text("#verifySummary"), "Repaired 4 files.")
        for name, data in contents.items():
            self.assertEqual((folder / name).read_bytes(), data, name)
        self.assertTrue(os.access(folder / "subrosa.x64", os.X_OK))
        self.assertEqual(players_own.read_bytes(), b"the player's own file\n")
        self.assertEqual(players_own.stat().st_mtime_ns, players_time)

        app.click("#verifyAgainButton")
        app.wait_for(f"document.getElementById('verifySummary').textContent === "
                     f"'All {len(contents)} files are as installed'", timeout=60,
                     message="the second verify did not come out clean")
        self.assertFalse(app.exists("#verifyDamage"))
        self.assertFalse(app.exists("#verifyRepairButton"))
        shot(self, app, "verify-clean")
        app.click("#verifyCloseButton")
        app.wait_for("!document.getElementById('verifyDialog').open")


if __name__ == "__main__":
    unittest.main()
