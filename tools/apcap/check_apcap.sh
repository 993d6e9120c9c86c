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
if "$bin/apcap" grab "$index" 1 "$dir/none.jpg" --format UYVY --size 320x240 2>/dev/null; then
  echo "a format the camera lacks was accepted"; exit 1
fi
echo "apcap ok"
