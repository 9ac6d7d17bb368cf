#!/usr/bin/env python3
"""Whole-program benchmarks: the launcher under Xvfb, side by side with WebKitGTK's MiniBrowser.

usage: run.py [--build DIR] [--rounds N] [--results FILE] [--only startup,memory,settings,events]

  startup   exec to the first view rendered, the launcher against MiniBrowser opening a static
            page of the same size (the launcher's first view, saved as HTML, padded to the
            bytes of the launcher's page). Both are started by WebKitWebDriver through a stamp
            wrapper that notes the wall-clock time right before exec; both pages set the same
            "first-view" mark in the frame after their content went in, read through WebDriver
            and turned into wall-clock time with performance.timeOrigin. WebKit's own
            first-contentful-paint is reported beside it.
  memory    RSS and PSS summed over the process and its children (web, network, GPU
            processes) some seconds after start, both started directly, without automation.
  settings  get_settings_command + save_settings_command round trips per second through the
            bridge, against bare bridge round trips and against the same file work (read,
            parse, write a synced temporary file, rename) done by a plain Python process.
  events    download_progress events per second the page absorbs during a download from a
            loopback server that writes small pieces, with frame, timer and bridge-call
            latency while the events flow against the same probes at rest, and the
            download's time against curl fetching the same body through the same server.

The figures go into their own section of bench/RESULTS.md.
"""
import argparse
import json
import os
import platform
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import probes  # noqa: E402
from servers import ArchiveProxy, make_archive  # noqa: E402
from webdriver import Driver, free_port  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
BEGIN = "<!-- app-benchmark:begin -->"
END = "<!-- app-benchmark:end -->"


# ---------------------------------------------------------------- environment

class Display:
    """An Xvfb server of our own; its number comes back through -displayfd."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"], pass_fds=(write,),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def stop(self):
        self.process.terminate()
        self.process.wait()


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise SystemExit(f"{name} not found in {build}/CMakeCache.txt")


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def base_env(work, display):
    """The same clean environment for both programs: own HOME, TMPDIR and XDG folders."""
    env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    for name in ("home", "tmp", "run", "cache", "config", "data"):
        os.makedirs(os.path.join(work, name), mode=0o700, exist_ok=True)
    env.update(DISPLAY=display, HOME=os.path.join(work, "home"), TMPDIR=os.path.join(work, "tmp"),
               XDG_RUNTIME_DIR=os.path.join(work, "run"), XDG_CACHE_HOME=os.path.join(work, "cache"),
               XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_DATA_HOME=os.path.join(work, "data"),
               NO_AT_BRIDGE="1", GTK_A11Y="none")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


def fresh_home(env):
    shutil.rmtree(env["HOME"], ignore_errors=True)
    os.makedirs(env["HOME"], mode=0o700)
    for name in os.listdir(env["TMPDIR"]):
        path = os.path.join(env["TMPDIR"], name)
        shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.unlink(path)


def seed_settings(env, instances):
    """A settings file with `instances` entries, as a user with a few games would have."""
    base = os.path.join(env["HOME"], ".vorn_launcher")
    os.makedirs(os.path.join(base, "instances"), exist_ok=True)
    record = {
        "install_location": os.path.join(base, "instances"),
        "instances": [{"name": f"Instance {i}", "version": 38 - i % 5, "is_free_weekend": i % 2 == 0,
                       "path": os.path.join(base, "instances", f"Instance {i}")} for i in range(instances)],
        "last_played": "Instance 0" if instances else None,
        "settings_version": 1,
    }
    path = os.path.join(base, "settings.json")
    with open(path, "w") as f:
        f.write(json.dumps(record, indent=2, ensure_ascii=False))
    return path


# ---------------------------------------------------------------- processes

def process_tree(root_pid):
    """pid -> (name, parent) for the root and all its descendants."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(entry)] = (name, parent)
    tree, frontier = {}, [root_pid]
    while frontier:
        pid = frontier.pop()
        if pid in table:
            tree[pid] = table[pid][0]
            frontier += [p for p, (_, parent) in table.items() if parent == pid]
    return tree


