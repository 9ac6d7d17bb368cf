#!/usr/bin/env python3
"""Render every application icon from icons/vorn-launcher.svg.

Needs rsvg-convert (librsvg2-bin). Run from anywhere:
    python3 tools/icon_pack/render_icons.py
"""
from __future__ import annotations

import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import icon_pack  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
ICONS = ROOT / "icons"
SOURCE = ICONS / "vorn-launcher.svg"

# Files the packaging and the window use, by pixel size.
NAMED = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
ICNS_SIZES = [16, 32, 64, 128, 256, 512]


def render(size: int, out: Path) -> bytes:
    subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size),
         "--format", "png", "--output", str(out), str(SOURCE)],
        check=True,
    )
    data = out.read_bytes()
    if icon_pack.png_size(data, str(out)) != (size, size):
        raise icon_pack.PackError(f"{out}: rendered at the wrong size")
    return data


def main() -> int:
    for name, size in NAMED.items():
        render(size, ICONS / name)
    with tempfile.TemporaryDirectory() as tmp:
        paths = {}
        for size in sorted(set(ICO_SIZES) | set(ICNS_SIZES)):
            paths[size] = Path(tmp) / f"{size}.png"
            render(size, paths[size])
        ico = icon_pack.build_ico(icon_pack.load([paths[s] for s in ICO_SIZES]))
        icns = icon_pack.build_icns(icon_pack.load([paths[s] for s in ICNS_SIZES]))
    (ICONS / "icon.ico").write_bytes(ico)
    (ICONS / "icon.icns").write_bytes(icns)
    return 0


if __name__ == "__main__":
    sys.exit(main())
