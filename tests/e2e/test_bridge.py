"""The command bridge as the page sees it: answers, error texts, permissions and events."""

import json
import os
import shutil
import tempfile
import unittest
from pathlib import Path

from download_support import make_build
from harness import App, E2ETestCase, serve_http
from page_support import ASSET_BASE_URL, write_settings

LISTEN = """
    const [event, done] = arguments;
    window.__received = window.__received || {};
    window.__received[event] = [];
    const handler = window.__BRIDGE_INTERNALS__.registerCallback((message) => window.__received[event].push(message));
    window.__BRIDGE_INTERNALS__
      .invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler })
      .then((id) => done(id), (error) => done({ error }));
"""


class Answers(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        # One program serves every case of this class; no case changes what another sees.
        cls.shared = App.start()
        cls.addClassCleanup(cls.shared.stop)

    def app(self):
        return self.shared

    def test_error_texts(self):
        app = self.app()
        cases = [
            ("Get_settings_command", {}, "Command Get_settings_command not found"),
            ("no_such_command", {}, "Command no_such_command not found"),
            ("is_instance_command", {},
             "invalid args `path` for command `is_instance_command`: "
             "command is_instance_command missing required key path"),
            ("save_settings_command", None,
             "invalid args `settings` for command `save_settings_command`: "
             "command save_settings_command missing required key settings"),
            ("plugin:window|set_title", {"title": "x"}, "Command plugin:window|set_title not allowed by ACL"),
            ("plugin:opener|open_path", {"path": "/tmp"}, "Command plugin:opener|open_path not allowed by ACL"),
            ("plugin:window|close", {}, "Command plugin:window|close not allowed by ACL"),
            ("plugin:shell|execute", {}, "Command plugin:shell|execute not allowed by ACL"),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"),
            ("plugin:event|listen", {"event": "bad name!", "handler": 1},
             "invalid args `event` for command `plugin:event|listen`: "
             "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(app.invoke(command, args), {"err": expected})

    def test_wrong_argument_type_names_the_key_and_the_type(self):
        answer = self.app().invoke("open_path_command", {"path": 5})
        self.assertIn("err", answer)
        self.assertTrue(answer["err"].startswith("invalid args `path` for command `open_path_command`: invalid type:"),
                        answer)
        self.assertTrue(answer["err"].endswith(", expected a string"), answer)

    def test_shell_commands_in_the_permission_list_answer(self):
        app = self.app()
        cases = [
            ("plugin:app|name", {"ok": "vorn-launcher"}),
            ("plugin:app|version", {"ok": "0.1.0"}),
            ("plugin:window|title", {"ok": "vorn-launcher"}),
            ("plugin:window|is_resizable", {"ok": True}),
            ("plugin:window|is_decorated", {"ok": True}),
            ("plugin:window|get_all_windows", {"ok": ["main"]}),
        ]
        for command, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(app.invoke(command), expected)
        size = app.invoke("plugin:window|inner_size")["ok"]
        scale = app.invoke("plugin:window|scale_factor")["ok"]
        self.assertEqual(size, {"width": 800 * scale, "height": 600 * scale})

    def test_granted_but_absent_shell_command_is_not_found(self):
        self.assertEqual(self.app().invoke("plugin:tray|new", {}), {"err": "Command plugin:tray|new not found"})

    def test_program_commands_resolve_with_their_values(self):
        app = self.app()
        settings = app.invoke("get_settings_command")
        self.assertEqual(settings["ok"]["settings_version"], 1)
        instance = app.home / "game"
        instance.mkdir(exist_ok=True)
        (instance / "subrosa.x64").write_bytes(b"\x7fELF")
        self.assertEqual(app.invoke("is_instance_command", {"path": str(instance), "extra": True}), {"ok": None})
        self.assertEqual(app.invoke("is_instance_command", {"path": str(app.home)}),
                         {"err": "This is not a valid game instance"})

    def test_invoke_defaults_to_an_empty_argument_object(self):
        # No arguments at all: the command sees {} and names the missing key.
        answer = self.app().execute_async("""
            const done = arguments[0];
            window.__BRIDGE_INTERNALS__.invoke("is_instance_command").then((v) => done(["ok", v]), (e) => done(["err", e]));
        """)
        self.assertEqual(answer, ["err", "invalid args `path` for command `is_instance_command`: "
                                         "command is_instance_command missing required key path"])

    def test_answers_arrive_as_values_not_script(self):
        # A string that would break out of a script literal comes back unchanged.
        tricky = "\"); window.__pwned = true; (\"\u2028</script>\\"
        answer = self.app().invoke(tricky, {})
        self.assertEqual(answer, {"err": f"Command {tricky} not found"})
        self.assertFalse(self.app().execute("return !!window.__pwned;"))

    def test_options_that_cannot_be_sent_are_refused_at_once(self):
        # Each of these used to leave the promise pending for ever, or gave a misleading text.
        outcomes = self.app().execute_async("""
            const done = arguments[0];
            const deep = {};
            let at = deep;
            for (let i = 0; i < 100000; i++) at = at.next = {};
            const cyclic = {};
            cyclic.self = cyclic;
            const cases = {
                "a function": () => 1, "a symbol": Symbol("x"), "a node": document.body, "the window": window,
                "a nested function": { headers: { f() {} } }, "a deep object": deep, "a cyclic object": cyclic,
            };
            const timeout = new Promise((resolve) => setTimeout(() => resolve("pending"), 2000));
            Promise.all(Object.entries(cases).map(([name, options]) =>
                Promise.race([
                    window.__BRIDGE_INTERNALS__.invoke("plugin:app|name", {}, options)
                        .then((v) => ["ok", v], (e) => ["err", String(e)]),
                    timeout,
                ]).then((outcome) => [name, outcome])))
              .then((all) => done(Object.fromEntries(all)));
        """)
        for name, outcome in outcomes.items():
            with self.subTest(options=name):
                self.assertEqual(outcome[0], "err", outcome)
                self.assertTrue(outcome[1].startswith("invalid options for command `plugin:app|name`: "), outcome)
        # Plain data still passes.
        self.assertEqual(self.app().execute_async("""
            const done = arguments[0];
            window.__BRIDGE_INTERNALS__.invoke("plugin:app|name", {}, { headers: { a: [1, "b", null] } }).then(done);
        """), "vorn-launcher")

    def test_callbacks_registered_once_are_forgotten_after_their_first_call(self):
        app = self.app()
        ids = app.execute("""
            const bridge = window.__BRIDGE_INTERNALS__;
            const a = bridge.registerCallback(() => {}, true);
            const b = bridge.registerCallback(() => {});
            return [typeof a, typeof b, a !== b];
        """)
        self.assertEqual(ids, ["number", "number", True])


class Events(E2ETestCase):
    def test_event_emitted_from_a_worker_thread_reaches_every_listener(self):
        app = self.start_app(env={"VORN_TEST_EMIT_FROM_WORKER": "1"})
        first = app.execute_async(LISTEN, "e2e-progress")
        # A second listener of the same name, registered separately.
        second = app.execute_async("""
            const done = arguments[0];
            window.__second = [];
            const handler = window.__BRIDGE_INTERNALS__.registerCallback((m) => window.__second.push(m));
            window.__BRIDGE_INTERNALS__.invoke("plugin:event|listen", { event: "e2e-progress", target: { kind: "Any" }, handler }).then(done);
        """)
        self.assertIsInstance(first, int)
        self.assertNotEqual(first, second)
        payload = {"totalSize": 18446744073709, "packets": 7}
        self.assertEqual(app.invoke("plugin:event|emit", {"event": "e2e-progress", "payload": payload}), {"ok": None})
        app.wait_for("window.__received['e2e-progress'].length === 1 && window.__second.length === 1")
        self.assertEqual(app.execute("return window.__received['e2e-progress'];"),
                         [{"event": "e2e-progress", "payload": payload, "id": first}])
        self.assertEqual(app.execute("return window.__second;"),
                         [{"event": "e2e-progress", "payload": payload, "id": second}])

    def test_unlistened_listener_gets_nothing_more(self):
        app = self.start_app()
        gone = app.execute_async(LISTEN, "e2e-gone")
        kept = app.execute_async(LISTEN, "e2e-kept")
        self.assertEqual(app.invoke("plugin:event|unlisten", {"event": "e2e-gone", "eventId": gone}), {"ok": None})
        app.invoke("plugin:event|emit", {"event": "e2e-gone", "payload": 1})
        app.invoke("plugin:event|emit", {"event": "e2e-kept", "payload": 2})
        # Events travel in order: once the later one is in, the earlier one would be too.
        app.wait_for("window.__received['e2e-kept'].length === 1")
        self.assertEqual(app.execute("return window.__received['e2e-gone'];"), [])
        self.assertEqual(app.execute("return window.__received['e2e-kept'][0];"),
                         {"event": "e2e-kept", "payload": 2, "id": kept})

    def test_listeners_survive_route_changes_inside_the_page(self):
        app = self.start_app()
        listener = app.execute_async(LISTEN, "e2e-route")
        app.execute("history.pushState({}, '', '/instances'); window.dispatchEvent(new PopStateEvent('popstate'));")
        app.invoke("plugin:event|emit", {"event": "e2e-route", "payload": "after"})
        app.wait_for("window.__received['e2e-route'].length === 1")
        self.assertEqual(app.execute("return window.__received['e2e-route'][0];"),
                         {"event": "e2e-route", "payload": "after", "id": listener})

    def test_a_burst_of_events_from_workers_all_arrives(self):
        app = self.start_app(env={"VORN_TEST_EMIT_FROM_WORKER": "1"})
        app.execute_async(LISTEN, "e2e-burst")
        app.execute_async("""
            const done = arguments[0];
            const calls = [];
            for (let i = 0; i < 200; i++) {
              calls.push(window.__BRIDGE_INTERNALS__.invoke("plugin:event|emit", { event: "e2e-burst", payload: i }));
            }
            Promise.all(calls).then(() => done(true));
        """)
        app.wait_for("window.__received['e2e-burst'].length === 200")
        payloads = app.execute("return window.__received['e2e-burst'].map((m) => m.payload);")
        self.assertEqual(sorted(payloads), list(range(200)))


class ExactJson(E2ETestCase):
    """Answers and events reach the page as the JSON the core wrote: same keys, same order."""

    def test_settings_answer_keeps_the_order_of_its_keys(self):
        app = self.start_app()
        home = app.home
        settings = {
            "install_location": str(home / "games"),
            "instances": [{"name": "Zed", "version": 38, "is_free_weekend": False, "path": str(home / "zed")}],
            "last_played": "Zed",
            "settings_version": 1,
        }
        write_settings(home, settings)
        text = app.execute_async("""
            const done = arguments[0];
            window.__BRIDGE_INTERNALS__.invoke("get_settings_command").then((v) => done(JSON.stringify(v)));
        """)
        self.assertEqual(text, json.dumps(settings, separators=(",", ":")))

    def test_every_download_event_keeps_its_keys_and_arrives_before_the_answer(self):
        # A real build of some thousands of 16 KiB pieces, which extracts cleanly.
        folder = Path(tempfile.mkdtemp(prefix="vorn-e2e-build-"))
        self.addCleanup(shutil.rmtree, folder, True)
        body = make_build(folder / "build.zip", b"#!/bin/sh\nexit 0\n", 48 << 20).read_bytes()
        # The program's download client takes its proxy from ALL_PROXY and asks it for the
        # compiled-in build address; this server answers that request with the archive.
        server = serve_http({f"{ASSET_BASE_URL}/freeweekend/free-weekend-38.zip": (200, "application/zip", body)})
        self.addCleanup(server.stop)
        app = self.start_app(env={"ALL_PROXY": server.url(), "no_proxy": "", "NO_PROXY": ""})
        target = app.home / "instances" / "fast"
        out = app.execute_async("""
            const [instance, done] = arguments;
            const B = window.__BRIDGE_INTERNALS__;
            const seen = [];
            const handler = B.registerCallback((message) => seen.push(JSON.stringify(message.payload)), false);
            B.invoke("plugin:event|listen", { event: "download_progress", target: { kind: "Any" }, handler })
              .then(() => B.invoke("download_instance_command", { instance }))
              .then((v) => ["ok", v], (e) => ["err", e])
              // What the page had seen at the moment the answer arrived.
              .then((answer) => done({ answer, seen: seen.slice() }));
        """, {"name": "fast", "version": 38, "is_free_weekend": True, "path": str(target)})
        self.assertEqual(out["answer"], ["ok", None])
        seen = out["seen"]
        # curl hands the body over in pieces of at most 16 KiB: at least this many events.
        self.assertGreaterEqual(len(seen), len(body) // 16384)
        previous = 0
        for text in seen:
            self.assertRegex(text, r'^\{"totalSize":\d+,"packets":\d+\}$')
            packet = json.loads(text)
            self.assertEqual(packet["totalSize"], len(body))
            self.assertGreater(packet["packets"], previous, "an event was lost, repeated or reordered")
            previous = packet["packets"]
        self.assertEqual(previous, len(body), "the last event came after the answer")
        self.assertTrue((target / "subrosa.x64").is_file())


class Dialogs(E2ETestCase):
    def test_confirm_returns_a_promise_of_the_answer(self):
        for answer, expected in (("yes", True), ("no", False)):
            with self.subTest(answer=answer):
                app = self.start_app(env={"VORN_TEST_CONFIRM": answer})
                result = app.execute_async("""
                    const done = arguments[0];
                    const pending = window.confirm("Delete it?");
                    const truthyAtOnce = !!pending;
                    pending.then((value) => done([pending instanceof Promise, truthyAtOnce, value]));
                """)
                self.assertEqual(result, [True, True, expected])
                app.stop()

    def test_alert_returns_at_once_and_shows_a_message(self):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"dialog-log-{os.getpid()}.jsonl")
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        app = self.start_app(env={"VORN_TEST_CONFIRM": "yes", "VORN_TEST_DIALOG_LOG": log})
        self.assertIsNone(app.execute("return window.alert('Saved');"))
        app.wait_for(lambda: os.path.exists(log) and open(log).read().strip())
        entries = [json.loads(line) for line in open(log).read().splitlines()]
        self.assertEqual(entries, [{"command": "plugin:dialog|message", "args": {"message": "Saved"}}])

    def test_folder_picker_answers_the_picked_folder_or_null(self):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"dialog-log-{os.getpid()}-pick.jsonl")
        self.addCleanup(lambda: os.path.exists(log) and os.remove(log))
        app = self.start_app(env={"VORN_TEST_PICK_FOLDER": "/srv/games", "VORN_TEST_DIALOG_LOG": log})
        options = {"directory": True, "canCreateDirectories": True, "defaultPath": str(app.home)}
        self.assertEqual(app.invoke("plugin:dialog|open", {"options": options}), {"ok": "/srv/games"})
        self.assertEqual(json.loads(open(log).read().splitlines()[0]),
                         {"command": "plugin:dialog|open", "args": {"options": options}})
        app.stop()
        cancelled = self.start_app(env={"VORN_TEST_PICK_FOLDER": ""})
        self.assertEqual(cancelled.invoke("plugin:dialog|open", {"options": {"directory": True}}), {"ok": None})

    def test_file_pickers_and_questions_answer_through_the_test_hooks(self):
        app = self.start_app(env={"VORN_TEST_PICK_FILE": "/srv/file.zip", "VORN_TEST_CONFIRM": "no"})
        cases = [
            ("plugin:dialog|save", {"options": {"defaultPath": "/srv/new.zip"}}, {"ok": "/srv/file.zip"}),
            ("plugin:dialog|open", {"options": {}}, {"ok": "/srv/file.zip"}),
            ("plugin:dialog|open", {"options": {"multiple": True}}, {"ok": ["/srv/file.zip"]}),
            ("plugin:dialog|ask", {"message": "Sure?"}, {"ok": False}),
            ("plugin:dialog|confirm", {"message": "Sure?"}, {"ok": False}),
            ("plugin:dialog|message", {"message": "Done"}, {"ok": None}),
            ("plugin:dialog|ask", {}, {"err": "invalid args `message` for command `plugin:dialog|ask`: "
                                              "command plugin:dialog|ask missing required key message"}),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(app.invoke(command, args), expected)


if __name__ == "__main__":
    unittest.main()