def memory_of(pid):
    """(RSS, PSS, USS) in KiB from smaps_rollup; USS is the memory no other process shares."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] in ("Rss:", "Pss:", "Private_Clean:", "Private_Dirty:"):
                values[parts[0]] = int(parts[1])
    return (values.get("Rss:", 0), values.get("Pss:", 0),
            values.get("Private_Clean:", 0) + values.get("Private_Dirty:", 0))


def stop_tree(process):
    """Ends a program we started and the helpers it started."""
    pids = list(process_tree(process.pid))
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pid in pids:
        if pid != process.pid:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


# ---------------------------------------------------------------- statistics

def median(values):
    return statistics.median(values) if values else float("nan")


def percentile(values, q):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q / 100 * (len(ordered) - 1))))]


def ratio(a, b):
    return a / b if b else float("nan")


# ---------------------------------------------------------------- start-up

class Running:
    """A program we started, with the driver session attached to it."""

    def __init__(self, process, driver, session, stamp_ns):
        self.process, self.driver, self.session, self.stamp_ns = process, driver, session, stamp_ns

    def stop(self):
        self.session.close()
        self.driver.stop()
        stop_tree(self.process)


class StartupTargets:
    def __init__(self, build, work, env):
        self.launcher = os.path.abspath(os.path.join(build, "vorn-launcher"))
        self.stamp_file = os.path.join(work, "exec-stamp")
        self.static_dir = os.path.join(work, "static")
        self.env = dict(env, BENCH_EXEC_STAMP=self.stamp_file)
        dist = os.path.join(build, "page", "dist")
        self.page_bytes = sum(os.path.getsize(os.path.join(folder, name))
                              for folder, _, names in os.walk(dist) for name in names
                              if not name.endswith((".png", ".jpg", ".svg", ".ico", ".woff2", ".woff")))
        self.dist = dist

    def launch(self, binary, args, env=None):
        """Starts `binary` with an inspector port and attaches a WebKitWebDriver session to it."""
        if os.path.exists(self.stamp_file):
            os.unlink(self.stamp_file)
        inspector = free_port()
        env = dict(env or self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
        process = subprocess.Popen([os.path.join(HERE, "exec_stamp.py"), binary, *args], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while not port_open(inspector):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit(f"{binary} did not open its inspector port (status {process.poll()})")
                time.sleep(0.02)
            with open(self.stamp_file) as f:
                stamp_ns = int(f.read().split()[0])
            driver = Driver(self.env, inspector)  # never through the program's proxy
        except BaseException:
            stop_tree(process)
            raise
        try:
            session = driver.session()
        except BaseException:
            driver.stop()
            stop_tree(process)
            raise
        return Running(process, driver, session, stamp_ns)

    def measure(self, which):
        """(exec->first-view ms, exec->first-contentful-paint ms) for one start."""
        if which == "launcher":
            fresh_home(self.env)
            running = self.launch(self.launcher, [])
        else:
            running = self.launch(MINIBROWSER, ["--automation", "file://" + os.path.join(self.static_dir, "index.html")])
        try:
            if which == "minibrowser":
                running.session.switch_to_url("file://")
            marks = running.session.wait_for(probes.STARTUP_MARKS)
            if which == "launcher" and not os.path.isdir(self.static_dir):
                self.write_static_page(running.session.run(probes.SNAPSHOT))
        finally:
            running.stop()
        exec_ms = running.stamp_ns / 1e6
        view = marks["origin"] + marks["mark"] - exec_ms
        paint = marks["origin"] + marks["paint"] - exec_ms if marks["paint"] is not None else float("nan")
        return view, paint

    def write_static_page(self, html):
        """The launcher's first view as static HTML: scripts out, the same mark in, padded to size."""
        shutil.copytree(self.dist, self.static_dir)
        html = re.sub(r"<script\b[^>]*>.*?</script>", "", html, flags=re.S)
        html = html.replace('"/assets/', '"assets/').replace("url(/assets/", "url(assets/")
        mark = ('<script>requestAnimationFrame(() => setTimeout(() => performance.mark("first-view")));'
                "</script>")
        html = "<!doctype html>\n" + html.replace("</body>", mark + "</body>")
        css = sum(os.path.getsize(os.path.join(self.static_dir, "assets", n))
                  for n in os.listdir(os.path.join(self.static_dir, "assets")) if n.endswith(".css"))
        padding = self.page_bytes - css - len(html.encode()) - len("<!--  -->")
        if padding > 0:
            html = html.replace("</body>", "<!-- " + "x" * padding + " --></body>")
        for name in os.listdir(self.static_dir):
            if name.endswith(".html"):
                os.unlink(os.path.join(self.static_dir, name))
        with open(os.path.join(self.static_dir, "index.html"), "w") as f:
            f.write(html)


