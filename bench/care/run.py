#!/usr/bin/env python3
"""Times the launcher's Verify against cat, and its size on disk against du, side by side.

usage: run.py VORN_CARE_BENCH [--work DIR] [--rounds N] [--entries N] [--results FILE]

verify: the game-like tree of bench/extract (2,516 files, 300 MiB), with a manifest recorded from
its archive as an install does; Verify reads and checks every file, `cat` reads the same files
into /dev/null. The page cache is warmed first, and every round takes the two in turn.
size: a tree of --entries entries (20,000 by default: folders, files of many sizes, hard links
and links); `du -s -x` against the launcher's count, with the folders' metadata cached.
Both outputs are checked (no damage found; the same byte count as du). Medians and ratios go
into their own section of RESULTS.md, with the load.
"""
import argparse
import importlib.util
import os
import random
import resource
import statistics
import subprocess
import sys
import time
import zipfile

BEGIN = "<!-- care-benchmark:begin -->"
END = "<!-- care-benchmark:end -->"
HERE = os.path.dirname(os.path.abspath(__file__))


def extract_bench():
    found = importlib.util.spec_from_file_location("extract_run", os.path.join(HERE, "..", "extract", "run.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def make_game(work, extract):
    root = os.path.join(work, "game")
    archive = os.path.join(work, "game.zip")
    if not os.path.exists(archive):
        subprocess.run(["rm", "-rf", root], check=True)
        extract.make_mixed_tree(root)
        with zipfile.ZipFile(archive + ".part", "w", zipfile.ZIP_STORED) as z:
            for folder, _, files in os.walk(root):
                for name in sorted(files):
                    path = os.path.join(folder, name)
                    z.write(path, os.path.relpath(path, root))
        os.rename(archive + ".part", archive)
    files = []
    for folder, _, names in os.walk(root):
        files += [os.path.join(folder, n) for n in names]
    return root, archive, sorted(files)


def make_entries(work, count):
    """About `count` entries: a folder per 25, files from empty to 256 KiB, every 50th a hard
    link to an earlier file, every 40th a link."""
    root = os.path.join(work, f"entries-{count}")
    done = os.path.join(root, ".done")
    if os.path.exists(done):
        return root
    subprocess.run(["rm", "-rf", root], check=True)
    rng = random.Random(20000)
    made, folder, files = 0, root, []
    os.makedirs(root)
    while made < count - 1:
        if made % 25 == 0:
            folder = os.path.join(root, f"d{made // 500:03d}", f"s{made // 25:04d}")
            os.makedirs(folder, exist_ok=True)
            made += 1
        name = os.path.join(folder, f"f{made:05d}")
        if made % 50 == 49 and files:
            os.link(rng.choice(files), name)
        elif made % 40 == 39:
            os.symlink("../" + os.path.basename(folder), name)
        else:
            with open(name, "wb") as f:
                f.write(rng.randbytes(int(2 ** rng.uniform(0, 18))))
            files.append(name)
        made += 1
    open(done, "w").close()
    return root


def timed(argv, out=subprocess.DEVNULL):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    result = subprocess.run(argv, stdout=out, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime, result


def compare(tools, rounds):
    times = {name: [] for name in tools}
    cpu = {name: [] for name in tools}
    for round_no in range(rounds):
        names = list(tools) if round_no % 2 == 0 else list(reversed(tools))
        for name in names:
            wall, used, _ = timed(tools[name])
            times[name].append(wall)
            cpu[name].append(used)
    return times, cpu


def rows(times, cpu, reference):
    ref = statistics.median(times[reference])
    out = []
    for name in times:
        median = statistics.median(times[name])
        out.append(f"| {name} | {median:.3f} | {min(times[name]):.3f} | {median / ref:.2f} | "
                   f"{statistics.median(cpu[name]):.2f} |")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vorn_care")
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "vorn-care-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--entries", type=int, default=20000)
    parser.add_argument("--results", default=os.path.join(HERE, "..", "RESULTS.md"))
    args = parser.parse_args()
    vorn = os.path.abspath(args.vorn_care)
    os.makedirs(args.work, exist_ok=True)
    extract = extract_bench()

    game, archive, files = make_game(args.work, extract)
    manifest = os.path.join(args.work, "game.manifest.json")
    with open(manifest, "w") as f:
        subprocess.run([vorn, "manifest", archive, game], stdout=f, check=True)
    report = subprocess.run([vorn, "verify", game, manifest], capture_output=True, text=True, check=True).stdout
    if " 0 damaged" not in report:
        sys.exit("verify found damage in an intact tree: " + report)
    total_bytes = sum(os.path.getsize(p) for p in files)
    entries = make_entries(args.work, args.entries)
    ours = int(subprocess.run([vorn, "size", entries], capture_output=True, text=True, check=True).stdout)
    du = int(subprocess.run(["du", "-s", "-x", "-B1", entries], capture_output=True, text=True,
                            check=True).stdout.split()[0])
    if ours != du:
        sys.exit(f"size {ours} differs from du's {du}")
    counted = sum(len(d) + len(f) for _, d, f in os.walk(entries))

    load_before = os.getloadavg()
    # Warm: every file of the game in the page cache, every folder's metadata in the caches.
    subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)
    subprocess.run(["du", "-s", entries], stdout=subprocess.DEVNULL, check=True)
    verify_times, verify_cpu = compare({
        "vorn verify": [vorn, "verify", game, manifest],
        "cat FILES > /dev/null": ["cat", *files],
    }, args.rounds)
    size_times, size_cpu = compare({
        "vorn size": [vorn, "size", entries],
        "du -s -x": ["du", "-s", "-x", entries],
    }, args.rounds)
    load_after = os.getloadavg()

    verify_ratio = statistics.median(verify_times["vorn verify"]) / statistics.median(verify_times["cat FILES > /dev/null"])
    size_ratio = statistics.median(size_times["vorn size"]) / statistics.median(size_times["du -s -x"])
    section = "\n".join([
        BEGIN,
        "## Verify and size on disk (bench/care)",
        "",
        f"Verify: the extraction benchmark's game-like tree, {len(files)} files, {total_bytes / 2**20:.0f} MiB, with a "
        "manifest recorded from its archive as an install records it; `cat` reads the same files, named on its "
        "command line, into /dev/null. Page cache warm; "
        f"{args.rounds} rounds taking the two in turn (the order reversed every other round).",
        "",
        "| command | wall median s | wall best s | wall / cat | CPU median s (user+sys) |",
        "|---|---|---|---|---|",
        *rows(verify_times, verify_cpu, "cat FILES > /dev/null"),
        "",
        f"Verify takes {verify_ratio:.2f} × the time of cat (goal: at most 1.3 ×).",
        "",
        f"Size on disk: a tree of {counted} entries (folders, files from empty to 256 KiB, hard links, links); "
        f"both give {du} bytes. Folders' metadata cached; {args.rounds} rounds in turn.",
        "",
        "| command | wall median s | wall best s | wall / du | CPU median s (user+sys) |",
        "|---|---|---|---|---|",
        *rows(size_times, size_cpu, "du -s -x"),
        "",
        f"Size on disk takes {size_ratio:.2f} × the time of `du -s -x` (goal: at most 1 ×).",
        "",
        f"Machine: {os.cpu_count()} cores, shared with other work; load average {load_before[0]:.1f} before and "
        f"{load_after[0]:.1f} after the run.",
        f"Run: `python3 bench/care/run.py BUILD/bench/care/vorn_care_bench --rounds {args.rounds}` "
        f"({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}).",
        END,
    ])
    print(section)
    existing = open(args.results).read() if os.path.exists(args.results) else ""
    if BEGIN in existing and END in existing:
        head, rest = existing.split(BEGIN, 1)
        updated = head + section + rest.split(END, 1)[1]
    else:
        updated = existing.rstrip() + "\n\n" + section + "\n"
    with open(args.results, "w") as f:
        f.write(updated)


if __name__ == "__main__":
    main()
