#!/usr/bin/env python3
"""Pack PNG images into Windows .ico and Apple .icns containers.

Both formats accept whole PNG files as their entries, so no pixel work is done
here: each input is checked (valid PNG signature, square, 8-bit RGBA) and copied
in byte for byte.

    icon_pack.py ico  OUT.ico  A.png B.png ...
    icon_pack.py icns OUT.icns A.png B.png ...
"""
from __future__ import annotations

import struct
import sys
import zlib
from pathlib import Path

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# .icns entry types that carry PNG data, by pixel size. Sizes with two names
# (a 1x and a 2x slot) get both, so every lookup macOS makes finds an image.
ICNS_TYPES: dict[int, list[bytes]] = {
    16: [b"icp4"],
    32: [b"icp5", b"ic11"],
    64: [b"icp6", b"ic12"],
    128: [b"ic07"],
    256: [b"ic08", b"ic13"],
    512: [b"ic09", b"ic14"],
    1024: [b"ic10"],
}


class PackError(Exception):
    pass


def png_size(data: bytes, name: str = "<png>") -> tuple[int, int]:
    """Width and height from the IHDR chunk; insists on 8-bit RGBA."""
    if len(data) < 33 or not data.startswith(PNG_SIGNATURE):
        raise PackError(f"{name}: not a PNG file")
    length, ctype = struct.unpack(">I4s", data[8:16])
    if ctype != b"IHDR" or length != 13:
        raise PackError(f"{name}: first chunk is not IHDR")
    ihdr = data[16:29]
    (crc,) = struct.unpack(">I", data[29:33])
    if zlib.crc32(b"IHDR" + ihdr) != crc:
        raise PackError(f"{name}: IHDR checksum mismatch")
    width, height, depth, colour = struct.unpack(">IIBB", ihdr[:10])
    if depth != 8 or colour != 6:
        raise PackError(f"{name}: must be 8-bit RGBA (bit depth {depth}, colour type {colour})")
    if width == 0 or height == 0:
        raise PackError(f"{name}: empty image")
    return width, height


def load(paths: list[Path]) -> list[tuple[int, bytes]]:
    images: dict[int, bytes] = {}
    for path in paths:
        data = path.read_bytes()
        width, height = png_size(data, str(path))
        if width != height:
            raise PackError(f"{path}: not square ({width}x{height})")
        if width in images:
            raise PackError(f"{path}: a {width}px image was already given")
        images[width] = data
    if not images:
        raise PackError("no images given")
    return sorted(images.items())


def build_ico(images: list[tuple[int, bytes]]) -> bytes:
    for size, _ in images:
        if size > 256:
            raise PackError(f".ico holds images up to 256px, got {size}px")
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size == 256 else size  # 0 means 256 in the directory entry
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def build_icns(images: list[tuple[int, bytes]]) -> bytes:
    body = b""
    for size, data in images:
        if size not in ICNS_TYPES:
            raise PackError(f".icns has no slot for {size}px (use {sorted(ICNS_TYPES)})")
        for ostype in ICNS_TYPES[size]:
            body += ostype + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main(argv: list[str]) -> int:
    if len(argv) < 4 or argv[1] not in ("ico", "icns"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    kind, out = argv[1], Path(argv[2])
    try:
        images = load([Path(p) for p in argv[3:]])
        blob = build_ico(images) if kind == "ico" else build_icns(images)
    except (PackError, OSError) as err:
        print(f"icon_pack: {err}", file=sys.stderr)
        return 1
    tmp = out.with_name(out.name + ".tmp")
    tmp.write_bytes(blob)
    tmp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
