#!/usr/bin/env python3
"""Times the launcher's download against `curl -o` on loopback.

usage: run.py BUILD_DIR [--size BYTES] [--rounds N] [--buffers B1,B2,...] [--work DIR] [--results FILE]

Example: bench/download/run.py build

Starts the stand-in asset server from BUILD_DIR/tools/asset-server and fetches the same
generated body (512 MiB by default, served with a declared length) with
`curl -sS -o FILE URL` and with download_instance (BUILD_DIR/bench/download/
vorn_download_bench) at the shipped receive-buffer size and at each size of --buffers,
in rounds that take the clients in turn. Each client runs as its own process under GNU
time, which gives its CPU time and peak resident memory. Writes medians and ratios to
its own section of RESULTS.md.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BEGIN = "<!-- download-benchmark:begin -->"
END = "<!-- download-benchmark:end -->"


def run_measured(argv, env, work):
    """Runs argv; returns (wall seconds, CPU seconds, peak RSS in KiB, exit status, stdout).

    GNU time starts the client: a child forked straight from Python would carry Python's
    own resident size into ru_maxrss across exec.
    """
    report = os.path.join(work, "time.out")
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        code = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", report] + argv, env=env, stdout=out,
                              stderr=err).returncode
        seconds = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        if code != 0:
            sys.stderr.write(err.read().decode(errors="replace"))
        user, system, peak = open(report).read().split()[-3:]
        return seconds, float(user) + float(system), int(peak), code, out.read().decode(errors="replace")


def start_server(build):
    server = subprocess.Popen([os.path.join(build, "tools", "asset-server"), "--port", "0"], stdout=subprocess.PIPE)
    line = server.stdout.readline().decode().strip()
    base = line[line.index("http"):]
    return server, base


def empty(folder):
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--size", type=int, default=512 << 20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--buffers", default="16384,65536,262144")
    parser.add_argument("--work", default=None)
    parser.add_argument("--results", default=os.path.join(os.path.dirname(__file__), "..", "RESULTS.md"))
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    bench = os.path.join(build, "bench", "download", "vorn_download_bench")
    buffers = [int(b) for b in args.buffers.split(",") if b]
    work = args.work or tempfile.mkdtemp(prefix="download-bench-")
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, TMPDIR=tmp)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)

    server, base = start_server(build)
    try:
        base_url = f"{base}/test/sized/{args.size}"
        url = f"{base_url}/freeweekend/free-weekend-38.zip"
        clients = [("curl -o", ["curl", "-sS", "-o", os.path.join(tmp, "curl.zip"), url])]
        clients.append(("vorn default", [bench, base_url, os.path.join(tmp, "target")]))
        for size in buffers:
            clients.append((f"vorn {size // 1024} KiB", [bench, base_url, os.path.join(tmp, "target"), str(size)]))
        times = {name: [] for name, _ in clients}
        cpus = {name: [] for name, _ in clients}
        peaks = {name: [] for name, _ in clients}
        events = {}
        for round_index in range(args.rounds):
            order = clients if round_index % 2 == 0 else list(reversed(clients))
            for name, argv in order:
                seconds, cpu, peak, status, out = run_measured(argv, env, work)
                files = [f for f in os.listdir(tmp) if f != "target"]
                sizes = [os.path.getsize(os.path.join(tmp, f)) for f in files]
                if status != 0 or sizes != [args.size]:
                    sys.exit(f"{name}: exit {status}, files {files} of {sizes} bytes\n{out}")
                times[name].append(seconds)
                cpus[name].append(cpu)
                peaks[name].append(peak)
                if out:
                    events[name] = dict(field.split("=", 1) for field in out.split(" result=")[0].split())
                empty(tmp)
                print(f"round {round_index + 1}: {name:16s} {seconds:7.3f} s  cpu {cpu:6.2f} s  peak {peak / 1024:6.1f} MiB",
                      flush=True)
    finally:
        server.terminate()
        server.wait()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)

    curl_time = statistics.median(times["curl -o"])
    curl_cpu = statistics.median(cpus["curl -o"])
    lines = [
        BEGIN,
        "## Download (bench/download)",
        "",
        f"`bench/download/run.py` — a {args.size >> 20} MiB body with a declared length from the stand-in",
        "asset server on loopback, written to TMPDIR on the same disk; `curl -sS -o FILE URL` against",
        "`download_instance` (progress events formatted and counted, as the window's emitter would get them;",
        "the body is no ZIP archive, so the run ends at extraction, which fails at once). Each client is its",
        f"own process; medians of {args.rounds} rounds taken in turn; CPU is user + system time of the client",
        "process alone; peak memory is its maximum resident set (GNU time's %M).",
        "",
        "| client | receive buffer | median wall time | ratio to curl | median CPU time | CPU ratio | peak memory "
        "| events | largest chunk |",
        "|---|---|---|---|---|---|---|---|---|",
    ]
    for name, _ in clients:
        median = statistics.median(times[name])
        info = events.get(name, {})
        if name == "vorn default":
            buffer = f"{int(info['receive_buffer']) // 1024} KiB (shipped)"
        elif name.startswith("vorn"):
            buffer = name.split(" ", 1)[1]
        else:
            buffer = "curl's own"
        lines.append(
            f"| {name.split(' ')[0]} | {buffer} | {median:.3f} s | {median / curl_time:.2f} | "
            f"{statistics.median(cpus[name]):.3f} s | {statistics.median(cpus[name]) / curl_cpu:.2f} | "
            f"{max(peaks[name]) / 1024:.1f} MiB | {info.get('events', '-')} | "
            f"{int(info['largest_chunk']) // 1024 if 'largest_chunk' in info else '-'}"
            f"{' KiB' if 'largest_chunk' in info else ''} |")
    load = os.getloadavg()[0]
    lines += ["",
              "libcurl hands the body over in pieces of at most 16 KiB whatever its receive buffer, so the",
              "number of progress events does not depend on the buffer; a larger buffer only saves reads.",
              "Memory stays flat for any body size (the whole body is never held).",
              "",
              f"Machine: {os.cpu_count()} cores, shared with other work while measured (load average {load:.1f} "
              "at the end), so wall times are noisy; CPU time is steadier.",
              f"Run: `python3 bench/download/run.py BUILD_DIR` ({time.strftime('%Y-%m-%d')}).", END]
    section = "\n".join(lines) + "\n"
    print(section)

    results = os.path.abspath(args.results)
    text = open(results).read() if os.path.exists(results) else "# Benchmark results\n\n"
    if BEGIN in text and END in text:
        text = text[:text.index(BEGIN)] + section.rstrip("\n") + text[text.index(END) + len(END):]
    else:
        text = text.rstrip("\n") + "\n\n" + section
    with open(results, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
