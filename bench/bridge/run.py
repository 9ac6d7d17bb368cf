#!/usr/bin/env python3
"""The bridge at line rate: the launcher against a bare web view and against curl, in one run.

usage: run.py [--build DIR] [--rounds N] [--only trips,https,dialog] [--size BYTES] [--results FILE]

  trips  sequential and concurrent bridge round trips per second from the page
         (`plugin:app|name`, answered by the shell), against bench/echo/bridge_echo: a bare
         WebKitGTK program that only answers script messages with reply. Both run the same
         measuring script (ROUND_TRIPS below), with the same string encoding of calls.
  https  one download of a --size byte archive (default 512 MiB) over HTTPS from a loopback
         server: the launcher's download_instance_command against `curl -o` fetching the same
         body the same way, with frame intervals and bridge-call round trips measured in the page
         while the events flow. TLS hands the body over in records of 16 KiB, so this is about
         32,000 progress events, what a gigabit connection gives a real user.
  dialog the same download as a user makes it: Instances, "Create Instance", a name, Create, and
         the real progress dialog follows the events. The last byte is seen from outside (the
         download's file in TMPDIR reaching the archive's size), so nothing in the page listens
         besides the program itself; only a frame and a timer probe run there. Reports the CPU
         seconds of the UI, web and network processes beside curl's, and of the loopback server
         for both.

The HTTPS server is a loopback proxy speaking TLS with a certificate from a test authority made
for the run; the launcher reaches it through ALL_PROXY=https://... . The launcher verifies TLS
against the system's certificate file as always: the benchmark starts it in a private mount
namespace where that file holds the system's certificates plus the test authority (needs root).
Nothing in the program is switched off or changed for the benchmark.

The figures go into their own section of bench/RESULTS.md.
"""
import argparse
import glob
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "app"))
import probes  # noqa: E402
import run as app  # noqa: E402
from servers import ArchiveProxy, make_archive  # noqa: E402

BEGIN = "<!-- bridge-benchmark:begin -->"
END = "<!-- bridge-benchmark:end -->"
DIALOG_BEGIN = "<!-- window-download:begin -->"
DIALOG_END = "<!-- window-download:end -->"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"

# Body of an async function that has `invoke(cmd, args)` and `done(result)` in scope.
ROUND_TRIPS = """
const blocks = @BLOCKS@, trips = @TRIPS@;
const sequential = [], concurrent = [];
for (let i = 0; i < 200; i++) await invoke("plugin:app|name");  // warm up
for (let b = 0; b < blocks; b++) {
  let start = performance.now();
  for (let i = 0; i < trips; i++) await invoke("plugin:app|name");
  sequential.push(trips / (performance.now() - start) * 1000);
  start = performance.now();
  await Promise.all(Array.from({ length: trips }, () => invoke("plugin:app|name")));
  concurrent.push(trips / (performance.now() - start) * 1000);
}
done({ sequential, concurrent });
"""

IN_LAUNCHER = """
const done = arguments[arguments.length - 1];
const invoke = window.__BRIDGE_INTERNALS__.invoke;
(async () => {
@BODY@
})().catch((error) => done({ error: String(error) }));
"""


def round_trips_script(blocks, trips):
    return ROUND_TRIPS.replace("@BLOCKS@", str(blocks)).replace("@TRIPS@", str(trips))


def bench_trips(targets, build, rounds, trips):
    echo = os.path.join(build, "bench", "echo", "bridge_echo")
    if not os.access(echo, os.X_OK):
        raise SystemExit(f"no {echo}; build the bridge_echo target")
    body = round_trips_script(3, trips)
    results = {"launcher": {"sequential": [], "concurrent": []}, "echo": {"sequential": [], "concurrent": []}}
    for r in range(rounds):
        for which in ("launcher", "echo") if r % 2 == 0 else ("echo", "launcher"):
            if which == "launcher":
                app.fresh_home(targets.env)
                running = targets.launch(targets.launcher, [])
                try:
                    running.session.wait_for(probes.STARTUP_MARKS)
                    out = running.session.run_async(IN_LAUNCHER.replace("@BODY@", body))
                finally:
                    running.stop()
            else:
                done = subprocess.run([echo, body], env=targets.env, capture_output=True, text=True, timeout=600)
                out = json.loads(done.stdout.strip().splitlines()[-1])
            if "error" in out:
                raise SystemExit(f"round trips in {which} failed: {out['error']}")
            for kind in ("sequential", "concurrent"):
                results[which][kind] += out[kind]
            print(f"  trips {which}: sequential {app.median(out['sequential']):.0f}/s, "
                  f"concurrent {app.median(out['concurrent']):.0f}/s", flush=True)
    return results


