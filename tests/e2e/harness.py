"""End-to-end harness: drives the real vorn-launcher window through WebKitWebDriver under Xvfb.

Python 3 standard library only. The harness starts the program itself (so it owns the process and
its exit status) with WEBKIT_INSPECTOR_SERVER set, then attaches WebKitWebDriver to it with
--target; the program hands the automation session its one web view. Each App gets a fresh HOME
and TMPDIR (and XDG folders inside HOME) unless the test passes its own. Pictures of the window
are read from the X server with xwininfo and xprop (x11-utils) and ImageMagick's import.

Writing a test (tests/e2e/test_<topic>.py; ctest picks up every such file, label "e2e"):

    import unittest
    from harness import App, E2ETestCase

    class Home(E2ETestCase):
        def test_title(self):
            app = self.start_app()                 # stopped for you when the test ends
            app.wait_for("document.querySelector('#root').childElementCount > 0")
            self.assertEqual(app.invoke("plugin:app|name"), {"ok": "vorn-launcher"})
            self.screenshot(app, "home")           # -> <artifacts>/<test id>-home.png

    if __name__ == "__main__":
        unittest.main()

Run one file by hand:  VORN_PROGRAM=build/vorn-launcher python3 tests/e2e/test_bridge.py -v

API (all waits are bounded; a timeout raises AssertionError with the message given):
  App.start(program=None, home=None, tmpdir=None, env=None, args=(), name="app", unread_stdout=False) -> App
      env: extra environment for the program, e.g. {"VORN_TEST_PICK_FOLDER": "/some/dir"}.
           The program starts in English (LANG=C.UTF-8, no LANGUAGE/LC_*); env={"LANG": ...} changes that.
      args: command-line arguments for the program (it ignores them).
      unread_stdout: the program's standard output is a pipe that nobody reads (app.stdout() is
           then empty), as under a desktop that never drains it.
  app.home, app.tmpdir             pathlib.Path of the program's HOME and TMPDIR
  app.env                          the environment the program got (less the driver's inspector
                                   address): start another copy of it with this
  app.execute(script, *args)       runs a sync script (body of a function; `arguments` holds args);
                                   returns its value
  app.execute_async(script, *args) async script; the last entry of `arguments` is the callback
  app.invoke(command, args=None)   calls __BRIDGE_INTERNALS__.invoke(command, args) in the page;
                                   returns {"ok": value} or {"err": value} (null -> None)
  app.navigate(url), app.url(), app.title(), app.back()
  app.find(css) / app.find_all(css) -> element ids; app.click(css or id); app.text(css or id)
  app.type_text(css or id, text); app.clear(css or id); app.attribute(css or id, name)
  app.exists(css) -> bool
  app.press(*keys)                 presses keys in turn on whatever has the focus, as a user would:
                                   a character, or a name of KEYS ("Tab", "Enter", ...); a tuple
                                   such as ("Shift", "Tab") is a chord
  app.active()                     a short description of the focused element: "TAG#id.classes"
  app.set_window_size(w, h)        resizes the window (the page's viewport follows)
  app.move_pointer(x, y)           moves the mouse pointer to a viewport position (hover effects)
  app.wait_for(condition, timeout=15, message=None): condition is a JS expression (string) that
      becomes truthy, or a Python callable returning a truthy value; returns that value
  app.wait_for_element(css, timeout=15) -> element id
  app.screenshot(name) -> Path of the PNG (in $VORN_E2E_ARTIFACTS or tests/artifacts/): the window
      as the X server shows it (ImageMagick's import), after two more frames
  app.close(timeout=20) -> exit status of the program (closes the window like its close button)
  app.wait_exit(timeout=20) -> exit status, app.returncode, app.stdout(), app.stderr()
  app.stop()                       ends everything still running (idempotent)
  serve_http(routes) -> LocalHttpServer: a real HTTP server on 127.0.0.1 for outside pages;
      routes maps a path to (status, content_type, body bytes or str); .url(path), .requests, .stop()

Test hooks of a build with tests (set them through env=; the launcher reads them and hands them
to the shell as options; a release build with -DVORN_BUILD_TESTS=OFF has none of them):
  VORN_TEST_CONFIRM=yes|no       message/ask/confirm dialogs answer at once (true/false), no box
  VORN_TEST_PICK_FOLDER=<path>   "plugin:dialog|open" with directory answers this path ("" -> null)
  VORN_TEST_PICK_FILE=<path>     file "open" and "save" answer this path ("" -> null)
  VORN_TEST_DIALOG_LOG=<file>    every dialog call is appended to <file> as a JSON line
  VORN_TEST_EMIT_FROM_WORKER=1   "plugin:event|emit" is sent from a task worker thread

Environment of the harness itself:
  VORN_PROGRAM        the program (default: build/vorn-launcher beside the source tree)
  VORN_E2E_ARTIFACTS  where screenshots go (default: tests/artifacts)
  VORN_E2E_DISPLAY    use this X display instead of starting an Xvfb
  VORN_E2E_SHARED_LOOPBACK=1  stay on the machine's loopback (see loopback.py); the stand-ins'
                      fixed addresses must then be free
  VORN_E2E_KEEP=1     keep each app's HOME/TMPDIR after the test
"""

