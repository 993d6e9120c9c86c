#!/usr/bin/env bash
# prism_demo in mode 2 with the generated configuration, one number of
# which is rewritten as given (key, then value as written): the detector
# must not be made, so no scene is judged at all, the photo above all. The
# file storage reader would narrow a whole number such as 4294967296 to 0,
# and nir_thres 0 judges the photo alive.
set -euo pipefail
tool=${1:?the prism_demo program}
models=${2:?the generated model tree}
key=${3:?the key to rewrite}
value=${4:?its value as written}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
config="$work/config_mode2.xml"
sed "s|<$key>[^<]*</$key>|<$key>$value</$key>|" "$models/config_mode2.xml" >"$config"
grep -q "<$key>$value</$key>" "$config" || { echo "the configuration has no $key"; exit 1; }

status=0
"$tool" --models "$models" --config "$config" --mode 2 --multi-thread 0 --frames 3 >"$work/out" 2>"$work/err" ||
  status=$?
cat "$work/out" "$work/err"
if grep -q '^photo ts .*verdict 26121081' "$work/out"; then echo "the photo scene was alive"; exit 1; fi
[ "$status" = 1 ] || { echo "prism_demo ended with $status, not refused at creation"; exit 1; }
grep -q 'vqCreateDetector answered 26121012' "$work/err" || { echo "creation did not answer 26121012"; exit 1; }
grep -q "refused: $key: $value is not a number" "$work/err" || { echo "the refusal does not name $key"; exit 1; }
echo "prism_demo refused $key $value"