def bench_startup(targets, rounds):
    results = {"launcher": ([], []), "minibrowser": ([], [])}
    # One start of each first, not counted: it fills the file cache and writes the static page.
    targets.measure("launcher")
    targets.measure("minibrowser")
    for r in range(rounds):
        for which in ("launcher", "minibrowser") if r % 2 == 0 else ("minibrowser", "launcher"):
            view, paint = targets.measure(which)
            results[which][0].append(view)
            results[which][1].append(paint)
            print(f"  startup {which}: first view {view:.0f} ms, first paint {paint:.0f} ms", flush=True)
    return results


# ---------------------------------------------------------------- memory

def bench_memory(targets, rounds, settle):
    results = {"launcher": [], "minibrowser": []}
    env = dict(targets.env)
    env.pop("BENCH_EXEC_STAMP", None)
    for r in range(rounds):
        for which in ("launcher", "minibrowser") if r % 2 == 0 else ("minibrowser", "launcher"):
            if which == "launcher":
                fresh_home(env)
                argv = [targets.launcher]
            else:
                argv = [MINIBROWSER, "file://" + os.path.join(targets.static_dir, "index.html")]
            process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                time.sleep(settle)
                tree = process_tree(process.pid)
                parts = {}
                for pid, name in tree.items():
                    rss, pss, uss = memory_of(pid)
                    old = parts.get(name, (0, 0, 0))
                    parts[name] = (old[0] + rss, old[1] + pss, old[2] + uss)
            finally:
                stop_tree(process)
            total_rss = sum(v[0] for v in parts.values())
            total_pss = sum(v[1] for v in parts.values())
            total_uss = sum(v[2] for v in parts.values())
            results[which].append((total_rss, total_pss, parts, total_uss))
            print(f"  memory {which}: RSS {total_rss / 1024:.1f} MiB, PSS {total_pss / 1024:.1f} MiB "
                  f"({', '.join(f'{k} {v[1] / 1024:.1f}' for k, v in sorted(parts.items()))})", flush=True)
    return results


# ---------------------------------------------------------------- settings

def python_file_trips(path, count):
    """The same file work as one settings round trip, in a plain process: seconds for `count`."""
    folder = os.path.dirname(path)
    start = time.perf_counter()
    for _ in range(count):
        with open(path, encoding="utf-8") as f:
            record = json.loads(f.read())
        text = json.dumps(record, indent=2, ensure_ascii=False)
        temp = os.path.join(folder, ".settings.json.bench")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.rename(temp, path)
        dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(dfd)
        os.close(dfd)
    return time.perf_counter() - start


def bench_settings(targets, blocks, per_block, instances):
    fresh_home(targets.env)
    path = seed_settings(targets.env, instances)
    running = targets.launch(targets.launcher, [])
    try:
        running.session.wait_for(probes.STARTUP_MARKS)
        out = running.session.run_async(probes.SETTINGS_TRIPS, blocks, per_block)
    finally:
        running.stop()
    if "error" in out:
        raise SystemExit(f"settings round trips failed: {out['error']}")
    scratch = os.path.join(targets.env["TMPDIR"], "plain")
    os.makedirs(scratch, exist_ok=True)
    plain_path = os.path.join(scratch, "settings.json")
    shutil.copy(path, plain_path)
    plain = [python_file_trips(plain_path, per_block) * 1000 for _ in range(blocks)]
    per_s = lambda ms: per_block / (ms / 1000)  # noqa: E731
    return {
        "settings": [per_s(ms) for ms in out["settingsMs"]],
        "bare": [per_s(ms) for ms in out["bareMs"]],
        "plain": [per_s(ms) for ms in plain],
        "saved": out["saved"],
        "calls": blocks * per_block,
        "bytes": os.path.getsize(path),
    }