# ---------------------------------------------------------------- HTTPS

def thread_cpu(root_pid):
    """(process name, thread name) -> CPU seconds, over the program and its children."""
    tick = os.sysconf("SC_CLK_TCK")
    cpu = {}
    for pid, name in app.process_tree(root_pid).items():
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            thread = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            key = (name, thread)
            cpu[key] = cpu.get(key, 0) + (int(fields[11]) + int(fields[12])) / tick
    return cpu


def cpu_used(before, after):
    used = {key: after[key] - before.get(key, 0) for key in after}
    return {f"{p}/{t}": round(v, 2) for (p, t), v in sorted(used.items(), key=lambda kv: -kv[1]) if v >= 0.05}


def make_certificates(folder):
    """A test authority, a certificate for 127.0.0.1 signed by it, and the system bundle plus it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=vorn bench test authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.pem", "-days", "2", "-extfile", "server.ext")
    bundle = os.path.join(folder, "bundle.pem")
    with open(bundle, "w") as out:
        out.write(open(SYSTEM_BUNDLE).read())
        out.write(open(os.path.join(folder, "ca.pem")).read())
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"), bundle


class TlsDownload:
    """The benchmark archive behind a loopback proxy speaking TLS, and how each client reaches it:
    curl with the test authority, the launcher through `unshare` with `wrapper`, which shows it the
    bundle holding the test authority in place of the system's file."""

    def __init__(self, targets, build, size, work, what):
        base = app.cache_value(build, "VORN_ASSET_BASE_URL")
        if not base.startswith("http://"):
            raise SystemExit(f"the {what} benchmark reaches the build address through a proxy; this build fetches {base}")
        if os.geteuid() != 0:
            raise SystemExit(f"the {what} benchmark needs root (a private mount namespace for the certificate file)")
        self.ca, cert, key, bundle = make_certificates(work)
        self.archive = make_archive(size)
        self.proxy = ArchiveProxy(self.archive, 1 << 20, tls=(cert, key))
        self.url = base + "/freeweekend/free-weekend-38.zip"
        self.wrapper = ["-m", "--propagation", "private", "sh", "-c",
                        f'mount --bind "$0" {SYSTEM_BUNDLE} && exec "$@"', bundle, targets.launcher]

    def curl(self, target, *options):
        """curl fetching the archive into `target` the way the launcher does; its completed process."""
        return subprocess.run(["curl", "-s", "-o", target, "-x", self.proxy.url, "--proxy-cacert", self.ca,
                               *options, self.url], check=True, capture_output=True, text=True)

    def stop(self):
        self.proxy.stop()


def bench_https(targets, build, size, rounds, work):
    served = TlsDownload(targets, build, size, work, "https")
    archive, proxy, wrapper = served.archive, served.proxy, served.wrapper
    runs = []
    try:
        for r in range(rounds):
            for which in ("launcher", "curl") if r % 2 == 0 else ("curl", "launcher"):
                app.fresh_home(targets.env)
                # Each run writes half a gigabyte or more; without this the next run would pay
                # for writing the previous one's pages back to disk.
                os.sync()
                if which == "curl":
                    target = os.path.join(targets.env["TMPDIR"], "curl.zip")
                    done = served.curl(target, "-w", "%{time_total}")
                    if os.path.getsize(target) != len(archive):
                        raise SystemExit("curl fetched a different body")
                    runs.append({"which": "curl", "ms": float(done.stdout) * 1000})
                    print(f"  https curl: {runs[-1]['ms']:.0f} ms", flush=True)
                    continue
                env = dict(targets.env, ALL_PROXY=proxy.url)
                instance = {"name": "bench", "version": 38, "is_free_weekend": True,
                            "path": os.path.join(env["HOME"], "bench-instance")}
                running = targets.launch(shutil.which("unshare"), wrapper, env)
                try:
                    running.session.wait_for(probes.STARTUP_MARKS)
                    before = thread_cpu(running.process.pid)
                    out = running.session.run_async(probes.DOWNLOAD_EVENTS, {"idleMs": 2000, "instance": instance})
                    out["cpu"] = cpu_used(before, thread_cpu(running.process.pid))
                finally:
                    running.stop()
                if "error" in out:
                    raise SystemExit(f"https benchmark failed: {out['error']}")
                out.update(which="launcher", ms=out["last"] - out["started"], answer_ms=out["answered"] - out["started"],
                           extracted=os.path.isfile(os.path.join(instance["path"], "subrosa.x64")))
                runs.append(out)
                flow = out["probes"]["flow"]
                print(f"  https launcher: last byte {out['ms']:.0f} ms, answer {out['answer_ms']:.0f} ms, "
                      f"{out['events']} events, frames p99 {app.percentile(flow['frame'], 99):.0f} ms, "
                      f"calls p99 {app.percentile(flow['call'], 99):.0f} ms; CPU s by thread {out['cpu']}", flush=True)
    finally:
        served.stop()
    return {"size": len(archive), "runs": runs}


