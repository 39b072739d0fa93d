#!/usr/bin/env python3
"""Checks that every source of the server library compiles on its own.

The build compiles the sources in unity batches (and may use a precompiled header), so a source
that leaves out an include of its own compiles there as long as an earlier source of its batch or
the precompiled header brings it in; with other batch sizes (they follow the core count) or
without unity builds it fails. Here each source is compiled alone, for its syntax only, with the
library's own compile command from the build's compile_commands.json, minus the batch and the
precompiled header. Where clang++ is installed it does the check: it parses the same sources in
about three quarters of g++'s time, and whether a source compiles alone does not depend on the
compiler. Warnings are left to the build (they are the same there); here only errors count.

  check-includes.py --build BUILD_DIR [--folder NAME] [--jobs N]

--folder limits the check to src/NAME (the CTest entries take one folder each). Exits 1 when a
source does not compile and lists each with the compiler's first lines, 2 when the build has no
compile command of the library.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import shutil
from concurrent.futures import ThreadPoolExecutor

SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
LIBRARY_OBJECTS = "/CMakeFiles/marvessa.dir/"
# Options followed by a value that belongs to the object file, its dependency file or the
# precompiled header, not to the source's meaning.
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-c", "-MD", "-MMD", "-Winvalid-pch"}
OUTPUT_LINES = 30


def library_command(build_dir):
    """The compile command of one of the library's objects, as a list, and its directory."""
    path = os.path.join(build_dir, "compile_commands.json")
    try:
        with open(path, encoding="utf-8") as handle:
            entries = json.load(handle)
    except (OSError, ValueError) as error:
        sys.exit(f"check-includes: cannot read {path}: {error}")
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        if any(LIBRARY_OBJECTS in argument for argument in arguments):
            return arguments, entry["directory"], entry["file"]
    print(f"check-includes: {path} has no compile command of the library", file=sys.stderr)
    sys.exit(2)


def syntax_command(arguments, compiled_file):
    """The command without its output, input, dependency file and precompiled header."""
    kept = []
    skip = False
    for index, argument in enumerate(arguments):
        if skip:
            skip = False
            continue
        if argument in DROPPED_WITH_VALUE:
            skip = True
            continue
        following = arguments[index + 1] if index + 1 < len(arguments) else ""
        if argument == "-include" and "cmake_pch" in following:
            skip = True
            continue
        if argument in DROPPED or argument == compiled_file or "cmake_pch" in argument:
            continue
        kept.append(argument)
    return with_fastest_parser(kept) + ["-fsyntax-only", "-w"]


def with_fastest_parser(arguments):
    """The command with clang++ in place of the compiler where it is installed, without warnings."""
    kept = [argument for argument in arguments if not argument.startswith("-W")]
    clang = shutil.which("clang++")
    if not clang:
        return kept
    # The command may begin with the compiler launcher (env VAR=... ccache): the compiler follows it.
    launcher = ("env", "ccache")
    compiler = next(i for i, argument in enumerate(kept) if "=" not in argument and not argument.endswith(launcher))
    return [clang] + kept[compiler + 1 :]


def sources(folder):
    root = os.path.join(SOURCE_ROOT, folder) if folder else SOURCE_ROOT
    found = []
    for directory, _, names in os.walk(root):
        found += [os.path.join(directory, name) for name in names if name.endswith(".cpp")]
    # main.cpp is the server's own program, compiled alone anyway.
    return sorted(path for path in found if path != os.path.join(SOURCE_ROOT, "main.cpp"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build folder (with compile_commands.json)")
    parser.add_argument("--folder", default="", help="only the sources under src/FOLDER")
    parser.add_argument("--jobs", type=int, default=1, help="compilers run at once")
    options = parser.parse_args()

    arguments, directory, compiled_file = library_command(options.build)
    command = syntax_command(arguments, compiled_file)
    files = sources(options.folder)
    if not files:
        sys.exit(f"check-includes: no sources under src/{options.folder}")

    def compile_alone(path):
        run = subprocess.run(command + [path], cwd=directory, capture_output=True, text=True)
        return path, run.returncode, run.stdout + run.stderr

    with ThreadPoolExecutor(max_workers=max(options.jobs, 1)) as pool:
        failed = [(path, output) for path, code, output in pool.map(compile_alone, files) if code != 0]
    for path, output in failed:
        lines = output.splitlines()
        print(f"--- {os.path.relpath(path, os.path.dirname(SOURCE_ROOT))} does not compile on its own:")
        print("\n".join(lines[:OUTPUT_LINES] + (["..."] if len(lines) > OUTPUT_LINES else [])))
    print(f"{len(files) - len(failed)} of {len(files)} sources compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
