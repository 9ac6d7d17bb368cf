#!/usr/bin/env python3
"""The memory of a game's watcher while the game runs, beside the launcher's with its window open
for the same game, and beside a plain `sleep` as the anchor of what any small process costs.

usage: bench/watcher/run.py --build BUILD [--rounds N] [--settle S] [--results FILE]

Each round starts the real launcher under Xvfb (as the end-to-end tests do) in a fresh HOME with
one instance whose game is `exec sleep 600`, starts that game from the page, waits --settle
seconds, and reads PSS, RSS and USS from /proc/<pid>/smaps_rollup of: the watcher; the launcher
summed with its web, network (and GPU) processes; the game itself (a `sleep`, the same program
as the anchor); and a `sleep` this script started beside them. Medians over the rounds. The
watcher's mappings by file are listed from /proc/<pid>/smaps of the last round, to show where its
memory lies.
"""
from __future__ import annotations

import argparse
import importlib.util
import os
import re
import statistics
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import App, wait_until  # noqa: E402
from page_support import end_processes_of_home, home_with_games, processes_of_home  # noqa: E402

# The whole-program benchmark's readers of processes, memory and the machine.
_spec = importlib.util.spec_from_file_location("app_bench", ROOT / "bench" / "app" / "run.py")
app_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(app_bench)
machine, memory_of, process_tree, write_section = (app_bench.machine, app_bench.memory_of, app_bench.process_tree,
                                                   app_bench.write_section)

BEGIN = "<!-- watcher-benchmark:begin -->"
END = "<!-- watcher-benchmark:end -->"
TARGET_PSS_KIB = 4 * 1024


def program_of(pid: int) -> str:
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


def mappings(pid: int) -> dict[str, tuple[int, int]]:
    """File (or [anon], [heap], ...) -> (RSS, PSS) in KiB, from /proc/<pid>/smaps."""
    totals: dict[str, list[int]] = defaultdict(lambda: [0, 0])
    name = ""
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            head = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = head[5] if len(head) > 5 else "[anon]"
            elif head and head[0] == "Rss:":
                totals[name][0] += int(head[1])
            elif head and head[0] == "Pss:":
                totals[name][1] += int(head[1])
    return {key: (value[0], value[1]) for key, value in totals.items()}


def one_round(program: Path, settle: float) -> tuple[dict[str, tuple[int, int, int]], dict[str, tuple[int, int]]]:
    home = home_with_games({"game": "exec sleep 600\n"})
    anchor = subprocess.Popen(["sleep", "600"])
    app = None
    try:
        app = App.start(program=program, home=home)
        instance = {"name": "game", "version": 38, "is_free_weekend": False, "path": str(home / "games" / "game")}
        answer = app.invoke("open_instance_command", {"instance": instance})
        if answer != {"ok": None}:
            raise RuntimeError(f"the game did not start: {answer}")
        watcher = wait_until(lambda: [p for p in processes_of_home(home) if program_of(p) == "vorn-watcher"], 30,
                             "no watcher")[0]
        game = wait_until(lambda: [p for p in process_tree(watcher) if p != watcher], 30, "no game")[0]
        time.sleep(settle)
        launcher = [memory_of(pid) for pid in process_tree(app.process.pid)]
        figures = {
            "watcher": memory_of(watcher),
            "launcher": tuple(sum(part[i] for part in launcher) for i in range(3)),
            "game (sleep)": memory_of(game),
            "sleep": memory_of(anchor.pid),
        }
        return figures, mappings(watcher)
    finally:
        if app is not None:
            app.stop()
        anchor.kill()
        anchor.wait()
        end_processes_of_home(home)
        subprocess.run(["rm", "-rf", str(home)], check=False)


def linked(program: Path) -> str:
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                        subprocess.run(["readelf", "-d", str(program)], capture_output=True, text=True).stdout)
    return ", ".join(needed)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--results", type=Path, default=ROOT / "bench" / "RESULTS.md")
    args = parser.parse_args()
    program = (args.build / "vorn-launcher").resolve()
    watcher_program = (args.build / "vorn-watcher").resolve()
    load_before = os.getloadavg()[0]

    samples: dict[str, list[tuple[int, int, int]]] = defaultdict(list)
    last_mappings: dict[str, tuple[int, int]] = {}
    for number in range(args.rounds):
        figures, last_mappings = one_round(program, args.settle)
        for key, value in figures.items():
            samples[key].append(value)
        print(f"round {number + 1}: " + ", ".join(f"{key} PSS {value[1] / 1024:.2f} MiB" for key, value in figures.items()),
              flush=True)

    def med(key: str, index: int) -> float:
        return statistics.median(value[index] for value in samples[key]) / 1024

    watcher_pss = med("watcher", 1)
    rows = ["| process | PSS MiB | RSS MiB | USS MiB | PSS / sleep's |", "|---|---:|---:|---:|---:|"]
    for key in ("watcher", "launcher", "game (sleep)", "sleep"):
        rows.append(f"| {key} | {med(key, 1):.2f} | {med(key, 0):.2f} | {med(key, 2):.2f} | "
                    f"{med(key, 1) / med('sleep', 1):.1f} |")
    top = sorted(last_mappings.items(), key=lambda item: -item[1][1])[:8]
    where = ["| mapping | PSS KiB | RSS KiB |", "|---|---:|---:|"]
    where += [f"| `{os.path.basename(name) or name}` | {pss} | {rss} |" for name, (rss, pss) in top]
    size = watcher_program.stat().st_size
    lines = [
        "## A game's watcher (bench/watcher)",
        "",
        f"`bench/watcher/run.py`: the launcher in a window under Xvfb starts one game (`exec sleep 600`) from the "
        f"page; after {args.settle:.0f} s, PSS, RSS and USS (private) from `/proc/<pid>/smaps_rollup`; medians of "
        f"{args.rounds} rounds, each with a fresh HOME. \"launcher\" sums the program and its web, network (and GPU) "
        "processes; \"sleep\" is a `sleep 600` started beside them, the anchor for what any small process costs.",
        "",
        *rows,
        "",
        f"Watcher PSS {watcher_pss:.2f} MiB against the target of {TARGET_PSS_KIB / 1024:.0f} MiB: "
        f"{'within' if watcher_pss * 1024 <= TARGET_PSS_KIB else 'over'} it; the launcher with its window is "
        f"{med('launcher', 1) / watcher_pss:.0f} times the watcher. Its RSS, {med('watcher', 0):.2f} MiB, is what it "
        f"would cost with no page shared with another process (PSS never exceeds RSS): "
        f"{'also within' if med('watcher', 0) * 1024 <= TARGET_PSS_KIB else 'over'} the target. The watcher's program: "
        f"{size / 1024:.0f} KiB on disk (with debugging information, which is not mapped), linked to "
        f"{linked(watcher_program)}.",
        "",
        "Where the watcher's memory lies (last round, by mapping):",
        "",
        *where,
        "",
        f"Machine: {machine()}; load average {load_before:.1f} before the run.",
        f"Run: `python3 bench/watcher/run.py --build {args.build} --rounds {args.rounds} --settle {args.settle:g}` "
        f"({time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}).",
    ]
    write_section(args.results, lines, BEGIN, END)
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
