"""Retry resumes against the stand-in asset server as `make run` starts it: its builds carry an
ETag and a Last-Modified, and it answers a range request guarded by If-Range with the missing part.
A forwarding proxy in front of it breaks the first answer off part-way, as a lost connection would."""

import http.client
import http.server
import os
import re
import socket
import subprocess
import threading
import unittest
import urllib.parse

from download_support import HOP_BY_HOP, asset_server_program, build_address
from harness import E2ETestCase, program_path
from page_support import base_dir, open_create_dialog, read_settings, shot, texts


class BreakingProxy:
    """Forwards every request to `upstream`; the first answer for `path` is cut after `cut` body
    bytes. `seen` lists (Range, If-Range, status) of each request for `path`."""

    def __init__(self, upstream: int, path: str, cut: int):
        self.seen: list[tuple[str, str, int]] = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self) -> None:  # noqa: N802 (http.server's naming)
                # A proxy is asked for the whole address; the stand-in gets its path.
                target = urllib.parse.urlsplit(self.path).path
                headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
                connection = http.client.HTTPConnection("127.0.0.1", upstream, timeout=60)
                connection.request("GET", target, headers=headers)
                response = connection.getresponse()
                body = response.read()
                connection.close()
                first = False
                if target == path:
                    first = not owner.seen
                    owner.seen.append((self.headers.get("Range", ""), self.headers.get("If-Range", ""),
                                       response.status))
                self.send_response(response.status)
                for name, value in response.getheaders():
                    if name.lower() not in HOP_BY_HOP:
                        self.send_header(name, value)
                self.end_headers()
                if first:
                    self.wfile.write(body[:cut])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                else:
                    self.wfile.write(body)

            def log_message(self, *args) -> None:
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"

    def stop(self) -> None:
        self.server.shutdown()
        self.server.server_close()


class RetryAgainstTheStandIn(E2ETestCase):
    def test_retry_fetches_only_the_missing_part_of_a_stand_in_build(self):
        base = os.environ.get("VORN_ASSET_BASE_URL", "http://127.0.0.1:47380")
        if not base.startswith("http://"):
            self.skipTest(f"the build fetches from {base}; the proxy speaks plain HTTP only")
        server = asset_server_program(program_path())
        # The stand-in exactly as `make run` starts it: its own root, its own builds.
        process = subprocess.Popen([str(server), "--port", "0"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.terminate)
        match = re.search(r"http://127\.0\.0\.1:(\d+)", process.stdout.readline())
        self.assertIsNotNone(match, "the stand-in asset server did not start")
        build = (server.parent / "asset-server-root" / build_address(38).lstrip("/")).read_bytes()
        cut = len(build) // 2
        proxy = BreakingProxy(int(match.group(1)), build_address(38), cut)
        self.addCleanup(proxy.stop)

        app = self.start_app(env={"ALL_PROXY": proxy.url, "no_proxy": "", "NO_PROXY": ""})
        open_create_dialog(app)
        app.type_text("#instanceNameInput", "resumed")
        app.click("#createInstanceButton")
        app.wait_for_element("#downloadRetryButton", timeout=60)
        self.assertEqual(app.text("#downloadError"), "error decoding response body")
        shot(self, app, "stand-in-broken")

        app.click("#downloadRetryButton")
        app.wait_for("!document.getElementById('instanceDownloadingDialog').open", timeout=60,
                     message="the progress dialog did not close after the retry")
        self.assertEqual(texts(app, ".instance-name"), ["resumed"])
        folder = base_dir(app) / "instances" / "resumed"
        self.assertTrue(os.access(folder / "subrosa.x64", os.X_OK))
        app.wait_for(lambda: read_settings(app)["instances"], message="the instance was not stored")

        # The retry asked for the rest only, guarded by the first answer's tag, and got it.
        self.assertEqual(len(proxy.seen), 2, proxy.seen)
        self.assertEqual(proxy.seen[0], ("", "", 200))
        self.assertEqual(proxy.seen[1][0], f"bytes={cut}-")
        self.assertRegex(proxy.seen[1][1], r'^"[^"]+"$')
        self.assertEqual(proxy.seen[1][2], 206)
        archives = [path for path in app.tmpdir.iterdir() if path.is_file()]
        self.assertEqual(len(archives), 1, archives)
        self.assertEqual(archives[0].read_bytes(), build)


if __name__ == "__main__":
    unittest.main()
