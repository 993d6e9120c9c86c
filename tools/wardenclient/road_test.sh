#!/usr/bin/env bash
# The road a web page takes, end to end: Warden on a free port with settings
# of its own and the emulated 3D camera shipped beside it, and wardenclient
# running the whole liveness check against it; then SIGTERM, status 0. Also:
# a check that does not pass ends in status 3 without asking for a best
# face, a request refused after the open still releases the engine, an
# action list for the 3D camera is refused before connecting, a refused
# request and an unusable --save-best are named, a port in use is reported in words, and
# an IPv6 service is named with its address in brackets.
#   road_test.sh <Warden> <wardenclient>
set -euo pipefail
warden=${1:?Warden program}
client=${2:?wardenclient program}
bin=$(cd "$(dirname "$warden")" && pwd)
road=road_test
source "$(dirname "$0")/road_common.sh"
road_begin /tmp

export VIGIL_CONFIG_FILE="$dir/vigil_config.ini"
export APERTURE_CONFIG="$dir/Aperture_Config.ini"
unset DISPLAY

# Settings: the shipped emulated camera, its script replaced when one is
# given; the service on a free port of the address given (127.0.0.1).
settings() {
  local script=${1:-} address=${2:-127.0.0.1} port=${3:-0}
  printf '[default]\nlogPath=%s/log\n\n[Service]\nport=%s\naddress=%s\n' "$dir" "$port" "$address" \
    >"$dir/vigil_config.ini"
  { printf '[default]\nlogPath=%s/log\n\n' "$dir"
    if [ -n "$script" ]; then
      sed "s|^script=.*|script=$script|" "$bin/virtual3d/Aperture_Config.ini"
    else
      cat "$bin/virtual3d/Aperture_Config.ini"
    fi; } >"$dir/Aperture_Config.ini"
}

"$client" --help | grep -q "^usage: wardenclient" || fail "no help"

# A best face that could not be kept is refused before the check, with the
# reason: exit status 2, nothing connected.
for target in /no/such/dir/x.jpg "$dir" "$dir/"; do
  status=0
  "$client" --port 9 --save-best "$target" >"$dir/save" 2>&1 || status=$?
  cat "$dir/save"
  [ "$status" -eq 2 ] || fail "--save-best $target ended with $status, not 2"
  grep -q "^wardenclient: --save-best $target: " "$dir/save" || fail "--save-best $target: no reason"
  ! grep -q "^connected" "$dir/save" || fail "--save-best $target: the check ran"
done
grep -q "the folder /no/such/dir cannot be used: No such file or directory" <(
  "$client" --save-best /no/such/dir/x.jpg 2>&1) || fail "the missing folder is not named"

# A live person: the whole check passes.
settings
start_warden "$warden"
"$client" --port "$port" --size 640x480 --timeout 10000

# A request the service refuses is named in the failure, not only by its
# number: camera type 3 does not exist.
status=0
"$client" --port "$port" --type 3 >"$dir/type3" 2>&1 || status=$?
cat "$dir/type3"
[ "$status" -eq 1 ] || fail "camera type 3 ended with $status, not 1"
grep -q "^wardenclient: Init (request 0) failed: code -4 (" "$dir/type3" ||
  fail "the refused Init is not named"

# A second service on the same port says why it cannot listen and where its
# log is.
settings "" 127.0.0.1 "$port"
status=0
"$warden" >"$dir/second" 2>&1 || status=$?
cat "$dir/second"
[ "$status" -eq 1 ] || fail "a second Warden on port $port ended with $status, not 1"
grep -q "did not start on 127.0.0.1 port $port: .*Address already in use" "$dir/second" ||
  fail "the refusal does not say why"
grep -q "^Warden: log: $dir/log/liveness_servcie_<date>.log$" "$dir/second" ||
  fail "the refusal does not say where the log is"
stop_warden
grep -q "log path: $dir/log$" "$dir"/log/liveness_servcie_*.log || fail "the banner names no log folder"

# A camera that judges the face not live: the check runs to its end and
# says so with status 3, showing its wait, and asks for no best face.
settings "result=notlive; liveAfterFrames=3; failCode=7"
start_warden "$warden"
status=0
"$client" --port "$port" --size 640x480 --timeout 1500 >"$dir/notlive" 2>&1 || status=$?
cat "$dir/notlive"
[ "$status" -eq 3 ] || fail "a check that did not pass ended with $status, not 3"
grep -q "^LiveDetectInfo: livenessResult 7 (the camera's last result)$" "$dir/notlive" ||
  fail "no verdict line"
grep -qE "^waiting for the verdict: 1 s, [1-9][0-9]* frames$" "$dir/notlive" || fail "no progress line"
! grep -q "^GetBestFace" "$dir/notlive" || fail "a best face was asked for after a failed check"
grep -q "^UnInit: code 0$" "$dir/notlive" || fail "the engine was not released"
stop_warden

# A request refused after the camera opened (a frame size the emulated
# camera does not offer) stops the check there, in status 1, named, and
# still closes the camera and releases the engine. An action list for the
# 3D camera, which takes none, is refused before the client connects.
settings
start_warden "$warden"
status=0
"$client" --port "$port" --size 1280x720 >"$dir/format" 2>&1 || status=$?
cat "$dir/format"
[ "$status" -eq 1 ] || fail "a frame size the camera refuses ended with $status, not 1"
grep -q "^wardenclient: SetCameraFormat (request 14) failed: code -" "$dir/format" ||
  fail "the refused request is not named"
! grep -q "^StartPreview" "$dir/format" || fail "the preview started after a refused format"
grep -A1 "^CloseCamera: code 0$" "$dir/format" | grep -q "^UnInit: code 0$" ||
  fail "the camera was not closed and the engine released"
status=0
"$client" --port "$port" --actions '[{"act_id":1,"act_timeout_seconds":5}]' >"$dir/actions" 2>&1 ||
  status=$?
cat "$dir/actions"
[ "$status" -eq 2 ] || fail "an action list for the 3D camera ended with $status, not 2"
! grep -q "^connected" "$dir/actions" || fail "an action list for the 3D camera was sent"
stop_warden

# IPv6, where the machine has a loopback for it.
if /usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET6).bind(("::1", 0))' 2>/dev/null; then
  settings "" "::1"
  start_warden "$warden"
  grep -q "listening on ws://\[::1\]:$port/" "$out" || fail "the IPv6 address is not in brackets"
  "$client" --host ::1 --port "$port" --timeout 10000 >"$dir/v6"
  grep -q "^connected to ws://\[::1\]:$port/$" "$dir/v6" || fail "wardenclient names the IPv6 service badly"
  stop_warden
fi
echo "road_test: passed"
