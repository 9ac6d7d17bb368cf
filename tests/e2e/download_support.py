"""A stand-in asset server of a test's own, with a root of the test's own, behind a forwarding
proxy that the program is given in ALL_PROXY: the program asks for its compiled-in build address,
and the proxy sends that to a resumable resource of the stand-in (see tools/asset_server), passing
Range, If-Range and the validators on both ways. A body the stand-in breaks off is broken off to the
program too. Used by the download end-to-end tests, the load tests and bench/download/resume.py."""

from __future__ import annotations

import http.client
import http.server
import json
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path

# Headers that belong to one connection, not to the message.
HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "proxy-authorization", "te", "trailer",
              "transfer-encoding", "upgrade", "host"}


def build_address(version: int) -> str:
    return "/freeweekend/free-weekend-38_no_maps.zip" if version == 99 else f"/freeweekend/free-weekend-{version}.zip"


def make_build(path: Path, game: bytes, filler_bytes: int, seed: int = 7) -> Path:
    """A build archive: the game at the top and a stored file of random bytes that makes it big."""
    path.parent.mkdir(parents=True, exist_ok=True)
    rng = random.Random(seed)
    with zipfile.ZipFile(path, "w") as archive:
        info = zipfile.ZipInfo("subrosa.x64")
        info.external_attr = 0o755 << 16
        archive.writestr(info, game, compress_type=zipfile.ZIP_DEFLATED)
        blob = zipfile.ZipInfo("data/blob.bin")
        blob.external_attr = 0o644 << 16
        with archive.open(blob, "w", force_zip64=True) as out:
            left = filler_bytes
            while left > 0:
                piece = min(left, 1 << 20)
                out.write(rng.randbytes(piece))
                left -= piece
    return path


def stand_in_game(asset_root: Path) -> bytes:
    """The stand-in's own runnable game, taken from its build 38."""
    with zipfile.ZipFile(Path(asset_root) / "freeweekend" / "free-weekend-38.zip") as archive:
        return archive.read("subrosa.x64")


class StandInProxy:
    """The stand-in on a free port (with `root`, if given), and a forwarding proxy in front of it
    that sends each path `targets` names (build address -> stand-in path and query) there instead;
    other paths pass unchanged. `forwarded` lists the paths the proxy was asked for."""

    def __init__(self, server: Path, targets: dict[str, str], root: Path | None = None):
        command = [str(server), "--port", "0"] + (["--root", str(root)] if root is not None else [])
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            raise AssertionError(f"the stand-in asset server did not start: {line!r}")
        self.upstream = int(match.group(1))
        self.forwarded: list[str] = []
        owner = self

        class Proxy(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
                path = urllib.parse.urlsplit(self.path).path
                owner.forwarded.append(path)
                target = targets.get(path, path)
                headers = {name: value for name, value in self.headers.items() if name.lower() not in HOP_BY_HOP}
                connection = http.client.HTTPConnection("127.0.0.1", owner.upstream, timeout=120)
                sent = 0
                length = None
                try:
                    connection.request("GET", target, headers=headers)
                    response = connection.getresponse()
                    self.send_response(response.status)
                    for name, value in response.getheaders():
                        if name.lower() not in HOP_BY_HOP:
                            self.send_header(name, value)
                    self.end_headers()
                    length = response.getheader("Content-Length")
                    while piece := response.read1(65536):
                        self.wfile.write(piece)
                        self.wfile.flush()
                        sent += len(piece)
                except (BrokenPipeError, ConnectionResetError, http.client.IncompleteRead):
                    pass
                finally:
                    connection.close()
                if length is not None and sent < int(length):
                    # The stand-in broke the body off: so does the proxy, at once.
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

            def log_message(self, *args) -> None:
                pass

        self.proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
        self.proxy.daemon_threads = True
        threading.Thread(target=self.proxy.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.proxy.server_address[1]}"

    def env(self) -> dict[str, str]:
        # ALL_PROXY reaches the download's HTTP client but not GLib's, which would otherwise send
        # the web view's own automation connection through this proxy too.
        return {"ALL_PROXY": self.url, "no_proxy": "", "NO_PROXY": ""}

    def stop(self) -> None:
        self.proxy.shutdown()
        self.proxy.server_close()
        self.process.terminate()
        self.process.wait()


class ResumableAssets(StandInProxy):
    """The stand-in with `root` behind the proxy, which maps `routes` (build address -> resumable
    resource name) onto /test/resumable/NAME; Range, If-Range and the validators pass both ways."""

    def __init__(self, server: Path, root: Path, routes: dict[str, str]):
        super().__init__(server, {path: f"/test/resumable/{name}" for path, name in routes.items()}, root)

    def _get(self, path: str) -> str:
        with urllib.request.urlopen(f"http://127.0.0.1:{self.upstream}{path}", timeout=30) as response:
            return response.read().decode()

    def setup(self, name: str, **params: object) -> None:
        query = urllib.parse.urlencode({"name": name, **params})
        self._get(f"/test/resumable-setup?{query}")

    def count(self, name: str) -> dict:
        return json.loads(self._get(f"/test/resumable-count?name={urllib.parse.quote(name)}"))


def asset_server_program(program: Path) -> Path:
    return Path(os.environ.get("VORN_ASSET_SERVER", program.parent / "tools" / "asset-server"))


def serve_one_build(test: unittest.TestCase, program: Path, name: str, filler_bytes: int) -> tuple[ResumableAssets, Path]:
    """Serves a stand-in build of about `filler_bytes` as version 38's download, resumable, for the
    length of `test`; returns the service and the archive it serves. Skips the test when the build
    under test fetches over HTTPS, which the proxy does not speak."""
    base = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
    if not base.startswith("http://"):
        test.skipTest(f"the build fetches from {base}; the forwarding proxy speaks plain HTTP only")
    server = asset_server_program(program)
    root = Path(tempfile.mkdtemp(prefix=f"vorn-{name}-root-"))
    test.addCleanup(shutil.rmtree, root, True)
    game = stand_in_game(server.parent / "asset-server-root")
    archive = make_build(root / "freeweekend" / f"{name}.zip", game, filler_bytes)
    assets = ResumableAssets(server, root, {build_address(38): name})
    test.addCleanup(assets.stop)
    return assets, archive
