#!/usr/bin/env bash
# vqinfo names each settings file with the folder its library logs to.
set -euo pipefail
bin=${1:?folder of vqinfo}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin/vqinfo" --help | grep -q "^usage: vqinfo" || { echo "no help"; exit 1; }
printf '[default]\nlogPath=%s/capture\n' "$dir" >"$dir/Aperture_Config.ini"
printf '[default]\nLogLevel=15\n' >"$dir/vigil_config.ini"
out=$(APERTURE_CONFIG=$dir/Aperture_Config.ini VIGIL_CONFIG_FILE=$dir/vigil_config.ini "$bin/vqinfo")
echo "$out"
grep -qx "working directory: $(cd "$bin" && pwd)" <<<"$out" || { echo "no working directory"; exit 1; }
grep -qx "  log folder: $dir/capture (logPath)" <<<"$out" || { echo "the capture log folder is wrong"; exit 1; }
default=$(sed -n 's/^default log folder: \(.*\) (write: written)$/\1/p' <<<"$out")
[ -n "$default" ] || { echo "the default folder was not written"; exit 1; }
grep -qx "  log folder: $default (default: no logPath)" <<<"$out" || { echo "the SDK log folder is wrong"; exit 1; }
echo "vqinfo ok"
