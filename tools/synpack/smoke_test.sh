#!/usr/bin/env bash
# Packs a 1000-byte model with the example descriptions, lists the package,
# and checks that the descriptions are left as they were.
set -euo pipefail
synpack=${1:?synpack binary}
examples=${2:?examples folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$examples/converter.txt" "$examples/preprocess.txt" "$work/"
head -c 1000 /dev/zero | tr '\0' 'm' > "$work/model.onnx"

"$synpack" pack "$work/model.onnx" "$work/converter.txt" "$work/preprocess.txt" "$work/model.syn" > "$work/pack.log"
# Two builds in a row give the same package: nothing is appended anywhere.
"$synpack" pack "$work/model.onnx" "$work/converter.txt" "$work/preprocess.txt" "$work/model.syn" >> "$work/pack.log"
test "$(stat -c %s "$work/model.syn")" -eq 1338
tail -c 1000 "$work/model.syn" | cmp - "$work/model.onnx"
cmp "$work/converter.txt" "$examples/converter.txt"
cmp "$work/preprocess.txt" "$examples/preprocess.txt"

"$synpack" list "$work/model.syn" > "$work/list.log"
grep -q '^encryption header: type 0 ' "$work/list.log"
grep -q 'opencv-dnn' "$work/list.log"
grep -q '^header size: 338 bytes$' "$work/list.log"
grep -q '^model size: 1000 bytes$' "$work/list.log"

# Not a package, a truncated package, and a missing description all fail.
# A file that is no package gets one line with the reason, nothing else.
if "$synpack" list "$work/model.onnx" > "$work/out" 2> "$work/err"; then exit 1; fi
test ! -s "$work/out"
test "$(wc -l < "$work/err")" -eq 1
grep -q "is not a model package: " "$work/err"
head -c 1200 "$work/model.syn" > "$work/cut.syn"
if "$synpack" list "$work/cut.syn" > /dev/null 2>&1; then exit 1; fi
if "$synpack" pack "$work/model.onnx" "$work/none.txt" "$work/preprocess.txt" "$work/x.syn" > /dev/null; then exit 1; fi
test ! -e "$work/x.syn"
if "$synpack" > /dev/null 2>&1; then exit 1; fi
"$synpack" --help | grep -q "pack <model.onnx>"

# Descriptions without the entries a package needs are refused when packing,
# not when the package is loaded: swapped ones, and one key short.
if "$synpack" pack "$work/model.onnx" "$work/preprocess.txt" "$work/converter.txt" "$work/x.syn" 2> "$work/err"; then exit 1; fi
grep -q "swapped" "$work/err"
test ! -e "$work/x.syn"
grep -v scale_value "$work/preprocess.txt" > "$work/short.txt"
if "$synpack" pack "$work/model.onnx" "$work/converter.txt" "$work/short.txt" "$work/x.syn" 2> "$work/err"; then exit 1; fi
grep -q "lacks scale_value" "$work/err"
test ! -e "$work/x.syn"
echo "synpack: pack and list ok"
