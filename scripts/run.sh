#!/usr/bin/env bash
# Runs what the project has to show, from the build's output folder.
#   run.sh <output folder> [camera] [scene] [port] [jobs]
# camera: empty (default) a real camera when there is one, else the emulated
# 3D camera; action, dual or dual4: that camera mode on virtual cameras with
# generated models and drawn scenes (scripts/demo_setup.sh; the models and
# scenes are made once, beside the output folder in demo_data/, the service's
# folder is demo/). scene: action blink (default) or open; dual and dual4
# live (default) or photo.
# port: the service's port in every mode. Without it the service takes the
# port of its settings (vigil_config.ini beside the libraries, or
# VIGIL_CONFIG_FILE; in the camera modes demo/vigil_config.ini), else 9010.
# With it the default mode reads a copy of its settings with that port
# (settings-<port>/), and a camera mode runs in a folder of its own
# (demo-<port>/), so that two can run side by side.
# jobs: the JOBS the user gave make, only repeated in the command a refusal
# suggests (empty: none was given, the build took one job per core).
set -euo pipefail
bin=${1:?output folder}
camera=${2:-}
scene=${3:-}
port_given=${4:-}
jobs_given=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/service_port.sh"
[ -x "$bin/Warden" ] || exec "$bin/vqinfo"
out=$(cd "$bin/.." && pwd)

if [ -n "$port_given" ] && { ! [[ $port_given =~ ^[0-9]{1,5}$ ]] || ((10#$port_given < 1 || 10#$port_given > 65535)); }; then
  echo "run: PORT=$port_given is not a port: a whole number from 1 to 65535" >&2
  exit 2
fi
port_given=${port_given:+$((10#$port_given))}

# The command that repeats this run, with the options the user gave, on the
# first of the ports after $1 (after 9010 when $1 is no port to count from,
# as port=0 of the settings) that nothing listens on now, on $address; when
# all of them are taken, it says so rather than name one.
scene_given=$scene
next_ports=10
again() {
  local base=9010
  if [[ $1 =~ ^[0-9]{1,5}$ ]] && ((10#$1 >= 1 && 10#$1 <= 65535)); then base=$((10#$1)); fi
  local from=$((base + 1)) to=$((base + next_ports)) other="" p
  ((to <= 65535)) || to=65535
  for ((p = from; p <= to; p++)); do
    if ! port_taken "$address" "$p"; then
      other=$p
      break
    fi
  done
  local command="make run${camera:+ CAMERA=$camera}${scene_given:+ SCENE=$scene_given}${jobs_given:+ JOBS=$jobs_given}"
  if [ -n "$other" ]; then
    echo "$command PORT=$other"
  elif ((from > to)); then
    echo "$command PORT=N, with N a free port below $base"
  else
    echo "$command PORT=N, with N a free port (ports $from to $to are taken too)"
  fi
}

# Refuses to start when something already listens on the service's port
# ($port, on $address), before anything is written.
check_port() {
  [[ $port =~ ^[0-9]+$ ]] && [ "$port" -gt 0 ] || return 0
  if port_taken "$address" "$port"; then
    echo "run: port $port is taken: something (another Warden?) listens on $address port $port." \
      "Stop it, or run this one on another port: $(again "$port")" >&2
    exit 1
  fi
}

# The client's command in a second terminal, with the port in use.
say_client() {
  local client="$bin/wardenclient"
  if [ "$port" = 0 ]; then
    client+=" --port N"
  elif [ "$port" != 9010 ]; then
    client+=" --port $port"
  fi
  echo "run: in a second terminal: $client$1"
  [ "$port" != 0 ] || echo "run: N is the port Warden says it listens on (port=0: a free one)"
}

case $camera in
  "")
    # The default camera plays no scenes: a scene without a camera mode is a
    # mistake, not something to ignore.
    if [ -n "$scene" ]; then
      echo "run: SCENE=$scene needs a camera mode: CAMERA=action (scenes blink, open)," \
        "CAMERA=dual or CAMERA=dual4 (scenes live, photo); the default camera has no scenes" >&2
      exit 2
    fi
    # Without a camera the service runs on the emulated 3D camera, so a
    # client (tools/wardenclient) can run a whole liveness check out of the box.
    if ! compgen -G "/dev/video*" >/dev/null && [ -z "${APERTURE_CONFIG:-}" ]; then
      export APERTURE_CONFIG="$bin/virtual3d/Aperture_Config.ini"
      echo "run: no camera found; Warden uses the emulated 3D camera ($APERTURE_CONFIG)"
    fi
    settings=${VIGIL_CONFIG_FILE:-$bin/vigil_config.ini}
    port=${port_given:-$(service_setting "$settings" port)}
    port=${port:-9010}
    address=$(service_setting "$settings" address)
    address=${address:-127.0.0.1}
    check_port
    if [ -n "$port_given" ]; then
      mkdir -p "$out/settings-$port"
      settings_with_port "$settings" "$port" >"$out/settings-$port/vigil_config.ini"
      export VIGIL_CONFIG_FILE="$out/settings-$port/vigil_config.ini"
      echo "run: the settings of $settings with port $port: $VIGIL_CONFIG_FILE"
    fi
    say_client ""
    exec "$bin/Warden"
    ;;
  action) type=0 scene=${scene:-blink} ;;
  dual) type=1 scene=${scene:-live} ;;
  dual4) type=4 scene=${scene:-live} ;;
  *)
    echo "run: unknown camera '$camera' (action, dual, dual4, or none for the default)" >&2
    exit 2
    ;;
esac

demo="$out/demo${port_given:+-$port_given}"
port=${port_given:-$(service_setting "$demo/vigil_config.ini" port)}
port=${port:-9010}
address=127.0.0.1
check_port
mkdir -p "$demo"
# The service keeps this lock for as long as it runs (it inherits the open
# file), so that no other run rewrites the folder under it, whatever port
# its settings name by now.
exec {lock}>>"$demo/.running"
if ! flock -n "$lock"; then
  echo "run: $demo is the folder of a Warden that make run started and that still runs." \
    "Stop it (Ctrl+C in its terminal), or run this one on another port: $(again "$port")" >&2
  exit 1
fi
bash "$here/demo_setup.sh" folder "$bin" "$out/demo_data" "$camera" "$scene" "$demo" "$port"
client=" --type $type"
if [ "$camera" = action ]; then
  # Prepare, then blink; five seconds each.
  client+=" --actions '[{\"act_id\":1,\"act_timeout_seconds\":5},"
  client+="{\"act_id\":8,\"act_timeout_seconds\":5}]'"
fi
echo "run: Warden on virtual cameras, camera type $type, scene $scene, port $port (settings and logs in $demo)"
say_client "$client --save-best best.jpg"
export VIGIL_CONFIG_FILE="$demo/vigil_config.ini"
export APERTURE_CONFIG="$demo/Aperture_Config.ini"
exec "$demo/lib/Warden"