from __future__ import annotations

# First of all, before any thread or process starts: every test runs on a loopback of its own, so
# that the stand-ins it starts on the build's fixed addresses, and the window it drives, never meet
# an open `make run` or another test.
import loopback  # noqa: F401,I001

import atexit
import contextlib
import ctypes
import ctypes.util
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path
from typing import Any, Callable

ROOT = Path(__file__).resolve().parents[2]
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
# WebDriver's code points for the keys the tests press.
KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Shift": "\ue008", "Escape": "\ue00c", "Space": " ",
        "ArrowDown": "\ue015", "ArrowUp": "\ue013"}


class WebDriverError(Exception):
    """A WebDriver command failed; .error is the WebDriver error code (e.g. "javascript error")."""

    def __init__(self, error: str, message: str):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


def program_path() -> Path:
    return Path(os.environ.get("VORN_PROGRAM", ROOT / "build" / "vorn-launcher")).resolve()


def artifacts_dir() -> Path:
    path = Path(os.environ.get("VORN_E2E_ARTIFACTS", ROOT / "tests" / "artifacts"))
    path.mkdir(parents=True, exist_ok=True)
    return path


def free_port() -> int:
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_until(check: Callable[[], Any], timeout: float, message: str, interval: float = 0.1) -> Any:
    deadline = time.monotonic() + timeout
    last_error: Exception | None = None
    while True:
        try:
            value = check()
            if value:
                return value
        except (OSError, WebDriverError) as error:  # not ready yet
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout}s: {message}{detail}")
        time.sleep(interval)


# --- X server -------------------------------------------------------------------------------

_display_lock = threading.Lock()
_xvfb: subprocess.Popen | None = None
_display: str | None = None


def display() -> str:
    """The X display for the programs: VORN_E2E_DISPLAY, or one Xvfb per test process."""
    global _xvfb, _display
    with _display_lock:
        if _display is not None:
            return _display
        if os.environ.get("VORN_E2E_DISPLAY"):
            _display = os.environ["VORN_E2E_DISPLAY"]
            return _display
        read_end, write_end = os.pipe()
        # Large enough for the largest window a test asks for: a window's picture is read from
        # the screen, where a part beyond its edge does not exist. No reset when the last program
        # leaves, so the pointer stays where _place_pointer puts it.
        _xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        _display = f":{number}"
        atexit.register(_stop_xvfb)
        _place_pointer(_display, 640, 512)
        return _display


