#!/usr/bin/env bash
# Runs what the project has to show, from the build's output folder.
set -euo pipefail
bin=${1:?output folder}
if [ -x "$bin/Warden" ]; then
  exec "$bin/Warden"
fi
exec "$bin/vqinfo"
