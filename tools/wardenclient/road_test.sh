#!/usr/bin/env bash
# The road a web page takes, end to end: Warden on a free port with settings
# of its own and the emulated 3D camera shipped beside it, and wardenclient
# running the whole liveness check against it; then SIGTERM, status 0.
#   road_test.sh <Warden> <wardenclient>
set -euo pipefail
warden=${1:?Warden program}
client=${2:?wardenclient program}
bin=$(cd "$(dirname "$warden")" && pwd)
dir=$(mktemp -d /tmp/warden_road_XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

printf '[default]\nlogPath=%s/log\nShowFaceBox=0\n\n[Service]\nport=0\n' "$dir" >"$dir/vigil_config.ini"
{ printf '[default]\nlogPath=%s/log\n\n' "$dir"; cat "$bin/virtual3d/Aperture_Config.ini"; } >"$dir/Aperture_Config.ini"
export VIGIL_CONFIG_FILE="$dir/vigil_config.ini"
export APERTURE_CONFIG="$dir/Aperture_Config.ini"
unset DISPLAY

"$warden" >"$dir/out" &
pid=$!
port=""
for _ in $(seq 300); do
  port=$(sed -n 's|.*ws://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$dir/out")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "road_test: Warden ended early"; cat "$dir/out"; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "road_test: Warden did not say its port"; exit 1; }

"$client" --port "$port" --size 640x480 --timeout 10000
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
if [ "$status" -ne 0 ]; then
  echo "road_test: Warden ended with status $status"
  exit 1
fi
grep -q "Warden: stopped" "$dir/out"
echo "road_test: passed"
