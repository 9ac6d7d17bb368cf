"""The download side of the events benchmark: a real game archive and a loopback proxy serving it.

The launcher fetches its builds from an address compiled in; pointing `http_proxy` at
ArchiveProxy makes that request come here instead, whatever the address, so the benchmark
can serve a large archive in small pieces without touching the stand-in asset server.
"""
import http.server
import io
import os
import socket
import ssl
import threading
import time
import zipfile


def make_archive(size):
    """A stored (uncompressed) ZIP of about `size` bytes: subrosa.x64 and one large data file."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        game = zipfile.ZipInfo("subrosa.x64")
        game.external_attr = 0o100755 << 16
        archive.writestr(game, b"#!/bin/sh\necho bench build\n")
        archive.writestr("data/blob.bin", os.urandom(max(0, size - 512)))
    return out.getvalue()


class ArchiveProxy:
    """Answers every GET (proxy form or not) for a .zip with the archive, written in pieces."""

    def __init__(self, archive, piece, rate=None, tls=None):
        """`rate`: pieces per second, or None for as fast as the connection takes them.
        `tls`: (certificate file, key file) to speak TLS to the clients, or None."""
        body, step = archive, piece

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (the name http.server asks for)
                if not self.path.split("?")[0].endswith(".zip"):
                    self.send_error(502, "this proxy only serves the benchmark archive")
                    return
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                self.send_response(200)
                self.send_header("Content-Type", "application/zip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                view = memoryview(body)
                start = time.monotonic()
                try:
                    for n, at in enumerate(range(0, len(body), step)):
                        if rate:
                            wait = start + n / rate - time.monotonic()
                            if wait > 0:
                                time.sleep(wait)
                        self.wfile.write(view[at:at + step])
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
