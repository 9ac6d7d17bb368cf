"""The whole program under load and faults: a thousand malformed calls, a hundred task commands
at once, a window closed in the middle of a download, and a settings file replaced under it.

Downloads reach the stand-in asset server through a small forwarding proxy given to the program
in ALL_PROXY, so these tests need no fixed port and can run beside the others.
"""

import json
import math
import os
import stat
import threading
import unittest

from download_support import StandInProxy, asset_server_program, build_address
from harness import E2ETestCase, program_path

# Builds the page-side values a case names, which JSON alone cannot carry: long strings, deep
# nesting, lone surrogates, cycles, BigInts.
BUILD = """
const build = (v) => {
  if (Array.isArray(v)) return v.map(build);
  if (v === null || typeof v !== "object") return v;
  if ("$repeat" in v) return v.$repeat[0].repeat(v.$repeat[1]);
  if ("$units" in v) return String.fromCharCode(...v.$units);
  if ("$concat" in v) return v.$concat.map(build).join("");
  if ("$deep" in v) { let x = build(v.leaf); for (let i = 0; i < v.$deep; i++) x = [x]; return x; }
  if ("$deepObject" in v) { let x = {}; for (let i = 0; i < v.$deepObject; i++) x = { x }; return x; }
  if ("$cyclic" in v) { const x = { path: "/nowhere" }; x.self = x; return x; }
  if ("$bigint" in v) return BigInt(v.$bigint);
  if ("$object" in v) return Object.fromEntries(v.$object.map(([k, x]) => [build(k), build(x)]));
  return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, build(x)]));
};
"""

# Sends every case, a wave of calls at a time, and compares each answer in the page (some are
# megabytes long); returns how many were answered and the cases that got something else.
RUN_CASES = BUILD + """
const [cases, wave, done] = arguments;
const invoke = window.__BRIDGE_INTERNALS__.invoke;
(async () => {
  let answered = 0;
  const wrong = [];
  for (let at = 0; at < cases.length; at += wave) {
    await Promise.all(cases.slice(at, at + wave).map(async ([command, args, expected, prefix], i) => {
      let kind, value;
      try {
        value = await invoke(build(command), build(args));
        kind = "ok";
      } catch (error) {
        value = error;
        kind = "err";
      }
      answered++;
      const want = build(expected);
      const good = kind === "err" && typeof value === "string" &&
                   (prefix ? value.startsWith(want) && value.length > want.length : value === want);
      if (!good) wrong.push([at + i, kind, typeof value, String(value).slice(0, 300), String(want).slice(0, 300)]);
    }));
  }
  return { answered, wrong };
})().then(done, (error) => done({ error: String(error) }));
"""

ARG = "invalid args `{key}` for command `{command}`: {reason}"
STRING_COMMANDS = [("is_instance_command", "path"), ("open_path_command", "path")]
RECORD_COMMANDS = [("save_settings_command", "settings", "Settings"), ("open_instance_command", "instance", "Instance"),
                   ("delete_instance_command", "instance", "Instance"),
                   ("download_instance_command", "instance", "Instance")]
INSTANCE_COMMANDS = [c for c in RECORD_COMMANDS if c[2] == "Instance"]
# JSON values of the wrong kind, with the reader's description of each.
WRONG_VALUES = [(5, "integer `5`"), (-7, "integer `-7`"), (1.5, "floating point `1.5`"), (True, "boolean `true`"),
                (False, "boolean `false`"), (None, "null"), ("text", 'string "text"')]
NOT_OBJECTS = ["a string", 7, None, [1, 2], [{"path": "/x"}], True]
SURROGATE = "a string holds a lone surrogate, which is not valid Unicode"
MIB = 1 << 20


