"""The stand-in web service itself: the answers the page relies on and the test controls.

Runs build/tools/web-service on a free port; needs no window.
"""

from __future__ import annotations

import json
import subprocess
import threading
import time
import unittest
import urllib.error
import urllib.request

from harness import program_path

REQUIRED_KEYS = {"address", "name", "emoji", "players", "maxPlayers", "masterServer", "version", "latency"}


class StandInWebService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        binary = program_path().parent / "tools" / "web-service"
        cls.process = subprocess.Popen([str(binary), "--port", "0"], stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(cls.process.wait, 10)
        cls.addClassCleanup(cls.process.terminate)
        line = cls.process.stdout.readline()
        if not line.startswith("listening on "):
            raise AssertionError(f"web-service did not start: {line!r}")
        cls.url = line.split()[-1]

    def setUp(self):
        self.post("/control/reset")

    def get(self, path: str):
        with urllib.request.urlopen(self.url + path, timeout=30) as answer:
            return answer.status, dict(answer.headers), answer.read()

    def get_json(self, path: str):
        return json.loads(self.get(path)[2])

    def post(self, path: str, method: str = "POST", body: bytes = b""):
        request = urllib.request.Request(self.url + path, data=body, method=method)
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status

    def test_server_list_has_every_kind_of_record_and_moving_counts(self):
        status, headers, body = self.get("/api/servers")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Access-Control-Allow-Origin"], "*")
        self.assertEqual(headers["Cache-Control"], "no-store")
        first = json.loads(body)
        for record in first:
            self.assertLessEqual(REQUIRED_KEYS, set(record), record["name"])
        masters = {record["masterServer"] for record in first}
        self.assertLessEqual({"vorn", "vanilla"}, masters)
        self.assertTrue(any(r.get("customMode") for r in first) and any("customMode" not in r or r["customMode"] is None
                                                                        for r in first))
        self.assertTrue(any(r.get("tps") for r in first) and any(not r.get("tps") for r in first))
        self.assertTrue(any(r.get("icon") for r in first) and any(not r.get("icon") for r in first))
        self.assertIn("127.0.0.1:27999", [r["address"] for r in first])
        self.assertTrue(any("<" in r["name"] for r in first), "no server name with markup")
        second = self.get_json("/api/servers")
        self.assertNotEqual([r["players"] for r in first], [r["players"] for r in second])
        for record in second:
            self.assertLessEqual(0, record["players"])
            self.assertLessEqual(record["players"], record["maxPlayers"])
        icon = next(r["icon"] for r in first if r.get("icon"))
        status, headers, _ = self.get(icon.removeprefix(self.url))
        self.assertEqual((status, headers["Content-Type"]), (200, "image/svg+xml"))

    def test_player_lookup(self):
        hit = self.get_json("/api/player/a%2Fb")
        self.assertTrue(hit["success"])
        self.assertEqual(hit["players"][0]["name"], "a/b")
        self.assertEqual(self.get_json("/api/player/ALICE")["players"][0]["name"], "Alice")
        self.assertEqual(self.get_json("/api/player/Zo%C3%AB")["players"][0]["name"], "Zoë ☃")
        self.assertEqual(self.get_json("/api/player/nobody"),
                         {"success": False, "error": 'No player matches "nobody"'})
        self.assertEqual(self.get_json("/api/player/%20"), {"success": True, "players": []})
        # Bytes that are not UTF-8 still give a JSON answer.
        self.assertFalse(self.get_json("/api/player/%FF")["success"])
        self.assertEqual(self.get_json("/control/stats")["playerLookups"][:4], ["a/b", "ALICE", "Zoë", "nobody"])

    def test_fixed_lists_and_reset(self):
        self.post("/control/servers", "PUT", json.dumps([{"name": "only"}]).encode())
        self.assertEqual(self.get_json("/api/servers"), [{"name": "only"}])
        self.assertEqual(self.get_json("/api/servers"), [{"name": "only"}])
        self.post("/control/players", "PUT", json.dumps([{"name": "Zed"}]).encode())
        self.assertEqual(self.get_json("/api/player/zed"), {"success": True, "players": [{"name": "Zed"}]})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.post("/control/servers", "PUT", b"{not json")
        self.assertEqual(refused.exception.code, 400)
        self.post("/control/reset")
        self.assertGreater(len(self.get_json("/api/servers")), 1)

    def test_not_json_answer(self):
        self.post("/control/behaviour?scope=servers&answer=not-json")
        status, headers, body = self.get("/api/servers")
        self.assertEqual((status, headers["Content-Type"]), (200, "text/html"))
        with self.assertRaises(json.JSONDecodeError):
            json.loads(body)
        # The other endpoint is untouched by a servers-only behaviour.
        self.assertFalse(self.get_json("/api/player/nobody")["success"])

    def test_silent_answer_waits_for_the_behaviour_to_change(self):
        self.post("/control/behaviour?scope=player&answer=silent")
        answers = []
        waiting = threading.Thread(target=lambda: answers.append(self.get_json("/api/player/Alice")))
        waiting.start()
        deadline = time.monotonic() + 10
        while self.get_json("/control/stats")["playerRequests"] == 0 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.get_json("/control/stats")["playerRequests"], 1)
        self.assertEqual(answers, [], "a silent request was answered")
        self.assertTrue(self.get_json("/api/servers"), "the server list should still answer")
        self.post("/control/behaviour?scope=player&answer=normal")
        waiting.join(10)
        self.assertEqual(answers[0]["players"][0]["name"], "Alice")

    def test_bad_controls_are_refused(self):
        for query in ("scope=servers&answer=sometimes", "scope=everything&answer=normal", "answer=slow&delay_ms=soon"):
            with self.subTest(query=query), self.assertRaises(urllib.error.HTTPError) as refused:
                self.post(f"/control/behaviour?{query}")
            self.assertEqual(refused.exception.code, 400)


if __name__ == "__main__":
    unittest.main()
