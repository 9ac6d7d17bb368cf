"""One launcher per user: a second start for the same HOME raises the running window and ends with
status 0, whatever its runtime folder; another HOME is another user; with no HOME folder the two
still meet, in a private folder of the runtime folder or /tmp; where no handover can be set up,
every start runs."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import E2ETestCase, program_path, wait_until

TITLE = "vorn-launcher"


def x(env: dict[str, str], *argv: str) -> str:
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=30).stdout


def stacking(env: dict[str, str]) -> list[str]:
    """The root window's viewable children in stacking order, topmost first (as xwininfo lists them)."""
    tree = x(env, "xwininfo", "-root", "-children")
    ids = re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M)
    return [wid for wid in ids if "Map State: IsViewable" in x(env, "xwininfo", "-id", wid)]


def launcher_windows(env: dict[str, str]) -> dict[int, str]:
    """The viewable launcher windows by the process id they carry."""
    tree = x(env, "xwininfo", "-root", "-children")
    found = {}
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) \"" + re.escape(TITLE) + r"\"", tree, re.M):
        if "Map State: IsViewable" not in x(env, "xwininfo", "-id", wid):
            continue
        pid = re.search(r"= (\d+)", x(env, "xprop", "-id", wid, "_NET_WM_PID"))
        if pid:
            found[int(pid.group(1))] = wid
    return found


class SingleLauncher(E2ETestCase):
    def start_again(self, env: dict[str, str]) -> subprocess.CompletedProcess:
        return subprocess.run([str(program_path())], env=env, capture_output=True, text=True, timeout=180)

    def start_in_background(self, env: dict[str, str]) -> subprocess.Popen:
        process = subprocess.Popen([str(program_path())], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)

        def stop() -> None:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.addCleanup(stop)
        return process

    def test_a_second_start_raises_the_running_window_and_ends_with_0(self):
        app = self.start_app()
        env = app.env
        window = wait_until(lambda: launcher_windows(env).get(app.process.pid), 60, "the launcher window")
        other_runtime = Path(tempfile.mkdtemp(prefix="vorn-e2e-runtime-"))
        self.addCleanup(shutil.rmtree, other_runtime, True)
        blocked_runtime = other_runtime / "blocked"
        blocked_runtime.write_text("a file where the runtime folder should be")
        # The lock and the raise socket belong to the HOME, whatever the login's runtime folder is
        # (a terminal opened through su or ssh beside the desktop has another, or none).
        second_starts = {
            "the same environment": env,
            "another runtime folder": dict(env, XDG_RUNTIME_DIR=str(other_runtime)),
            "no runtime folder": {key: value for key, value in env.items() if key != "XDG_RUNTIME_DIR"},
            "a runtime folder that is a file": dict(env, XDG_RUNTIME_DIR=str(blocked_runtime)),
        }
        for case, second_env in second_starts.items():
            with self.subTest(case):
                # Another program's window goes over the launcher's.
                cover = subprocess.Popen(["xmessage", "-geometry", "900x700+0+0", "cover"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.addCleanup(lambda cover=cover: (cover.kill(), cover.wait()))
                wait_until(lambda: len(stacking(env)) >= 2 and stacking(env)[0] != window, 60,
                           "the cover window did not go over the launcher")

                second = self.start_again(second_env)

                self.assertEqual(second.returncode, 0, second.stderr)
                wait_until(lambda: stacking(env)[0] == window, 30, "the running launcher's window was not raised")
                self.assertEqual(list(launcher_windows(env)), [app.process.pid], "a second window opened")
                cover.kill()
                cover.wait()
        # The first launcher goes on as before; its settings were never touched by the others.
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.invoke("plugin:app|name"), {"ok": "vorn-launcher"})
        self.assertEqual(app.close(), 0)

    def test_another_home_is_another_user_with_a_launcher_of_its_own(self):
        app = self.start_app()
        other_home = Path(tempfile.mkdtemp(prefix="vorn-e2e-other-"))
        self.addCleanup(shutil.rmtree, other_home, True)
        other = self.start_in_background(dict(app.env, HOME=str(other_home)))
        wait_until(lambda: other.pid in launcher_windows(app.env), 120,
                   "the launcher of the other HOME did not open its own window")
        self.assertIsNone(app.process.poll())
        self.assertIsNone(other.poll())

    def test_with_no_runtime_folder_and_no_home_folder_the_handover_still_meets_in_a_private_tmp_folder(self):
        # No desktop session at all: no runtime folder, no session bus, and a HOME that is gone.
        missing_home = Path(tempfile.mkdtemp(prefix="vorn-e2e-gone-")) / "home"
        self.addCleanup(shutil.rmtree, missing_home.parent, True)
        app = self.start_app(env={"XDG_RUNTIME_DIR": "", "HOME": str(missing_home)})
        self.assertEqual(app.env["DBUS_SESSION_BUS_ADDRESS"], "disabled:")
        app.wait_for("document.querySelector('#root').childElementCount > 0", 60)

        second = self.start_again(app.env)

        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertIsNone(app.process.poll())
        self.assertFalse(missing_home.exists(), "the handover must not make the base folder's parent")
        self.assertEqual(app.close(), 0)

    def test_where_the_handover_cannot_be_set_up_every_start_runs_as_before(self):
        home = Path(tempfile.mkdtemp(prefix="vorn-e2e-blocked-"))
        self.addCleanup(shutil.rmtree, home, True)
        (home / ".vorn_launcher").mkdir()
        (home / ".vorn_launcher" / "launcher").write_text("a file where the meeting folder should be")
        app = self.start_app(env={"HOME": str(home)})
        self.assertEqual(app.invoke("get_settings_command")["ok"]["settings_version"], 1)

        other = self.start_in_background(app.env)

        wait_until(lambda: other.pid in launcher_windows(app.env), 120,
                   "the second launcher did not open its window")
        self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main()