def malformed_cases(keep: str) -> list:
    """(command, args, expected answer, expected is a prefix) for every kind of malformed call.

    `keep` is an existing folder: every instance below points at it, so a deletion or an
    extraction that should never have started would show on disk.
    """
    instance = {"name": "n", "version": 38, "is_free_weekend": True, "path": keep}
    settings = {"install_location": keep + "/loc", "instances": [], "last_played": None, "settings_version": 1}
    cases = []

    def arg_error(command, key, reason, args):
        cases.append((command, args, ARG.format(key=key, command=command, reason=reason), False))

    for command, key in STRING_COMMANDS:
        for value, found in WRONG_VALUES[:-1] + [([], "sequence"), ([1, "a"], "sequence"), ({}, "map"),
                                                 ({"path": "/x"}, "map")]:
            arg_error(command, key, f"invalid type: {found}, expected a string", {key: value})
    for command, key, record in RECORD_COMMANDS:
        for value, found in WRONG_VALUES:
            arg_error(command, key, f"invalid type: {found}, expected struct {record}", {key: value})
        arg_error(command, key, f"invalid length 0, expected struct {record} with 4 elements", {key: []})
        first = "install_location" if record == "Settings" else "name"
        arg_error(command, key, f"missing field `{first}`", {key: {}})
    for command, key in STRING_COMMANDS + [c[:2] for c in RECORD_COMMANDS]:
        missing = f"command {command} missing required key {key}"
        for args in NOT_OBJECTS + [{}, {key.capitalize(): "/x"}, {key + " ": "/x"}, {"argument": {key: "/x"}}]:
            arg_error(command, key, missing, args)

    # One field wrong at a time, in the object and in the array form.
    instance_faults = [
        ({"name": None}, "missing field `name`"), ({"version": None}, "missing field `version`"),
        ({"is_free_weekend": None}, "missing field `is_free_weekend`"), ({"path": None}, "missing field `path`"),
        ({"version": 256}, "invalid value: integer `256`, expected u8"),
        ({"version": -1}, "invalid value: integer `-1`, expected u8"),
        ({"version": 38.5}, "invalid type: floating point `38.5`, expected u8"),
        ({"version": "38"}, 'invalid type: string "38", expected u8'),
        ({"name": 5}, "invalid type: integer `5`, expected a string"),
        ({"is_free_weekend": "yes"}, 'invalid type: string "yes", expected a boolean'),
        ({"path": False}, "invalid type: boolean `false`, expected path string"),
        ({"path": []}, "invalid type: sequence, expected path string"),
    ]
    for command, key, _ in INSTANCE_COMMANDS:
        for change, reason in instance_faults:
            value = {k: v for k, v in {**instance, **change}.items() if not (k in change and change[k] is None)}
            arg_error(command, key, reason, {key: value})
        arg_error(command, key, "invalid length 3, expected struct Instance with 4 elements", {key: ["n", 38, True]})
        arg_error(command, key, "invalid length 5, expected fewer elements in array",
                  {key: ["n", 38, True, keep, 1]})
    settings_faults = [
        ({"install_location": None}, "missing field `install_location`"),
        ({"instances": None}, "missing field `instances`"),
        ({"settings_version": None}, "missing field `settings_version`"),
        ({"instances": None, "settings_version": None}, "missing field `instances`"),
        ({"settings_version": 2147483648}, "invalid value: integer `2147483648`, expected i32"),
        ({"settings_version": -2147483649}, "invalid value: integer `-2147483649`, expected i32"),
        ({"settings_version": 1.5}, "invalid type: floating point `1.5`, expected i32"),
        ({"instances": 5}, "invalid type: integer `5`, expected a sequence"),
        ({"instances": [5]}, "invalid type: integer `5`, expected struct Instance"),
        ({"instances": [{"name": "n", "version": 38, "is_free_weekend": True}]}, "missing field `path`"),
        ({"last_played": 5}, "invalid type: integer `5`, expected a string"),
        ({"install_location": True}, "invalid type: boolean `true`, expected path string"),
    ]
    for change, reason in settings_faults:
        value = {k: v for k, v in {**settings, **change}.items() if not (k in change and change[k] is None)}
        arg_error("save_settings_command", "settings", reason, {"settings": value})
    arg_error("save_settings_command", "settings", "invalid length 3, expected struct Settings with 4 elements",
              {"settings": [keep, [], None]})

    # Huge strings: read whole, answered whole.
    cases += [
        ("is_instance_command", {"path": {"$repeat": ["x", MIB]}}, "This is not a valid game instance", False),
        ("is_instance_command", {"path": keep + "/none", "pad": {"$repeat": ["y", MIB]}},
         "This is not a valid game instance", False),
        ({"$repeat": ["z", 100_000]}, {}, {"$concat": ["Command ", {"$repeat": ["z", 100_000]}, " not found"]}, False),
        ("delete_instance_command", {"instance": {"$repeat": ["q", MIB]}},
         {"$concat": [ARG.format(key="instance", command="delete_instance_command", reason='invalid type: string "'),
                      {"$repeat": ["q", MIB]}, '", expected struct Instance']}, False),
        ("save_settings_command", {"settings": {"install_location": {"$repeat": ["d", MIB]}}},
         ARG.format(key="settings", command="save_settings_command", reason="missing field `instances`"), False),
    ]
    # Deep nesting: read as far as the record needs, skipped where ignored, refused by the page
    # where it is too deep to serialise at all.
    arg_error("save_settings_command", "settings", "invalid type: sequence, expected path string",
              {"settings": {"$deep": 1000, "leaf": 1}})
    arg_error("delete_instance_command", "instance", "invalid type: sequence, expected a string",
              {"instance": {"$deep": 20_000, "leaf": 1}})
    arg_error("download_instance_command", "instance", "invalid type: map, expected a string",
              {"instance": {**instance, "name": {"$deepObject": 5000}}})
    cases += [
        ("is_instance_command", {"path": keep + "/none", "extra": {"$deep": 20_000, "leaf": 1}},
         "This is not a valid game instance", False),
        ("save_settings_command", {"settings": {"$deep": 300_000, "leaf": 1}},
         "invalid args for command `save_settings_command`: ", True),
        ("is_instance_command", {"$cyclic": True}, "invalid args for command `is_instance_command`: ", True),
        ("is_instance_command", {"path": {"$bigint": "5"}}, "invalid args for command `is_instance_command`: ", True),
    ]
    # Lone surrogates cannot become UTF-8; a proper pair is an ordinary character.
    lone_high, lone_low = {"$units": [97, 0xD800, 98]}, {"$units": [0xDC00]}
    cases += [
        ("is_instance_command", {"path": lone_high}, f"invalid args for command `is_instance_command`: {SURROGATE}",
         False),
        ("save_settings_command", {"settings": {**settings, "last_played": lone_low}},
         f"invalid args for command `save_settings_command`: {SURROGATE}", False),
        ("download_instance_command", {"$object": [["instance", instance], [lone_high, 1]]},
         f"invalid args for command `download_instance_command`: {SURROGATE}", False),
        ({"$concat": ["get_settings_command", lone_low]}, {}, "Command get_settings_command\ufffd not found", False),
        ("is_instance_command", {"path": {"$units": [97, 0xD83D, 0xDE00]}}, "This is not a valid game instance",
         False),
    ]
    # Names that are not the program's: byte for byte, case and length matter.
    for name in ["Get_settings_command", "GET_SETTINGS_COMMAND", "get_settings_command ", " get_settings_command",
                 "", "open_path_commanD", "is_instance_commanX", "save_settings_comman", "delete_instance_command2",
                 "download_instance_comman_", "get_settings_command\u0000", "get_settings"]:
        cases.append((name, {}, f"Command {name} not found", False))
    cases += [("plugin:nope|x", {}, "Command plugin:nope|x not allowed by ACL", False),
              ("plugin:event|nope", {}, "Command plugin:event|nope not allowed by ACL", False)]
    return cases


