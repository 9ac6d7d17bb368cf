#!/usr/bin/env python3
"""`make run` builds what it runs (the program and the two stand-in services, with whatever build
tools they need) and nothing else; `make test` still builds everything.

    test_make_run.py --source <tree> --build-dir <configured build folder>
"""
from __future__ import annotations

import argparse
import os
import re
import shlex
import subprocess
import sys
import unittest
from pathlib import Path

# What scripts/run.sh starts, relative to the build folder.
RUN_PROGRAMS = {"vorn-launcher", "tools/asset-server", "tools/web-service"}

args = argparse.Namespace()


def make_dry_run(goal: str) -> list[str]:
    """The commands `make -n <goal>` would run: nothing is built or installed."""
    env = dict(os.environ, DISPLAY=os.environ.get("DISPLAY") or ":0")
    result = subprocess.run(["make", "--no-print-directory", "-n", goal, f"BUILD_DIR={args.build_dir}", "JOBS=2"],
                            cwd=args.source, env=env, capture_output=True, text=True, check=True)
    return result.stdout.splitlines()


def build_commands(lines: list[str]) -> list[list[str]]:
    commands = [shlex.split(line) for line in lines if line.startswith("cmake --build ")]
    return [words for words in commands if Path(words[2]).resolve() == Path(args.build_dir).resolve()]


def targets_of(words: list[str]) -> list[str]:
    if "--target" not in words:
        return []
    return words[words.index("--target") + 1:]


def ninja(*tool_args: str) -> str:
    return subprocess.run(["ninja", "-C", args.build_dir, *tool_args], capture_output=True, text=True,
                          check=True).stdout


def executables() -> set[str]:
    """Every program the build folder can link, as ninja names it (relative to the folder)."""
    found = set()
    for line in ninja("-t", "targets", "all").splitlines():
        path, _, rule = line.partition(": ")
        if "_EXECUTABLE_LINKER__" in rule:
            found.add(path)
    return found


def linked_by(commands: list[str], program: str) -> int | None:
    pattern = re.compile(r"(^|\s)-o\s+" + re.escape(program) + r"(\s|$)")
    for index, command in enumerate(commands):
        if pattern.search(command):
            return index
    return None


class MakeRun(unittest.TestCase):
    def test_builds_only_the_programs_it_starts_and_their_build_tools(self):
        builds = build_commands(make_dry_run("run"))
        self.assertEqual(len(builds), 1, f"expected one build command: {builds}")
        targets = targets_of(builds[0])
        self.assertTrue(targets, f"`make run` builds every target: {shlex.join(builds[0])}")

        commands = ninja("-t", "commands", *targets).splitlines()
        linked = {program: index for program in executables()
                  if (index := linked_by(commands, program)) is not None}
        self.assertLessEqual(RUN_PROGRAMS, set(linked), "a program that run.sh starts is not built")
        self.assertTrue(any("BuildPage.cmake" in command for command in commands), "the page is not built")
        # Anything else linked must be a tool that another build step runs (e.g. the asset packer);
        # a test, fuzzer or benchmark is run by nothing in the build.
        for program, index in linked.items():
            if program in RUN_PROGRAMS:
                continue
            users = [command for position, command in enumerate(commands)
                     if position != index and (program in command or str(Path(args.build_dir) / program) in command)]
            self.assertTrue(users, f"`make run` also links {program}, which nothing it runs needs")

    def test_make_test_still_builds_everything(self):
        builds = build_commands(make_dry_run("test"))
        self.assertTrue(builds, "`make test` builds nothing in the build folder")
        self.assertTrue(any(not targets_of(words) for words in builds),
                        f"`make test` builds only some targets: {builds}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build-dir", required=True)
    args, rest = parser.parse_known_args(namespace=args)
    unittest.main(argv=[sys.argv[0], *rest])
