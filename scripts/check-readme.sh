#!/usr/bin/env bash
# What the README tells a newcomer to run is there after `make run`:
#   - its commands use the programs of `make run`'s build (build/release/bin),
#     never the test build's (build/test/bin, which `make run` does not make),
#     each program it names is one the build makes, and so is each file it
#     names inside the output folder;
#   - the scripts, examples and source files it names exist, and the paths
#     into a build are written out (build/release/..., never build/.../); the
#     demonstration data it names is there when `make run` has made it;
#   - its builds name their number of jobs: `cmake --build ... -j` without a
#     number starts as many compilers as there are files to build;
#   - the variables it gives `make` (make run CAMERA=dual, make run PORT=9011)
#     reach the recipes of that target or of the targets it needs;
#   - the action lists it gives, as the client's JSON or as the example page's
#     words (`prepare blink`), are the one `make run CAMERA=action` prints:
#     the drawn person blinks and does nothing else, so any other list fails.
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
done < <(grep -oE 'build/release/bin/[A-Za-z0-9_.-]+/?' "$readme" | grep -v '/$' | sed 's|.*/||' | sort -u)
# Files inside the output folder, where the build made the folder they lie in
# (the public networks of bin/models come only with the fetched models).
while read -r path; do
  inside=${path#build/release/bin/}
  if [ -d "$bin/${inside%%/*}" ] && [ ! -e "$bin/$inside" ]; then
    fail "the README names $path, which the build does not make"
  fi
done < <(grep -oE 'build/release/bin/[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)+' "$readme" | sort -u)
while read -r path; do
  [ -e "$source/$path" ] || fail "the README names $path, which does not exist"
done < <(grep -oE '\b(scripts|examples|tools/[a-z_-]+/examples)/[A-Za-z0-9_./-]*\.(sh|py|c|cpp|txt)\b' "$readme" | sort -u)

while read -r path; do
  fail "the README names $path: which build, and where in it, is for the reader to guess"
done < <(grep -oE '\bbuild/\.\.\.[A-Za-z0-9_./-]*' "$readme" | sort -u)
# make run CAMERA=... makes build/release/demo_data/<kind> beside the output
# folder, a kind at a time.
data=$bin/../demo_data
while read -r path; do
  kind=${path#build/release/demo_data/}
  kind=${kind%%/*}
  if [ -d "$data/$kind" ] && [ ! -e "$data/${path#build/release/demo_data/}" ]; then
    fail "the README names $path, which make run CAMERA=... does not make"
  fi
done < <(grep -oE '\bbuild/release/demo_data/[A-Za-z0-9_.-]+(/[A-Za-z0-9_.-]+)*' "$readme" | sort -u)

while read -r line; do
  fail "the README builds with -j and no number of jobs, which runs them unbounded: $line"
done < <(grep -E '(cmake --build|make)( .*)? -j( *$| *[^0-9"$ ])' "$readme" || true)
# The recipes that `make $1` runs: its own and those of the targets it needs.
recipes_of() {
  awk -v want="$1" '
    /^[A-Za-z0-9_.\/$()-]+:([^=]|$)/ {
      target = substr($0, 1, index($0, ":") - 1)
      needs[target] = substr($0, index($0, ":") + 1)
      next
    }
    /^\t/ && target != "" { recipe[target] = recipe[target] $0 "\n"; next }
    { target = "" }
    function walk(t,   n, list, i) {
      if (t == "" || seen[t]++) return
      printf "%s", recipe[t]
      n = split(needs[t], list, /[ \t]+/)
      for (i = 1; i <= n; i++) walk(list[i])
    }
    END { walk(want) }' "$source/Makefile"
}
while read -r target variable; do
  recipes_of "$target" | grep -qF "\$($variable)" ||
    fail "the README gives make $target $variable=..., which make $target does not pass on"
done < <(grep -oE '\bmake [a-z-]+( [A-Z][A-Z0-9_]*=[^ `]*)+' "$readme" |
  awk '{ for (i = 3; i <= NF; i++) { sub(/=.*/, "", $i); print $2, $i } }' | sort -u)

passing=$(grep -o 'act_id\\":[0-9]*' "$source/scripts/run.sh" | grep -o '[0-9]*$' | paste -sd' ')
[ -n "$passing" ] || fail "scripts/run.sh prints no action list"
while read -r json; do
  ids=$(grep -o '"act_id":[0-9]*' <<<"$json" | grep -o '[0-9]*$' | paste -sd' ')
  [ "$ids" = "$passing" ] ||
    fail "the README's action list $json (actions $ids) is not the one the drawn person passes ($passing)"
done < <(grep -oE "\-\-actions '[^']*'" "$readme" || true)
# The page's words and their keys, from its table: prepare: 1, left: 2, ...
words=$(grep -m1 '^const ACTIONS' "$source/examples/web/app.js" | grep -oE '[a-z]+: [0-9]+' | tr -d ':')
[ -n "$words" ] || fail "examples/web/app.js has no table of action words"
alternatives=$(awk '{ printf "%s%s", (NR > 1 ? "|" : ""), $1 }' <<<"$words")
while read -r list; do
  ids=$(tr ' ' '\n' <<<"$list" | sed 's/:[0-9]*$//' |
    awk 'NR == FNR { key[$1] = $2; next } { print key[$1] }' <(echo "$words") - | paste -sd' ')
  [ "$ids" = "$passing" ] ||
    fail "the README's page actions \`$list\` (actions $ids) are not the ones the drawn person passes ($passing)"
done < <(grep -oE "\`($alternatives)(:[0-9]+)?( ($alternatives)(:[0-9]+)?)+\`" "$readme" | tr -d '\`' || true)

[ "$status" -eq 0 ] && echo "check-readme: passed"
exit $status
