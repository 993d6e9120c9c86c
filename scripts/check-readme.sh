#!/usr/bin/env bash
# What the README tells a newcomer to run is there after `make run`:
#   - its commands use the programs of `make run`'s build (build/release/bin),
#     never the test build's (build/test/bin, which `make run` does not make),
#     and each program it names is one the build makes;
#   - the scripts, examples and source files it names exist;
#   - its builds name their number of jobs: `cmake --build ... -j` without a
#     number starts as many compilers as there are files to build;
#   - the variables it gives `make` (make run CAMERA=dual) are the Makefile's.
# That `make run` prints the client's command the README points to is
# checked with run.sh's other behaviour (tools/wardenclient/run_script_test.sh).
#   check-readme.sh <source folder> <output folder>
set -euo pipefail
source=${1:?source folder}
bin=${2:?output folder}
readme=$source/README.md
status=0
fail() { echo "check-readme: $*"; status=1; }

if grep -n 'build/test/bin/' "$readme"; then
  fail "the README runs programs of the test build, which make run does not make"
fi
while read -r program; do
  [ -x "$bin/$program" ] || fail "the README runs build/release/bin/$program, which the build does not make"
done < <(grep -o 'build/release/bin/[A-Za-z0-9_.-]*' "$readme" | sed 's|.*/||' | sort -u)
while read -r path; do
  [ -e "$source/$path" ] || fail "the README names $path, which does not exist"
done < <(grep -oE '\b(scripts|examples|tools/[a-z_-]+/examples)/[A-Za-z0-9_./-]*\.(sh|py|c|cpp|txt)\b' "$readme" | sort -u)

while read -r line; do
  fail "the README builds with -j and no number of jobs, which runs them unbounded: $line"
done < <(grep -E '(cmake --build|make)( .*)? -j( *$| +[^0-9"$ ]| *&&)' "$readme" || true)
while read -r variable; do
  grep -Eq "^$variable[ \t]*[?:]?=|\\\$\($variable\)" "$source/Makefile" ||
    fail "the README sets $variable for make, which the Makefile does not read"
done < <(grep -oE '\bmake [a-z-]+( [A-Z][A-Z0-9_]*=[^ `]*)+' "$readme" |
  grep -oE ' [A-Z][A-Z0-9_]*=' | tr -d ' =' | sort -u)

[ "$status" -eq 0 ] && echo "check-readme: passed"
exit $status