@contextlib.contextmanager
def _x_connection(display_name: str):
    """libX11, loaded with the few functions the harness calls, and an open display that is synced
    and closed on leaving."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = x11.XOpenDisplay(display_name.encode())
    if not connection:
        raise RuntimeError(f"cannot open the X display {display_name}")
    try:
        yield x11, connection
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


def _place_pointer(display_name: str, x: int, y: int) -> None:
    """Puts the X pointer at (x, y). With no window manager the window under the pointer has the
    keyboard focus, and only a focused page draws its :focus styles. (640, 512) is where Xvfb
    started the pointer on the 1280x1024 screen the tests had before: inside the window at 800x600
    and at 1920x1080, outside it at 640x480, so every picture keeps the focus it always showed."""
    with _x_connection(display_name) as (x11, connection):
        x11.XWarpPointer(connection, 0, x11.XDefaultRootWindow(connection), 0, 0, 0, 0, x, y)


def _stop_xvfb() -> None:
    if _xvfb is not None and _xvfb.poll() is None:
        _xvfb.terminate()
        try:
            _xvfb.wait(5)
        except subprocess.TimeoutExpired:
            _xvfb.kill()


def x_window_of(display_name: str, pid: int) -> str:
    """The id of the largest mapped top-level window that process `pid` shows on `display_name`
    (looked for through the whole tree: a window manager puts its frame between the root and it)."""
    def run(*argv: str) -> str:
        return subprocess.run(argv, env=dict(os.environ, DISPLAY=display_name), capture_output=True,
                              text=True, check=True, timeout=30).stdout

    found: list[tuple[int, str]] = []
    for line in run("xwininfo", "-root", "-tree").splitlines():
        window = re.match(r"\s+(0x[0-9a-f]+) .*?(\d+)x(\d+)[+-]-?\d+[+-]-?\d+", line)
        if window is None:
            continue
        wid, width, height = window.group(1), int(window.group(2)), int(window.group(3))
        try:
            owner = re.search(r"= (\d+)", run("xprop", "-id", wid, "_NET_WM_PID"))
            if owner is None or int(owner.group(1)) != pid:
                continue
            if "IsViewable" in run("xwininfo", "-id", wid):
                found.append((width * height, wid))
        except subprocess.CalledProcessError:
            continue  # gone since the tree was read: a tooltip or a menu that closed meanwhile
    if not found:
        raise AssertionError(f"process {pid} shows no window on {display_name}")
    return max(found)[1]


def x_window_origin(display_name: str, wid: str) -> tuple[int, int]:
    """Where window `wid`'s inside begins on the screen."""
    info = subprocess.run(["xwininfo", "-id", wid], env=dict(os.environ, DISPLAY=display_name),
                          capture_output=True, text=True, check=True, timeout=30).stdout
    x = re.search(r"Absolute upper-left X:\s+(-?\d+)", info)
    y = re.search(r"Absolute upper-left Y:\s+(-?\d+)", info)
    if x is None or y is None:
        raise AssertionError(f"xwininfo told no position for window {wid}")
    return int(x.group(1)), int(y.group(1))


def x_button_click(display_name: str, x: int, y: int, button: int) -> None:
    """Presses and releases a mouse button at a point of the screen through the X server's test
    extension, so the toolkit sees the press as it sees a real one."""
    xtest = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    with _x_connection(display_name) as (_, connection):
        xtest.XTestFakeMotionEvent(connection, -1, x, y, 0)
        xtest.XTestFakeButtonEvent(connection, button, 1, 0)
        xtest.XTestFakeButtonEvent(connection, button, 0, 0)


def capture_x_window(display_name: str, wid: str, path: Path) -> None:
    """Writes window `wid` as the X server shows it to `path` (PNG), with ImageMagick's import."""
    done = subprocess.run(["import", "-display", display_name, "-window", wid, "-silent", f"png:{path}"],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0 or not path.is_file():
        raise AssertionError(f"import could not capture window {wid}: {done.stderr.strip()}")


# --- WebDriver client -----------------------------------------------------------------------

class WebDriver:
    """The few WebDriver commands the tests need, over plain HTTP."""

    def __init__(self, port: int):
        self.base = f"http://127.0.0.1:{port}"
        self.session: str | None = None

    def request(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                payload = json.loads(response.read() or b"{}")
        except urllib.error.HTTPError as error:
            payload = json.loads(error.read() or b"{}")
        value = payload.get("value")
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value["error"], value.get("message", ""))
        return value

    def command(self, method: str, path: str, body: Any = None, timeout: float = 60) -> Any:
        return self.request(method, f"/session/{self.session}{path}", body, timeout)


# --- Outside pages --------------------------------------------------------------------------

class LocalHttpServer:
    """A real HTTP server on 127.0.0.1 answering fixed routes; records request paths."""

    def __init__(self, routes: dict[str, tuple[int, str, bytes | str]]):
        self.routes = routes
        self.requests: list[str] = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
                owner.requests.append(self.path)
                status, content_type, body = owner.routes.get(
                    self.path.split("?")[0], (404, "text/plain", "not found"))
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args: Any) -> None:
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path: str = "/") -> str:
        return f"http://127.0.0.1:{self.port}{path}"

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()


def serve_http(routes: dict[str, tuple[int, str, bytes | str]]) -> LocalHttpServer:
    return LocalHttpServer(routes)


