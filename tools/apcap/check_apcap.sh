#!/usr/bin/env bash
# apcap over a virtual camera: the camera is listed with its ids and display
# name, and a grab writes a JPEG file.
set -euo pipefail
bin=${1:?folder of apcap}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/Aperture_Config.ini" <<INI
[default]
logPath=$dir/log
[VirtualCamera0]
name=Check Camera
vid=046D
pid=0825
formats=MJPG 320x240@30;Y8 320x240@30
INI
export APERTURE_CONFIG=$dir/Aperture_Config.ini

list=$("$bin/apcap" list)
echo "$list"
line=$(grep "  Check Camera  046d:0825  @device:cam:" <<<"$list")
index=${line%% *}

"$bin/apcap" grab "$index" 3 "$dir/colour.jpg"
"$bin/apcap" grab "$index" 2 "$dir/grey.jpg" --format Y8 --size 320x240
for f in colour grey; do
  magic=$(head -c 2 "$dir/$f.jpg" | od -An -tx1 | tr -d ' \n')
  [ "$magic" = "ffd8" ] || { echo "$f.jpg is not a JPEG"; exit 1; }
done
status=0
"$bin/apcap" grab "$index" 1 "$dir/none.jpg" --format UYVY --size 320x240 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] || { echo "a format the camera lacks was accepted"; exit 1; }
grep -q "^apcap: Aperture_SetVideoFormat failed: 14 (.\+)$" "$dir/err" ||
  { cat "$dir/err"; echo "the failure has no meaning beside its code"; exit 1; }

# Help is no error; an index that is no number is refused, not read as 0.
"$bin/apcap" --help | grep -q "^usage: apcap list" || { echo "no help"; exit 1; }
status=0
"$bin/apcap" grab abc 1 "$dir/none.jpg" 2>"$dir/err" || status=$?
[ "$status" -eq 2 ] && grep -qx "apcap: index abc: not a whole number from 0 to 1048576" "$dir/err" ||
  { echo "index abc was not refused"; exit 1; }
# A mistyped option is refused, not ignored after list nor taken for the
# file to write, which stays unmade.
for args in "list --virtual" "grab $index 1 --out"; do
  status=0
  (cd "$dir" && "$bin/apcap" $args) >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -eq 2 ] && grep -q "^usage: apcap list" "$dir/err" && [ ! -e "$dir/--out" ] ||
    { cat "$dir/out" "$dir/err"; echo "apcap $args was not refused"; exit 1; }
done

# A camera unplugged during a grab ends it with a word on why.
cat > "$dir/Aperture_Config.ini" <<INI
[default]
logPath=$dir/log
[VirtualCamera0]
name=Short Lived
formats=MJPG 320x240@30
unplugAfterFrames=3
INI
status=0
"$bin/apcap" grab 0 100 "$dir/none.jpg" 2>"$dir/err" || status=$?
[ "$status" -eq 1 ] && grep -q "camera was lost (device-lost event) after [0-9]* of 100 frames" "$dir/err" ||
  { cat "$dir/err"; echo "the lost camera was not reported"; exit 1; }

# Misconfigured virtual cameras are left out, each with its reason on the
# console; the good one stays.
mkdir -p "$dir/empty"
cat > "$dir/Aperture_Config.ini" <<INI
[default]
logPath=$dir/log
[VirtualCamera0]
name=Bad Format
formats=MJPG 320x240@abc
[VirtualCamera1]
name=No Folder
source=missing
[VirtualCamera2]
name=Empty Folder
source=empty
[VirtualCamera3]
name=Bad Kind
kind=fsl3
[VirtualCamera4]
name=Bad Script
kind=fsl3d
script=resul=live
[VirtualCamera5]
name=Good One
INI
list=$("$bin/apcap" list 2>"$dir/err")
cat "$dir/err"
grep -q "^1 camera(s)$" <<<"$list" && grep -q "Good One" <<<"$list" || { echo "$list"; echo "wrong list"; exit 1; }
for reason in "\[VirtualCamera0\] formats: " "\[VirtualCamera1\] source: no folder $dir/missing" \
              "\[VirtualCamera2\] source: no JPEG image" "\"Bad Kind\" kind: unknown kind \"fsl3\"" \
              "\"Bad Script\" script resul: unknown key"; do
  grep -q "^Aperture: $dir/Aperture_Config.ini: virtual camera left out: $reason" "$dir/err" ||
    { echo "no console line for: $reason"; exit 1; }
done

# Without any camera the list says where it looked.
if ! compgen -G "/dev/video*" >/dev/null; then
  printf '[default]\nlogPath=%s/log\n' "$dir" > "$dir/Aperture_Config.ini"
  list=$("$bin/apcap" list)
  grep -q "^no V4L2 camera (/dev/video\*) and no virtual camera: $dir/Aperture_Config.ini has no usable" <<<"$list" ||
    { echo "$list"; echo "no hint for an empty list"; exit 1; }
fi
echo "apcap ok"
