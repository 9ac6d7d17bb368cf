#!/usr/bin/env python3
"""A broken download retried in the real window, and the speed line against a paced server.

usage: resume.py [--build DIR] [--size BYTES] [--break-at FRACTION] [--rate BYTES_PER_S]
                 [--speed-seconds S] [--results FILE]

  resume  A build of --size bytes (the stand-in game plus a stored file of random bytes) is
          served by the stand-in asset server behind the forwarding proxy of the end-to-end
          tests (tests/e2e/download_support.py), which breaks the body off at --break-at of its
          length. The launcher (under Xvfb, driven by WebKitWebDriver) creates an instance,
          shows the failure, and "Retry" is clicked. The stand-in's byte counter tells how many
          body bytes each attempt took; the extracted game is then run. Side by side: curl
          fetching the same broken body and continuing it with `curl -C -`.
  speed   A build served at --rate bytes per second for about --speed-seconds. Twice a second
          the dialog's speed line is read and the stand-in's counter is sampled; the line's rate
          is set against the rate the stand-in really sent over the same last five seconds.
          Side by side: curl's own average speed for the same paced body.

Writes its own section of bench/RESULTS.md.
"""
import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from download_support import ResumableAssets, build_address, make_build, stand_in_game  # noqa: E402
from harness import App  # noqa: E402

BEGIN = "<!-- resume-benchmark:begin -->"
END = "<!-- resume-benchmark:end -->"
RATE = re.compile(r"^(\d+\.\d+) MB/s")


def create(app: App, name: str, version: int) -> None:
    app.click('a.nav-link[href="/instances"]')
    app.wait_for_element("#addInstanceButton")
    app.click("#addInstanceButton")
    app.wait_for("document.getElementById('instanceCreationDialog').open")
    app.execute("const s = document.getElementById('instanceVersionDropdown'); s.value = String(arguments[0]);"
                "s.dispatchEvent(new Event('change', {bubbles: true}));", version)
    app.type_text("#instanceNameInput", name)
    app.click("#createInstanceButton")


def curl_resume(assets: ResumableAssets, name: str, work: str) -> dict:
    url = f"http://127.0.0.1:{assets.upstream}/test/resumable/{name}"
    target = os.path.join(work, f"{name}.zip")
    first = subprocess.run(["curl", "-sS", "-o", target, url], capture_output=True)
    after_first = assets.count(name)["bytes"]
    second = subprocess.run(["curl", "-sS", "-C", "-", "-o", target, url], capture_output=True)
    counted = assets.count(name)
    return {"first_status": first.returncode, "second_status": second.returncode, "first": after_first,
            "second": counted["bytes"] - after_first, "size": os.path.getsize(target)}


def bench_resume(args, assets: ResumableAssets, build: bytes, work: str) -> dict:
    size = len(build)
    broken_at = int(size * args.break_at)
    for name in ("big", "curlbig"):
        assets.setup(name, file="freeweekend/big.zip", break_after=broken_at)
    curl = curl_resume(assets, "curlbig", work)
    if curl["size"] != size:
        sys.exit(f"curl did not end with the whole file: {curl}")

    app = App.start(env=assets.env(), name="resume")
    try:
        started = time.monotonic()
        create(app, "big", 38)
        app.wait_for_element("#downloadRetryButton", timeout=600)
        first_seconds = time.monotonic() - started
        error = app.text("#downloadError")
        first = assets.count("big")["bytes"]
        started = time.monotonic()
        app.click("#downloadRetryButton")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=1200)
        second_seconds = time.monotonic() - started
        counted = assets.count("big")
        game = app.home / ".vorn_launcher" / "instances" / "big" / "subrosa.x64"
        played = subprocess.run([str(game)], capture_output=True, text=True, timeout=30)
        archives = [p for p in app.tmpdir.iterdir() if p.is_file()]
        same = len(archives) == 1 and archives[0].stat().st_size == size and archives[0].read_bytes() == build
        cards = app.execute("return [...document.querySelectorAll('.instance-name')].map(e => e.textContent)")
    finally:
        app.stop()
    return {"size": size, "broken_at": broken_at, "error": error, "first": first,
            "second": counted["bytes"] - first, "ranges": [entry["range"] for entry in counted["log"]],
            "statuses": [entry["status"] for entry in counted["log"]], "first_seconds": first_seconds,
            "second_seconds": second_seconds, "played": played.returncode == 0 and "stand-in build" in played.stdout,
            "played_line": played.stdout.strip(), "archive_same": same, "cards": cards, "curl": curl}