# ---------------------------------------------------------------- events

def bench_events(targets, build, size, piece, idle_ms, rate=None):
    base = cache_value(build, "VORN_ASSET_BASE_URL")
    if not base.startswith("http://"):
        raise SystemExit("the events benchmark goes through a plain HTTP proxy; "
                         f"this build fetches from {base}")
    archive = make_archive(size)
    proxy = ArchiveProxy(archive, piece, rate)
    url = base + "/freeweekend/free-weekend-38.zip"
    try:
        fresh_home(targets.env)
        # ALL_PROXY reaches the download's client, not GLib's (the automation connection).
        env = dict(targets.env, ALL_PROXY=proxy.url)
        instance = {"name": "bench", "version": 38, "is_free_weekend": True,
                    "path": os.path.join(env["HOME"], "bench-instance")}
        running = targets.launch(targets.launcher, [], env)
        try:
            running.session.wait_for(probes.STARTUP_MARKS)
            out = running.session.run_async(probes.DOWNLOAD_EVENTS, {"idleMs": idle_ms, "instance": instance})
        finally:
            running.stop()
        if "error" in out:
            raise SystemExit(f"events benchmark failed: {out['error']}")
        curl_times = []
        for _ in range(3):
            done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-x", proxy.url, "-w", "%{time_total}", url],
                                  check=True, capture_output=True, text=True)
            curl_times.append(float(done.stdout) * 1000)
    finally:
        proxy.stop()
    flow_ms = out["last"] - out["first"] if out["events"] > 1 else float("nan")
    return {
        "size": len(archive), "piece": piece, "rate": rate, "events": out["events"], "over": out["over"],
        "flow_ms": flow_ms, "download_ms": out["last"] - out["started"], "answer": out["answer"],
        "packet": out["packet"], "probes": out["probes"], "curl_ms": median(curl_times),
        "extracted": os.path.isfile(os.path.join(instance["path"], "subrosa.x64")),
    }


# ---------------------------------------------------------------- report

def machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    webkit = subprocess.run(["dpkg-query", "-W", "-f", "WebKitGTK ${Version}", "libwebkit2gtk-4.1-0"],
                            capture_output=True, text=True).stdout.strip()
    load = os.getloadavg()
    return (f"{os.cpu_count()} cores ({cpu}), {mem_kib / 1024 / 1024:.1f} GiB RAM, "
            f"{platform.system()} {platform.release()}, {webkit or 'WebKitGTK'}; "
            f"load average {load[0]:.1f} at the end of the run (the machine is shared)")


def write_section(path, lines, begin=BEGIN, end=END):
    """Replaces the section between `begin` and `end` in the results file, or appends it."""
    section = "\n".join([begin, *lines, end])
    existing = open(path).read() if os.path.exists(path) else ""
    if begin in existing and end in existing:
        head, rest = existing.split(begin, 1)
        updated = head + section + rest.split(end, 1)[1]
    else:
        updated = (existing.rstrip() + "\n\n" if existing.strip() else "# Benchmark results\n\n") + section + "\n"
    with open(path, "w") as f:
        f.write(updated)


