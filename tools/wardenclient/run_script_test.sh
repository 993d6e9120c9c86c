#!/usr/bin/env bash
# scripts/run.sh, the script behind `make run`.
#   run_script_test.sh <run.sh> [<output folder> <data folder>]
#
# On an output folder whose Warden only says that it ran, with what
# settings: a scene without a camera mode is refused with the modes that
# have scenes, and the service is not started; without a scene the service
# starts, after the client's command that the README points to (on the
# default port, in a network of its own where nothing else listens on it).
# A PORT that is not a port is refused; PORT moves the default mode (a copy
# of its settings with that port, the rest kept) and the client's command
# names the port, as it does for a port of the user's settings; a port
# something listens on is refused, saying what to do, before anything is
# written or started: the user's CAMERA, SCENE and JOBS again, on the first
# free port after it, or none when the ports after it are taken too. make
# gives the script JOBS only when the user gave it.
#
# With the build's output folder and the camera modes' data (made by
# demo_setup.sh): the real service in every mode. A port written into the
# demo folder's settings is kept, PORT moves each mode, and the printed
# client command reaches the service on that port and runs its check; a
# second run while one runs from the demo folder is refused and leaves that
# folder as it was.
set -euo pipefail
run=$(cd "$(dirname "${1:?run.sh}")" && pwd)/$(basename "$1")
road=run_script_test
source "$(dirname "$0")/road_common.sh"
road_begin /tmp
holders=()
trap 'for p in "$pid" "${holders[@]}"; do if [ -n "$p" ]; then kill -KILL "$p" 2>/dev/null || true; fi; done
      rm -rf "$dir"' EXIT

