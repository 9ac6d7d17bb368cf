#!/usr/bin/env python3
"""The hooks through which the end-to-end tests answer dialogs (VORN_TEST_* variables) are part of
a build with tests and of no other: a release build (-DVORN_BUILD_TESTS=OFF, as the README's
RELEASE section and the .deb use) compiles none of them into the program, so an inherited
variable can never answer a prompt there. The shell, which knows nothing of the launcher, never
reads a variable with the launcher's prefix in either build.

    test_release_hooks.py --source <tree> --build-dir <configured test build> --work <scratch folder>

The release configuration is made in the scratch folder and only configured, not built: each
C++ source of the program is run through the preprocessor with the flags of its own build, which
shows exactly what would be compiled in.
"""
from __future__ import annotations

import argparse
import shlex
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

args = argparse.Namespace()
release_dir: Path


def configure_release() -> Path:
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    subprocess.run(["cmake", "-S", args.source, "-B", str(work), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVORN_BUILD_TESTS=OFF", "-DVORN_FUZZ=OFF"],
                   capture_output=True, text=True, check=True)
    return work


def compiled_sources(build_dir: Path) -> dict[str, str]:
    """Each C++ source of the program under src/, with what the preprocessor makes of it."""
    commands = subprocess.run(["ninja", "-C", str(build_dir), "-t", "commands", "vorn-launcher"],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    source_root = Path(args.source).resolve() / "src"
    result: dict[str, str] = {}
    for line in commands:
        words = shlex.split(line)
        if "-c" not in words:
            continue
        source = Path(words[words.index("-c") + 1])
        if not source.is_absolute():
            source = (build_dir / source).resolve()
        if source.suffix != ".cpp" or source_root not in source.parents:
            continue
        result[str(source.relative_to(source_root))] = preprocess(words, build_dir)
    return result


def preprocess(words: list[str], build_dir: Path) -> str:
    if Path(words[0]).name == "ccache":
        words = words[1:]
    kept: list[str] = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-MT", "-MF"):
            skip = True
            continue
        if word in ("-c", "-MD"):
            continue
        kept.append(word)
    # "-c" went, the source after it stays: the compiler now only preprocesses, to standard output.
    words = kept[:1] + ["-E", "-P"] + kept[1:]
    return subprocess.run(words, cwd=build_dir, capture_output=True, text=True, check=True).stdout


class ReleaseBuild(unittest.TestCase):
    def test_no_hook_is_compiled_into_the_program(self):
        sources = compiled_sources(release_dir)
        # The check sees the program's own sources, the launcher and the shell among them.
        self.assertIn("lib.cpp", sources)
        self.assertIn("shell/dialog.cpp", sources)
        self.assertNotIn("test_hooks.cpp", sources)
        for name, text in sources.items():
            self.assertFalse("VORN_TEST_" in text, f"{name} carries a test hook into a release build")


class TestBuild(unittest.TestCase):
    def test_hooks_are_there_for_the_end_to_end_tests(self):
        sources = compiled_sources(Path(args.build_dir))
        self.assertIn("test_hooks.cpp", sources)
        for variable in ("VORN_TEST_CONFIRM", "VORN_TEST_PICK_FOLDER", "VORN_TEST_PICK_FILE",
                         "VORN_TEST_DIALOG_LOG", "VORN_TEST_EMIT_FROM_WORKER"):
            self.assertTrue(f'"{variable}"' in sources["test_hooks.cpp"], variable)


class Shell(unittest.TestCase):
    def test_the_shell_reads_no_variable_of_the_launcher(self):
        for build_dir in (release_dir, Path(args.build_dir)):
            shell_sources = {name: text for name, text in compiled_sources(build_dir).items()
                             if name.startswith("shell/")}
            self.assertIn("shell/dialog.cpp", shell_sources)
            self.assertIn("shell/core_services.cpp", shell_sources)
            for name, text in shell_sources.items():
                self.assertFalse('"VORN_' in text, f"{name} in {build_dir} reads a variable of the launcher")


def main() -> None:
    global release_dir
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work", required=True)
    parsed, rest = parser.parse_known_args()
    vars(args).update(vars(parsed))
    release_dir = configure_release()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