# ---------------------------------------------------------------- the real dialog

# Frame intervals and the lateness of a 10 ms timer, until stop() hands them back.
FRAME_PROBE = """
window.__benchProbe = (() => {
  const now = () => performance.now();
  // figuresAt: the first frame that shows the dialog's figures, i.e. the first event drawn.
  const out = { frame: [], timer: [], frameAt: [], timerAt: [], figuresAt: null };
  let running = true, lastFrame = null;
  const frame = () => {
    const t = now();
    if (lastFrame !== null) { out.frame.push(t - lastFrame); out.frameAt.push(t); }
    if (out.figuresAt === null && document.getElementById("downloadFigures")?.textContent.includes("/")) {
      out.figuresAt = t;
    }
    lastFrame = t;
    if (running) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const tick = () => {
    const due = now() + 10;
    setTimeout(() => { out.timer.push(now() - due); out.timerAt.push(due); if (running) tick(); }, 10);
  };
  tick();
  return { stop() { running = false; return out; }, now };
})();
"""


def by_process(threads):
    """process name -> CPU seconds, summed over its threads."""
    cpu = {}
    for (process, _), seconds in threads.items():
        cpu[process] = cpu.get(process, 0) + seconds
    return cpu


def own_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class LastByteWatch:
    """Notes when a download's file in `folder` first holds `size` bytes, and the CPU of the
    launcher's threads at that moment, polling every 2 ms from a thread of its own."""

    def __init__(self, folder, size, root_pid):
        self.folder, self.size, self.root_pid = folder, size, root_pid
        self.at = None
        self.cpu = None
        self.stopped = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        pattern = os.path.join(self.folder, "vorn-download-*.zip")
        while not self.stopped:
            for path in glob.glob(pattern):
                try:
                    if os.path.getsize(path) >= self.size:
                        self.at = time.monotonic()
                        self.cpu = thread_cpu(self.root_pid)
                        return
                except OSError:
                    pass
            time.sleep(0.002)

    def wait(self, timeout):
        self.thread.join(timeout)
        self.stopped = True
        if self.at is None:
            raise SystemExit("the download's file never reached the archive's size")
        return self.at