class MalformedCalls(E2ETestCase):
    def test_a_thousand_malformed_calls_each_get_their_own_answer(self):
        app = self.start_app()
        app.driver.command("POST", "/timeouts", {"script": 300_000})
        keep = app.home / "keep"
        keep.mkdir()
        (keep / "subrosa.x64").write_bytes(b"\x7fELF")
        self.assertEqual(app.invoke("get_settings_command")["ok"]["settings_version"], 1)
        settings_file = app.home / ".vorn_launcher" / "settings.json"
        before = settings_file.read_bytes()

        table = malformed_cases(str(keep))
        calls = table * math.ceil(1000 / len(table))
        out = app.execute_async(RUN_CASES, calls, 50, timeout=300)
        self.assertNotIn("error", out)
        self.assertEqual(out["answered"], len(calls))
        wrong = [(table[i % len(table)][0] if isinstance(table[i % len(table)][0], str) else "<built>", *rest)
                 for i, *rest in out["wrong"]]
        self.assertEqual(wrong, [])

        # Still serving, and nothing any of those calls named was touched.
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.invoke("is_instance_command", {"path": str(keep)}), {"ok": None})
        self.assertEqual(settings_file.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in keep.iterdir()), ["subrosa.x64"])
        self.assertEqual(list(app.tmpdir.iterdir()), [])
        self.assertNotIn("Failed opening game", app.stderr())


# --- Downloads through a forwarding proxy to the stand-in asset server ------------------------

