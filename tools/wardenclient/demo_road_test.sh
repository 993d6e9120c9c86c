#!/usr/bin/env bash
# A camera mode end to end: Warden on virtual cameras set up by
# scripts/demo_setup.sh (generated models, drawn scenes), as `make run
# CAMERA=...` runs it, and wardenclient running the whole check.
#  action (camera type 0), the actions prepare and blink: the blinking person
#    passes (LiveDetectInfo 0) with preview frames of 640x610 (the status
#    panel's 130 rows below the 640x480 picture) and a JPEG best face; the
#    person whose eyes stay open passes the prepare stage and runs out of
#    time in the blink stage: 9304, exit status 3.
#  dual, dual4 (camera types 1 and 4): the drawn person passes with a JPEG
#    best face (preview frames of 640x480, for type 4 of 480x640), and the SDK's day log gives the verdict as the library saw
#    it, 26121081 with the total time (the wire carries 0 for a pass); the
#    photo runs out of time (27000006 in the log) with the last frame's
#    reason 26121082 as the client's result, exit status 3. Face comparison
#    (on in the demo's settings) finds a face among three, one against N.
# Without its models each mode fails to open, and the client and the day
# log say where the models belong. Each time the engine is released and
# Warden stops cleanly.
#   demo_road_test.sh <output folder> <data folder> <mode>
set -euo pipefail
bin=$(cd "${1:?output folder}" && pwd)
data=${2:?data folder}
mode=${3:?mode: action, dual or dual4}
setup="$(cd "$(dirname "$0")/../.." && pwd)/scripts/demo_setup.sh"
road="demo_road_test_$mode"
source "$(dirname "$0")/road_common.sh"
road_begin "$(dirname "$bin")"

# A client through a fresh Warden on the scene $1, in the demo folder
# $dir/$1: the program $2 of the demo's library folder with --port and the
# further arguments; its output goes to $dir/client, its exit status to
# $status.
run_client() {
  local scene=$1 program=$2
  shift 2
  demo="$dir/$scene"
  bash "$setup" folder "$bin" "$data" "$mode" "$scene" "$demo" 0 || fail "no demo folder"
  # $without names a part of the library folder the check runs without.
  if [ -n "${without:-}" ]; then rm -rf "${demo:?}/lib/$without"; fi
  unset DISPLAY
  export VIGIL_CONFIG_FILE="$demo/vigil_config.ini"
  export APERTURE_CONFIG="$demo/Aperture_Config.ini"
  start_warden "$demo/lib/Warden"

  status=0
  "$demo/lib/$program" --port "$port" "$@" >"$dir/client" 2>&1 || status=$?
  echo "--- $scene, $program"
  cat "$dir/client"
  stop_warden
}

# One check through wardenclient on the scene $1; further arguments go to
# wardenclient.
run_check() {
  local scene=$1
  shift
  run_client "$scene" wardenclient --size 640x480 "$@"
}

# Lines of the client's output every check must show, then $@.
expect_lines() {
  local line
  for line in "StartPreview: code 0" "StartLiveDetect: code 0" "UnInit: code 0" "$@"; do
    grep -qxF "$line" "$dir/client" || fail "no line: $line"
  done
}

# Preview frames of the size $1 (WxH), as their JPEG headers give it.
expect_preview() {
  grep -qx "SendVideoStream: [0-9]* JPEG frames, $1" "$dir/client" ||
    fail "the preview frames are not $1"
}

# The SDK's day log of the last check.
day_log() { cat "$demo"/log/vqldlens_*.log; }

# The line number of the first day-log line holding $1; fails when there is
# none.
log_line() {
  local n
  # Every stage reads its input to the end: one that stopped early would
  # end the writer before it with SIGPIPE, which pipefail counts as failure.
  n=$(day_log | awk -v text="$1" '!n && index($0, text) { n = NR } END { print n }')
  [ -n "$n" ] || fail "no log line: $1"
  echo "$n"
}

# Without the models in $1 (a folder beside the libraries) the open fails
# with -12: the client's text says where the models belong and the day log
# names the missing folder.
expect_no_models() {
  [ "$status" -eq 1 ] || fail "the check without $1 ended with $status, not 1"
  grep -q "^wardenclient: OpenCamera (request 10) failed: code -12 (the detector could not be created: .*$1/" \
    "$dir/client" || fail "the client's text does not say where the models belong"
  log_line "the model folder $demo/lib/$1/ is missing" >/dev/null
}

