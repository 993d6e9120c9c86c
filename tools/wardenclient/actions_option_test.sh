#!/usr/bin/env bash
# wardenclient --actions: a text that is not a JSON list of known actions is
# refused before the client connects (exit status 2, the reason on standard
# error); a good list gets as far as the connection (nothing listens on the
# port used here, so that fails with status 1).
#   actions_option_test.sh <wardenclient>
set -uo pipefail
client=${1:?wardenclient}
fail() {
  echo "actions_option_test: $*" >&2
  exit 1
}
eleven=$(printf '{"act_id":8,"act_timeout_seconds":5},%.0s' $(seq 11))
# text | what standard error says
cases=(
  'not json|--actions: not JSON ('
  '[{"act_id":8,"act_timeout_seconds":5}] x|--actions: not JSON ('
  '[]|--actions: holds 0 actions: 1 to 10 are needed'
  "[${eleven%,}]|--actions: holds 11 actions: 1 to 10 are needed"
  '{"act_id":8,"act_timeout_seconds":5}|--actions: not a JSON list of actions'
  '[8]|--actions: action 1: not an object with act_id and act_timeout_seconds'
  '[{"act_id":8,"act_timeout_seconds":5},{"act_id":3,"act_timeout_seconds":5}]|--actions: action 2: act_id is not one of the actions (1 prepare, 2 left,'
  '[{"act_id":"8","act_timeout_seconds":5}]|--actions: action 1: act_id is not one of the actions'
  '[{"act_id":8}]|--actions: action 1: act_timeout_seconds must be a whole number from 1 to 600'
  '[{"act_id":8,"act_timeout_seconds":0}]|--actions: action 1: act_timeout_seconds must be'
  '[{"act_id":8,"act_timeout_seconds":2.5}]|--actions: action 1: act_timeout_seconds must be'
)
for c in "${cases[@]}"; do
  text=${c%%|*}
  said=${c#*|}
  status=0
  out=$("$client" --port 1 --actions "$text" 2>&1) || status=$?
  [ "$status" -eq 2 ] || fail "--actions '$text' ended with $status, not 2: $out"
  grep -qF -- "wardenclient: $said" <<<"$out" || fail "--actions '$text' did not say '$said': $out"
  ! grep -qE "connected to|cannot connect" <<<"$out" || fail "--actions '$text' tried to connect: $out"
done

status=0
out=$("$client" --port 1 --actions '[{"act_id":1,"act_timeout_seconds":5},{"act_id":8,"act_timeout_seconds":10}]' 2>&1) ||
  status=$?
[ "$status" -eq 1 ] || fail "a good action list ended with $status, not 1: $out"
grep -q "cannot connect" <<<"$out" || fail "a good action list did not get to the connection: $out"
echo "actions_option_test: passed"