def install_opener(home: Path, mime_types: list[str]) -> Path:
    """Makes a stand-in the desktop's default application for `mime_types` in `home`, where GIO
    finds it through the XDG folders that the harness points there. Returns the file in which it
    writes down, one line each, what it was asked to open."""
    record = home / "opened.txt"
    recorder = home / "open_recorder"
    recorder.write_text(f"#!{sys.executable}\nimport sys\n"
                        f"with open({str(record)!r}, 'a') as out:\n    out.write(sys.argv[1] + '\\n')\n")
    recorder.chmod(0o755)
    applications = home / ".local" / "share" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    # Addresses are handed over as they are; files and folders as local paths.
    field = "%u" if any(kind.startswith("x-scheme-handler/") for kind in mime_types) else "%f"
    (applications / "vorn-e2e-opener.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Vorn e2e opener\nNoDisplay=true\n"
        f"Exec={recorder} {field}\nMimeType={';'.join(mime_types)};\n")
    (home / ".config").mkdir(parents=True, exist_ok=True)
    (home / ".config" / "mimeapps.list").write_text(
        "[Default Applications]\n" + "".join(f"{kind}=vorn-e2e-opener.desktop\n" for kind in mime_types))
    return record


def opened_paths(record: Path) -> list[str]:
    """What the stand-in from install_opener has been asked to open so far."""
    return record.read_text().splitlines() if record.exists() else []


# --- The application ------------------------------------------------------------------------

