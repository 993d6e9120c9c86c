#!/usr/bin/env bash
# prism_probe on the generated model tree: a mode-2 engine loads every part
# (26121000); without the cascade folder the face detector does not load
# (26121009).
set -euo pipefail
tool=${1:?the prism_probe program}
models=${2:?the generated model tree}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

out=$("$tool" --config "$models/config_mode2.xml" --models "$models" --mode 2)
echo "$out"
grep -qF "PrismKit Version: 3.4.1.202103010m" <<<"$out" || { echo "no version text"; exit 1; }
grep -qF "libVqNirLivDet version: 5.3.0.20200924" <<<"$out" || { echo "no NIR version"; exit 1; }
grep -qxF "InitModel 26121000" <<<"$out" || { echo "the engine did not load"; exit 1; }

cp -r "$models" "$dir/tree"
rm -rf "$dir/tree/detect/faceDetector3_27_syn"
if out=$("$tool" --config "$models/config_mode2.xml" --models "$dir/tree" --mode 2 2>"$dir/err"); then
  echo "a tree without the cascade folder loaded"; exit 1
fi
echo "$out"
grep -qxF "InitModel 26121009" <<<"$out" || { echo "expected 26121009"; exit 1; }
grep -qF "the face detector model did not load" "$dir/err" || { echo "no meaning of 26121009"; exit 1; }

help=$("$tool" --help) || { echo "--help did not answer 0"; exit 1; }
grep -qF "usage: prism_probe" <<<"$help" || { echo "--help printed no usage"; exit 1; }
echo "prism_probe ok"
