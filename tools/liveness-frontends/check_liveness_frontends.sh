#!/usr/bin/env bash
# liveness-frontends on the generator's demo models: every front end prints
# the values its networks were made to give, and both faces are written as
# 128 x 128 PNG files.
set -euo pipefail
tool=${1:?the liveness-frontends program}
models=${2:?folder of the demo models}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

out=$("$tool" --models "$models" --out "$dir")
echo "$out"
expect() { grep -qF -- "$1" <<<"$out" || { echo "missing: $1"; exit 1; }; }
expect "libVqNirLivDet version: 5.3.0.20200924"
expect "NIR face 0: score 0.700 label 0"
expect "silent: attack type 0 (live), scores 0.900 0.818 0.881"
expect "image liveness: depth 0.900, IR 0.800, depth-3D 0.700; centred 0.700; distance 620.0"
expect "key points: ("
for f in aligned crop_align; do
  [ -s "$dir/$f.png" ] || { echo "$f.png not written"; exit 1; }
  size=$(od -An -tu1 -j16 -N8 "$dir/$f.png" | tr -s ' ' | sed 's/^ //')
  [ "$size" = "0 0 0 128 0 0 0 128" ] || { echo "$f.png is not 128 x 128: $size"; exit 1; }
done
if "$tool" --models "$dir/none" --out "$dir" >/dev/null; then
  echo "missing models were not reported"; exit 1
fi
echo "liveness-frontends ok"
