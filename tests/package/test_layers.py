#!/usr/bin/env python3
"""The layers of the build, read from the compile commands of a build folder.

Each library's include path may name only the layers below it: the descriptor helpers reach
nothing above them, the shell reaches no header of the launcher, its pure part and the core reach
no GTK or WebKit header, and only the shell's window parts reach the host they share.
"""

import argparse
import json
import re
import shlex
import sys
import unittest
from pathlib import Path

args = argparse.Namespace()

# Headers of each kind, as a source would name them.
LAUNCHER_HEADERS = ["error.hpp", "json/records.hpp", "settings/settings.hpp", "records/settings.hpp",
                    "dispatcher.hpp", "lib.hpp", "games/supervisor.hpp"]
SHELL_HEADERS = ["shell/command.hpp", "shell/args.hpp"]
WINDOW_HEADERS = ["gtk/gtk.h", "webkit2/webkit2.h"]
SHELL_INTERNAL = ["host.hpp", "shell/host.hpp"]


def include_dirs(command: list[str], directory: Path) -> list[Path]:
    dirs = []
    for index, word in enumerate(command):
        for flag in ("-I", "-isystem"):
            if word == flag and index + 1 < len(command):
                dirs.append(command[index + 1])
            elif word.startswith(flag) and len(word) > len(flag) and flag == "-I":
                dirs.append(word[len(flag):])
    return [(directory / d).resolve() for d in dirs]


def targets(build_dir: Path) -> dict[str, list[Path]]:
    """The include directories of each library target, by target name."""
    entries = json.loads((build_dir / "compile_commands.json").read_text())
    found: dict[str, list[Path]] = {}
    for entry in entries:
        command = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        output = next((command[i + 1] for i, word in enumerate(command) if word == "-o"), "")
        match = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
        if match:
            found.setdefault(match.group(1), include_dirs(command, Path(entry["directory"])))
    return found


def reachable(dirs: list[Path], headers: list[str]) -> list[str]:
    return [f"{header} (from {d})" for header in headers for d in dirs if (d / header).is_file()]


class Layers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.targets = targets(Path(args.build_dir))

    def dirs(self, target: str) -> list[Path]:
        self.assertTrue(target in self.targets, f"no compile command of {target} in the build folder")
        return self.targets[target]

    def test_the_shell_reaches_no_header_of_the_launcher(self):
        for target in ("vorn_shell_base", "vorn_shell"):
            if target == "vorn_shell" and target not in self.targets:
                continue  # a build without the window
            self.assertEqual(reachable(self.dirs(target), LAUNCHER_HEADERS), [], target)

    def test_the_descriptor_helpers_reach_nothing_above_them(self):
        dirs = self.dirs("vorn_io")
        self.assertEqual(reachable(dirs, LAUNCHER_HEADERS + SHELL_HEADERS + WINDOW_HEADERS), [])
        # Both layers above use them.
        for target in ("vorn_core", *(["vorn_shell"] if "vorn_shell" in self.targets else [])):
            self.assertNotEqual(reachable(self.dirs(target), ["io/fd.hpp"]), [], target)

    def test_nothing_below_the_window_reaches_gtk_or_webkit(self):
        for target in ("vorn_shell_base", "vorn_core", "vorn_commands"):
            self.assertEqual(reachable(self.dirs(target), WINDOW_HEADERS), [], target)

    def test_only_the_window_parts_reach_their_host(self):
        for target in ("vorn_shell_base", "vorn_core", "vorn_commands"):
            self.assertEqual(reachable(self.dirs(target), SHELL_INTERNAL), [], target)
        if "vorn_shell" in self.targets:
            self.assertNotEqual(reachable(self.dirs("vorn_shell"), ["host.hpp"]), [])

    def test_the_layers_above_reach_the_shell_through_its_include_folder(self):
        for target in ("vorn_core", "vorn_commands"):
            self.assertNotEqual(reachable(self.dirs(target), SHELL_HEADERS), [], target)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])