def report(args, startup, memory, settings, events_runs):
    lines = ["## Whole program (launcher against MiniBrowser)", ""]
    if startup:
        lv, lp = startup["launcher"]
        mv, mp = startup["minibrowser"]
        lines += [
            f"### Start-up: exec to the first view rendered (median of {len(lv)} starts each, alternating)",
            "",
            "| | launcher | MiniBrowser, static page of the same size | ratio |",
            "|---|---:|---:|---:|",
            f"| exec to first view (frame after the content went in) | {median(lv):.0f} ms | {median(mv):.0f} ms "
            f"| {ratio(median(lv), median(mv)):.2f} |",
            f"| exec to first contentful paint (WebKit's own entry) | {median(lp):.0f} ms | {median(mp):.0f} ms "
            f"| {ratio(median(lp), median(mp)):.2f} |",
            f"| spread of first view (min to max) | {min(lv):.0f} to {max(lv):.0f} ms "
            f"| {min(mv):.0f} to {max(mv):.0f} ms | |",
            "",
            "Both programs are started by the benchmark through `exec_stamp.py`, which notes the wall-clock "
            "time right before `exec`, with an inspector port that WebKitWebDriver then attaches to; both pages set the same `first-view` mark (a timer queued from the "
            "first animation frame after their content went in), read back through WebDriver and turned into "
            "wall-clock time with `performance.timeOrigin`, so one clock measures both. MiniBrowser opens "
            "the launcher's first view saved as static HTML (scripts removed, same style sheet, padded to "
            "the bytes of the launcher's page); under automation it also opens one blank view for the "
            "driver, which counts against it.",
            "",
        ]
    if memory:
        def row(kind, idx):
            lm = median([m[idx] for m in memory["launcher"]]) / 1024
            mm = median([m[idx] for m in memory["minibrowser"]]) / 1024
            return f"| {kind} | {lm:.1f} MiB | {mm:.1f} MiB | {ratio(lm, mm):.2f} |"

        def parts(which):
            names = sorted({k for m in memory[which] for k in m[2]})
            return ", ".join(f"{n} {median([m[2].get(n, (0, 0, 0))[1] for m in memory[which]]) / 1024:.1f}"
                             f" ({median([m[2].get(n, (0, 0, 0))[2] for m in memory[which]]) / 1024:.1f})"
                             for n in names)

        # PSS splits the libraries' pages among every process mapping them, other programs' web
        # processes on the machine too; the two programs started one after the other see about the
        # same sharing, so the ratio of each pair is steadier than the ratio of the medians.
        pairs = [l[1] / m[1] for l, m in zip(memory["launcher"], memory["minibrowser"])]
        lines += [
            f"### Resident memory {args.settle:.0f} s after start, program and its children "
            f"(median of {len(memory['launcher'])} starts each)",
            "",
            "| | launcher | MiniBrowser, same static page | ratio |",
            "|---|---:|---:|---:|",
            row("RSS, summed", 0),
            row("PSS, summed", 1),
            row("USS (private to the process), summed", 3),
            f"| PSS, median of the ratios of starts taken one after the other | | | {median(pairs):.2f} |",
            "",
            f"PSS (and USS) by process in MiB: launcher: {parts('launcher')}; MiniBrowser: {parts('minibrowser')}. "
            "Both started directly (no automation), with the same clean HOME and XDG folders.",
            "",
        ]
    if settings:
        s, b, p = (median(settings[k]) for k in ("settings", "bare", "plain"))
        lines += [
            f"### Settings round trip through the bridge ({settings['calls']} round trips in "
            f"{len(settings['settings'])} blocks, settings file of {settings['bytes']} bytes with "
            f"{args.instances} instances)",
            "",
            "| | round trips per second | ratio to the settings round trip |",
            "|---|---:|---:|",
            f"| `get_settings_command` + `save_settings_command` from the page | {s:.0f} | 1.00 |",
            f"| two bare bridge calls (unknown name, answered by the shell) | {b:.0f} | {ratio(b, s):.2f} |",
            f"| the same file work in a plain Python process (read, parse, synced temporary file, rename) "
            f"| {p:.0f} | {ratio(p, s):.2f} |",
            "",
            f"Every save answered null: {settings['saved'] == settings['calls']}.",
            "",
        ]
    for events in events_runs or []:
        pr = events["probes"]
        rate = events["events"] / (events["flow_ms"] / 1000)

        def lat(kind):
            i, f = pr["idle"][kind], pr["flow"][kind]
            return (f"| {kind_names[kind]} | {percentile(i, 50):.1f} / {percentile(i, 99):.1f} ms "
                    f"| {percentile(f, 50):.1f} / {percentile(f, 99):.1f} ms "
                    f"| {ratio(percentile(f, 50), percentile(i, 50)):.2f} / "
                    f"{ratio(percentile(f, 99), percentile(i, 99)):.2f} |")
        kind_names = {"frame": "frame interval (requestAnimationFrame)", "timer": "lateness of a 10 ms timer",
                      "call": "bridge call answered by the main loop"}
        pace = (f"paced at {events['rate']} pieces per second" if events["rate"]
                else "as fast as the program takes them")
        lines += [
            f"### Download events absorbed by the page: {events['size'] / 1048576:.0f} MiB archive, "
            f"{events['piece']}-byte pieces {pace}",
            "",
            f"- {events['events']} `download_progress` events in {events['flow_ms']:.0f} ms: "
            f"**{rate:.0f} events per second**, {events['size'] / events['events']:.0f} bytes per event on "
            f"average; each event updates a line of text in the document.",
            f"- Download to the last byte: {events['download_ms']:.0f} ms in the launcher against "
            f"{events['curl_ms']:.0f} ms for `curl -o /dev/null` through the same server: ratio "
            f"{ratio(events['download_ms'], events['curl_ms']):.2f}.",
            f"- Last event {json.dumps(events['packet'])}; events with packets above totalSize: {events['over']}; "
            f"answer {json.dumps(events['answer'])}; game extracted: {events['extracted']}.",
            "",
            "| main-loop probe | at rest, p50 / p99 | while events flow, p50 / p99 | ratio p50 / p99 |",
            "|---|---:|---:|---:|",
            lat("frame"), lat("timer"), lat("call"),
            "",
            f"Probe samples at rest / while flowing: {len(pr['idle']['frame'])}/{len(pr['flow']['frame'])} frames, "
            f"{len(pr['idle']['timer'])}/{len(pr['flow']['timer'])} timers, "
            f"{len(pr['idle']['call'])}/{len(pr['flow']['call'])} calls.",
            "",
        ]
    lines += [
        f"Machine: {machine()}. Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
        f"Run: `python3 bench/app/run.py --build {args.build} --rounds {args.rounds}`.",
    ]
    print("\n".join(lines))
    write_section(args.results, lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    parser.add_argument("--only", default="startup,memory,settings,events")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after start before memory is read")
    parser.add_argument("--instances", type=int, default=20, help="instances in the settings file")
    parser.add_argument("--trips", type=int, default=100, help="settings round trips per block")
    parser.add_argument("--size", type=int, default=128 << 20, help="bytes of the downloaded archive")
    parser.add_argument("--piece", type=int, default=4096, help="bytes per write of the download server")
    parser.add_argument("--rate", type=int, default=1000, help="pieces per second of the paced download")
    args = parser.parse_args()
    only = set(args.only.split(","))
    for tool in ("Xvfb", "WebKitWebDriver", "curl"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is needed")
    if not os.access(os.path.join(args.build, "vorn-launcher"), os.X_OK):
        raise SystemExit(f"no {args.build}/vorn-launcher; build it first")

    work = tempfile.mkdtemp(prefix="vorn-app-bench-")
    display = Display()
    services = []
    try:
        env = base_env(work, display.name)
        # The page asks the web service for servers at start; give it the stand-in if its port is free.
        web = urllib.parse.urlsplit(cache_value(args.build, "VORN_WEB_SERVICE_URL"))
        service = os.path.join(args.build, "tools", "web-service")
        if web.hostname == "127.0.0.1" and os.access(service, os.X_OK) and port_free(web.port):
            services.append(subprocess.Popen([service, "--port", str(web.port)], stdout=subprocess.DEVNULL))
        targets = StartupTargets(args.build, work, env)
        startup = bench_startup(targets, args.rounds) if "startup" in only else None
        if "memory" in only and not os.path.isdir(targets.static_dir):
            targets.measure("launcher")  # writes the static page MiniBrowser opens
        memory = bench_memory(targets, max(3, args.rounds // 2), args.settle) if "memory" in only else None
        settings = bench_settings(targets, args.rounds, args.trips, args.instances) if "settings" in only else None
        events = None
        if "events" in only:
            # Flat out, then at a rate a fast connection could reach.
            events = [bench_events(targets, args.build, args.size, args.piece, 2000),
                      bench_events(targets, args.build, args.size // 4, args.piece, 2000, args.rate)]
        report(args, startup, memory, settings, events)
    finally:
        for s in services:
            s.terminate()
            s.wait()
        display.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
