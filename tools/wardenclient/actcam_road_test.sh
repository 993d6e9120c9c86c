#!/usr/bin/env bash
# The action camera (type 0) end to end: Warden over a virtual camera that
# plays a drawn person from a JPEG folder, the real front (libTracer.so) and
# the generated models named in an "AlgorithmInfo.ini"; wardenclient sends
# the action list (prepare, then blink) and waits for the verdict.
#  - The blinking person passes: LiveDetectInfo 0, and the best face comes
#    back as a JPEG that decodes.
#  - The person whose eyes stay open passes the prepare stage and runs out
#    of time in the blink stage: 9304.
# Each time the engine is released and Warden stops cleanly.
# The camera reads "AlgorithmInfo.ini" and VQModels/ from the library folder,
# so the run uses a hard-linked copy of the output folder in the build tree.
#   actcam_road_test.sh <output folder> <actcam_data> <detector> <quality> <liveness>
set -euo pipefail
bin=$(cd "${1:?output folder}" && pwd)
scenes_tool=${2:?actcam_data}
detector=${3:?detector folder}
quality=${4:?quality model}
liveness=${5:?liveness model}
dir=$(mktemp -d "$(dirname "$bin")/actcam_road_XXXXXX")
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() { echo "actcam_road_test: $*"; exit 1; }

# The library folder: the output folder's files as hard links (its
# settings files left out), with the model names beside them.
lib="$dir/lib"
mkdir -p "$lib"
cp -al "$bin"/. "$lib"/
rm -f "$lib/vigil_config.ini" "$lib/Aperture_Config.ini"
mkdir -p "$lib/VQModels"
ln -s "$detector" "$lib/VQModels/wide"
ln -s "$quality" "$lib/VQModels/quality255.bin"
ln -s "$liveness" "$lib/VQModels/attack119.bin"
printf '[Models]\nLoadFrom=FILE\nDetect=wide\nQuality=quality255.bin\nLiveness=attack119.bin\n' \
  >"$lib/AlgorithmInfo.ini"

# The drawn person: open/ (eyes open in every frame) and blink/ (a blink a
# second).
"$scenes_tool" scenes "$dir/scenes" || fail "actcam_data could not draw the scenes"

# One check through a fresh Warden on the scene folder $1; the client's
# output goes to $dir/client, its exit status to $status, the day log to
# $dir/log_$1. Further arguments go to wardenclient.
run_check() {
  local scene=$1
  shift
  local log="$dir/log_$scene"
  export VIGIL_CONFIG_FILE="$dir/vigil_config.ini"
  export APERTURE_CONFIG="$dir/Aperture_Config.ini"
  unset DISPLAY
  printf '[default]\nlogPath=%s\nFrontAntiHack=0\nRearAntiHack=0\nPlayAudio=0\nFaceMinSize=30\n\n' \
    "$log" >"$VIGIL_CONFIG_FILE"
  printf '[Service]\nport=0\naddress=127.0.0.1\n' >>"$VIGIL_CONFIG_FILE"
  printf '[default]\nlogPath=%s\n\n[VirtualCamera0]\nname=Virtual Camera\nvid=046d\npid=0825\nformats=MJPG 640x480@15\nsource=%s/scenes/%s\n' \
    "$log" "$dir" "$scene" >"$APERTURE_CONFIG"

  "$lib/Warden" >"$dir/out" 2>&1 &
  pid=$!
  local port=""
  for _ in $(seq 300); do
    port=$(sed -n 's#.*listening on ws://[0-9.]*:\([0-9]*\)/.*#\1#p' "$dir/out")
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || { cat "$dir/out"; fail "Warden ended early"; }
    sleep 0.1
  done
  [ -n "$port" ] || fail "Warden did not say its port"

  status=0
  "$lib/wardenclient" --port "$port" --type 0 --size 640x480 --timeout 30000 \
    --actions '[{"act_id":1,"act_timeout_seconds":5},{"act_id":8,"act_timeout_seconds":5}]' "$@" \
    >"$dir/client" 2>&1 || status=$?
  echo "--- $scene"
  cat "$dir/client"

  kill -TERM "$pid"
  local ended=0
  wait "$pid" || ended=$?
  pid=""
  [ "$ended" -eq 0 ] || fail "Warden ended with status $ended after the $scene scene"
}

# Lines of the client's output every check must show, then $@.
expect_lines() {
  local line
  for line in "SetActionList: code 0" "StartPreview: code 0" "StartLiveDetect: code 0" \
              "UnInit: code 0" "$@"; do
    grep -qxF "$line" "$dir/client" || fail "no line: $line"
  done
}

# The line number of the first day-log line holding $2 in the log folder $1;
# fails when there is none.
log_line() {
  local n
  n=$(cat "$1"/vqldlens_*.log | grep -nF "$2" | head -n 1 | cut -d: -f1)
  [ -n "$n" ] || fail "no log line: $2"
  echo "$n"
}

run_check blink --save-best "$dir/best.jpg"
[ "$status" -eq 0 ] || fail "the blinking check ended with $status, not 0"
expect_lines "LiveDetectInfo: livenessResult 0 (passed)" "best face saved to $dir/best.jpg"
grep -q "^GetBestFace: code 0 image [1-9][0-9]* bytes" "$dir/client" || fail "GetBestFace gave no image"
"$bin/veneercli_jpegcheck" "$dir/best.jpg" >/dev/null || fail "the best face is not a JPEG"
begin=$(log_line "$dir/log_blink" "Stage[眨眼检测] begin")
done_line=$(log_line "$dir/log_blink" "Detection all done successfully")
[ "$begin" -lt "$done_line" ] || fail "the detection ended before the blink stage began"

run_check open
[ "$status" -eq 3 ] || fail "the open-eyed check ended with $status, not 3"
expect_lines "LiveDetectInfo: livenessResult 9304 (action camera: a stage timed out)"
begin=$(log_line "$dir/log_open" "Stage[眨眼检测] begin")
timeout=$(log_line "$dir/log_open" "DetectTimeout_Process")
[ "$begin" -lt "$timeout" ] || fail "the time-out came before the blink stage began"
echo "actcam_road_test: passed"
