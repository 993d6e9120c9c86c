#!/usr/bin/env bash
# face-report on the astronaut and a group photo: one face on the astronaut
# with five key points and a liveness value that says it is no verdict (the
# public net does not tell real faces from attacks), three on the group
# photo, and a 4 x 4 similarity table whose diagonal is 1; on every test
# photo the faces are too many for a table in 80 columns, so the closest
# pairs are listed; a photo larger than the detector takes is scanned at its
# limit and says so; a photo shrunk for the scan that shows no face says the
# size it was scanned at; one too small for a face is refused; --help
# answers 0; refusals end with a non-zero status and name the failing code's
# meaning.
set -euo pipefail
tool=${1:?face-report}
photos=${2:?folder of the test photos}
dir=$(mktemp -d /tmp/check_face_report_XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "check_face_report: $*"; exit 1; }

# A grey picture of W x H pixels (binary PPM) in $dir/$3.
grey() {
  { printf 'P6\n%d %d\n255\n' "$1" "$2"; head -c $(($1 * $2 * 3)) /dev/zero | tr '\0' '\200'; } >"$dir/$3"
}

out=$("$tool" "$photos/astronaut.png" "$photos/sample1.jpg")
echo "$out"
echo "$out" | awk '
  /^photo 1:/ { if ($NF != 1) { print "expected one face on the astronaut"; exit 1 } }
  /^photo 2:/ { if ($NF != 3) { print "expected three faces on sample1"; exit 1 } }
  /^  face / { if (NF != 9 || $8 != "score") { print "expected a box and a score: " $0; exit 1 } }
  /^    points/ { if (NF != 6) { print "expected five key points"; exit 1 } points++ }
  /^    live / {
    value = $2
    sub(/:$/, "", value)
    if (value !~ /^[01]\.[0-9][0-9][0-9]$/) { print "no liveness value: " $0; exit 1 }
    rest = $0
    sub(/^    live [^ ]* /, "", rest)
    if (rest != "no verdict, the public net does not tell real faces from attacks") {
      print "the live value is not said to be no verdict: " $0; exit 1
    }
    live++
  }
  /^cosine/ { table = 1; next }
  table == 1 { table = 2; next }  # the column labels
  table == 2 {
    rows++
    if (NF != 5) { print "expected four columns"; exit 1 }
    if ($(rows + 1) < 0.999) { print "the diagonal must be 1"; exit 1 }
  }
  END {
    if (points != 4) { print "expected four faces"; exit 1 }
    if (live != 4) { print "expected a live value for each of the four faces"; exit 1 }
    if (rows != 4) { print "expected four table rows"; exit 1 }
  }'

# Every test photo: the table of 23 faces would be 192 columns wide.
out=$("$tool" "$photos"/*.jpg "$photos/astronaut.png")
echo "$out" | sed -n '/^cosine/,$p'
echo "$out" | grep -q "^cosine similarity of the faces' embeddings, the 20 closest of [0-9]* pairs:$" ||
  fail "no list of the closest pairs"
echo "$out" | awk '!/^photo/ && length > 80 { print "wider than 80 columns: " $0; bad = 1 } END { exit bad }' ||
  fail "the report does not fit in 80 columns"
echo "$out" | awk '
  list { if (NF != 3 || (seen && $3 > last)) { print "pairs out of order: " $0; exit 1 } last = $3; seen++ }
  /^cosine/ { list = 1 }
  END { if (seen != 20) { print "expected 20 pairs"; exit 1 } }' || fail "bad pair list"

# Larger than the detector takes (4000 x 3000), at full size: scanned at its
# limit, and said so.
grey 3000 3100 tall.ppm
out=$("$tool" --max-side 0 "$dir/tall.ppm") || fail "a 3000 x 3100 photo at full size failed: $out"
echo "$out"
echo "$out" | grep -qx "  scanned at 2903 x 3000: the detector takes at most 4000 x 3000" ||
  fail "the scan at the detector's limit is not said"

# Shrunk to 640 pixels for the scan and no face there: the report says at
# which size it looked, since a face may show at full size.
grey 1000 800 blank.ppm
out=$("$tool" "$dir/blank.ppm") || fail "a blank 1000 x 800 photo failed: $out"
echo "$out"
echo "$out" | grep -q "blank.ppm, 1000 x 800, faces: 0$" || fail "the blank photo shows a face"
echo "$out" | grep -qx "  no face found scanned at 640 x 512 (--max-side 640; 0 keeps the full size)" ||
  fail "the blank photo does not say the size it was scanned at"
# At its own size nothing was shrunk, and nothing is said about it.
out=$("$tool" --max-side 0 "$dir/blank.ppm") || fail "a blank 1000 x 800 photo at full size failed: $out"
echo "$out" | grep -q "scanned" && fail "a photo scanned at its own size says it was shrunk: $out"

# Too small for the smallest face: an error, not "faces: 0".
grey 20 20 small.ppm
status=0
err=$("$tool" "$dir/small.ppm" 2>&1 >/dev/null) || status=$?
echo "$err"
[ "$status" -eq 1 ] || fail "a 20 x 20 photo ended with $status, not 1"
echo "$err" | grep -q "small.ppm is 20 x 20: a side is below the smallest face looked for (28 pixels" ||
  fail "the 20 x 20 photo's refusal does not say why"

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
