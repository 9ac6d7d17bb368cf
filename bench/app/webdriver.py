"""The few WebDriver calls the whole-program benchmarks need, over plain HTTP.

A program is started by the benchmark itself with WEBKIT_INSPECTOR_SERVER set (so the
benchmark knows the moment of exec and owns the process); a Driver is then a WebKitWebDriver
attached to that program's inspector port with --target, and its Session drives the program.
"""
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Driver:
    def __init__(self, env, target_port):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1", f"--target=127.0.0.1:{target_port}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=600):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read()).get("value", {})
            raise WebDriverError(f"{method} {path}: {value.get('error')}: {value.get('message')}") from None

    def session(self):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {}}})
        return Session(self, value["sessionId"])

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.base = f"/session/{session_id}"
        self.driver.request("POST", f"{self.base}/timeouts", {"script": 600_000})

    def call(self, method, path="", body=None):
        return self.driver.request(method, self.base + path, body)

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        """Runs `script` with its last argument as the callback that ends it."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def wait_for(self, script, timeout=120, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = self.run(script)
            if value:
                return value
            if time.monotonic() > deadline:
                raise WebDriverError(f"timed out waiting for: {script}")
            time.sleep(interval)

    def switch_to_url(self, prefix):
        """Makes the browsing context whose address starts with `prefix` the current one."""
        for handle in self.call("GET", "/window/handles"):
            self.call("POST", "/window", {"handle": handle})
            if self.call("GET", "/url").startswith(prefix):
                return
        raise WebDriverError(f"no window shows {prefix}")

    def close(self):
        try:
            self.call("DELETE")
        except (WebDriverError, OSError):
            pass