# A port nothing listens on now (the system gives it out, it is let go).
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Holds $1 + $2 ports in a row on 127.0.0.1 until the test ends, from a port
# the system gives out: the first $1 listen, the other $2 are only bound (a
# connection is refused there, and no other program can take them). The
# first port is in $held.
hold_ports() {
  local file=$dir/held_${#holders[@]}
  /usr/bin/python3 -c '
import socket, sys, time
listening, bound = int(sys.argv[1]), int(sys.argv[2])
while True:
    held = [socket.socket()]
    held[0].bind(("127.0.0.1", 0))
    first = held[0].getsockname()[1]
    try:
        for port in range(first + 1, first + listening + bound):
            held.append(socket.socket())
            held[-1].bind(("127.0.0.1", port))
        break
    except (OSError, OverflowError):
        for s in held:
            s.close()
for s in held[:listening]:
    s.listen()
with open(sys.argv[3], "w") as f:
    f.write("%d\n" % first)
time.sleep(600)' "$1" "$2" "$file" &
  holders+=($!)
  disown "$!"
  for _ in $(seq 300); do
    [ -s "$file" ] && break
    sleep 0.1
  done
  held=$(cat "$file")
  [ -n "$held" ] || fail "no ports held"
}

# Something listening on a port of its own, in $taken, until the test ends.
hold_ports 1 0
taken=$held

# A run whose output goes to $dir/said and whose status is $status; the
# command in $within, when there is one, runs it.
within=()
try_run() {
  status=0
  "${within[@]}" bash "$run" "$@" >"$dir/said" 2>&1 || status=$?
  cat "$dir/said"
}

# A refused run: status $1, the words $2 said, nothing started.
expect_refused() {
  [ "$status" -eq "$1" ] || fail "the run ended with $status, not $1"
  grep -qF -- "$2" "$dir/said" || fail "the run did not say: $2"
  ! grep -q "Warden ran" "$dir/said" || fail "the service started"
}

stub=$dir/stub/bin
mkdir -p "$stub"
printf '#!/bin/sh\necho "Warden ran with ${VIGIL_CONFIG_FILE:-the settings beside the libraries}"\n' \
  >"$stub/Warden"
chmod +x "$stub/Warden"
unset VIGIL_CONFIG_FILE
export APERTURE_CONFIG=/dev/null

try_run "$stub" "" photo
expect_refused 2 "run: SCENE=photo needs a camera mode: CAMERA=action"
grep -q "^run: SCENE=photo needs a camera mode: CAMERA=action .*CAMERA=dual" "$dir/said" ||
  fail "the refusal does not name the camera modes"

# Without settings the service takes the default port, 9010, where a `make
# run` in another terminal or the installed service may listen. So this run
# goes into a network of its own, where nothing listens; where none can be
# made, it runs here, and when 9010 is taken here it must be refused by name.
source "$(dirname "$run")/service_port.sh"
default_taken=""
if unshare -rn true 2>/dev/null; then
  within=(unshare -rn)
elif port_taken 127.0.0.1 9010; then
  default_taken=yes
fi
try_run "$stub" "" ""
within=()
if [ -n "$default_taken" ]; then
  expect_refused 1 "run: port 9010 is taken"
  echo "$road: port 9010 is taken and no network of its own could be made: the default mode's start is not tried"
else
  [ "$status" -eq 0 ] || fail "run.sh failed"
  grep -qx "Warden ran with the settings beside the libraries" "$dir/said" ||
    fail "the service did not start without a scene"
  grep -qx "run: in a second terminal: $stub/wardenclient" "$dir/said" ||
    fail "make run does not print the client's command in the default mode"
fi

for bad in abc 0 65536 9010x -1; do
  try_run "$stub" "" "" "$bad"
  expect_refused 2 "run: PORT=$bad is not a port: a whole number from 1 to 65535"
done

# The user's settings beside the libraries: their port is kept, PORT moves
# it in a copy that keeps the rest.
printf '[default]\nLogLevel=7\n[Service]\nport=%s\naddress=127.0.0.1\nmaxConnections=3\n' \
  "$(free_port)" >"$stub/vigil_config.ini"
mine=$(sed -n 's/^port=//p' "$stub/vigil_config.ini")
try_run "$stub" "" ""
grep -qx "run: in a second terminal: $stub/wardenclient --port $mine" "$dir/said" ||
  fail "the client's command does not carry the port of the settings"
moved=$(free_port)
try_run "$stub" "" "" "$moved"
copy=$dir/stub/settings-$moved/vigil_config.ini
grep -qx "run: in a second terminal: $stub/wardenclient --port $moved" "$dir/said" &&
  grep -qx "Warden ran with $copy" "$dir/said" || fail "PORT=$moved did not move the default mode"
[ "$(printf '[default]\nLogLevel=7\n[Service]\nport=%s\naddress=127.0.0.1\nmaxConnections=3\n' "$moved")" = \
  "$(cat "$copy")" ] || fail "the copy of the settings is not theirs with port $moved: $(cat "$copy")"

# A port something listens on: from the settings or from PORT.
printf '[Service]\nport=%s\n' "$taken" >"$stub/vigil_config.ini"
try_run "$stub" "" ""
expect_refused 1 "run: port $taken is taken"
grep -qF "Stop it, or run this one on another port: make run PORT=" "$dir/said" ||
  fail "the refusal does not say what to do"
try_run "$stub" "" "" "$taken"
expect_refused 1 "run: port $taken is taken"
[ ! -e "$dir/stub/settings-$taken" ] || fail "a refused run wrote settings"

# The command the refusal suggests repeats the options the user gave and
# names the first port after the taken one that is free now: here the one
# after it is taken too, the next is free. When the ten after it are all
# taken, it says so and names none. Each row: the camera, scene and jobs
# given, the port taken (from the settings when no PORT is given), and the
# command suggested.
hold_ports 2 1
pair=$held
hold_ports 11 0
crowded=$held
rows=(
  "|||$pair|make run PORT=$((pair + 2))"
  "|||settings $pair|make run PORT=$((pair + 2))"
  "||3|$pair|make run JOBS=3 PORT=$((pair + 2))"
  "action|||$pair|make run CAMERA=action PORT=$((pair + 2))"
  "dual|photo|2|$pair|make run CAMERA=dual SCENE=photo JOBS=2 PORT=$((pair + 2))"
  "dual4|||settings $pair|make run CAMERA=dual4 PORT=$((pair + 2))"
  "dual|||$crowded|make run CAMERA=dual PORT=N, with N a free port (ports $((crowded + 1)) to $((crowded + 10)) are taken too)"
)
for row in "${rows[@]}"; do
  IFS='|' read -r camera scene jobs port suggested <<<"$row"
  given=$port
  if [ "${port#settings }" != "$port" ]; then
    given=""
    port=${port#settings }
    printf '[Service]\nport=%s\n' "$port" >"$stub/vigil_config.ini"
    mkdir -p "$dir/stub/demo"
    printf '[Service]\nport=%s\n' "$port" >"$dir/stub/demo/vigil_config.ini"
  fi
  try_run "$stub" "$camera" "$scene" "$given" "$jobs"
  expect_refused 1 "run: port $port is taken"
  line="run: port $port is taken: something (another Warden?) listens on 127.0.0.1 port $port."
  line+=" Stop it, or run this one on another port: $suggested"
  grep -qxF "$line" "$dir/said" || fail "$row: the refusal does not suggest: $suggested"
done
rm -rf "$dir/stub/demo"

# make passes JOBS on to the run only when the user gave it on its command
# line: the default (one job per core) and a JOBS of the environment are not
# the user's options for this run. Each row: the environment's JOBS, make's
# arguments, the jobs run.sh is given. The make that runs this test passes
# nothing of its own on.
tree=$(dirname "$(dirname "$run")")
for row in "|run JOBS=3|3" "|run CAMERA=dual JOBS=2 PORT=7|2" "3|run|" "|run|"; do
  IFS='|' read -r environment arguments passed <<<"$row"
  # shellcheck disable=SC2086 # make's arguments, one a word
  recipe=$(env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u JOBS ${environment:+JOBS=$environment} \
    make -n --no-print-directory -C "$tree" $arguments | grep -F "scripts/run.sh") ||
    fail "make -n $arguments runs no scripts/run.sh"
  [[ $recipe == *" \"$passed\"" ]] || fail "make $arguments${environment:+ with JOBS=$environment in the environment}" \
    "does not give run.sh the jobs \"$passed\": $recipe"
done

if [ $# -lt 3 ]; then
  echo "$road: passed"
  exit 0
fi

# The real service. The output folder is seen through a link, so that
# run.sh's folders beside it (demo/, demo-<port>/, settings-<port>/) are
# made here; the camera modes' data is the one made already.
real=$dir/real
mkdir -p "$real"
ln -s "$(cd "$2" && pwd)" "$real/bin"
ln -s "$(cd "$3" && pwd)" "$real/demo_data"
bin=$real/bin
unset DISPLAY
# The default mode's settings and its emulated camera, logging here.
printf '[default]\nlogPath=%s/log\n' "$dir" >"$dir/vigil_config.ini"
{ printf '[default]\nlogPath=%s/log\n\n' "$dir"; cat "$bin/virtual3d/Aperture_Config.ini"; } \
  >"$dir/Aperture_Config.ini"
export VIGIL_CONFIG_FILE=$dir/vigil_config.ini APERTURE_CONFIG=$dir/Aperture_Config.ini

# The client's command the run printed, run in a folder of its own: it must
# reach the service on $port and run its check to the end (a pass, or a
# check that ran out of time on a busy machine).
run_printed() {
  local command
  command=$(sed -n 's/^run: in a second terminal: //p' "$out")
  [ -n "$command" ] || fail "no client command in: $(cat "$out")"
  grep -q -- "--port $port " <<<"$command " || fail "the command does not name port $port: $command"
  mkdir -p "$dir/client"
  status=0
  (cd "$dir/client" && eval "$command") >"$dir/client.out" 2>&1 || status=$?
  cat "$dir/client.out"
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ] || fail "the printed command ended with $status: $command"
  grep -qx "connected to ws://127.0.0.1:$port/" "$dir/client.out" && grep -qx "StartLiveDetect: code 0" "$dir/client.out" ||
    fail "the printed command did not run its check on port $port"
}

# A port written into the demo folder's settings is kept.
mkdir -p "$real/demo"
kept=$(free_port)
printf '[Service]\nport=%s\n' "$kept" >"$real/demo/vigil_config.ini"
start_warden bash "$run" "$bin" dual "" ""
[ "$port" = "$kept" ] || fail "the dual mode listens on $port, not on the port of its settings, $kept"
run_printed

# While it runs, another run of its port or of its folder is refused, and
# its folder stays as it is (the logs it writes aside).
snapshot() { (cd "$real/demo" && find . -path ./log -prune -o -printf '%p %y %s %i %T@\n' | sort); }
before=$(snapshot)
try_run "$bin" action "" ""
expect_refused 1 "run: port $kept is taken"
grep -qF "make run CAMERA=action PORT=" "$dir/said" || fail "the refusal does not say what to do"
try_run "$bin" action "" "$kept"
expect_refused 1 "run: port $kept is taken"
[ ! -e "$real/demo-$kept" ] || fail "a refused run made a demo folder"
[ "$before" = "$(snapshot)" ] || fail "a refused run changed the running service's folder"
# Its settings changed under it to another port: the folder is still its.
sed -i "s/^port=.*/port=$(free_port)/" "$real/demo/vigil_config.ini"
before=$(snapshot)
try_run "$bin" action "" ""
expect_refused 1 "run: $real/demo is the folder of a Warden that make run started and that still runs"
[ "$before" = "$(snapshot)" ] || fail "a refused run changed the running service's folder"
stop_warden

# PORT moves every mode, each camera mode into a folder of its own, the
# default mode (where no camera is plugged in) onto a copy of its settings.
modes=(action dual dual4)
compgen -G "/dev/video*" >/dev/null || modes+=("")
for mode in "${modes[@]}"; do
  moved=$(free_port)
  start_warden bash "$run" "$bin" "$mode" "" "$moved"
  [ "$port" = "$moved" ] || fail "mode '$mode' with PORT=$moved listens on $port"
  if [ -n "$mode" ]; then
    grep -qF "port $moved (settings and logs in $real/demo-$moved)" "$out" ||
      fail "mode $mode with PORT=$moved does not run in a folder of its own"
  else
    grep -qx "port=$moved" "$real/settings-$moved/vigil_config.ini" ||
      fail "the default mode with PORT=$moved does not read a copy of its settings"
  fi
  run_printed
  stop_warden
done
echo "$road: passed"