def start_profile(root_pid, output):
    """perf record of the launcher's processes (UI, web, network) with call graphs, or None."""
    if not output:
        return None
    pids = ",".join(str(pid) for pid in app.process_tree(root_pid))
    profiler = subprocess.Popen(["perf", "record", "-g", "-F", "1999", "-o", output, "-p", pids],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # perf attaches before the download starts
    return profiler


def stop_profile(profiler):
    if profiler:
        profiler.send_signal(subprocess.signal.SIGINT)
        profiler.wait(60)


def bench_dialog(targets, build, size, rounds, work, profile=None):
    served = TlsDownload(targets, build, size, work, "dialog")
    archive, proxy, wrapper = served.archive, served.proxy, served.wrapper
    runs = []
    try:
        for r in range(rounds):
            for which in ("launcher", "curl") if r % 2 == 0 else ("curl", "launcher"):
                app.fresh_home(targets.env)
                os.sync()
                if which == "curl":
                    target = os.path.join(targets.env["TMPDIR"], "curl.zip")
                    server0, client0 = own_cpu(), children_cpu()
                    started = time.monotonic()
                    served.curl(target)
                    ms = (time.monotonic() - started) * 1000
                    if os.path.getsize(target) != len(archive):
                        raise SystemExit("curl fetched a different body")
                    os.unlink(target)
                    runs.append({"which": "curl", "ms": ms, "cpu": {"curl": children_cpu() - client0},
                                 "server_cpu": own_cpu() - server0})
                    print(f"  dialog curl: {ms:.0f} ms, CPU {runs[-1]['cpu']['curl']:.2f} s, "
                          f"server CPU {runs[-1]['server_cpu']:.2f} s", flush=True)
                    continue
                env = dict(targets.env, ALL_PROXY=proxy.url)
                running = targets.launch(shutil.which("unshare"), wrapper, env)
                try:
                    session = running.session
                    session.wait_for(probes.STARTUP_MARKS)
                    session.run('document.querySelector(\'a.nav-link[href="/instances"]\').click()')
                    session.wait_for("return !!document.getElementById('addInstanceButton')")
                    session.run("document.getElementById('addInstanceButton').click()")
                    session.wait_for("return document.getElementById('instanceCreationDialog').open")
                    session.run("document.getElementById('instanceNameInput').value = 'bench'")
                    session.run(FRAME_PROBE)
                    time.sleep(1)  # the probe's first frames, and the dialog settled
                    before = thread_cpu(running.process.pid)
                    profiler = start_profile(running.process.pid, profile)
                    watch = LastByteWatch(env["TMPDIR"], len(archive), running.process.pid)
                    server0 = own_cpu()
                    started = time.monotonic()
                    clicked = session.run("document.getElementById('createInstanceButton').click(); "
                                          "return window.__benchProbe.now()")
                    last = watch.wait(600)
                    stop_profile(profiler)
                    server_cpu = own_cpu() - server0
                    session.wait_for("return !document.getElementById('instanceDownloadingDialog').open "
                                     "&& !!document.querySelector('.instance-card')", timeout=600, interval=0.1)
                    answered = time.monotonic()
                    probe = session.run("return window.__benchProbe.stop()")
                    shown = session.run("return [...document.querySelectorAll('.instance-name')]"
                                        ".map((e) => e.textContent)")
                finally:
                    running.stop()
                threads = cpu_used(before, watch.cpu)
                cpu = {name: round(v, 2) for name, v in by_process(
                    {key: watch.cpu[key] - before.get(key, 0) for key in watch.cpu}).items()}
                # Frames and timers from the click to the last byte: while the events flow.
                until = clicked + (last - started) * 1000
                # The dialog's opening (Create to the first figures drawn) on its own: it costs the
                # same with or without events flowing.
                shown_at = probe["figuresAt"] if probe["figuresAt"] is not None else until
                opening = [v for v, at in zip(probe["frame"], probe["frameAt"]) if clicked <= at <= shown_at]
                flowing = [(v, at) for v, at in zip(probe["frame"], probe["frameAt"]) if shown_at < at <= until]
                late = [v for v, at in zip(probe["timer"], probe["timerAt"]) if clicked <= at <= until]
                home = env["HOME"]
                extracted = bool(glob.glob(os.path.join(home, ".vorn_launcher", "instances", "bench", "subrosa.x64")))
                runs.append({"which": "launcher", "ms": (last - started) * 1000,
                             "answer_ms": (answered - started) * 1000, "cpu": cpu, "server_cpu": server_cpu,
                             "frames": [v for v, _ in flowing], "timers": late, "cards": shown,
                             "opening": opening, "opening_ms": shown_at - clicked,
                             "extracted": extracted, "threads": threads})
                print(f"  dialog launcher: last byte {runs[-1]['ms']:.0f} ms, answer {runs[-1]['answer_ms']:.0f} ms, "
                      f"frames p99 {app.percentile([v for v, _ in flowing], 99):.0f} ms ({len(flowing)}; over 20 ms, "
                      f"as ms after Create and length: {[(round(at - clicked), round(v)) for v, at in flowing if v > 20]}), "
                      f"opening {shown_at - clicked:.0f} ms, CPU s {cpu}, "
                      f"server CPU {server_cpu:.2f} s, cards {shown}, extracted {extracted}; by thread {threads}",
                      flush=True)
    finally:
        served.stop()
    return {"size": len(archive), "runs": runs}


# ---------------------------------------------------------------- report

def report(args, trips, https):
    lines = ["## The bridge at line rate (launcher against a bare web view and against curl)", ""]
    if trips:
        lines += [
            f"### Bridge round trips per second (`plugin:app|name`, {args.trips} per block, median of "
            f"{len(trips['launcher']['sequential'])} blocks each, programs alternating)",
            "",
            "| | launcher | bare script-message echo | ratio |",
            "|---|---:|---:|---:|",
        ]
        for kind in ("sequential", "concurrent"):
            lv, ev = app.median(trips["launcher"][kind]), app.median(trips["echo"][kind])
            lines.append(f"| {kind} | {lv:.0f} | {ev:.0f} | **{app.ratio(lv, ev):.2f}** |")
        lines += ["", "The echo is `bench/echo/bridge_echo`: one web view whose only handler answers each "
                  "message with a short string; its page encodes calls and parses answers as the launcher's "
                  "bridge does.", ""]
    if https:
        launcher = [r for r in https["runs"] if r["which"] == "launcher"]
        curl = [r["ms"] for r in https["runs"] if r["which"] == "curl"]
        last = app.median([r["ms"] for r in launcher])
        answer = app.median([r["answer_ms"] for r in launcher])
        frames = [v for r in launcher for v in r["probes"]["flow"]["frame"]]
        calls = [v for r in launcher for v in r["probes"]["flow"]["call"]]
        idle_frames = [v for r in launcher for v in r["probes"]["idle"]["frame"]]
        idle_calls = [v for r in launcher for v in r["probes"]["idle"]["call"]]
        events = [r["events"] for r in launcher]
        final = launcher[-1]
        lines += [
            f"### One {https['size'] / 1048576:.0f} MiB download over HTTPS from a loopback server "
            f"(median of {len(launcher)} runs each, alternating)",
            "",
            "| | launcher | `curl -o` | ratio |",
            "|---|---:|---:|---:|",
            f"| request to the last byte on disk | {last:.0f} ms | {app.median(curl):.0f} ms "
            f"| **{app.ratio(last, app.median(curl)):.2f}** |",
            f"| request to the answer (extraction included) | {answer:.0f} ms | | |",
            "",
            "| probe in the page | at rest, p50 / p99 | while events flow, p50 / p99 |",
            "|---|---:|---:|",
            f"| frame interval (requestAnimationFrame) | {app.percentile(idle_frames, 50):.1f} / "
            f"{app.percentile(idle_frames, 99):.1f} ms | {app.percentile(frames, 50):.1f} / "
            f"**{app.percentile(frames, 99):.1f}** ms |",
            f"| bridge call round trip | {app.percentile(idle_calls, 50):.1f} / {app.percentile(idle_calls, 99):.1f} ms "
            f"| {app.percentile(calls, 50):.1f} / **{app.percentile(calls, 99):.1f}** ms |",
            "",
            f"- `download_progress` events the page received per run: {', '.join(map(str, events))} "
            f"({https['size'] / app.median(events):.0f} bytes per event); each updates a line of text in "
            "the document.",
            f"- CPU seconds by thread in the last launcher run (download and extraction): "
            f"{', '.join(f'{k} {v}' for k, v in final['cpu'].items())}.",
            f"- Last event {json.dumps(final['packet'])}, seen before the answer {json.dumps(final['answer'])}; "
            f"events with packets above totalSize: {sum(r['over'] for r in launcher)}; game extracted: "
            f"{all(r['extracted'] for r in launcher)}.",
            "",
        ]
    lines += [
        f"Machine: {app.machine()}. Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
        f"Run: `python3 bench/bridge/run.py --build {args.build} --rounds {args.rounds} --only {args.only}`.",
    ]
    print("\n".join(lines))
    app.write_section(args.results, lines, BEGIN, END)


def milliseconds(runs):
    return ", ".join(f"{r['ms']:.0f}" for r in runs)


def report_dialog(args, dialog):
    launcher = [r for r in dialog["runs"] if r["which"] == "launcher"]
    curl = [r for r in dialog["runs"] if r["which"] == "curl"]
    last = app.median([r["ms"] for r in launcher])
    curl_ms = app.median([r["ms"] for r in curl])
    frames = [v for r in launcher for v in r["frames"]]
    timers = [v for r in launcher for v in r["timers"]]
    names = sorted({name for r in launcher for name in r["cpu"]}, key=lambda n: -launcher[0]["cpu"].get(n, 0))
    cpu_cells = ", ".join(f"{name} {app.median([r['cpu'].get(name, 0) for r in launcher]):.2f}" for name in names)
    window_cpu = app.median([sum(r["cpu"].values()) for r in launcher])
    curl_cpu = app.median([r["cpu"]["curl"] for r in curl])
    # Each round's launcher run against the curl run of the same round: the machine's slower and
    # faster moments fall on both.
    paired = app.median([l["ms"] / c["ms"] for l, c in zip(launcher, curl)])
    lines = [
        f"### One {dialog['size'] / 1048576:.0f} MiB download through the Create Instance dialog, over HTTPS "
        f"from a loopback server (median of {len(launcher)} runs each, alternating)",
        "",
        "| | launcher (the real dialog) | `curl -o` | ratio |",
        "|---|---:|---:|---:|",
        f"| Create to the last byte on disk | {last:.0f} ms | {curl_ms:.0f} ms | **{app.ratio(last, curl_ms):.2f}** "
        f"(paired {paired:.2f}) |",
        f"| Create to the dialog closed and the card shown (extraction included) | "
        f"{app.median([r['answer_ms'] for r in launcher]):.0f} ms | | |",
        f"| CPU s of the client to the last byte | {window_cpu:.2f} ({cpu_cells}) | {curl_cpu:.2f} | "
        f"{app.ratio(window_cpu, curl_cpu):.2f} |",
        f"| CPU s of the loopback TLS server (the benchmark's own process) | "
        f"{app.median([r['server_cpu'] for r in launcher]):.2f} | {app.median([r['server_cpu'] for r in curl]):.2f} | |",
        f"| frame interval from the first figures drawn to the last byte, p50 / p99 | "
        f"{app.percentile(frames, 50):.1f} / **{app.percentile(frames, 99):.1f}** ms | | |",
        f"| the dialog's opening: Create to the first figures drawn; longest frame in it | "
        f"{app.median([r['opening_ms'] for r in launcher]):.0f} ms; "
        f"{app.median([max(r['opening'], default=0) for r in launcher]):.0f} ms | | |",
        f"| lateness of a 10 ms timer, Create to the last byte, p50 / p99 | {app.percentile(timers, 50):.1f} / "
        f"{app.percentile(timers, 99):.1f} ms | | |",
        "",
        f"Runs (last byte, ms): launcher {milliseconds(launcher)}; curl {milliseconds(curl)}. Cards after each run: "
        f"{[r['cards'] for r in launcher]}; game extracted every time: {all(r['extracted'] for r in launcher)}. "
        f"CPU s by thread in the last launcher run, to the last byte: "
        f"{', '.join(f'{k} {v}' for k, v in launcher[-1]['threads'].items())}.",
        "",
        f"Machine: {app.machine()}. Date: {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}.",
        f"Run: `python3 bench/bridge/run.py --build {args.build} --rounds {args.rounds} --only dialog`.",
    ]
    print("\n".join(lines))
    app.write_section(args.results, lines, DIALOG_BEGIN, DIALOG_END)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="trips,https")
    parser.add_argument("--trips", type=int, default=2000, help="round trips per block")
    parser.add_argument("--size", type=int, default=512 << 20, help="bytes of the downloaded archive")
    parser.add_argument("--results", default=os.path.join(ROOT, "bench", "RESULTS.md"))
    parser.add_argument("--profile", help="dialog: perf record the launcher's processes from Create to the "
                        "last byte into this file (each launcher run overwrites it)")
    args = parser.parse_args()
    only = set(args.only.split(","))
    for tool in ("Xvfb", "WebKitWebDriver", "curl", "openssl", "unshare"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is needed")
    if not os.access(os.path.join(args.build, "vorn-launcher"), os.X_OK):
        raise SystemExit(f"no {args.build}/vorn-launcher; build it first")
    work = tempfile.mkdtemp(prefix="vorn-bridge-bench-")
    display = app.Display()
    try:
        targets = app.StartupTargets(args.build, work, app.base_env(work, display.name))
        trips = bench_trips(targets, args.build, args.rounds, args.trips) if "trips" in only else None
        https = bench_https(targets, args.build, args.size, args.rounds, work) if "https" in only else None
        if trips or https:
            report(args, trips, https)
        if "dialog" in only:
            report_dialog(args, bench_dialog(targets, args.build, args.size, args.rounds, work,
                                                       args.profile))
    finally:
        display.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
