#!/usr/bin/env bash
# wardenclient --actions: a text the service or the action camera would
# refuse (not a JSON list, too many actions, an unknown act_id, a value the
# service cannot read as an int) or read as another number than the one
# written (true, 5.5), and a list for a camera type other than the action
# camera, are refused before the client connects (exit status 2, the reason
# on standard error); a list they take gets as far as the connection
# (nothing listens on the port used here, so that fails with status 1),
# whatever its seconds.
#   actions_option_test.sh <wardenclient>
set -uo pipefail
client=${1:?wardenclient}
fail() {
  echo "actions_option_test: $*" >&2
  exit 1
}
repeat() { # repeat N ITEM: N copies of ITEM, parted by commas
  local out="" i
  for ((i = 0; i < $1; i++)); do out+="${out:+,}$2"; done
  printf '%s' "$out"
}
blink='{"act_id":8,"act_timeout_seconds":5}'
# text | what standard error says
refused=(
  'not json|--actions: not JSON ('
  "[$blink] x|--actions: not JSON ("
  '[]|--actions: holds 0 actions: 1 to 10 are needed'
  '[{},null,[]]|--actions: holds 0 actions: 1 to 10 are needed'
  "[$(repeat 11 "$blink")]|--actions: holds 11 actions: 1 to 10 are needed"
  "$blink|--actions: not a JSON list of actions"
  '[8]|--actions: action 1: not an object with act_id and act_timeout_seconds'
  "[$blink,{\"act_id\":3,\"act_timeout_seconds\":5}]|--actions: action 2: act_id is not one of the actions (1 prepare, 2 left,"
  '[{"act_id":"8","act_timeout_seconds":5}]|--actions: action 1: act_id is a JSON text, not a number: write it without quotes'
  '[{"act_id":true,"act_timeout_seconds":5}]|--actions: action 1: act_id is true, not a whole number that fits an int'
  '[{"act_id":8.5,"act_timeout_seconds":5}]|--actions: action 1: act_id is 8.5, not a whole number'
  '[{"act_timeout_seconds":5}]|--actions: action 1: act_id is not one of the actions'
  '[{"act_id":0,"act_timeout_seconds":5}]|--actions: action 1: act_id is not one of the actions'
  '[{"act_id":8,"act_timeout_seconds":"5"}]|--actions: action 1: act_timeout_seconds is a JSON text, not a number'
  '[{"act_id":8,"act_timeout_seconds":true}]|--actions: action 1: act_timeout_seconds is true, not a whole number that fits an int'
  '[{"act_id":8,"act_timeout_seconds":5.5}]|--actions: action 1: act_timeout_seconds is 5.5, not a whole number'
  '[{"act_id":8,"act_timeout_seconds":-0.5}]|--actions: action 1: act_timeout_seconds is -0.5, not a whole number'
  '[{"act_id":8,"act_timeout_seconds":3000000000}]|--actions: action 1: act_timeout_seconds is 3000000000, not a whole number that fits an int'
  '[{"act_id":8,"act_timeout_seconds":[5]}]|--actions: action 1: act_timeout_seconds is [5], not a whole number'
)
for c in "${refused[@]}"; do
  text=${c%%|*}
  said=${c#*|}
  status=0
  out=$("$client" --port 1 --type 0 --actions "$text" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "--actions '$text' ended with $status, not 2: $out"
  grep -qF -- "wardenclient: $said" <<<"$out" || fail "--actions '$text' did not say '$said': $out"
  ! grep -qE "connected to|cannot connect" <<<"$out" || fail "--actions '$text' tried to connect: $out"
done

# Lists the service and the engine take as written: any whole seconds that
# fit an int (a stage of 0 or less times out at once, a missing value or
# null reads as 0, 5.0 is 5), the most actions, empty entries left out as
# the service leaves them out.
taken=(
  "[{\"act_id\":1,\"act_timeout_seconds\":5},$blink]"
  '[{"act_id":8,"act_timeout_seconds":0}]'
  '[{"act_id":8,"act_timeout_seconds":-3}]'
  '[{"act_id":8,"act_timeout_seconds":601}]'
  '[{"act_id":8,"act_timeout_seconds":2147483647}]'
  '[{"act_id":8}]'
  '[{"act_id":8,"act_timeout_seconds":null}]'
  '[{"act_id":8.0,"act_timeout_seconds":5.0}]'
  "[$(repeat 10 "$blink")]"
  "[{},$(repeat 10 "$blink"),null]"
)
for text in "${taken[@]}"; do
  status=0
  out=$("$client" --port 1 --type 0 --actions "$text" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "--actions '$text' ended with $status, not 1: $out"
  grep -q "cannot connect" <<<"$out" || fail "--actions '$text' did not get to the connection: $out"
done
# Only the action camera takes an action list, whichever comes first of
# --type and --actions; without --type the client runs the 3D camera.
for args in "--type 2 --actions [$blink]|2" "--actions [$blink] --type 1|1" "--actions [$blink]|2" \
  "--type 4 --actions [$blink]|4" "--type 3 --actions [$blink]|3"; do
  type=${args#*|}
  read -ra argv <<<"${args%|*}"
  status=0
  out=$("$client" --port 1 "${argv[@]}" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "${args%|*} ended with $status, not 2: $out"
  grep -qxF "wardenclient: --actions: an action list is for the action camera (--type 0); camera type $type takes none" \
    <<<"$out" || fail "${args%|*} did not say why: $out"
  ! grep -qE "connected to|cannot connect" <<<"$out" || fail "${args%|*} tried to connect: $out"
done
echo "actions_option_test: passed"
