"""The stand-in asset server's files (builds and pictures) as a static file server serves them:
validators, byte ranges guarded by If-Range, conditional requests. Needs no window."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from download_support import asset_server_program
from harness import program_path

BUILD = "/freeweekend/free-weekend-38.zip"


class StandInFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="vorn-static-root-"))
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        (cls.root / "freeweekend").mkdir()
        cls.body = bytes(range(256)) * 40  # 10,240 bytes, every offset tells itself apart
        (cls.root / BUILD.lstrip("/")).write_bytes(cls.body)
        cls.process = subprocess.Popen([str(asset_server_program(program_path())), "--port", "0", "--root",
                                        str(cls.root)], stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.process.wait, 10)
        cls.addClassCleanup(cls.process.terminate)
        line = cls.process.stdout.readline()
        match = re.search(r"(http://127\.0\.0\.1:\d+)", line)
        if not match:
            raise AssertionError(f"the stand-in asset server did not start: {line!r}")
        cls.url = match.group(1)

    def get(self, path: str, method: str = "GET", **headers: str):
        request = urllib.request.Request(self.url + path, headers={k.replace("_", "-"): v for k, v in headers.items()},
                                         method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def validators(self):
        status, headers, body = self.get(BUILD)
        self.assertEqual((status, body), (200, self.body))
        return headers["ETag"], headers["Last-Modified"]

    def test_a_build_carries_a_strong_tag_a_date_and_accepts_ranges(self):
        status, headers, _ = self.get(BUILD, method="HEAD")
        self.assertEqual(status, 200)
        self.assertRegex(headers["ETag"], r'^"[^"]+"$')
        self.assertRegex(headers["Last-Modified"], r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertEqual(headers["Accept-Ranges"], "bytes")
        self.assertEqual(headers["Content-Type"], "application/zip")
        self.assertEqual(int(headers["Content-Length"]), len(self.body))

    def test_ranges_and_if_range(self):
        etag, modified = self.validators()
        size = len(self.body)
        cases = [
            # Range, If-Range -> status, first byte, one past the last
            ("bytes=1000-", None, 206, 1000, size),
            ("bytes=10-19", None, 206, 10, 20),
            ("bytes=-100", None, 206, size - 100, size),
            ("bytes=5000-999999", None, 206, 5000, size),
            ("bytes=4000-", etag, 206, 4000, size),
            ("bytes=4000-", modified, 206, 4000, size),
            ("bytes=4000-", '"not-the-tag"', 200, 0, size),
            ("bytes=4000-", "W/" + etag, 200, 0, size),
            ("bytes=4000-", "Mon, 01 Jan 2001 00:00:00 GMT", 200, 0, size),
            ("bytes=0-1,5-6", None, 200, 0, size),
        ]
        for range_header, if_range, status, start, end in cases:
            with self.subTest(range=range_header, if_range=if_range):
                headers = {"Range": range_header} | ({"If-Range": if_range} if if_range else {})
                got_status, got_headers, body = self.get(BUILD, **headers)
                self.assertEqual(got_status, status)
                self.assertEqual(body, self.body[start:end])
                if status == 206:
                    self.assertEqual(got_headers["Content-Range"], f"bytes {start}-{end - 1}/{size}")
                self.assertEqual(got_headers["ETag"], etag)

    def test_a_range_past_the_end_is_not_satisfiable(self):
        status, headers, _ = self.get(BUILD, Range=f"bytes={len(self.body)}-")
        self.assertEqual(status, 416)
        self.assertEqual(headers["Content-Range"], f"bytes */{len(self.body)}")

    def test_conditional_requests_answer_not_modified(self):
        etag, modified = self.validators()
        for headers in ({"If-None-Match": etag}, {"If-None-Match": f'"other", {etag}'},
                        {"If-Modified-Since": modified}):
            with self.subTest(headers=headers):
                status, _, body = self.get(BUILD, **headers)
                self.assertEqual((status, body), (304, b""))
        status, _, body = self.get(BUILD, **{"If-None-Match": '"other"'})
        self.assertEqual((status, body), (200, self.body))

    def test_a_changed_file_gets_new_validators_and_an_old_if_range_gets_the_whole_file(self):
        path = self.root / "freeweekend" / "changing.zip"
        path.write_bytes(b"a" * 5000)
        old_time = time.time() - 3600
        os.utime(path, (old_time, old_time))
        _, headers, _ = self.get("/freeweekend/changing.zip")
        etag = headers["ETag"]
        path.write_bytes(b"b" * 6000)
        status, new_headers, body = self.get("/freeweekend/changing.zip", Range="bytes=1000-", **{"If-Range": etag})
        self.assertEqual((status, body), (200, b"b" * 6000))
        self.assertNotEqual(new_headers["ETag"], etag)

    def test_paths_outside_the_files_are_not_found(self):
        (self.root / "secret").mkdir(exist_ok=True)
        for path in ["/freeweekend/none.zip", "/freeweekend", "/freeweekend/", "/", "/freeweekend/../freeweekend/x",
                     "/%2e%2e/etc/passwd"]:
            with self.subTest(path=path):
                status, headers, body = self.get(path)
                self.assertEqual(status, 404)
                self.assertIn(b"404 Not Found", body)


if __name__ == "__main__":
    unittest.main()