def bench_speed(args, assets: ResumableAssets, work: str) -> dict:
    assets.setup("speed", file="freeweekend/speed.zip", chunk=16384, rate=args.rate)
    assets.setup("curlspeed", file="freeweekend/speed.zip", chunk=16384, rate=args.rate)
    out = subprocess.run(["curl", "-sS", "-o", os.path.join(work, "speed.zip"), "-w", "%{speed_download}",
                          f"http://127.0.0.1:{assets.upstream}/test/resumable/curlspeed"],
                         capture_output=True, text=True)
    curl_rate = float(out.stdout.strip() or 0)

    app = App.start(env=assets.env(), name="speed")
    samples = []  # (time, bytes the stand-in had sent, text of the speed line or None)
    try:
        create(app, "speed", 37)
        while True:
            now = time.monotonic()
            sent = assets.count("speed")["bytes"]
            state = app.execute("const d = document.getElementById('instanceDownloadingDialog');"
                                "const s = document.getElementById('downloadSpeed');"
                                "return [d.open, s ? s.textContent : null];")
            samples.append((now, sent, state[1]))
            if not state[0]:
                break
            time.sleep(0.5)
    finally:
        app.stop()

    def sent_at(t: float) -> float:
        # Linear between the two samples around t.
        for (t0, b0, _), (t1, b1, _) in zip(samples, samples[1:]):
            if t0 <= t <= t1:
                return b0 + (b1 - b0) * ((t - t0) / (t1 - t0) if t1 > t0 else 0)
        return samples[0][1] if t < samples[0][0] else samples[-1][1]

    start = samples[0][0]
    errors, shown, real = [], [], []
    for t, _, text in samples:
        match = RATE.match(text or "")
        if not match or t - start < 6:
            continue
        actual = (sent_at(t) - sent_at(t - 5)) / 5
        if actual <= 0:
            continue
        value = float(match.group(1)) * 1_000_000
        shown.append(value)
        real.append(actual)
        errors.append(abs(value - actual) / actual)
    first_line = next((t - start for t, _, text in samples if text), None)
    return {"nominal": args.rate, "curl": curl_rate, "readings": len(errors),
            "median_error": statistics.median(errors) if errors else None, "max_error": max(errors) if errors else None,
            "median_shown": statistics.median(shown) if shown else None,
            "median_real": statistics.median(real) if real else None, "first_line_after": first_line,
            "example": next((text for _, _, text in reversed(samples) if text), None)}


def write_results(path: str, lines: list[str]) -> None:
    text = open(path).read() if os.path.exists(path) else "# Benchmark results\n"
    section = "\n".join([BEGIN, *lines, END])
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + section + "\n"
    with open(path, "w") as out:
        out.write(text)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--size", type=int, default=200_000_000)
    parser.add_argument("--break-at", type=float, default=0.6)
    parser.add_argument("--rate", type=int, default=2_000_000)
    parser.add_argument("--speed-seconds", type=int, default=30)
    parser.add_argument("--results", default=os.path.join(HERE, "..", "RESULTS.md"))
    args = parser.parse_args()

    build_dir = os.path.abspath(args.build)
    os.environ.setdefault("VORN_PROGRAM", os.path.join(build_dir, "vorn-launcher"))
    server = os.path.join(build_dir, "tools", "asset-server")
    work = tempfile.mkdtemp(prefix="resume-bench-")
    try:
        root = os.path.join(work, "root")
        game = stand_in_game(os.path.join(build_dir, "tools", "asset-server-root"))
        from pathlib import Path
        # The game and its headers come on top of the filler, so the build is a little over --size.
        build = make_build(Path(root, "freeweekend", "big.zip"), game, args.size).read_bytes()
        make_build(Path(root, "freeweekend", "speed.zip"), game, args.rate * args.speed_seconds, seed=11)
        assets = ResumableAssets(Path(server), Path(root), {build_address(38): "big", build_address(37): "speed"})
        try:
            resume = bench_resume(args, assets, build, work)
            print(resume, flush=True)
            speed = bench_speed(args, assets, work)
            print(speed, flush=True)
        finally:
            assets.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    mb = lambda n: f"{n / 1e6:.2f} MB"  # noqa: E731
    share = resume["second"] / resume["size"]
    curl = resume["curl"]
    lines = [
        "## Retry after a broken download, and the speed line (bench/download/resume.py)",
        "",
        f"Resume: a {mb(resume['size'])} build broken off at {args.break_at:.0%} ({resume['broken_at']} bytes), in the",
        "real window, then \"Retry\"; bytes as counted by the stand-in asset server.",
        "",
        "| client | first attempt sent | retry sent | retry share of the build | retry request |",
        "|---|---|---|---|---|",
        f"| launcher | {mb(resume['first'])} | {mb(resume['second'])} | {share:.1%} | `{resume['ranges'][-1]}` "
        f"({resume['statuses'][-1]}) |",
        f"| `curl -C -` | {mb(curl['first'])} | {mb(curl['second'])} | {curl['second'] / resume['size']:.1%} | "
        "`bytes=<size of the partial file>-` |",
        "",
        f"The failure read \"{resume['error']}\"; the retry, with the extraction, took {resume['second_seconds']:.1f} s (the first attempt "
        f"{resume['first_seconds']:.1f} s to the break, through the test proxy). Archive byte-identical to the build: "
        f"{'yes' if resume['archive_same'] else 'NO'}; cards afterwards: {resume['cards']}; the extracted game ran: "
        f"{'yes' if resume['played'] else 'NO'} (\"{resume['played_line']}\").",
        "",
        f"Speed line: a build served at {speed['nominal'] / 1e6:.1f} MB/s for about {args.speed_seconds} s. "
        f"{speed['readings']} readings of the line (from 6 s on, twice a second) against the rate the stand-in "
        "really sent over the same last 5 s:",
        "",
        "| | rate |",
        "|---|---|",
        f"| stand-in's pace | {speed['nominal'] / 1e6:.2f} MB/s |",
        f"| curl's average for the same paced body | {speed['curl'] / 1e6:.2f} MB/s |",
        f"| stand-in really sent (median of the windows) | {(speed['median_real'] or 0) / 1e6:.2f} MB/s |",
        f"| the launcher's speed line (median) | {(speed['median_shown'] or 0) / 1e6:.2f} MB/s |",
        "",
        f"Deviation of the line from what was really sent: median {(speed['median_error'] or 0):.1%}, largest "
        f"{(speed['max_error'] or 0):.1%}. The line first appeared {speed['first_line_after']:.1f} s after the "
        f"dialog opened (example: \"{speed['example']}\").",
        "",
        f"Machine: {os.cpu_count()} cores, Linux {platform.release()}; load average {os.getloadavg()[0]:.1f} at "
        f"the end (the machine is shared). Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
        "Run: `python3 bench/download/resume.py --build build`.",
    ]
    write_results(args.results, lines)


if __name__ == "__main__":
    main()
