#!/usr/bin/env bash
# veneercli over emulated 3D cameras, each run in settings of its own: make
# the engine, open, set the format, start the video, start a detection with a
# time-out, print the event (kind, class, code, text) and save the best face.
set -euo pipefail
bin=${1:?folder of veneercli}
params=${2:?the 3D camera config.ini}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C

# The settings of one run: a single emulated 3D camera acting out script.
settings() {
  local run=$1 name=$2 script=$3
  mkdir -p "$dir/$run"
  cat > "$dir/$run/Aperture_Config.ini" <<INI
[default]
logPath=$dir/$run
[VirtualCamera0]
name=$name
vid=0c45
pid=a308
kind=fsl3d
formats=MJPG 320x240@15
script=$script
INI
  # No face position marks lie in the build tree: no mask over the preview.
  printf '[default]\nlogPath=%s\nShowFaceBox=0\n' "$dir/$run" > "$dir/$run/vigil_config.ini"
  printf '[default]\nversion=road-check-7\n' > "$dir/$run/vq_engine_config.ini"
  cp "$params" "$dir/$run/config.ini"
  export APERTURE_CONFIG=$dir/$run/Aperture_Config.ini
  export VIGIL_CONFIG_FILE=$dir/$run/vigil_config.ini
  export VENEER_CONFIG_FILE=$dir/$run/vq_engine_config.ini
  export VIGIL_3D_CONFIG_FILE=$dir/$run/config.ini
}

expect_line() {
  grep -qFx -- "$2" <<<"$1" || { echo "missing line: $2"; exit 1; }
}

# A live face, on the plain open road (the first 3D camera found): passed,
# and the camera's best face (the middle of the frame) is saved.
settings live "3D Live" "result=live; liveAfterFrames=5"
status=0
out=$("$bin/veneercli" --timeout 10000 --size 320x240 --out "$dir/best.jpg") || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "veneercli ended with $status"; exit 1; }
expect_line "$out" "engine version: road-check-7"
expect_line "$out" "event: kind=0 class=0 (passed) code=0 (success) 活体"
expect_line "$out" "best face: $dir/best.jpg ($(stat -c %s "$dir/best.jpg") bytes, face at 0,0 160x120)"
[ "$("$bin/veneercli_jpegcheck" "$dir/best.jpg")" = "160x120" ] || { echo "best face is no 160x120 JPEG"; exit 1; }

# A camera that judges the face not live: the time-out carries its code.
settings notlive "3D Not Live" "result=notlive; liveAfterFrames=3; failCode=7"
status=0
out=$("$bin/veneercli" --name "3D Not Live" --timeout 1000 --size 320x240 --out "$dir/none.jpg") || status=$?
echo "$out"
[ "$status" -eq 3 ] || { echo "veneercli ended with $status, not 3"; exit 1; }
expect_line "$out" "event: kind=0 class=1 (timed out) code=7 (the camera's last result) 超时"
[ ! -e "$dir/none.jpg" ] || { echo "a best face was saved after a time-out"; exit 1; }

# A camera that never gives a verdict: the wait shows its seconds and frames.
settings silent "3D Silent" "result=timeout"
status=0
out=$("$bin/veneercli" --name "3D Silent" --timeout 2500 --size 320x240 --out "$dir/none.jpg") || status=$?
echo "$out"
[ "$status" -eq 3 ] || { echo "veneercli ended with $status, not 3"; exit 1; }
grep -qE "^detecting: 1 s, [1-9][0-9]* frames$" <<<"$out" || { echo "no progress line"; exit 1; }
expect_line "$out" "event: kind=0 class=1 (timed out) code=0 (no verdict) 超时"

# Help is no error; a bad option is.
"$bin/veneercli" --help | grep -q "^usage: veneercli" || { echo "no help"; exit 1; }
if "$bin/veneercli" --type 2>/dev/null; then echo "a bad option was accepted"; exit 1; fi
echo "veneercli ok"
