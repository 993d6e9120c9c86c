#!/usr/bin/env bash
# scripts/run.sh, the script behind `make run`, on an output folder whose
# Warden only says that it ran: a scene without a camera mode is refused
# with the modes that have scenes, and the service is not started; without
# a scene the service starts, after the client's command that the README
# points to.
#   run_script_test.sh <run.sh>
set -euo pipefail
run=${1:?run.sh}
dir=$(mktemp -d /tmp/run_script_test_XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() {
  echo "run_script_test: $*" >&2
  exit 1
}
printf '#!/bin/sh\necho "Warden ran"\n' >"$dir/Warden"
chmod +x "$dir/Warden"

status=0
APERTURE_CONFIG=/dev/null bash "$run" "$dir" "" photo >"$dir/out" 2>&1 || status=$?
cat "$dir/out"
[ "$status" -eq 2 ] || fail "SCENE=photo without CAMERA ended with $status, not 2"
grep -q "^run: SCENE=photo needs a camera mode: CAMERA=action .*CAMERA=dual" "$dir/out" ||
  fail "the refusal does not name the camera modes"
! grep -q "Warden ran" "$dir/out" || fail "the service started with a scene it ignores"

APERTURE_CONFIG=/dev/null bash "$run" "$dir" "" "" >"$dir/out" 2>&1 || fail "run.sh failed"
grep -qx "Warden ran" "$dir/out" || fail "the service did not start without a scene"
grep -qF "run: in a second terminal: $dir/wardenclient" "$dir/out" ||
  fail "make run does not print the client's command in the default mode: $(cat "$dir/out")"
echo "run_script_test: passed"
