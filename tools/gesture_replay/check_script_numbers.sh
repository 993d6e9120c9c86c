#!/usr/bin/env bash
# The numbers of a replay script are read whole and in range: a line whose
# number is no number of its key's kind, or lies outside its range, stops
# the replay with status 2 and names the line; the same line with a number
# in range plays. A package named "attack" with no number after it is
# refused unless --flags says the flags (all the names: check_package_names.sh).
#   check_script_numbers.sh GESTURE_REPLAY PACKAGE
set -uo pipefail
replay=${1:?gesture_replay}
package=${2:?model package}
dir=$(mktemp -d /tmp/check_script_numbers_XXXXXX)
trap 'rm -rf "$dir"' EXIT
big=99999999999999999999
failed=0

# A line refused, then its neighbour in range played.
rows=(
  "frame 0 shift=1e300|frame 0 shift=40"
  "frame 0 shift=$big|frame 0 shift=-40"
  "frame 0 background=256|frame 0 background=255"
  "frame 0 background=1.5|frame 0 background=1"
  "frame 0 eyes=nan|frame 0 eyes=0.2"
  "frame 0 mouth=inf|frame 0 mouth=1"
  "frame 0 skin=1,2,300|frame 0 skin=1,2,255"
  "frame 0 face=0,0,0,10|frame 0 face=0,0,10,10"
  "frame 0 size=640x0|frame 0 size=640x1"
  "frame 0 yaw=1e40|frame 0 yaw=-30"
  "frame inf|frame 1e6"
  "frame -1|frame 0"
  "frame 0 expect $big|frame 0 expect 0"
  "config strict_action=256|config strict_action=1"
  "config attack_op=1.5|config attack_op=119"
  "config attack_op=$big|config attack_op=-1"
  "config min_face=1e300|config min_face=30"
)
for row in "${rows[@]}"; do
  bad=${row%%|*}
  good=${row#*|}
  printf 'stage prepare\n%s\n' "$bad" >"$dir/bad.txt"
  printf 'stage prepare\n%s\n' "$good" >"$dir/good.txt"
  status=0
  "$replay" "$package" "$dir/bad.txt" >"$dir/out" 2>"$dir/err" || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF "cannot read \"$bad\"" "$dir/err"; then
    echo "check_script_numbers: \"$bad\" not refused (status $status)"
    sed 's/^/  | /' "$dir/err" | head -3
    failed=1
  fi
  status=0
  "$replay" "$package" "$dir/good.txt" >"$dir/out" 2>"$dir/err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "check_script_numbers: \"$good\" refused (status $status)"
    sed 's/^/  | /' "$dir/err" | head -3
    failed=1
  fi
done

# The flags from the package's name.
printf 'stage prepare\nframe 0\n' >"$dir/one.txt"
cp "$package" "$dir/attack.bin"
status=0
"$replay" "$dir/attack.bin" "$dir/one.txt" >"$dir/out" 2>"$dir/err" || status=$?
if [ "$status" -ne 2 ] || ! grep -q 'no flags after "attack"' "$dir/err"; then
  echo "check_script_numbers: attack.bin taken without flags (status $status)"
  failed=1
fi
status=0
"$replay" "$dir/attack.bin" "$dir/one.txt" --flags 119 >"$dir/out" 2>"$dir/err" || status=$?
[ "$status" -eq 0 ] || { echo "check_script_numbers: attack.bin --flags 119 refused"; failed=1; }

[ "$failed" -eq 0 ] && echo "check_script_numbers: passed"
exit "$failed"
