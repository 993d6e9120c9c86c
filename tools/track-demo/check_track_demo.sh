#!/usr/bin/env bash
# track-demo: face A is born at frame 3 with id 0 and keeps it; face B,
# entering at frame 8, is born at frame 10 with id 1; the beauty pictures
# are written and each operation changed the face.
set -euo pipefail
demo=${1:?track-demo program}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

out=$("$demo" track)
echo "$out"
grep -q "^frame 2: id -1 .*events: none$" <<<"$out"
grep -q "^frame 3: id 0 .*events: 0 created$" <<<"$out"
for f in $(seq 4 20); do
  grep -q "^frame $f: id 0 " <<<"$out" || { echo "frame $f lost id 0"; exit 1; }
done
grep -q "^frame 10: id 0 .* id 1 .*events: 0 kept 1 created$" <<<"$out"
grep -q "^frame 20: id 0 .* id 1 .*events: 0 kept 1 kept$" <<<"$out"

out=$("$demo" beauty "$dir/pictures")
echo "$out"
for f in before lift lift-better whiten whiten-better smooth; do
  magic=$(head -c 4 "$dir/pictures/$f.png" | od -An -tx1 | tr -d ' \n')
  [ "$magic" = "89504e47" ] || { echo "$f.png is not a PNG"; exit 1; }
done
if grep -q "mean change 0.00" <<<"$out"; then
  echo "an operation left the face unchanged"
  exit 1
fi

if "$demo" 2>/dev/null; then
  echo "no arguments must fail"
  exit 1
fi