class DownloadsUnderLoad(E2ETestCase):
    def setUp(self):
        base = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
        if not base.startswith("http://"):
            self.skipTest(f"the build fetches from {base}; the forwarding proxy speaks plain HTTP only")
        # Version 201 is a slow body of letters: long enough to close the window in the middle.
        self.assets = StandInProxy(asset_server_program(program_path()),
                                   {build_address(201): "/test/body?size=40000000&chunks=16384&delay_ms=25"})
        self.addCleanup(self.assets.stop)

    def test_a_hundred_task_commands_at_once_are_all_answered(self):
        app = self.start_app(env=self.assets.env())
        app.driver.command("POST", "/timeouts", {"script": 300_000})
        scratch = []
        for i in range(25):
            folder = app.home / f"scratch-{i}"
            (folder / "data" / "maps").mkdir(parents=True)
            (folder / "subrosa.x64").write_bytes(b"\x7fELF")
            (folder / "data" / "maps" / "round.map").write_text("map")
            os.symlink(app.home / "keep", folder / "link-out")
            scratch.append(folder)
        (app.home / "keep").mkdir()
        (app.home / "keep" / "precious").write_text("stays")

        def instance(name, version, path):
            return {"name": name, "version": version, "is_free_weekend": True, "path": str(path)}

        calls, expected = [], []
        for i in range(25):
            calls.append(["delete_instance_command", {"instance": instance(f"gone{i}", 38, app.home / f"never-{i}")}])
            expected.append(["err", "No such file or directory (os error 2)"])
            calls.append(["delete_instance_command", {"instance": instance(f"scratch{i}", 38, scratch[i])}])
            expected.append(["ok", None])
            version = [38, 37, 36, 34, 99][i % 5]
            calls.append(["download_instance_command",
                          {"instance": instance(f"dl{i}", version, app.home / "instances" / f"dl-{i}")}])
            expected.append(["ok", None])
            # The stand-in has no build 7: its 404 page arrives with a length and fails as an archive.
            calls.append(["download_instance_command",
                          {"instance": instance(f"bad{i}", 7, app.home / "instances" / f"bad-{i}")}])
            expected.append(["err", "invalid Zip archive: "])
        answers = app.execute_async("""
            const [calls, done] = arguments;
            const invoke = window.__BRIDGE_INTERNALS__.invoke;
            Promise.all(calls.map(([command, args]) => invoke(command, args).then(
                (value) => ["ok", value === undefined ? "undefined" : value], (error) => ["err", error])))
              .then(done, (error) => done(String(error)));
        """, calls, timeout=240)
        self.assertEqual(len(answers), 100)
        for (command, args), want, got in zip(calls, expected, answers):
            with self.subTest(command=command, instance=args["instance"]["name"]):
                if want[1] is not None and want[1].endswith(": "):
                    self.assertEqual(got[0], "err")
                    self.assertTrue(got[1].startswith(want[1]), got)
                else:
                    self.assertEqual(got, want)

        self.assertIsNone(app.process.poll())
        for folder in scratch:
            self.assertFalse(os.path.lexists(folder), folder)
        self.assertEqual((app.home / "keep" / "precious").read_text(), "stays")
        for i in range(25):
            game = app.home / "instances" / f"dl-{i}" / "subrosa.x64"
            self.assertEqual(stat.S_IMODE(game.stat().st_mode), 0o775, game)
        # The page's own requests may pass the proxy too; count only the builds.
        builds = [path for path in self.assets.forwarded if path.startswith("/freeweekend/")]
        self.assertEqual(sorted(set(builds)), sorted({build_address(v) for v in (38, 37, 36, 34, 99, 7)}))
        self.assertEqual(len(builds), 50)

    def test_closing_the_window_during_a_download_exits_0_and_keeps_the_partial_archive(self):
        app = self.start_app(env=self.assets.env())
        app.execute_async("""
            const done = arguments[0];
            window.__packets = [];
            const B = window.__BRIDGE_INTERNALS__;
            const handler = B.registerCallback((m) => window.__packets.push(m.payload));
            B.invoke("plugin:event|listen", { event: "download_progress", target: { kind: "Any" }, handler }).then(done);
        """)
        target = app.home / "instances" / "slow"
        app.execute("""
            window.__BRIDGE_INTERNALS__.invoke("download_instance_command", { instance: arguments[0] })
              .then((v) => window.__answer = ["ok", v], (e) => window.__answer = ["err", e]);
        """, {"name": "slow", "version": 201, "is_free_weekend": True, "path": str(target)})
        app.wait_for("window.__packets.length >= 3", timeout=60)
        packets = app.execute("return window.__packets;")
        self.assertIsNone(app.execute("return window.__answer || null;"))

        self.assertEqual(app.close(), 0)
        archives = [p for p in app.tmpdir.iterdir() if p.is_file()]
        self.assertEqual(len(archives), 1, archives)
        data = archives[0].read_bytes()
        self.assertEqual(stat.S_IMODE(archives[0].stat().st_mode), 0o600)
        self.assertGreaterEqual(len(data), packets[-1]["packets"])
        self.assertLess(len(data), 40_000_000)
        self.assertEqual(data, bytes(97 + i % 26 for i in range(len(data))))
        self.assertFalse(target.exists())


