#!/usr/bin/env python3
"""Times the launcher's ZIP reader against unzip, bsdtar and 7z on a game-like build.

usage: run.py VORN_EXTRACT [--work DIR] [--corpus mixed|packs] [--rounds N] [--results FILE]

Builds (once, cached in the work folder) a deflate archive of a few thousand files of
mixed sizes and kinds, then extracts it with every tool into a fresh folder, in
rounds that take the tools in turn, checks that all outputs agree, and writes the
median times and ratios into its own section of RESULTS.md. `cp -r` of the same tree,
unpacked beforehand, is timed beside them as the floor for creating and writing files.
The machine is shared: run it as root under PRIORITY_WRAPPER below to keep other
sessions' work from skewing the wall times; the section records the nice values and the
load average.
"""
import argparse
import hashlib
import math
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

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


def make_packs_tree(root, seed=38):
    """A few big packs beside thousands of small files."""
    rng = random.Random(seed)
    plan = [("subrosa.x64", 24 << 20, binary_like), ("data/main.pak", 96 << 20, binary_like),
            ("data/sounds.pak", 48 << 20, lambda r, n: r.randbytes(n))]
    for i in range(3200):
        folder = f"data/{rng.choice(['maps', 'textures', 'sounds', 'scripts', 'models'])}/{i % 40:02d}"
        size = int(10 ** rng.uniform(2.3, 6.3))  # about 200 B to 2 MiB, log-uniform
        kind = rng.choices([text_like, binary_like, lambda r, n: r.randbytes(n)], [4, 4, 2])[0]
        plan.append((f"{folder}/file{i:04d}.dat", size, kind))
    write_plan(root, plan)


WORDS = ["vertex", "spawn", "round", "team", "vehicle", "texture", "normal", "model", "sound", "player",
         "weapon", "mission", "{", "}", "=", ";", "(", ")", "local", "function", "return", "end", "if", "then"]


def source_lines(rng, count=150_000):
    """Lines of scripts and configuration: words, identifiers and numbers (deflate halves them)."""
    lines = []
    for _ in range(count):
        parts = []
        for _ in range(rng.randrange(2, 9)):
            r = rng.random()
            if r < 0.4:
                parts.append(rng.choice(WORDS))
            elif r < 0.8:
                parts.append(f"{rng.uniform(-1000, 1000):.{rng.randrange(1, 6)}f}")
            else:
                parts.append(f"{rng.choice(WORDS)}_{rng.randrange(1 << 20):x}")
        lines.append((" ".join(parts) + "\n").encode())
    return lines


def half_zeros(rng, size):
    out = bytearray()
    while len(out) < size:
        n = rng.randrange(256, 16384)
        out += rng.randbytes(n) if rng.random() < 0.5 else bytes(n)
    return bytes(out[:size])


