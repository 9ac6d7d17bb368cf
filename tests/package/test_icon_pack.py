#!/usr/bin/env python3
"""The icon packer: refuses what would make a broken .ico/.icns, and what it
writes reads back as the PNGs it was given."""
from __future__ import annotations

import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tools" / "icon_pack"))
sys.path.insert(0, str(HERE))
import icon_pack  # noqa: E402
import check_package  # noqa: E402


def chunk(kind: bytes, body: bytes) -> bytes:
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width: int, height: int, colour: int = 6, depth: int = 8) -> bytes:
    channels = {6: 4, 2: 3, 0: 1}[colour]
    rows = b"".join(b"\0" + bytes([width % 251, height % 251, 7, 255][:channels]) * width for _ in range(height))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0)
    return icon_pack.PNG_SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class PngHeader(unittest.TestCase):
    def test_refusals(self):
        good = png(16, 16)
        bad_crc = bytearray(good)
        bad_crc[20] ^= 0xFF  # inside IHDR's width, checksum no longer matches
        cases = {
            "not a PNG": b"GIF89a" + good[6:],
            "truncated": good[:20],
            "checksum": bytes(bad_crc),
            "RGB without alpha": png(16, 16, colour=2),
            "grey": png(16, 16, colour=0),
            "16-bit": png(16, 16, depth=16),
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(icon_pack.PackError):
                    icon_pack.png_size(data)

    def test_reads_size(self):
        self.assertEqual(icon_pack.png_size(png(48, 20)), (48, 20))


class Packing(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def files(self, *images: bytes) -> list[Path]:
        paths = []
        for i, data in enumerate(images):
            path = self.dir / f"{i}.png"
            path.write_bytes(data)
            paths.append(path)
        return paths

    def pack(self, kind: str, *images: bytes) -> subprocess.CompletedProcess:
        out = self.dir / f"out.{kind}"
        argv = [sys.executable, str(HERE.parents[1] / "tools/icon_pack/icon_pack.py"), kind, str(out)]
        return subprocess.run(argv + [str(p) for p in self.files(*images)], capture_output=True, text=True)

    def test_refused_sets(self):
        cases = [
            ("ico", "not square", [png(32, 16)]),
            ("ico", "same size twice", [png(32, 32), png(32, 32)]),
            ("ico", "larger than 256", [png(512, 512)]),
            ("icns", "no icns slot", [png(48, 48)]),
            ("icns", "not a PNG", [b"plain text, not an image"]),
        ]
        for kind, name, images in cases:
            with self.subTest(name):
                res = self.pack(kind, *images)
                self.assertEqual(res.returncode, 1, res.stderr)
                self.assertIn("icon_pack:", res.stderr)
                self.assertFalse((self.dir / f"out.{kind}").exists(), "no file is left behind on refusal")

    def test_ico_round_trip(self):
        images = {s: png(s, s) for s in (256, 16, 48)}
        res = self.pack("ico", *images.values())
        self.assertEqual(res.returncode, 0, res.stderr)
        entries = check_package.ico_entries((self.dir / "out.ico").read_bytes())
        self.assertEqual([s for s, _ in entries], [16, 48, 256])
        for size, blob in entries:
            self.assertEqual(blob, images[size])

    def test_icns_round_trip(self):
        res = self.pack("icns", png(32, 32), png(16, 16))
        self.assertEqual(res.returncode, 0, res.stderr)
        data = (self.dir / "out.icns").read_bytes()
        entries = check_package.icns_entries(data)
        self.assertEqual(entries, [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32)])


if __name__ == "__main__":
    unittest.main()
