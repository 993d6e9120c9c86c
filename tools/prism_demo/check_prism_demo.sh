#!/usr/bin/env bash
# prism_demo in mode 2 on the generated tree: every frame set gives a detect
# and a liveness line, the bright infrared face is judged alive (26121081)
# and the dim one not (26121082), and the workers print what the caller's
# thread prints ("undone" lines aside: a set met a busy pipeline and was
# pushed again).
set -euo pipefail
tool=${1:?the prism_demo program}
models=${2:?the generated model tree}
frames=${3:-30}

run() { "$tool" --models "$models" --mode 2 --multi-thread "$1" --frames "$frames" | grep -vxF undone; }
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
