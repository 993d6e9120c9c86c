#!/usr/bin/env bash
# Runs what the project has to show, from the build's output folder.
#   run.sh <output folder> [camera] [scene]
# camera: empty (default) a real camera when there is one, else the emulated
# 3D camera; action, dual or dual4: that camera mode on virtual cameras with
# generated models and drawn scenes (scripts/demo_setup.sh; the models and
# scenes are made once, beside the output folder in demo_data/, the service's
# folder is demo/). scene: action blink (default) or open; dual and dual4
# live (default) or photo.
set -euo pipefail
bin=${1:?output folder}
camera=${2:-}
scene=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$bin/Warden" ] || exec "$bin/vqinfo"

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
    echo "run: in a second terminal: $bin/wardenclient"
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

out=$(cd "$bin/.." && pwd)
demo="$out/demo"
bash "$here/demo_setup.sh" folder "$bin" "$out/demo_data" "$camera" "$scene" "$demo"
client="$bin/wardenclient --type $type"
if [ "$camera" = action ]; then
  # Prepare, then blink; five seconds each.
  client+=" --actions '[{\"act_id\":1,\"act_timeout_seconds\":5},"
  client+="{\"act_id\":8,\"act_timeout_seconds\":5}]'"
fi
echo "run: Warden on virtual cameras, camera type $type, scene $scene (settings and logs in $demo)"
echo "run: in a second terminal: $client --save-best best.jpg"
export VIGIL_CONFIG_FILE="$demo/vigil_config.ini"
export APERTURE_CONFIG="$demo/Aperture_Config.ini"
exec "$demo/lib/Warden"