# --- The settings file changed under the running program --------------------------------------

GARBAGE = [
    (b"", "EOF while parsing a value at line 1 column 0"),
    (b"{", "EOF while parsing an object at line 1 column 1"),
    (b"<html>not a settings file</html>", "expected value at line 1 column 1"),
    (b'{"install_location": "/a", "instances": [}', "expected value at line 1 column 42"),
    (b"\xef\xbb\xbf{}", "expected value at line 1 column 1"),
    (b'{"install_location": 5}', "invalid type: integer `5`, expected path string at line 1 column 22"),
    (b'{"install_location": "/a", "instances": [], "settings_version": 1} x', "trailing characters at line 1 column 68"),
    (b'["/a", [], null]', "invalid length 3, expected struct Settings with 4 elements at line 1 column 16"),
]


class SettingsReplaced(E2ETestCase):
    def test_garbage_file_is_reported_kept_and_then_replaced_whole(self):
        app = self.start_app()
        path = app.home / ".vorn_launcher" / "settings.json"
        good = app.invoke("get_settings_command")["ok"]
        for garbage, message in GARBAGE + [(b"\xff\xfe{}", None)]:
            with self.subTest(garbage=garbage):
                path.write_bytes(garbage)
                answer = app.invoke("get_settings_command")
                # Bytes that are not UTF-8 are an I/O failure; the rest are the reader's messages.
                self.assertEqual(answer, {"err": message or "stream did not contain valid UTF-8"})
                self.assertEqual(path.read_bytes(), garbage)
                record = dict(good, last_played=f"after {garbage[:8]!r}")
                self.assertEqual(app.invoke("save_settings_command", {"settings": record}), {"ok": None})
                self.assertEqual(json.loads(path.read_text()), record)
                self.assertEqual(app.invoke("get_settings_command"), {"ok": record})
        self.assertIsNone(app.process.poll())

    def test_readers_never_see_a_torn_file_while_saves_run(self):
        app = self.start_app()
        app.driver.command("POST", "/timeouts", {"script": 300_000})
        path = app.home / ".vorn_launcher" / "settings.json"
        base = app.invoke("get_settings_command")["ok"]
        # Records of very different lengths, so a torn file could not pass for a whole one.
        records = [dict(base, last_played="p" * (1 + (i * 7919) % 5000),
                        instances=[{"name": f"i{j}", "version": j % 256, "is_free_weekend": j % 2 == 0,
                                    "path": f"/games/{j}"} for j in range(i % 40)]) for i in range(200)]
        seen, torn, stop = set(), [], threading.Event()

        def read_all_the_time():
            while not stop.is_set():
                try:
                    text = path.read_text()
                except FileNotFoundError:
                    torn.append("missing")
                    continue
                try:
                    seen.add(records.index(json.loads(text)) if json.loads(text) != base else -1)
                except (ValueError, json.JSONDecodeError):
                    torn.append(text[:80])

        reader = threading.Thread(target=read_all_the_time)
        reader.start()
        try:
            answers = app.execute_async("""
                const [records, done] = arguments;
                const invoke = window.__BRIDGE_INTERNALS__.invoke;
                Promise.all(records.map((settings) => invoke("save_settings_command", { settings })))
                  .then((all) => done(all.filter((a) => a !== null).length), (error) => done(String(error)));
            """, records, timeout=240)
        finally:
            stop.set()
            reader.join()
        self.assertEqual(answers, 0)
        self.assertEqual(torn, [])
        self.assertGreater(len(seen), 1)
        # The last save wins, whole, and nothing is left beside it (the launcher's meeting folder
        # is always there).
        self.assertEqual(json.loads(path.read_text()), records[-1])
        self.assertEqual(sorted(p.name for p in path.parent.iterdir()), ["instances", "launcher", "settings.json"])


if __name__ == "__main__":
    unittest.main()
