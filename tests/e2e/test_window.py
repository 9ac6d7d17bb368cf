"""The window, the page it serves, who may use the bridge, and how the program ends."""

import os
import shutil
import subprocess
import socket
import tempfile
import threading
import unittest
import urllib.parse
from pathlib import Path

from harness import App, E2ETestCase, install_opener, program_path, serve_http

FETCH = """
    const [path, done] = arguments;
    fetch(path).then(async (response) => done({
        status: response.status,
        type: response.headers.get("content-type"),
        body: await response.text(),
    }), (error) => done({ error: String(error) }));
"""

OUTSIDE_PAGE = """<!doctype html><html><head><title>outside</title></head>
<body><p id="outside">an outside page</p></body></html>"""


class Page(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App.start()
        cls.addClassCleanup(cls.app.stop)

    def test_page_loads_at_the_root(self):
        self.assertEqual(self.app.url(), "app://localhost/")
        self.app.wait_for("document.querySelector('#root') && document.querySelector('#root').childElementCount > 0",
                          message="the page rendered nothing")
        self.screenshot(self.app, "root")

    def test_every_path_without_an_asset_is_answered_with_the_document(self):
        index = self.app.execute_async(FETCH, "/index.html")
        self.assertEqual(index["status"], 200)
        self.assertEqual(index["type"], "text/html; charset=utf-8")
        for path in ("/", "/instances", "/settings", "/no/such/page", "/instances/"):
            with self.subTest(path=path):
                self.assertEqual(self.app.execute_async(FETCH, path), index)

    def test_assets_are_served_with_their_content_types(self):
        scripts = self.app.execute("return [...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'));")
        styles = self.app.execute(
            "return [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'));")
        self.assertTrue(scripts and styles, "the document names no script or style sheet")
        for paths, expected in ((scripts, "text/javascript; charset=utf-8"), (styles, "text/css; charset=utf-8")):
            for path in paths:
                with self.subTest(path=path):
                    answer = self.app.execute_async(FETCH, path)
                    self.assertEqual((answer["status"], answer["type"]), (200, expected))
                    self.assertNotIn("<html", answer["body"][:200].lower())

    def test_routes_open_in_the_page(self):
        try:
            self.app.navigate("app://localhost/instances")
            self.app.wait_for("!!window.__BRIDGE_INTERNALS__ && document.querySelector('#root').childElementCount > 0")
            self.assertEqual(self.app.execute("return location.pathname;"), "/instances")
            self.screenshot(self.app, "instances")
        finally:
            self.app.navigate("app://localhost/")

    def test_other_hosts_of_the_scheme_are_refused(self):
        try:
            self.app.navigate("app://elsewhere/")
            self.app.wait_for("document.readyState === 'complete'")
            self.assertEqual(self.app.execute("return document.body.innerText.trim();"), "Forbidden")
            self.assertEqual(self.app.execute("return typeof window.__BRIDGE_INTERNALS__;"), "undefined")
        finally:
            self.app.navigate("app://localhost/")


class Origin(E2ETestCase):
    def test_an_outside_page_gets_no_bridge_and_its_calls_are_refused(self):
        server = serve_http({"/": (200, "text/html", OUTSIDE_PAGE)})
        self.addCleanup(server.stop)
        app = self.start_app()
        app.navigate(server.url("/"))
        app.wait_for_element("#outside")
        self.assertEqual(app.execute("return typeof window.__BRIDGE_INTERNALS__;"), "undefined")
        # The page's own alert is untouched: the service scripts were not injected either.
        self.assertTrue(app.execute("return window.alert.toString().includes('[native code]');"))
        # Talking to the message handler directly, as an attacker would, is refused.
        refused = app.execute_async("""
            const done = arguments[0];
            const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell_bridge;
            if (!port) { done("no handler"); return; }
            const attempts = [
                { kind: "invoke", cmd: "get_settings_command", args: {} },
                { token: "guess", kind: "invoke", cmd: "get_settings_command", args: {} },
                { kind: "events" },
            ];
            Promise.all(attempts.map((message) => port.postMessage(message).then(
                (value) => ["answered", value], (error) => ["refused", String(error)])))
              .then(done);
        """)
        if refused != "no handler":
            for outcome in refused:
                self.assertEqual(outcome[0], "refused", refused)
        self.assertEqual(server.requests, ["/"])
        # Back on our own origin the bridge works again.
        app.navigate("app://localhost/")
        app.wait_for("!!window.__BRIDGE_INTERNALS__")
        self.assertEqual(app.invoke("plugin:app|name"), {"ok": "vorn-launcher"})


class Links(E2ETestCase):
    def install_browser(self, app):
        """A default handler for http(s) links that records what it is asked to open."""
        return install_opener(app.home, ["x-scheme-handler/http", "x-scheme-handler/https"])

    def add_link(self, app, href, target=None):
        return app.execute("""
            const [href, target] = arguments;
            const link = document.createElement("a");
            link.href = href;
            link.id = "e2e-link-" + Math.random().toString(36).slice(2);
            link.textContent = "outside";
            link.style = "position:fixed;left:300px;top:300px;z-index:99999;background:#fff;padding:8px";
            if (target) link.target = target;
            document.body.appendChild(link);
            return "#" + link.id;
        """, href, target)

    def test_new_tab_links_open_outside_and_the_page_stays(self):
        server = serve_http({"/away": (200, "text/html", OUTSIDE_PAGE)})
        self.addCleanup(server.stop)
        app = self.start_app()
        record = self.install_browser(app)
        away = server.url("/away")
        app.click(self.add_link(app, away, "_blank"))
        app.wait_for(lambda: record.exists() and record.read_text().strip(), message="the link was not handed out")
        self.assertEqual(record.read_text().splitlines(), [away])
        self.assertEqual(app.url(), "app://localhost/")
        self.assertEqual(server.requests, [])

    def test_new_tab_links_to_file_or_own_origin_stay_with_the_view(self):
        server = serve_http({"/away": (200, "text/html", OUTSIDE_PAGE)})
        self.addCleanup(server.stop)
        app = self.start_app()
        record = self.install_browser(app)
        for href in ("file:///etc/hostname", "app://localhost/settings"):
            app.click(self.add_link(app, href, "_blank"))
        # An outward link clicked afterwards is handed out; the two before it were not.
        away = server.url("/away")
        app.click(self.add_link(app, away, "_blank"))
        app.wait_for(lambda: record.exists() and record.read_text().strip(), message="the link was not handed out")
        self.assertEqual(record.read_text().splitlines(), [away])
        self.assertEqual(app.url(), "app://localhost/")

    def test_same_link_without_target_navigates_inside_the_view(self):
        server = serve_http({"/away": (200, "text/html", OUTSIDE_PAGE)})
        self.addCleanup(server.stop)
        app = self.start_app()
        record = self.install_browser(app)
        app.click(self.add_link(app, server.url("/away")))
        app.wait_for_element("#outside")
        self.assertEqual(app.url(), server.url("/away"))
        self.assertFalse(record.exists())

    def test_open_url_in_scope_uses_the_default_application(self):
        app = self.start_app()
        record = self.install_browser(app)
        self.assertEqual(app.invoke("plugin:opener|open_url", {"url": "https://example.invalid/page"}), {"ok": None})
        app.wait_for(lambda: record.exists() and record.read_text().strip())
        self.assertEqual(record.read_text().splitlines(), ["https://example.invalid/page"])


class StalledAssetServer:
    """Answers any request with a huge declared length, sends a little, then holds the line."""

    def __init__(self, host, port):
        self.listener = socket.socket()
        self.listener.bind((host, port))
        self.listener.listen()
        self.connections = []
        self.stopped = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopped.is_set():
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            connection.recv(65536)
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n" + b"P" * 4096)

    def stop(self):
        self.stopped.set()
        self.listener.close()
        for connection in self.connections:
            connection.close()


class Folders(E2ETestCase):
    def test_reveal_item_opens_the_folder_that_holds_it(self):
        app = self.start_app()
        record = install_opener(app.home, ["inode/directory"])
        folder = app.home / "games"
        folder.mkdir()
        item = folder / "subrosa.x64"
        item.write_text("")
        self.assertEqual(app.invoke("plugin:opener|reveal_item_in_dir", {"path": str(item)}), {"ok": None})
        app.wait_for(lambda: record.exists() and record.read_text().strip())
        self.assertEqual(record.read_text().splitlines(), [str(folder)])
        missing = str(folder / "missing")
        self.assertEqual(app.invoke("plugin:opener|reveal_item_in_dir", {"path": missing}),
                         {"err": f"path does not exist: {missing}"})


# Holds only while WebKit composites the page (3D transforms need its compositor).
COMPOSITED = "return matchMedia('(-webkit-transform-3d)').matches;"


class Drawing(E2ETestCase):
    def test_the_page_is_composited_only_when_asked(self):
        cases = [("", False), ("0", False), ("yes", False), ("1", True)]
        if "VORN_WEB_ACCELERATION" not in os.environ:
            cases.insert(0, (None, False))
        for value, composited in cases:
            with self.subTest(VORN_WEB_ACCELERATION=value):
                app = self.start_app(env={} if value is None else {"VORN_WEB_ACCELERATION": value})
                self.assertEqual(app.execute(COMPOSITED), composited)
                app.stop()

    def test_the_window_looks_the_same_either_way(self):
        home = Path(tempfile.mkdtemp(prefix="vorn-e2e-drawing-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        pictures = []
        for value in ("0", "1"):
            app = self.start_app(home=home, env={"VORN_WEB_ACCELERATION": value})
            app.navigate("app://localhost/instances")
            app.wait_for("!!document.querySelector('#addInstanceButton') && document.fonts.status === 'loaded'")
            pictures.append(self.screenshot(app, f"instances-composited-{value}"))
            app.stop()
        # The two ways blend edges a level or two apart, and smooth the edges of a vector icon
        # differently (55 pixels of the settings gear); a missing or moved part would differ in
        # thousands of pixels.
        compared = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", *map(str, pictures), "null:"],
                                  capture_output=True, text=True, timeout=60)
        differing = int(float(compared.stderr.split()[0]))
        self.assertLessEqual(differing, 800 * 600 // 1000,
                             f"{pictures[0].name} and {pictures[1].name} differ in {differing} pixels")


class Ending(E2ETestCase):
    def test_arguments_are_ignored(self):
        # Arguments the window system would otherwise read (--display) change nothing; only the
        # launcher's own options (--launch, --help, --version) mean anything.
        app = self.start_app(args=["--display=:4242", "--helpme", "-v", "some/path"])
        self.assertEqual(app.url(), "app://localhost/")
        self.assertEqual(app.invoke("plugin:app|name"), {"ok": "vorn-launcher"})
        self.assertEqual(app.close(), 0)

    def test_help_and_version_answer_without_a_window(self):
        for option, expected in (("--help", "Usage: "), ("--version", "vorn-launcher ")):
            ended = subprocess.run([str(program_path()), "x", option], capture_output=True, text=True, timeout=60,
                                   env=dict(os.environ, DISPLAY=":4242"))
            self.assertEqual(ended.returncode, 0, ended.stderr)
            self.assertTrue(ended.stdout.startswith(expected), ended.stdout)

    def test_closing_the_window_ends_with_status_zero(self):
        app = self.start_app()
        self.assertEqual(app.close(), 0)

    def test_closing_while_a_download_runs_ends_with_status_zero(self):
        # The program downloads from its compiled-in asset server; stand in for it on that address.
        address = urllib.parse.urlsplit(os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380"))
        if address.hostname not in ("127.0.0.1", "localhost"):
            self.skipTest("the asset server of this build is not on loopback")
        try:
            server = StalledAssetServer(address.hostname, address.port or 80)
        except OSError as error:
            self.skipTest(f"cannot listen on the asset server's address: {error}")
        self.addCleanup(server.stop)
        app = self.start_app()
        app.execute_async("""
            const [path, done] = arguments;
            window.__progress = [];
            const handler = window.__BRIDGE_INTERNALS__.registerCallback((m) => window.__progress.push(m.payload));
            window.__BRIDGE_INTERNALS__.invoke("plugin:event|listen", { event: "download_progress", target: { kind: "Any" }, handler })
              .then(() => {
                window.__download = "running";
                window.__BRIDGE_INTERNALS__.invoke("download_instance_command", { instance: {
                    name: "slow", version: 38, is_free_weekend: true, path } })
                  .then(() => { window.__download = "done"; }, (e) => { window.__download = e; });
                done(true);
              });
        """, str(app.home / "instances" / "slow"))
        app.wait_for("window.__progress.length > 0 || window.__download !== 'running'",
                     message="the download did not start")
        self.assertEqual(app.execute("return window.__download;"), "running")
        self.assertEqual(app.close(), 0)
        # Nothing is rolled back: the partly written archive stays in the temporary folder.
        partial = [path for path in app.tmpdir.rglob("*") if path.is_file() and path.stat().st_size > 0]
        self.assertTrue(partial, "no partial archive left in TMPDIR")


if __name__ == "__main__":
    unittest.main()
