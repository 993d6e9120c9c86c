#!/usr/bin/env bash
# Runs what the project has to show, from the build's output folder.
set -euo pipefail
bin=${1:?output folder}
if [ -x "$bin/Warden" ]; then
  # Without a camera the service runs on the emulated 3D camera, so a client
  # (tools/wardenclient) can run a whole liveness check out of the box.
  if ! compgen -G "/dev/video*" >/dev/null && [ -z "${APERTURE_CONFIG:-}" ]; then
    export APERTURE_CONFIG="$bin/virtual3d/Aperture_Config.ini"
    echo "run: no camera found; Warden uses the emulated 3D camera ($APERTURE_CONFIG)"
  fi
  exec "$bin/Warden"
fi
exec "$bin/vqinfo"