class App:
    """One running program with its WebDriver session. Use App.start()."""

    def __init__(self) -> None:
        self.process: subprocess.Popen | None = None
        self.driver_process: subprocess.Popen | None = None
        self.driver: WebDriver | None = None
        self.returncode: int | None = None
        self.home = Path()
        self.tmpdir = Path()
        self.env: dict[str, str] = {}
        self.name = "app"
        self.args: list[str] = []
        self._owned_dirs: list[Path] = []
        self._logs: Path = Path()
        self._unread_pipe: int | None = None

    @classmethod
    def start(cls, program: str | Path | None = None, home: str | Path | None = None,
              tmpdir: str | Path | None = None, env: dict[str, str] | None = None,
              args: list[str] | tuple[str, ...] = (), name: str = "app", wait_for_page: bool = True,
              unread_stdout: bool = False) -> "App":
        app = cls()
        app.name = name
        app.args = list(args)
        try:
            app._start(Path(program) if program else program_path(), home, tmpdir, env or {}, wait_for_page,
                       unread_stdout)
        except BaseException:
            app.stop()
            raise
        return app

    def _start(self, program: Path, home: Any, tmpdir: Any, extra: dict[str, str], wait_for_page: bool,
               unread_stdout: bool) -> None:
        if not program.exists():
            raise FileNotFoundError(f"{program} does not exist; build it first (cmake --build build)")
        base = Path(tempfile.mkdtemp(prefix="vorn-e2e-"))
        self._owned_dirs.append(base)
        self.home = Path(home) if home else base / "home"
        self.tmpdir = Path(tmpdir) if tmpdir else base / "tmp"
        self._logs = base / "logs"
        for path in (self.home, self.tmpdir, self._logs):
            path.mkdir(parents=True, exist_ok=True)
        runtime = base / "runtime"
        runtime.mkdir(mode=0o700)

        # The window speaks the language of the environment: English unless a test asks for another.
        language_keys = ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "VORN_TEST_")) and key not in language_keys}
        env.update({
            "HOME": str(self.home),
            "TMPDIR": str(self.tmpdir),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local" / "share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(runtime),
            "DISPLAY": display(),
            # Keep tests off any desktop session bus and accessibility bus of the machine.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        self.env = dict(env)

        inspector_port = free_port()
        program_env = dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector_port}")
        with open(self._logs / "stdout.txt", "wb") as out, open(self._logs / "stderr.txt", "wb") as err:
            if unread_stdout:
                # Our end stays open and unread until stop(), so the pipe fills and stays full.
                self._unread_pipe, write_end = os.pipe()
                with os.fdopen(write_end, "wb") as pipe:
                    self.process = subprocess.Popen([str(program), *self.args], env=program_env, cwd=str(self.home),
                                                    stdout=pipe, stderr=err)
            else:
                self.process = subprocess.Popen([str(program), *self.args], env=program_env, cwd=str(self.home),
                                                stdout=out, stderr=err)
        # Generous bounds: on a loaded machine the first start of WebKit takes a while.
        wait_until(lambda: self._port_open(inspector_port), 120,
                   f"the program did not open its inspector port\n{self.stderr()}")

        driver_port = free_port()
        # The driver only talks to loopback; a proxy meant for the program must not catch it.
        driver_env = {key: value for key, value in env.items() if not key.lower().endswith("_proxy")}
        with open(self._logs / "driver.txt", "wb") as log:
            self.driver_process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={driver_port}", f"--target=127.0.0.1:{inspector_port}"],
                env=driver_env, stdout=log, stderr=subprocess.STDOUT)
        self.driver = WebDriver(driver_port)
        wait_until(lambda: self._port_open(driver_port), 60, "WebKitWebDriver did not start")
        created = self.driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}}, timeout=120)
        self.driver.session = created["sessionId"]
        if wait_for_page:
            self.wait_for("document.readyState === 'complete' && !!window.__BRIDGE_INTERNALS__",
                          timeout=60, message="the page did not load")

    def _port_open(self, port: int) -> bool:
        if self.process is not None and self.process.poll() is not None:
            raise AssertionError(f"the program exited with {self.process.returncode}\n{self.stderr()}")
        with socket.socket() as sock:
            sock.settimeout(0.5)
            return sock.connect_ex(("127.0.0.1", port)) == 0

    # Scripts ---------------------------------------------------------------------------------

    def execute(self, script: str, *args: Any) -> Any:
        return self.driver.command("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script: str, *args: Any, timeout: float = 30) -> Any:
        return self.driver.command("POST", "/execute/async", {"script": script, "args": list(args)},
                                   timeout=timeout + 10)

    def invoke(self, command: str, args: Any = None, timeout: float = 30) -> dict[str, Any]:
        """Calls a command through the page's bridge: {"ok": value} or {"err": value}."""
        script = """
            const [command, args, done] = arguments;
            const call = args === null ? window.__BRIDGE_INTERNALS__.invoke(command)
                                       : window.__BRIDGE_INTERNALS__.invoke(command, args);
            call.then((value) => done({ ok: value === undefined ? null : value }),
                      (error) => done({ err: error === undefined ? null : error }));
        """
        return self.execute_async(script, command, args, timeout=timeout)

    # Navigation and elements -----------------------------------------------------------------

    def navigate(self, url: str) -> None:
        self.driver.command("POST", "/url", {"url": url})

    def back(self) -> None:
        self.driver.command("POST", "/back", {})

    def url(self) -> str:
        return self.driver.command("GET", "/url")

    def title(self) -> str:
        return self.driver.command("GET", "/title")

    def find(self, css: str) -> str:
        return self.driver.command("POST", "/element", {"using": "css selector", "value": css})[ELEMENT_KEY]

    def find_all(self, css: str) -> list[str]:
        found = self.driver.command("POST", "/elements", {"using": "css selector", "value": css})
        return [entry[ELEMENT_KEY] for entry in found]

    def exists(self, css: str) -> bool:
        return bool(self.find_all(css))

    def _element(self, target: str) -> str:
        # Element ids are UUID-like; anything else is a CSS selector.
        if len(target) >= 32 and all(c in "0123456789abcdefABCDEF-" for c in target):
            return target
        return self.find(target)

    def click(self, target: str) -> None:
        self.driver.command("POST", f"/element/{self._element(target)}/click", {})

    def text(self, target: str) -> str:
        return self.driver.command("GET", f"/element/{self._element(target)}/text")

    def attribute(self, target: str, name: str) -> Any:
        return self.driver.command("GET", f"/element/{self._element(target)}/attribute/{name}")

    def type_text(self, target: str, text: str) -> None:
        self.driver.command("POST", f"/element/{self._element(target)}/value", {"text": text})

    def clear(self, target: str) -> None:
        self.driver.command("POST", f"/element/{self._element(target)}/clear", {})

    # Keyboard, pointer and window -----------------------------------------------------------

    def press(self, *keys: str | tuple[str, ...]) -> None:
        actions = []
        for key in keys:
            chord = [KEYS.get(part, part) for part in (key if isinstance(key, tuple) else (key,))]
            actions += [{"type": "keyDown", "value": value} for value in chord]
            actions += [{"type": "keyUp", "value": value} for value in reversed(chord)]
        self.driver.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def active(self) -> str:
        return self.execute("""
            const element = document.activeElement;
            if (!element) return "";
            const classes = [...element.classList].map((name) => "." + name).join("");
            return element.tagName + (element.id ? "#" + element.id : "") + classes;
        """)

    def set_window_size(self, width: int, height: int) -> None:
        self.driver.command("POST", "/window/rect", {"width": width, "height": height})
        wait_until(lambda: self.execute("return [innerWidth, innerHeight]") == [width, height], 10,
                   f"the page did not take the size {width}x{height}")

    def right_click(self, css: str) -> None:
        """A right-click at the middle of an element, made in the X server: WebDriver's own actions
        release every button as the primary one, so a card would take a right-click for Play."""
        x, y = self.execute("""
            const box = document.querySelector(arguments[0]).getBoundingClientRect();
            return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];""", css)
        left, top = x_window_origin(self.env["DISPLAY"], x_window_of(self.env["DISPLAY"], self.process.pid))
        x_button_click(self.env["DISPLAY"], left + x, top + y, 3)

    def move_pointer(self, x: int, y: int) -> None:
        self.driver.command("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y, "origin": "viewport"}]}]})

    # Waiting and evidence --------------------------------------------------------------------

    def wait_for(self, condition: str | Callable[[], Any], timeout: float = 15, message: str | None = None) -> Any:
        if isinstance(condition, str):
            expression = condition
            return wait_until(lambda: self.execute(f"return ({expression});"), timeout,
                              message or f"waiting for {expression}")
        return wait_until(condition, timeout, message or "waiting for a condition")

    def wait_for_element(self, css: str, timeout: float = 15) -> str:
        return wait_until(lambda: (self.find_all(css) or [None])[0], timeout, f"waiting for element {css}")

    def screenshot(self, name: str) -> Path:
        """The window as the X server shows it, once the page has drawn two more frames.
        WebDriver's own screenshot command never answers while the page is drawn without GPU
        compositing, as the program draws it unless VORN_WEB_ACCELERATION=1; composited, it has
        been seen to return a frame from before the page's last changes."""
        try:
            self.execute_async("const done = arguments[0];"
                               "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", timeout=10)
        except (WebDriverError, OSError):
            pass  # a page that does not answer is pictured as it stands
        path = artifacts_dir() / f"{name}.png"
        capture_x_window(self.env["DISPLAY"], x_window_of(self.env["DISPLAY"], self.process.pid), path)
        return path

    # Ending ----------------------------------------------------------------------------------

    def close(self, timeout: float = 20) -> int:
        """Closes the window and returns the program's exit status."""
        try:
            self.driver.command("DELETE", "/window", timeout=timeout)
        except (WebDriverError, OSError):
            pass  # the session ends with the program; the answer may never come
        return self.wait_exit(timeout)

    def wait_exit(self, timeout: float = 20) -> int:
        try:
            self.returncode = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not exit within {timeout}s") from None
        return self.returncode

    def stdout(self) -> str:
        return self._read_log("stdout.txt")

    def stderr(self) -> str:
        return self._read_log("stderr.txt")

    def _read_log(self, name: str) -> str:
        try:
            return (self._logs / name).read_text(errors="replace")
        except OSError:
            return ""

    def stop(self) -> None:
        for process in (self.process, self.driver_process):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.process is not None and self.returncode is None:
            self.returncode = self.process.returncode
        if self._unread_pipe is not None:
            os.close(self._unread_pipe)
            self._unread_pipe = None
        if not os.environ.get("VORN_E2E_KEEP"):
            for path in self._owned_dirs:
                shutil.rmtree(path, ignore_errors=True)
            self._owned_dirs.clear()

    def __enter__(self) -> "App":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.stop()


class E2ETestCase(unittest.TestCase):
    """A TestCase whose start_app() apps are stopped, and screenshotted on failure, at the end."""

    def start_app(self, **kwargs: Any) -> App:
        app = App.start(**kwargs)
        self.addCleanup(self._finish_app, app)
        return app

    def _finish_app(self, app: App) -> None:
        outcome = getattr(self, "_outcome", None)
        failed = outcome is not None and not getattr(outcome, "success", True)
        if failed and app.process is not None and app.process.poll() is None:
            try:
                app.screenshot(f"{self.id()}-failure")
            except Exception:  # noqa: BLE001 (evidence only; the failure is already reported)
                pass
        app.stop()

    def screenshot(self, app: App, name: str) -> Path:
        return app.screenshot(f"{self.id()}-{name}")
