#!/usr/bin/env bash
# Each program answers --help with its usage on standard output and exit
# status 0, run in an empty folder that it must leave empty (a program that
# took --help for a file name would make or read it).
#   check_help.sh PROGRAM...
set -uo pipefail
[ $# -gt 0 ] || { echo "check_help: no programs"; exit 1; }
dir=$(mktemp -d /tmp/check_help_XXXXXX)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY
failed=0
for program in "$@"; do
  name=$(basename "$program")
  work="$dir/$name"
  mkdir -p "$work"
  status=0
  (cd "$work" && timeout 60 "$program" --help </dev/null >"$dir/$name.out" 2>"$dir/$name.err") || status=$?
  why=""
  if [ "$status" -ne 0 ]; then
    why="exit status $status"
  elif ! grep -qi "usage" "$dir/$name.out"; then
    why="no usage on standard output"
  elif [ -n "$(ls -A "$work")" ]; then
    why="it made $(ls -A "$work" | head -3 | tr '\n' ' ')"
  fi
  if [ -n "$why" ]; then
    echo "check_help: $name --help: $why"
    sed 's/^/  | /' "$dir/$name.out" "$dir/$name.err" | head -5
    failed=1
  else
    echo "check_help: $name: $(head -1 "$dir/$name.out")"
  fi
done
[ "$failed" -eq 0 ] && echo "check_help: passed"
exit "$failed"