# A pass that saved its best face as a JPEG that decodes.
expect_best_face() {
  [ "$status" -eq 0 ] || fail "the check on the $1 scene ended with $status, not 0"
  expect_lines "LiveDetectInfo: livenessResult 0 (passed)" "best face saved to $dir/best.jpg"
  grep -q "^GetBestFace: code 0 image [1-9][0-9]* bytes" "$dir/client" ||
    fail "GetBestFace gave no image"
  "$bin/veneercli_jpegcheck" "$dir/best.jpg" >/dev/null || fail "the best face is not a JPEG"
}

case $mode in
  action)
    actions='[{"act_id":1,"act_timeout_seconds":5},{"act_id":8,"act_timeout_seconds":5}]'
    # The passing scene gets stages long enough for a loaded machine: its
    # blinks are judged from real frame times, which stretch when frames are
    # slow (a sanitizer build on two busy cores).
    passing='[{"act_id":1,"act_timeout_seconds":20},{"act_id":8,"act_timeout_seconds":20}]'
    run_check blink --type 0 --timeout 60000 --actions "$passing" --save-best "$dir/best.jpg"
    expect_best_face blink
    # The action list follows the format and comes before the preview.
    grep -A1 "^SetCameraFormat: code 0$" "$dir/client" | grep -q "^SetActionList: code 0$" &&
      grep -A1 "^SetActionList: code 0$" "$dir/client" | grep -q "^StartPreview: code 0$" ||
      fail "the action list was not sent between the format and the preview"
    expect_preview 640x610
    begin=$(log_line "Stage[眨眼检测] begin")
    done_line=$(log_line "Detection all done successfully")
    [ "$begin" -lt "$done_line" ] || fail "the detection ended before the blink stage began"

    run_check open --type 0 --timeout 30000 --actions "$actions"
    [ "$status" -eq 3 ] || fail "the open-eyed check ended with $status, not 3"
    expect_lines "SetActionList: code 0" \
      "LiveDetectInfo: livenessResult 9304 (action camera: a stage timed out)"
    begin=$(log_line "Stage[眨眼检测] begin")
    timeout=$(log_line "DetectTimeout_Process")
    [ "$begin" -lt "$timeout" ] || fail "the time-out came before the blink stage began"

    without=VQModels run_check blink --type 0 --timeout 5000 --actions "$actions"
    expect_no_models VQModels
    ;;
  dual | dual4)
    type=$([ "$mode" = dual ] && echo 1 || echo 4)
    # Room for the first frames to be judged on a loaded machine.
    run_check live --type "$type" --timeout 60000 --save-best "$dir/best.jpg"
    expect_best_face live
    # The combined module's visible sensor lies on its side: its frames come
    # turned upright.
    expect_preview "$([ "$type" = 1 ] && echo 640x480 || echo 480x640)"
    total=$(day_log | sed -n 's/.*Detect OK, total time: \([0-9]*\) ms.*/\1/p')
    total=${total%%$'\n'*}
    [ -n "$total" ] || fail "the day log holds no pass with its total time"
    passed=$(log_line "error code: 26121081,")
    [ "$(log_line "Detect OK, total time: ")" -lt "$passed" ] ||
      fail "the pass was reported before it was timed"
    bytes=$(stat -c %s "$dir/best.jpg")
    echo "camera type $type, live: 26121081, total $total ms; best face $bytes bytes (JPEG)"

    run_check photo --type "$type" --timeout 8000
    [ "$status" -eq 3 ] || fail "the photo's check ended with $status, not 3"
    grep -q "^LiveDetectInfo: livenessResult 26121082 (" "$dir/client" || fail "no result 26121082"
    ! grep -q "^GetBestFace" "$dir/client" || fail "a best face was asked for after a failed check"
    log_line "error code: 26121082," >/dev/null
    log_line "detect timeout" >/dev/null
    ! grep -qF "Detect OK" "$demo"/log/vqldlens_*.log || fail "the photo passed in the day log"
    echo "camera type $type, photo: 27000006 (time-out), last code 26121082"

    # Face comparison, switched on in the demo's settings: one face against
    # three, where it is found at its own place; one feature padded with
    # blanks to the length of three is refused.
    run_client live warden_face_compare --type "$type"
    [ "$status" -eq 0 ] || fail "the face comparison ended with $status, not 0"
    grep -q "^FaceCompare 1:3: code 0, index 1, " "$dir/client" || fail "the face was not found"
    grep -q "^FaceCompare 1:3: code -32, " "$dir/client" || fail "a padded feature was taken"
    echo "camera type $type, face comparison: one against three found, padded feature refused"

    without=AlgorithmModel run_check live --type "$type" --timeout 5000
    expect_no_models AlgorithmModel
    ;;
  *) fail "unknown mode" ;;
esac
echo "$road: passed"
