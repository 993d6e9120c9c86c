#!/usr/bin/env python3
"""Includes run one way: a source outside the top folders never has an
include folder inside tools/. The command-line programs sit at the top of
the layering with the folders built after them (the real models' checks,
the benchmarks) and the examples; what the programs of every folder share
lies with the base utilities.

The check reads the compile commands the build wrote (CMake's
compile_commands.json) and names each source that breaks the rule with the
folder it reaches.

    check-include-layering.py <source folder> <build folder> <top,folders,...>
"""
import json
import os
import shlex
import sys


def include_folders(arguments):
    """The include folders of one compile command, as written."""
    folders = []
    flags = ("-I", "-isystem", "-iquote", "-idirafter")
    i = 0
    while i < len(arguments):
        arg = arguments[i]
        for flag in flags:
            if arg == flag and i + 1 < len(arguments):
                folders.append(arguments[i + 1])
                i += 1
                break
            if arg.startswith(flag) and len(arg) > len(flag):
                folders.append(arg[len(flag):])
                break
        i += 1
    return folders


def main():
    if len(sys.argv) != 4 or "tools" not in sys.argv[3].split(","):
        print("usage: " + __doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    source = os.path.realpath(sys.argv[1])
    build = os.path.realpath(sys.argv[2])
    tools = os.path.join(source, "tools")
    top = [os.path.join(source, name) for name in sys.argv[3].split(",") if name]
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError) as e:
        print(f"check-include-layering: no compile commands in {build}: {e}")
        return 1
    broken = {}
    for entry in commands:
        directory = entry.get("directory", build)
        path = os.path.realpath(os.path.join(directory, entry["file"]))
        if not path.startswith(source + os.sep) or any(path.startswith(t + os.sep) for t in top):
            continue  # generated, or a source at the top
        arguments = entry.get("arguments") or shlex.split(entry.get("command", ""))
        for folder in include_folders(arguments):
            real = os.path.realpath(os.path.join(directory, folder))
            if real == tools or real.startswith(tools + os.sep):
                broken.setdefault(os.path.relpath(path, source), set()).add(os.path.relpath(real, source))
    for path in sorted(broken):
        print(f"{path} reaches up into {', '.join(sorted(broken[path]))}")
    if broken:
        return 1
    print(f"check-include-layering: {len(commands)} compile commands, none reaches into tools/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
