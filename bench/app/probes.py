"""Scripts the benchmarks run inside the page through WebDriver.

Every timing is taken in the page with performance.now(); start-up marks are turned into
wall-clock times with performance.timeOrigin, so they can be set against the exec stamp.
"""

# The start-up marks once the first view is in: null until then.
STARTUP_MARKS = """
const mark = performance.getEntriesByName("first-view")[0];
if (!mark) return null;
const paint = performance.getEntriesByName("first-contentful-paint")[0];
return { origin: performance.timeOrigin, mark: mark.startTime, paint: paint ? paint.startTime : null };
"""

# The first view as a document of its own, for the static page MiniBrowser opens.
SNAPSHOT = "return document.documentElement.outerHTML;"

# Alternating blocks of settings round trips (get + save of what was read) and of bare bridge
# round trips (two calls of a name the program does not know, answered by the shell without
# touching the disk). Arguments: blocks, calls per block.
SETTINGS_TRIPS = """
const [blocks, perBlock, done] = arguments;
const invoke = window.__BRIDGE_INTERNALS__.invoke;
(async () => {
  const out = { settingsMs: [], bareMs: [], saved: 0 };
  for (let b = 0; b < blocks; b++) {
    let start = performance.now();
    for (let i = 0; i < perBlock; i++) {
      const settings = await invoke("get_settings_command");
      if (await invoke("save_settings_command", { settings }) === null) out.saved++;
    }
    out.settingsMs.push(performance.now() - start);
    start = performance.now();
    for (let i = 0; i < perBlock; i++) {
      await invoke("bench_unknown_command").catch(() => {});
      await invoke("bench_unknown_command").catch(() => {});
    }
    out.bareMs.push(performance.now() - start);
  }
  return out;
})().then(done, (error) => done({ error: String(error) }));
"""

# One download with a listener that shows each event in the document, while three probes run:
# frame intervals (requestAnimationFrame), lateness of a 10 ms timer, and the time a bridge call
# takes to come back (answered on the window's main loop). The probes run first with nothing
# flowing, then while the events flow, until the last byte has arrived.
# Arguments: {idleMs, instance}.
DOWNLOAD_EVENTS = """
const [cfg, done] = arguments;
const B = window.__BRIDGE_INTERNALS__;
const now = () => performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const probes = { idle: { frame: [], timer: [], call: [] }, flow: { frame: [], timer: [], call: [] } };
let phase = "idle";
let running = true;

const shown = document.createElement("div");
shown.style.cssText = "position:fixed;left:8px;bottom:8px;z-index:99;font:12px monospace;color:#fff";
document.body.appendChild(shown);

let lastFrame = null;
const frame = () => {
  const t = now();
  if (lastFrame !== null && phase !== "after") probes[phase].frame.push(t - lastFrame);
  lastFrame = t;
  if (running) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
const tick = () => {
  const due = now() + 10;
  setTimeout(() => {
    if (phase !== "after") probes[phase].timer.push(now() - due);
    if (running) tick();
  }, 10);
};
tick();
const caller = async () => {
  while (running) {
    const t = now();
    const p = phase;
    await B.invoke("bench_ping_command").catch(() => {});
    if (p !== "after" && p === phase) probes[p].call.push(now() - t);
    await sleep(20);
  }
};

let events = 0, first = null, last = null, packet = null, over = 0;
const handler = B.registerCallback((message) => {
  const t = now();
  if (first === null) first = t;
  last = t;
  events++;
  packet = message.payload;
  if (packet.packets > packet.totalSize) over++;
  shown.textContent = `${(packet.packets / 1048576).toFixed(1)} / ${(packet.totalSize / 1048576).toFixed(1)} MB`;
  if (packet.packets === packet.totalSize) phase = "after";
}, false);

(async () => {
  await B.invoke("plugin:event|listen", { event: "download_progress", target: { kind: "Any" }, handler });
  caller();
  await sleep(cfg.idleMs);
  lastFrame = null;
  phase = "flow";
  const started = now();
  let answer;
  try {
    answer = { ok: await B.invoke("download_instance_command", { instance: cfg.instance }) };
  } catch (error) {
    answer = { err: error };
  }
  const answered = now();
  running = false;
  shown.remove();
  return { events, over, started, first, last, answered, packet, answer, probes };
})().then(done, (error) => done({ error: String(error) }));
"""
