#!/usr/bin/env python3
"""Renders the page's two instance images from their SVG sources.

    python3 page/art/render.py

Needs rsvg-convert (librsvg2-bin). The free-weekend emblem is written as an
8-bit RGB, Adam7-interlaced PNG at 1024x1024; the game logo mark as 8-bit RGBA
at 512x512 (rsvg-convert drops the alpha channel of an opaque image, so both
are re-encoded here). Output goes to page/assets/.
"""
import pathlib
import struct
import subprocess
import zlib

HERE = pathlib.Path(__file__).resolve().parent
ASSETS = HERE.parent / "assets"


def render_svg(name: str, size: int) -> bytes:
    return subprocess.run(
        ["rsvg-convert", "-w", str(size), "-h", str(size), str(HERE / f"{name}.svg")],
        check=True,
        capture_output=True,
    ).stdout


def chunks(png: bytes):
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos = 8
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos : pos + 4])
        kind = png[pos + 4 : pos + 8]
        yield kind, png[pos + 8 : pos + 8 + length]
        pos += 12 + length


def paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_rgba(png: bytes):
    """Decodes a non-interlaced 8-bit RGB or RGBA PNG (what rsvg-convert writes) to RGBA rows."""
    idat = b""
    for kind, data in chunks(png):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG layout"
            bpp = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += data
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                upleft = previous[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, up, upleft)) & 0xFF
        previous = line
        if bpp == 3:
            rgba = bytearray(width * 4)
            for x in range(width):
                rgba[4 * x : 4 * x + 4] = line[3 * x : 3 * x + 3] + b"\xff"
            line = rgba
        rows.append(line)
    return width, height, rows


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def encode_rgb_interlaced(width: int, height: int, rows) -> bytes:
    """Opaque RGB (alpha composited over black), Adam7, Sub/Up filters per line."""
    rgb = []
    for row in rows:
        line = bytearray(width * 3)
        for x in range(width):
            r, g, b, a = row[4 * x : 4 * x + 4]
            # rsvg-convert writes straight (non-premultiplied) alpha.
            line[3 * x : 3 * x + 3] = bytes((r * a // 255, g * a // 255, b * a // 255))
        rgb.append(line)
    out = bytearray()
    for x0, y0, dx, dy in ADAM7:
        previous = None
        for y in range(y0, height, dy):
            src = rgb[y]
            line = bytearray()
            for x in range(x0, width, dx):
                line += src[3 * x : 3 * x + 3]
            if not line:
                continue
            sub = bytearray((line[i] - (line[i - 3] if i >= 3 else 0)) & 0xFF for i in range(len(line)))
            if previous is not None and len(previous) == len(line):
                up = bytearray((line[i] - previous[i]) & 0xFF for i in range(len(line)))
                best = min(((1, sub), (2, up)), key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
            else:
                best = (1, sub)
            out.append(best[0])
            out += best[1]
            previous = line
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 1)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b"")


def encode_rgba(width: int, height: int, rows) -> bytes:
    """8-bit RGBA, not interlaced, Up filter on every line but the first."""
    out = bytearray()
    previous = None
    for row in rows:
        if previous is None:
            out.append(0)
            out += row
        else:
            out.append(2)
            out += bytearray((row[i] - previous[i]) & 0xFF for i in range(len(row)))
        previous = row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b"")


def main() -> None:
    ASSETS.mkdir(exist_ok=True)
    width, height, rows = decode_rgba(render_svg("freeweekend", 1024))
    (ASSETS / "freeweekend.png").write_bytes(encode_rgb_interlaced(width, height, rows))
    width, height, rows = decode_rgba(render_svg("subrosa", 512))
    (ASSETS / "subrosa.png").write_bytes(encode_rgba(width, height, rows))


if __name__ == "__main__":
    main()
