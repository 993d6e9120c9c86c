#!/usr/bin/env bash
# What the README tells a newcomer to run is there after `make run`:
#   - its commands use the programs of `make run`'s build (build/release/bin),
#     never the test build's (build/test/bin, which `make run` does not make),
#     and each program it names is one the build makes;
#   - the scripts, examples and source files it names exist;
#   - `make run` prints the client's command in the default mode too.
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

# The default mode of make run: a fake service that ends at once.
dir=$(mktemp -d /tmp/varnoq_readme_XXXXXX)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/bin/virtual3d"
printf '#!/bin/sh\nexit 0\n' >"$dir/bin/Warden"
chmod +x "$dir/bin/Warden"
APERTURE_CONFIG=$dir/bin/virtual3d/Aperture_Config.ini bash "$source/scripts/run.sh" "$dir/bin" "" "" \
  >"$dir/run.out" 2>&1 || { cat "$dir/run.out"; fail "run.sh failed in the default mode"; }
grep -qF "run: in a second terminal: $dir/bin/wardenclient" "$dir/run.out" ||
  fail "make run does not print the client's command in the default mode: $(cat "$dir/run.out")"

[ "$status" -eq 0 ] && echo "check-readme: passed"
exit $status
