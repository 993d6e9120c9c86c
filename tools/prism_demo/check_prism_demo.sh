#!/usr/bin/env bash
# prism_demo on the generated tree (mode 2, or 3 as the fourth argument):
# every frame set gives a detect and a liveness line, the person (bright
# infrared face; rounded depth) is judged alive (26121081) and the photo
# (dim infrared face; flat depth) not (26121082), and the workers print
# what the caller's thread prints (the library's "undone" for a set that met
# a busy pipeline goes to standard error, not into this output).
set -euo pipefail
tool=${1:?the prism_demo program}
models=${2:?the generated model tree}
frames=${3:-30}
mode=${4:-2}

run() { "$tool" --models "$models" --mode "$mode" --multi-thread "$1" --frames "$frames"; }
workers=$(run 1)
caller=$(run 0)
echo "$workers"

count() { grep -c -- "$1" <<<"$workers" || true; }
[ "$(count '^live ts [0-9]* detect errcode')" = "$frames" ] || { echo "live: one detect line per set expected"; exit 1; }
[ "$(count '^photo ts [0-9]* liveness errcode')" = "$frames" ] || { echo "photo: one liveness line per set expected"; exit 1; }
grep -q '^live ts .* liveness .*verdict 26121081' <<<"$workers" || { echo "the live scene was never alive"; exit 1; }
grep -q '^photo ts .* liveness .*verdict 26121082' <<<"$workers" || { echo "the photo scene was never refused"; exit 1; }
if grep -q '^photo ts .*verdict 26121081' <<<"$workers"; then echo "the photo scene was alive"; exit 1; fi
if grep -q '^live ts .*verdict 26121082' <<<"$workers"; then echo "the live scene was refused"; exit 1; fi
if [ "$workers" != "$caller" ]; then
  echo "the caller's thread printed otherwise:"
  diff <(echo "$workers") <(echo "$caller") || true
  exit 1
fi
echo "prism_demo ok"