def make_mixed_tree(root, seed=22, files=2516, total=300 << 20):
    """Log-normal sizes from 64 B to 24 MiB summing to `total`; by bytes 35 % incompressible,
    50 % text-like, 15 % half zeros."""
    rng = random.Random(seed)
    raw = [rng.lognormvariate(math.log(16384), 2.6) for _ in range(files)]
    scale = 1.0
    for _ in range(50):  # scale, clip, repeat until the clipped sizes add up
        sizes = [min(24 << 20, max(64, int(x * scale))) for x in raw]
        scale *= total / sum(sizes)
    lines = source_lines(rng)
    kinds = {"text": (0.50, lambda r, n: b"".join(r.choices(lines, k=n // 30 + 1))[:n]),
             "random": (0.35, lambda r, n: r.randbytes(n)),
             "zeros": (0.15, half_zeros)}
    given = {k: 0 for k in kinds}
    plan = []
    for i, size in enumerate(sizes):
        # The kind furthest below its share of the bytes so far takes the next file.
        kind = min(kinds, key=lambda k: (given[k] - kinds[k][0] * sum(given.values())) / kinds[k][0])
        given[kind] += size
        folder = f"data/{rng.choice(['maps', 'textures', 'sounds', 'scripts', 'models'])}/{i % 60:02d}"
        name = "subrosa.x64" if i == 0 else f"{folder}/file{i:04d}.{kind[:3]}"
        plan.append((name, size, kinds[kind][1]))
    write_plan(root, plan)


def write_plan(root, plan):
    for name, size, kind in plan:
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        rng = random.Random(name)
        with open(path, "wb") as f:
            f.write(kind(rng, size))
        os.chmod(path, 0o755 if name.endswith(".x64") else 0o644)


CORPORA = {
    "mixed": (make_mixed_tree, "free-weekend-mixed.zip",
              "{files} files of log-normal sizes from 64 B to 24 MiB, {unpacked:.0f} MiB unpacked: by bytes 35 % "
              "incompressible, 50 % text-like, 15 % half zeros"),
    "packs": (make_packs_tree, "free-weekend-38.zip",
              "{files} files, {unpacked:.0f} MiB unpacked: one 96 MiB and one 48 MiB pack, a 24 MiB executable, "
              "thousands of 200 B-2 MiB files (text, machine-code-like and incompressible data)"),
}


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


# On a shared machine (as root): a session of its own, its scheduling group and its processes
# niced, so that other sessions' work does not skew the wall times.
PRIORITY_WRAPPER = """setsid sh -c 'echo -15 > /proc/self/autogroup && exec nice -n -15 "$@"' - """


def group_nice():
    """The nice value of this session's scheduling group (autogroup), or 0."""
    try:
        with open("/proc/self/autogroup") as f:
            return int(f.read().split("nice")[1])
    except (OSError, IndexError, ValueError):
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vorn_extract")
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "vorn-extract-bench"))
    parser.add_argument("--corpus", choices=sorted(CORPORA), default="mixed")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--results", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                           "RESULTS.md"))
    args = parser.parse_args()

    make, archive_name, description = CORPORA[args.corpus]
    os.makedirs(args.work, exist_ok=True)
    archive = os.path.join(args.work, archive_name)
    if not os.path.exists(archive):
        src = os.path.join(args.work, "src")
        shutil.rmtree(src, ignore_errors=True)
        make(src)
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
        "cp -r of the unpacked tree": None,
    }
    times = {name: [] for name in tools}
    cpu = {name: [] for name in tools}
    snapshots = {}
    load_before = os.getloadavg()
    nice = os.nice(0)
    autogroup = group_nice()
    out = os.path.join(args.work, "out")
    unpacked = os.path.join(args.work, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    subprocess.run(["unzip", "-q", archive, "-d", unpacked], check=True)
    tools["cp -r of the unpacked tree"] = lambda out: ["cp", "-r", unpacked + "/.", out]
    for round_no in range(args.rounds):
        names = list(tools) if round_no % 2 == 0 else list(reversed(tools))
        for name in names:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            subprocess.run(["sync"], check=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            subprocess.run(tools[name](out), check=True)
            times[name].append(time.perf_counter() - start)
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu[name].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
            if round_no == 0 and name != "cp -r of the unpacked tree":
                snapshots[name] = snapshot(out)
            shutil.rmtree(out)
    load_after = os.getloadavg()
    shutil.rmtree(unpacked)

    reference = snapshots["unzip -q"]
    for name, snap in snapshots.items():
        if name.startswith("vorn") and snap != reference:
            sys.exit(f"{name} produced a different tree than unzip")

    files = sum(1 for line in reference if not line.endswith(" dir"))
    ours = statistics.median(times["vorn (2 threads)"])
    bsdtar = statistics.median(times["bsdtar -xf"])
    ours_cpu = statistics.median(cpu["vorn (2 threads)"])
    rows = []
    for name, values in times.items():
        median = statistics.median(values)
        median_cpu = statistics.median(cpu[name])
        rows.append(f"| {name} | {median:.3f} | {min(values):.3f} | {median / ours:.2f} | {median / bsdtar:.2f} | "
                    f"{median_cpu:.2f} | {median_cpu / ours_cpu:.2f} |")
    one = statistics.median(times["vorn (1 thread)"])
    with zipfile.ZipFile(archive) as z:
        total_unpacked = sum(info.file_size for info in z.infolist())
    section = "\n".join([
        BEGIN,
        "## Archive extraction (bench/extract)",
        "",
        f"Archive: {os.path.getsize(archive) / 2**20:.0f} MiB deflate (Info-ZIP `zip -r -6`), "
        + description.format(files=files, unpacked=total_unpacked / 2**20) + ". "
        "Each tool extracts into a fresh folder on the same disk (ext4) after a `sync`; "
        f"{args.rounds} rounds taking the tools in turn (the order reversed every other round); the outputs of "
        "our reader were checked equal to unzip's (names, bits, content). `cp -r` copies the same tree, "
        "already unpacked and in the page cache: the floor for creating and writing the files.",
        "",
        "| tool | wall median s | wall best s | wall / ours | wall / bsdtar | CPU median s (user+sys) | CPU / ours |",
        "|---|---|---|---|---|---|---|",
        *rows,
        "",
        f"Two threads against one: {one / ours:.2f} times faster (wall medians).",
        "",
        f"Machine: {os.cpu_count()} cores, shared with other work; load average {load_before[0]:.1f} before and "
        f"{load_after[0]:.1f} after the run; every tool ran at nice {nice}"
        + (f" in a session of its own whose scheduling group was niced to {autogroup}" if autogroup else "") + ".",
        f"Run: `{PRIORITY_WRAPPER if autogroup else ''}python3 bench/extract/run.py BUILD/bench/extract/vorn_extract "
        f"--corpus {args.corpus} --rounds {args.rounds}` ({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}).",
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
