#!/usr/bin/env python3
"""check-include-layering.py on made-up builds: a source tree with tools/ at
the top, a build folder with compile_commands.json and the depfiles a
compiler writes, one source per case. A header of tools/ reached by an
include folder or by any path is named; a header of a folder that only
starts like tools/ is not; a source whose depfile is missing fails the
check; Ninja's log stands in for the depfiles it removes.

    check-include-layering-test.py <check-include-layering.py>
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

TREE = ["tools/x/x.h", "tools/x/a b.h", "toolsmith/x.h", "lib/a.h", "lib/sub/a.cpp", "lib/a.cpp",
        "tools/x/main.cpp"]

# What a source's compile wrote: the source (below the source folder, or
# "build/..." below the build folder), the further arguments of its
# command, its depfile's text ({src}, {build}: the folders; None: no
# depfile), the check's status and a line it must say. The object is
# CMakeFiles/t.dir/<source>.o in the build folder.
CASES = [
    ("headers of its own", "lib/a.cpp", [],
     "{obj}: {src}/lib/a.cpp {src}/lib/a.h /usr/include/stdio.h", 0,
     "none reaches into tools/"),
    ("a path that climbs into tools/", "lib/sub/a.cpp", [],
     "{obj}: {src}/lib/sub/a.cpp \\\n {src}/lib/sub/../../tools/x/x.h", 1,
     "lib/sub/a.cpp reaches up into tools/: header tools/x/x.h"),
    ("a path from the compile's folder", "lib/a.cpp", [],
     "{obj}: {src}/lib/a.cpp ../tools/x/x.h", 1,
     "lib/a.cpp reaches up into tools/: header tools/x/x.h"),
    ("a name with a blank", "lib/a.cpp", [],
     "{obj}: {src}/lib/a.cpp {src}/tools/x/a\\ b.h", 1,
     "lib/a.cpp reaches up into tools/: header tools/x/a b.h"),
    ("an include folder in tools/", "lib/a.cpp", ["-I{src}/tools/x"],
     "{obj}: {src}/lib/a.cpp {src}/lib/a.h", 1,
     "lib/a.cpp reaches up into tools/: include folder tools/x"),
    ("a folder that only starts like tools/", "lib/a.cpp", ["-I{src}/toolsmith"],
     "{obj}: {src}/lib/a.cpp {src}/toolsmith/x.h", 0,
     "none reaches into tools/"),
    ("a source at the top", "tools/x/main.cpp", ["-I{src}/tools/x"],
     "{obj}: {src}/tools/x/main.cpp {src}/tools/x/x.h", 0,
     "none reaches into tools/"),
    ("a source generated below the build folder", "build/lib/gen.cpp", [],
     "{obj}: {build}/lib/gen.cpp {src}/tools/x/x.h", 1,
     "build/lib/gen.cpp reaches up into tools/: header tools/x/x.h"),
    ("a source generated into the build's tools/", "build/tools/gen.cpp", [],
     "{obj}: {build}/tools/gen.cpp {src}/tools/x/x.h", 0,
     "none reaches into tools/"),
    ("the depfile -MF names", "lib/a.cpp", ["-MF", "deps/a.d"],
     "{obj}: {src}/lib/a.cpp \\\n  {src}/tools/x/x.h\n{src}/tools/x/x.h:\n", 1,
     "lib/a.cpp reaches up into tools/: header tools/x/x.h"),
    ("no depfile", "lib/a.cpp", [], None, 1,
     "lib/a.cpp: not checked, no list of the headers it includes (CMakeFiles/t.dir/lib/a.cpp.o.d)"),
]


def make_build(root, source, arguments, depfile):
    """The source tree and a build folder inside it, as the build left them
    after compiling `source`."""
    src = os.path.join(root, "src")
    build = os.path.join(src, "build")
    for name in TREE:
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        open(os.path.join(src, name), "a").close()
    os.makedirs(build, exist_ok=True)
    path = os.path.join(src, source)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "a").close()
    obj = "CMakeFiles/t.dir/" + source.removeprefix("build/") + ".o"
    arguments = [a.format(src=src) for a in arguments]
    command = ["c++", *arguments, "-o", obj, "-c", path]
    with open(os.path.join(build, "compile_commands.json"), "w") as f:
        json.dump([{"directory": build, "command": shlex.join(command), "file": path}], f)
    if depfile is not None:
        named = arguments[arguments.index("-MF") + 1] if "-MF" in arguments else obj + ".d"
        os.makedirs(os.path.dirname(os.path.join(build, named)), exist_ok=True)
        with open(os.path.join(build, named), "w") as f:
            f.write(depfile.format(obj=obj, src=src, build=build))
    return src, build


def run_check(check, src, build):
    done = subprocess.run([sys.executable, check, src, build, "tools,bench"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def ninja_case(check, root):
    """Under Ninja the depfile is gone once the compile ends, into Ninja's
    log: a made-up rule that writes a depfile naming a header of tools/."""
    src, build = make_build(root, "lib/a.cpp", [], None)
    depfile = "CMakeFiles/t.dir/lib/a.cpp.o.d"
    with open(os.path.join(build, "build.ninja"), "w") as f:
        f.write("rule cc\n  command = mkdir -p $$(dirname $out) && touch $out && "
                "printf '%s: %s\\n' $out ../tools/x/x.h > $depfile\n"
                "  depfile = $depfile\n  deps = gcc\n"
                f"build CMakeFiles/t.dir/lib/a.cpp.o: cc ../lib/a.cpp\n  depfile = {depfile}\n")
    subprocess.run(["ninja", "-C", build], stdout=subprocess.DEVNULL, check=True)
    if os.path.exists(os.path.join(build, depfile)):
        return "ninja kept the depfile, so its log was not tried"
    status, said = run_check(check, src, build)
    if status != 1 or "lib/a.cpp reaches up into tools/: header tools/x/x.h" not in said:
        return f"status {status}, said:\n{said}"
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: " + __doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    check = os.path.abspath(sys.argv[1])
    failed = 0
    for name, source, arguments, depfile, status, line in CASES:
        with tempfile.TemporaryDirectory(prefix="include_layering_") as root:
            src, build = make_build(root, source, arguments, depfile)
            got, said = run_check(check, src, build)
            if got != status:
                print(f"{name}: the check ended with {got}, not {status}; it said:\n{said}")
                failed = 1
            elif line not in said:
                print(f"{name}: the check did not say {line!r}; it said:\n{said}")
                failed = 1
    if shutil.which("ninja"):
        with tempfile.TemporaryDirectory(prefix="include_layering_") as root:
            why = ninja_case(check, root)
            if why:
                print(f"Ninja's log: {why}")
                failed = 1
    else:
        print("Ninja's log: not tried, no ninja here")
    print("check-include-layering-test: " + ("failed" if failed else "passed"))
    return failed


if __name__ == "__main__":
    sys.exit(main())
