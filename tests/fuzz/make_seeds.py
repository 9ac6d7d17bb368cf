#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: small archives of every method and shape we read."""
import io
import lzma
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib


def raw_zip(entries, zip64=False):
    """entries: (name, method, data, crc, size, mode, flags). Our own writer, for what zipfile lacks."""
    body, directory = b"", b""
    for name, method, data, crc, size, mode, flags in entries:
        name = name.encode()
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0, crc, len(data), size, len(name), 0)
        body += name + data
        extra = struct.pack("<HHQQQ", 1, 24, size, len(data), offset) if zip64 else b""
        big = 0xFFFFFFFF
        directory += struct.pack(
            "<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 63, 45 if zip64 else 20, flags, method, 0, 0, crc,
            big if zip64 else len(data), big if zip64 else size, len(name), len(extra), 0, 0, 0, mode << 16,
            big if zip64 else offset)
        directory += name + extra
    count = len(entries)
    out = body + directory
    if zip64:
        record = len(out)
        out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(directory), len(body))
        out += struct.pack("<IIQI", 0x07064B50, 0, record, 1)
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    else:
        out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), len(body), 0)
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    text = b"".join(b"line %d of the game data\n" % (i % 37) for i in range(400))
    crc = zlib.crc32(text)

    for label, method in [("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                          ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)]:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            z.writestr(zipfile.ZipInfo("data/"), b"")
            info = zipfile.ZipInfo("subrosa.x64")
            info.external_attr = 0o100755 << 16
            info.create_system = 3
            z.writestr(info, text, compress_type=method)
            link = zipfile.ZipInfo("link")
            link.external_attr = 0o120777 << 16
            link.create_system = 3
            z.writestr(link, b"subrosa.x64")
            with z.open("data/big.pak", "w", force_zip64=True) as f:
                f.write(text * 3)
        with open(os.path.join(folder, label + ".zip"), "wb") as f:
            f.write(buf.getvalue())

    deflated = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = deflated.compress(text) + deflated.flush()
    xz = lzma.compress(text, format=lzma.FORMAT_XZ)
    entries = [("a.txt", 95, xz, crc, len(text), 0o100644, 0)]
    if shutil.which("zstd"):
        zst = subprocess.run(["zstd", "-q", "-c"], input=text, stdout=subprocess.PIPE, check=True).stdout
        entries.append(("b.txt", 93, zst, crc, len(text), 0o100600, 0))
    with open(os.path.join(folder, "xz_zstd.zip"), "wb") as f:
        f.write(raw_zip(entries))
    with open(os.path.join(folder, "zip64.zip"), "wb") as f:
        f.write(raw_zip([("d/e.txt", 8, deflated, crc, len(text), 0o100644, 0)], zip64=True))
    with open(os.path.join(folder, "hostile.zip"), "wb") as f:
        f.write(raw_zip([("ok", 0, b"ok", zlib.crc32(b"ok"), 2, 0o100644, 0),
                         ("a", 0, b"/tmp", zlib.crc32(b"/tmp"), 4, 0o120777, 0),
                         ("a/x", 0, b"x", zlib.crc32(b"x"), 1, 0o100644, 0),
                         ("../up", 8, deflated, crc, len(text) - 1, 0o100644, 0)]))
    with open(os.path.join(folder, "deflate64.raw"), "wb") as f:
        f.write(deflated)

    if shutil.which("7z"):
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "data.txt"), "wb") as f:
                f.write(text * 20)
            target = os.path.join(folder, "deflate64.zip")
            if os.path.exists(target):
                os.remove(target)
            subprocess.run(["7z", "a", "-bd", "-tzip", "-mm=Deflate64", target, "data.txt"], cwd=tmp,
                           stdout=subprocess.DEVNULL, check=True)


if __name__ == "__main__":
    main(sys.argv[1])
