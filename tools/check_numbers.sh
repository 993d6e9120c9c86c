#!/usr/bin/env bash
# Each program reads the numbers of its command line whole and in range: a
# text that is no number, a fraction where a whole number belongs, trailing
# text, a number past 64 bits or past the program's range ends it with
# status 2 and the line "<program>: <option> <text>: ..." on standard error,
# in an empty folder that it leaves empty (nothing is opened or made first).
#   check_numbers.sh PROGRAM...
# The rows are checked CHECK_JOBS at a time (default: one per core).
# The rows below name a program by its file name; rows of a program not
# given are left out (a build without it), and said so.
set -uo pipefail
[ $# -gt 0 ] || { echo "check_numbers: no programs"; exit 1; }
source "$(dirname "$0")/check_common.sh"
dir=$(mktemp -d /tmp/check_numbers_XXXXXX)
trap 'rm -rf "$dir"' EXIT
unset DISPLAY
big=99999999999999999999  # past what 64 bits hold
# program | arguments | what standard error says after "program: "
rows=(
  "prism_demo|--mode abc|--mode abc: not a whole number from 0 to 3"
  "prism_demo|--mode 4|--mode 4: not a whole number from 0 to 3"
  "prism_demo|--multi-thread 1x|--multi-thread 1x: not a whole number from 0 to 1"
  "prism_demo|--frames 5.5|--frames 5.5: not a whole number from 1 to 100000"
  "prism_demo|--frames $big|--frames $big: not a whole number from 1 to 100000"
  "prism_probe|--mode 2.0 --config c --models m|--mode 2.0: not a whole number from 0 to 3"
  "prism_probe|--model-mode 2 --config c --models m|--model-mode 2: not a whole number from 0 to 1"
  "gesture_replay|--flags x p s|--flags x: not a whole number from 0 to 127"
  "gesture_replay|p s --flags 128|--flags 128: not a whole number from 0 to 127"
  "tracer_cli|--scene --frames-per-stage 0|--frames-per-stage 0: not a whole number from 1 to 1000"
  "tracer_cli|--scene --flags 0x24z|--flags 0x24z: not a whole number from 0 to 2147483647"
  "tracer_cli|--scene --stages 1,x|--stages 1,x: not a list of whole numbers from 0 to 512"
  "tracer_cli|--scene --stages 1,1024|--stages 1,1024: not a list of whole numbers from 0 to 512"
  "tracer_cli|--scene --expect 1,$big|--expect 1,$big: not a list of whole numbers from -2147483648 to 2147483647"
  "tracer_cli|--scene --param min_face=abc|--param min_face=abc: not a number from"
  "tracer_cli|--scene --param min_face=1e99|--param min_face=1e99: not a number from"
  "tracer_cli|--scene --param min_face=nan|--param min_face=nan: not a number from"
  "synrun|p --image i --threads 5.5|--threads 5.5: not a whole number from 1 to 256"
  "synrun|p --image i --threads 0|--threads 0: not a whole number from 1 to 256"
  "synrun|p --image i --values -2|--values -2: not a whole number from -1 to 2147483647"
  "synrun|p --image i --values 1e3|--values 1e3: not a whole number from -1 to 2147483647"
  "wardenclient|--port 65536|--port 65536: not a whole number from 1 to 65535"
  "wardenclient|--port 80x|--port 80x: not a whole number from 1 to 65535"
  "wardenclient|--type 5|--type 5: not a whole number from 0 to 4"
  "wardenclient|--format abc|--format abc: not a whole number from 1 to 5"
  "wardenclient|--size 640x480x|--size 640x480x: not a size WxH with sides from 1 to 8192"
  "wardenclient|--size 640x$big|--size 640x$big: not a size WxH with sides from 1 to 8192"
  "wardenclient|--size 0x480|--size 0x480: not a size WxH with sides from 1 to 8192"
  "wardenclient|--timeout 1.5|--timeout 1.5: not a whole number from 1 to 3600000"
  "wardenclient|--timeout 0|--timeout 0: not a whole number from 1 to 3600000"
  "warden_face_compare|--port abc --type 1|--port abc: not a whole number from 1 to 65535"
  "warden_face_compare|--port 1 --type $big|--type $big: not a whole number from 1 to 4"
  "veneercli|--type 5|--type 5: not a whole number from 0 to 4"
  "veneercli|--index abc|--index abc: not a whole number from 0 to 1048576"
  "veneercli|--nir-index -2|--nir-index -2: not a whole number from -1 to 1048576"
  "veneercli|--open-type 2|--open-type 2: not a whole number from 0 to 1"
  "veneercli|--format 10|--format 10: not a whole number from 1 to 9"
  "veneercli|--size 320x|--size 320x: not a size WxH with sides from 1 to 8192"
  "veneercli|--detect 3|--detect 3: not a whole number from 0 to 2"
  "veneercli|--timeout $big|--timeout $big: not a whole number from 1 to 3600000"
  "veneercli|--face 1.0|--face 1.0: not a whole number from 0 to 3"
  "apcap|grab abc 1 out.jpg|index abc: not a whole number from 0 to 1048576"
  "apcap|grab 0 5.5 out.jpg|frames 5.5: not a whole number from 1 to 1048576"
  "apcap|grab 0 $big out.jpg|frames $big: not a whole number from 1 to 1048576"
  "apcap|grab 0 1 out.jpg --size 320x240junk|--size 320x240junk: not a size WxH with sides from 1 to 8192"
  "apcap|grab 0 1 out.jpg --fps 1e99|--fps 1e99: not a number from 0 to 1000"
  "apcap|grab 0 1 out.jpg --fps inf|--fps inf: not a number from 0 to 1000"
  "face-report|--device 0 p.jpg|--device 0: not a whole number from -2 to -1"
  "face-report|--max-side 5 p.jpg|--max-side 5: neither 0 (the full size) nor a whole number from 12 to 100000"
  "face-report|--max-side 640.5 p.jpg|--max-side 640.5: neither 0 (the full size) nor a whole number from 12 to 100000"
  "face-report|--min-face 12.5 p.jpg|--min-face 12.5: not a whole number from 12 to 100000"
  "physiognomy-analyze|c 0x1fz i 0 0 10 10|OPTIONS 0x1fz: not a whole number from 0 to 2147483647"
  "physiognomy-analyze|c 1 i -1 0 10 10|X -1: not a whole number from 0 to 1048576"
  "physiognomy-analyze|c 1 i 0 0 0 10|W 0: not a whole number from 1 to 1048576"
  "physiognomy-analyze|c 1 i 0 0 10 10 65|DEVICE 65: not a whole number from -1 to 64"
  "spotter-detect|m i -3|DEVICE -3: not a whole number from -2 to 64"
  "spotter-detect|m i 1.5|DEVICE 1.5: not a whole number from -2 to 64"
  "sdm-landmarks|i 10 10 50 abc|H abc: not a whole number from 1 to 1000000"
  "sdm-landmarks|i 10 10 0 50|W 0: not a whole number from 1 to 1000000"
  "sdm-landmarks|i 10 $big 50 50|Y $big: not a whole number from -1000000 to 1000000"
  "bestface|out.jpg abc|TIMEOUT_MS abc: not a whole number from 1 to 3600000"
  "bestface|out.jpg 0|TIMEOUT_MS 0: not a whole number from 1 to 3600000"
  "bestface|out.jpg 1.5|TIMEOUT_MS 1.5: not a whole number from 1 to 3600000"
)
# The neighbours the programs take: the ends of each range, written every
# way a number may be. Each run gets past its command line and stops at
# what is missing (a file, a model, a camera, a service on port 1), with
# neither a refusal of a number nor its usage.
taken=(
  "prism_demo|--models none --mode 3 --multi-thread 0 --frames 100000"
  "prism_demo|--models none --mode 0 --multi-thread 1 --frames 1"
  "prism_probe|--config none --models none --mode 0 --model-mode 1"
  "gesture_replay|none none --flags 127"
  "gesture_replay|none none --flags 0"
  "tracer_cli|--detector d --quality q --liveness l --frames none --frames-per-stage 1000 --flags 0x7fffffff --stages 0,512 --expect -2147483648,2147483647 --param min_face=-1.5e3"
  "tracer_cli|--detector d --quality q --liveness l --frames none --frames-per-stage 1 --flags 0 --param min_face=.5"
  "synrun|none --image none --threads 256 --values -1"
  "synrun|none --image none --threads 1 --values 2147483647"
  "wardenclient|--port 1 --type 4 --format 5 --size 8192x1 --timeout 3600000"
  "wardenclient|--port 1 --type 0 --format 1 --size 1x8192 --timeout 1"
  "warden_face_compare|--port 1 --type 4"
  "veneercli|--type 2 --index 1048576 --nir-index -1 --open-type 1 --format 9 --size 1x8192 --detect 2 --timeout 3600000 --face 3"
  "veneercli|--type 0 --index 1048576 --nir-index 1048576 --open-type 0 --format 1 --size 8192x1 --detect 0 --timeout 1 --face 0"
  "apcap|grab 1048576 1048576 none.jpg --size 8192x8192 --fps 1000"
  "apcap|grab 0 1 none.jpg --fps 0.5 --size 1x1"
  "face-report|--models none --device -2 --max-side 0 --min-face 100000 p.jpg"
  "face-report|--models none --device -1 --max-side 12 --min-face 12 p.jpg"
  "physiognomy-analyze|none 0x406f4a none 0 0 1048576 1 -1"
  "physiognomy-analyze|none 2147483647 none 1048576 1048576 1 1048576 64"
  "spotter-detect|none none -2"
  "spotter-detect|none none 64"
  "sdm-landmarks|none -1000000 -5 1 1000000"
  "sdm-landmarks|none 1000000 +5 1000000 1"
)

# A row of $rows refused, in the slot: says how it failed, and ends with
# status 1 then.
check_refused() {
  IFS='|' read -r name args said <<<"$1"
  program=${given[$name]}
  read -ra argv <<<"$args"
  run "${argv[@]}"
  why=""
  if [ "$status" -ne 2 ]; then
    why="exit status $status, not 2"
  elif ! grep -qF -- "$name: $said" "$slot/err"; then
    why="standard error does not say \"$name: $said\""
  elif [ -n "$made" ]; then
    why="it made $made"
  fi
  if [ -n "$why" ]; then
    echo "check_numbers: $name $args: $why"
    sed 's/^/  | /' "$slot/out" "$slot/err" | head -6
    return 1
  fi
}

# A row of $taken taken, in the slot, likewise.
check_taken() {
  IFS='|' read -r name args <<<"$1"
  program=${given[$name]}
  read -ra argv <<<"$args"
  run "${argv[@]}"
  if [ "$status" -ge 124 ]; then
    echo "check_numbers: $name $args: exit status $status (a time-out, a signal, or it did not run)"
    return 1
  elif grep -qE -- "^$name: .*: (not a|neither)" "$slot/err" || grep -qi "usage" "$slot/err"; then
    echo "check_numbers: $name $args: the command line was refused"
    sed 's/^/  | /' "$slot/err" | head -6
    return 1
  fi
}

# Each check is its kind and its row.
check_row() { "check_${1%%|*}" "${1#*|}"; }

failed=0
declare -A given
for program in "$@"; do given[$(basename "$program")]=$program; done
declare -A tried
checks=()
for row in "${rows[@]}"; do
  name=${row%%|*}
  [ -n "${given[$name]:-}" ] || continue
  tried[$name]=1
  checks+=("refused|$row")
done
for row in "${taken[@]}"; do
  [ -n "${given[${row%%|*}]:-}" ] && checks+=("taken|$row")
done
check_each check_row "${checks[@]}" || failed=1
declare -A absent
for row in "${rows[@]}"; do
  name=${row%%|*}
  [ -n "${given[$name]:-}" ] || absent[$name]=1
done
[ ${#absent[@]} -eq 0 ] || echo "check_numbers: not among the programs given, their rows left out: ${!absent[*]}"
[ "$failed" -eq 0 ] && echo "check_numbers: passed (${!tried[*]})"
exit "$failed"
