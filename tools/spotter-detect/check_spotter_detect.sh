#!/usr/bin/env bash
# spotter-detect on the generated bright-square folder and its picture (a
# white 28 x 28 square at 140, 100): one face on the square with five key
# points, for devices -1 and -2 alike; refusals end with a non-zero status.
set -euo pipefail
tool=${1:?spotter-detect}
models=${2:?model folder of the spotter generator}

for device in -1 -2; do
  out=$("$tool" "$models/bright" "$models/square.ppm" "$device")
  echo "$out"
  echo "$out" | awk '
    NR == 1 { if ($0 != "faces: 1") { print "expected one face"; exit 1 } next }
    /^face 0:/ {
      cx = $4 + $6 / 2; cy = $5 + $7 / 2
      if (cx < 140 || cx > 168 || cy < 100 || cy > 128) { print "face off the square"; exit 1 }
      if ($8 != "score" || $9 < 0.99) { print "low score"; exit 1 }
      if (NF != 15) { print "expected five key points"; exit 1 }
      seen = 1
    }
    END { if (!seen) { print "no face line"; exit 1 } }'
done

if "$tool" "$models/no-such-folder" "$models/square.ppm" -1 2>/dev/null; then
  echo "a missing model folder must fail"; exit 1
fi
if "$tool" "$models/bright" "$models/no-such.ppm" 2>/dev/null; then
  echo "a missing picture must fail"; exit 1
fi
if "$tool" "$models/bright" "$models/square.ppm" sideways 2>/dev/null; then
  echo "a bad device must fail"; exit 1
fi
echo "spotter-detect: ok"
