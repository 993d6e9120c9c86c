#!/usr/bin/env bash
# The action camera (type 0) end to end: Warden over a virtual camera that
# shows a drawn open-eyed person from a JPEG folder, the real front
# (libTracer.so) and the generated models named in an "AlgorithmInfo.ini";
# wardenclient sends the action list (prepare, blink) and must get the
# engine's verdict pushed. The check ends in a stage time-out (9304): the
# generated detector's box on a full-size frame stays below the front's
# smallest face, so already the prepare stage runs out of time. The engine
# is released and Warden stops cleanly.
# The camera reads "AlgorithmInfo.ini" and VQModels/ from the library folder,
# so the run uses a hard-linked copy of the output folder in the build tree.
#   actcam_road_test.sh <output folder> <tracer_cli> <detector> <quality> <liveness>
set -euo pipefail
bin=$(cd "${1:?output folder}" && pwd)
cli=${2:?tracer_cli}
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
ln -s "$detector" "$lib/VQModels/bright"
ln -s "$quality" "$lib/VQModels/quality255.bin"
ln -s "$liveness" "$lib/VQModels/attack119.bin"
printf '[Models]\nLoadFrom=FILE\nDetect=bright\nQuality=quality255.bin\nLiveness=attack119.bin\n' \
  >"$lib/AlgorithmInfo.ini"

# The drawn person, open-eyed, saved as the front's own JPEG of a frame.
mkdir -p "$dir/scene_log"
"$cli" --detector "$detector" --quality "$quality" --liveness "$liveness" --scene --stages 1 \
  --frames-per-stage 1 --log "$dir/scene_log" --save-images >/dev/null 2>&1 ||
  fail "tracer_cli could not draw the scene"
mkdir -p "$dir/scene"
picture=$(find "$dir/scene_log" -name '*.jpg' | sort | head -n 1)
[ -n "$picture" ] || fail "no scene picture was saved"
cp "$picture" "$dir/scene/open.jpg"

export VIGIL_CONFIG_FILE="$dir/vigil_config.ini"
export APERTURE_CONFIG="$dir/Aperture_Config.ini"
unset DISPLAY
printf '[default]\nlogPath=%s/log\nFrontAntiHack=0\nRearAntiHack=0\nPlayAudio=0\nFaceMinSize=30\n\n' \
  "$dir" >"$VIGIL_CONFIG_FILE"
printf '[Service]\nport=0\naddress=127.0.0.1\n' >>"$VIGIL_CONFIG_FILE"
printf '[default]\nlogPath=%s/log\n\n[VirtualCamera0]\nname=Virtual Camera\nvid=046d\npid=0825\nformats=MJPG 640x480@15\nsource=%s/scene\n' \
  "$dir" "$dir" >"$APERTURE_CONFIG"

"$lib/Warden" >"$dir/out" 2>&1 &
pid=$!
port=""
for _ in $(seq 300); do
  port=$(sed -n 's#.*listening on ws://[0-9.]*:\([0-9]*\)/.*#\1#p' "$dir/out")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$dir/out"; fail "Warden ended early"; }
  sleep 0.1
done
[ -n "$port" ] || fail "Warden did not say its port"

status=0
"$lib/wardenclient" --port "$port" --type 0 --size 640x480 --timeout 30000 \
  --actions '[{"act_id":1,"act_timeout_seconds":5},{"act_id":8,"act_timeout_seconds":5}]' \
  >"$dir/client" 2>&1 || status=$?
cat "$dir/client"
[ "$status" -eq 3 ] || fail "the open-eyed check ended with $status, not 3"
for line in "SetActionList: code 0" "StartPreview: code 0" "StartLiveDetect: code 0" \
            "LiveDetectInfo: livenessResult 9304 (action camera: a stage timed out)" "UnInit: code 0"; do
  grep -qxF "$line" "$dir/client" || fail "no line: $line"
done
grep -q "Stage\[准备阶段\] begin" "$dir"/log/vqldlens_*.log || fail "the prepare stage did not begin"
grep -q "DetectTimeout_Process" "$dir"/log/vqldlens_*.log || fail "no stage time-out in the log"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "Warden ended with status $status"
echo "actcam_road_test: passed"
