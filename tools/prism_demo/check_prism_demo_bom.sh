#!/usr/bin/env bash
# prism_demo with the generated configuration of a mode, once as written and
# once saved with a UTF-8 byte-order mark first, as some editors save it:
# the detector is made from both, and every scene is judged alike.
set -euo pipefail
tool=${1:?the prism_demo program}
models=${2:?the generated model tree}
mode=${3:-2}
frames=${4:-6}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
plain="$models/config_mode$mode.xml"
marked="$work/config_mode$mode.xml"
printf '\xEF\xBB\xBF' >"$marked"
cat "$plain" >>"$marked"

run() { "$tool" --models "$models" --config "$1" --mode "$mode" --multi-thread 0 --frames "$frames"; }
without=$(run "$plain") || { echo "prism_demo refused the configuration as written"; exit 1; }
with=$(run "$marked") || { echo "prism_demo refused the configuration with a byte-order mark"; exit 1; }
echo "$with"
grep -q '^live ts .* liveness .*verdict 26121081' <<<"$without" || { echo "the live scene was never alive"; exit 1; }
grep -q '^photo ts .* liveness .*verdict 26121082' <<<"$without" || { echo "the photo scene was never refused"; exit 1; }
if [ "$with" != "$without" ]; then
  echo "with a byte-order mark the scenes were judged otherwise:"
  diff <(echo "$without") <(echo "$with") || true
  exit 1
fi
echo "prism_demo judged mode $mode alike with a byte-order mark"
