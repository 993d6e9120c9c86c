#!/usr/bin/env bash
# liveness-frontends on the generator's demo models: every front end prints
# the values its networks were made to give, and both faces are written as
# 128 x 128 PNG files into the --out folder, made when it does not exist; an
# --out that cannot be a folder is refused before anything runs.
set -euo pipefail
tool=${1:?the liveness-frontends program}
models=${2:?folder of the demo models}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

out=$("$tool" --models "$models" --out "$dir/faces/new")
echo "$out"
expect() { grep -qF -- "$1" <<<"$out" || { echo "missing: $1"; exit 1; }; }
expect "libVqNirLivDet version: 5.3.0.20200924"
expect "NIR face 0: score 0.700 label 0"
expect "silent: attack type 0 (live), scores 0.900 0.818 0.881"
expect "image liveness: depth 0.900, IR 0.800, depth-3D 0.700; centred 0.700; distance 620.0"
expect "key points: ("
for f in aligned crop_align; do
  [ -s "$dir/faces/new/$f.png" ] || { echo "$f.png not written"; exit 1; }
  size=$(od -An -tu1 -j16 -N8 "$dir/faces/new/$f.png" | tr -s ' ' | sed 's/^ //')
  [ "$size" = "0 0 0 128 0 0 0 128" ] || { echo "$f.png is not 128 x 128: $size"; exit 1; }
done
if "$tool" --models "$dir/none" --out "$dir" >/dev/null; then
  echo "missing models were not reported"; exit 1
fi
# A models folder that is not there is said once, before anything is made
# and before any front end runs; a file is not a folder either.
for models_given in "$dir/none:no such folder" "$dir/faces/new/aligned.png:not a folder"; do
  status=0
  err=$("$tool" --models "${models_given%:*}" --out "$dir/unmade" 2>&1) || status=$?
  echo "$err"
  [ "$status" -eq 1 ] || { echo "--models ${models_given%:*} ended with $status, not 1"; exit 1; }
  [ "$err" = "liveness-frontends: --models ${models_given%:*}: ${models_given##*:}" ] ||
    { echo "--models ${models_given%:*} is not said once, alone"; exit 1; }
  [ ! -e "$dir/unmade" ] || { echo "--out was made for models that are not there"; exit 1; }
done
# A file where the folder should be: refused with the reason, before any
# front end runs.
touch "$dir/file"
status=0
err=$("$tool" --models "$models" --out "$dir/file" 2>&1) || status=$?
echo "$err"
[ "$status" -eq 1 ] || { echo "an --out that is a file ended with $status, not 1"; exit 1; }
grep -qx "liveness-frontends: --out $dir/file: cannot make the folder: .*" <<<"$err" ||
  { echo "the refused --out is not named"; exit 1; }
! grep -q "^NIR" <<<"$err" || { echo "the front ends ran with no folder for their faces"; exit 1; }
echo "liveness-frontends ok"
