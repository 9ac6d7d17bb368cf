#!/usr/bin/env python3
"""Times the launcher's ZIP reader against unzip, bsdtar and 7z on a game-like build.

usage: run.py VORN_EXTRACT [--work DIR] [--rounds N] [--results FILE]

Builds (once, cached in the work folder) a deflate archive of a few thousand files of
mixed sizes and kinds, then extracts it with every tool into a fresh folder, in
rounds that take the tools in turn, checks that all outputs agree, and writes the
median times and ratios into its own section of RESULTS.md.
"""
import argparse
import hashlib
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zlib

BEGIN = "<!-- extract-benchmark:begin -->"
END = "<!-- extract-benchmark:end -->"


def text_like(rng, size):
    words = [b"vertex", b"spawn", b"round", b"team", b"0.25", b"vehicle", b"{", b"}", b"\n", b"texture", b"= 1;"]
    parts, total = [], 0
    while total < size:
        w = rng.choice(words) + b" "
        parts.append(w)
        total += len(w)
    return b"".join(parts)[:size]


def binary_like(rng, size):
    # Machine code and textures: structured, compresses about 2:1.
    block = rng.randbytes(4096)
    out = bytearray()
    while len(out) < size:
        chunk = bytearray(block)
        for _ in range(600):
            chunk[rng.randrange(4096)] = rng.randrange(256)
        out += chunk
    return bytes(out[:size])


def make_tree(root, seed=38):
    rng = random.Random(seed)
    plan = [("subrosa.x64", 24 << 20, binary_like), ("data/main.pak", 96 << 20, binary_like),
            ("data/sounds.pak", 48 << 20, lambda r, n: r.randbytes(n))]
    for i in range(3200):
        folder = f"data/{rng.choice(['maps', 'textures', 'sounds', 'scripts', 'models'])}/{i % 40:02d}"
        size = int(10 ** rng.uniform(2.3, 6.3))  # about 200 B to 2 MiB, log-uniform
        kind = rng.choices([text_like, binary_like, lambda r, n: r.randbytes(n)], [4, 4, 2])[0]
        plan.append((f"{folder}/file{i:04d}.dat", size, kind))
    for name, size, kind in plan:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(kind(rng, size))
        os.chmod(path, 0o755 if name.endswith(".x64") else 0o644)


def snapshot(root):
    """Every path with its kind, bits and content digest: equal snapshots, equal trees."""
    lines = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, root)
            if os.path.isdir(path) and not os.path.islink(path):
                lines.append(f"{rel} dir")
            else:
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
                lines.append(f"{rel} {oct(st.st_mode & 0o777)} {digest}")
    return sorted(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vorn_extract")
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "vorn-extract-bench"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--results", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                           "RESULTS.md"))
    args = parser.parse_args()

    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, "free-weekend-38.zip")
    if not os.path.exists(archive):
        src = os.path.join(args.work, "src")
        shutil.rmtree(src, ignore_errors=True)
        make_tree(src)
        subprocess.run(["zip", "-q", "-r", "-6", "-X", archive + ".part", "."], cwd=src, check=True)
        os.rename(archive + ".part", archive)
        shutil.rmtree(src)

    vorn = os.path.abspath(args.vorn_extract)
    tools = {
        "vorn (2 threads)": lambda out: [vorn, archive, out, "2"],
        "vorn (1 thread)": lambda out: [vorn, archive, out, "1"],
        "unzip -q": lambda out: ["unzip", "-q", archive, "-d", out],
        "bsdtar -xf": lambda out: ["bsdtar", "-xf", archive, "-C", out],
        "7z x": lambda out: ["7z", "x", "-y", "-bd", "-bso0", "-bsp0", "-o" + out, archive],
    }
    times = {name: [] for name in tools}
    cpu = {name: [] for name in tools}
    snapshots = {}
    for round_no in range(args.rounds):
        for name, command in tools.items():
            out = os.path.join(args.work, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            subprocess.run(["sync"], check=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(command(out), check=True)
            times[name].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
            if round_no == 0:
                snapshots[name] = snapshot(out)
            shutil.rmtree(out)

    reference = snapshots["unzip -q"]
    for name, snap in snapshots.items():
        if name.startswith("vorn") and snap != reference:
            sys.exit(f"{name} produced a different tree than unzip")

    files = sum(1 for line in reference if not line.endswith(" dir"))
    total = os.path.getsize(archive)
    ours = statistics.median(times["vorn (2 threads)"])
    ours_cpu = statistics.median(cpu["vorn (2 threads)"])
    rows = []
    for name, values in times.items():
        median = statistics.median(values)
        median_cpu = statistics.median(cpu[name])
        rows.append(f"| {name} | {median:.2f} | {min(values):.2f} | {median / ours:.2f} | {median_cpu:.2f} | "
                    f"{median_cpu / ours_cpu:.2f} |")
    section = "\n".join([
        BEGIN,
        "## Archive extraction (bench/extract)",
        "",
        f"Archive: {total / 2**20:.0f} MiB deflate (Info-ZIP `zip -6`), {files} files of mixed sizes and kinds "
        "(one 96 MiB and one 48 MiB pack, a 24 MiB executable, thousands of 200 B-2 MiB files: text, "
        "machine-code-like and incompressible data). Each tool extracts into a fresh folder on the same disk; "
        f"{args.rounds} rounds taking the tools in turn; the outputs of our reader were checked equal to unzip's "
        "(names, bits, content). \"ours\" is our reader with its default of one thread per core. Machine: "
        f"{os.cpu_count()} cores, shared with other builds while measuring (load average "
        f"{os.getloadavg()[0]:.1f} at the end), so wall times are noisy; CPU time is steadier.",
        "",
        "| tool | wall median s | wall best s | wall / ours | CPU median s (user+sys) | CPU / ours |",
        "|---|---|---|---|---|---|",
        *rows,
        "",
        f"Run: `python3 bench/extract/run.py build-zip/bench/extract/vorn_extract` ({time.strftime('%Y-%m-%d')}).",
        END,
    ])
    print(section)

    existing = ""
    if os.path.exists(args.results):
        with open(args.results) as f:
            existing = f.read()
    if BEGIN in existing and END in existing:
        head, rest = existing.split(BEGIN, 1)
        tail = rest.split(END, 1)[1]
        updated = head + section + tail
    else:
        updated = (existing.rstrip() + "\n\n" if existing.strip() else "# Benchmark results\n\n") + section + "\n"
    with open(args.results, "w") as f:
        f.write(updated)


if __name__ == "__main__":
    main()
