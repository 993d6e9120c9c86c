#!/usr/bin/env bash
# face-report on the astronaut and a group photo: one face on the astronaut
# with five key points and a liveness score, three on the group photo, and a
# 4 x 4 similarity table whose diagonal is 1; --help answers 0; refusals end
# with a non-zero status and name the failing code's meaning.
set -euo pipefail
tool=${1:?face-report}
photos=${2:?folder of the test photos}

out=$("$tool" "$photos/astronaut.png" "$photos/sample1.jpg")
echo "$out"
echo "$out" | awk '
  /^photo 1:/ { if ($NF != 1) { print "expected one face on the astronaut"; exit 1 } }
  /^photo 2:/ { if ($NF != 3) { print "expected three faces on sample1"; exit 1 } }
  /^  face 1.1:/ { if ($10 != "live" || $11 < 0 || $11 > 1) { print "no liveness score"; exit 1 } }
  /^    points/ { if (NF != 6) { print "expected five key points"; exit 1 } points++ }
  /^cosine/ { table = 1; next }
  table == 1 { table = 2; next }  # the column labels
  table == 2 {
    rows++
    if (NF != 5) { print "expected four columns"; exit 1 }
    if ($(rows + 1) < 0.999) { print "the diagonal must be 1"; exit 1 }
  }
  END {
    if (points != 4) { print "expected four faces"; exit 1 }
    if (rows != 4) { print "expected four table rows"; exit 1 }
  }'

help=$("$tool" --help) || { echo "--help must answer 0"; exit 1; }
echo "$help" | grep -q '^usage: face-report' || { echo "--help must print the usage"; exit 1; }
err=$("$tool" --models "$photos/no-such-folder" "$photos/astronaut.png" 2>&1 >/dev/null) && {
  echo "a missing model folder must fail"; exit 1; }
echo "$err" | grep -q 'code [0-9-]* ([a-z]' || { echo "the failing code needs its meaning: $err"; exit 1; }

if "$tool" "$photos/no-such.jpg" 2>/dev/null; then
  echo "a missing photo must fail"; exit 1
fi
if "$tool" --device 3 "$photos/astronaut.png" 2>/dev/null; then
  echo "a bad device must fail"; exit 1
fi
echo "face-report: ok"
