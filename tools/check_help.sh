#!/usr/bin/env bash
# Each program answers --help with how to call it and what it does: a usage
# on standard output, with at least one line besides the usage line, and
# exit status 0; it answers -h with the same text and status. Each refuses
# an unknown option (--no-such-option), alone and in front of plain
# arguments: a status other than 0 and a message on standard error that
# names it. Every run is in an empty folder that the program must leave
# empty (a program that took an option for a file or folder name would make
# or read it).
#   check_help.sh PROGRAM...
# The programs are checked CHECK_JOBS at a time (default: one per core).
set -uo pipefail
[ $# -gt 0 ] || { echo "check_help: no programs"; exit 1; }
source "$(dirname "$0")/check_common.sh"
dir=$(mktemp -d /tmp/check_help_XXXXXX)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY

# Names the failure $1 of "$name $2" with the start of what it said.
refused() {
  echo "check_help: $name $2: $1"
  sed 's/^/  | /' "$slot/out" "$slot/err" | head -6
  failed=1
}

# Every check of the program $1, in the slot: says each failure, and ends
# with status 1 after one.
check_program() {
  program=$1
  name=$(basename "$program")
  failed=0
  run --help
  if [ "$status" -ne 0 ]; then
    refused "exit status $status" --help
  elif ! grep -qi "usage" "$slot/out"; then
    refused "no usage on standard output" --help
  elif [ "$(grep -c '[^[:space:]]' "$slot/out")" -lt 2 ]; then
    refused "the usage alone, not what the program does" --help
  elif [ -n "$made" ]; then
    refused "it made $made" --help
  else
    echo "check_help: $name: $(head -1 "$slot/out")"
  fi

  # The short form answers as --help does.
  cp "$slot/out" "$slot/help"
  run -h
  if [ "$status" -ne 0 ]; then
    refused "exit status $status" -h
  elif [ -n "$made" ]; then
    refused "it made $made" -h
  elif ! cmp -s "$slot/help" "$slot/out"; then
    refused "standard output differs from that of --help" -h
  fi

  run --no-such-option
  if [ "$status" -eq 0 ]; then
    refused "exit status 0" --no-such-option
  elif [ "$status" -ge 124 ]; then
    refused "exit status $status (a time-out, a signal, or it did not run)" --no-such-option
  elif ! grep -q -- '--no-such-option' "$slot/err"; then
    refused "standard error does not name the option" --no-such-option
  elif [ -n "$made" ]; then
    refused "it made $made" --no-such-option
  fi

  # An unknown option in front of plain arguments is refused too, not
  # taken for the name of a file or folder.
  run --no-such-option a b c
  if [ "$status" -eq 0 ] || [ "$status" -ge 124 ]; then
    refused "exit status $status" "--no-such-option a b c"
  elif ! grep -q -- '--no-such-option' "$slot/err"; then
    refused "standard error does not name the option" "--no-such-option a b c"
  elif [ -n "$made" ]; then
    refused "it made $made" "--no-such-option a b c"
  fi
  return "$failed"
}

failed=0
check_each check_program "$@" || failed=1
[ "$failed" -eq 0 ] && echo "check_help: passed"
exit "$failed"
