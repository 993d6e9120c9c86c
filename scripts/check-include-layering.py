#!/usr/bin/env python3
"""Includes run one way: a source outside the top folders never includes a
header from tools/, neither through an include folder inside tools/ nor by
a path that climbs there (#include "../../tools/..."). The command-line
programs sit at the top of the layering with the folders built after them
(the real models' checks, the benchmarks) and the examples; what the
programs of every folder share lies with the base utilities.

The check reads the compile commands the build wrote (CMake's
compile_commands.json) for each source's include folders, and the headers
the compiler really read for it from the list it wrote beside the object
(-MD: <object>.d, or the file -MF names; under Ninja, which takes those
lists into its own log and removes them, `ninja -t deps`). It names each
source that breaks the rule with the folders and headers it reaches. A
source whose list is not there (not built yet, or built by a tool that
writes none) is named too and fails the check: a source whose headers were
not read was not checked. Build every target first, those left out of
`all` included.

A source generated into the build folder counts as one of the folder it
lies in there (build/pb/... as pb/).

    check-include-layering.py <source folder> <build folder> <top,folders,...>
"""
import functools
import json
import os
import re
import shlex
import subprocess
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


def option_value(arguments, flag):
    """The value of the last `flag VALUE` or `flagVALUE` of a command."""
    value = None
    for i, arg in enumerate(arguments):
        if arg == flag and i + 1 < len(arguments):
            value = arguments[i + 1]
        elif arg.startswith(flag) and len(arg) > len(flag):
            value = arg[len(flag):]
    return value


# A word of a depfile: the compilers write a blank or '#' in a name as
# "\ " or "\#", and '$' as "$$".
DEPFILE_WORD = re.compile(r"(?:\\[ #]|\$\$|\S)+")


def depfile_prerequisites(text):
    """Every prerequisite of the make rules of a depfile, as written: the
    source and the headers."""
    names = []
    for line in re.sub(r"\\\r?\n", " ", text).splitlines():
        words = DEPFILE_WORD.findall(line)
        for i, word in enumerate(words):
            if word.endswith(":"):
                names += [re.sub(r"\\([ #])|\$(\$)", r"\1\2", w) for w in words[i + 1:]]
                break
    return names


def ninja_deps(build):
    """What each object's compile read, from Ninja's log, object -> headers,
    as absolute paths; None for a build that is no Ninja build."""
    if not os.path.exists(os.path.join(build, "build.ninja")):
        return None
    try:
        listed = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"check-include-layering: a Ninja build, and its log of what each compile read"
              f" cannot be listed: {getattr(e, 'stderr', '') or e}".rstrip())
        return {}
    deps, current = {}, None
    for line in listed.stdout.splitlines():
        if line.startswith((" ", "\t")) and current is not None:
            deps[current].append(os.path.join(build, line.strip()))
        elif ": #deps " in line:
            current = os.path.normpath(os.path.join(build, line.split(": #deps ", 1)[0]))
            deps[current] = []
        else:
            current = None
    return deps


def included_headers(entry, arguments, directory, ninja):
    """What the compile of one entry read, as absolute paths, and where that
    list was looked for; None for the first when it is not there."""
    output = entry.get("output") or option_value(arguments, "-o")
    if not output:
        return None, "its command names no object"
    output = os.path.normpath(os.path.join(directory, output))
    depfile = os.path.normpath(os.path.join(directory, option_value(arguments, "-MF") or output + ".d"))
    try:
        with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError:
        if ninja is None:
            return None, depfile
        if output in ninja:
            return ninja[output], "ninja -t deps"
        return None, f"{depfile}, nor in Ninja's log"
    return [os.path.join(directory, p) for p in depfile_prerequisites(text)], depfile


# The sources share most of their headers: each is resolved once.
real_path = functools.lru_cache(maxsize=None)(os.path.realpath)


def inside(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def main():
    if len(sys.argv) != 4 or "tools" not in sys.argv[3].split(","):
        print("usage: " + __doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    source = os.path.realpath(sys.argv[1])
    build = os.path.realpath(sys.argv[2])
    tools = os.path.join(source, "tools")
    top = [name for name in sys.argv[3].split(",") if name]
    try:
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
    except (OSError, ValueError) as e:
        print(f"check-include-layering: no compile commands in {build}: {e}")
        return 1
    ninja = ninja_deps(build)
    broken, unread, checked = {}, {}, 0
    for entry in commands:
        directory = entry.get("directory", build)
        path = os.path.realpath(os.path.join(directory, entry["file"]))
        # A source generated into the build folder belongs to the folder it
        # lies in there; the build folder may lie inside the source folder.
        base = build if inside(path, build) else source
        if not inside(path, base) or os.path.relpath(path, base).split(os.sep)[0] in top:
            continue  # outside the tree, or a source at the top
        name = os.path.relpath(path, source) if inside(path, source) else path
        arguments = entry.get("arguments") or shlex.split(entry.get("command", ""))
        reached = set()
        for folder in include_folders(arguments):
            real = os.path.realpath(os.path.join(directory, folder))
            if inside(real, tools):
                reached.add("include folder " + os.path.relpath(real, source))
        headers, where = included_headers(entry, arguments, directory, ninja)
        if headers is None:
            unread.setdefault(name, set()).add(where.replace(build + os.sep, ""))
        else:
            checked += 1
            for header in headers:
                real = real_path(header)
                if inside(real, tools):
                    reached.add("header " + os.path.relpath(real, source))
        if reached:
            broken.setdefault(name, set()).update(reached)
    for name in sorted(broken):
        print(f"{name} reaches up into tools/: {'; '.join(sorted(broken[name]))}")
    for name in sorted(unread):
        print(f"{name}: not checked, no list of the headers it includes ({', '.join(sorted(unread[name]))})")
    if unread:
        print(f"check-include-layering: {len(unread)} sources not checked: build every target first")
    if broken or unread:
        return 1
    print(f"check-include-layering: {len(commands)} compile commands, the headers of {checked} read,"
          " none reaches into tools/")
    return 0


if __name__ == "__main__":
    sys.exit(main())
