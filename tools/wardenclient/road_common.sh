# Shared by the road tests: sourced, with $road naming the test in messages.
#   road_begin PARENT   a fresh folder $dir under PARENT, removed at the end
#                       together with a Warden still running
#   start_warden PROG [ARG...]
#                       starts the service PROG (settings from the
#                       environment), or a script that runs it; sets $pid,
#                       $port and $out, the file of this start's output
#   stop_warden         SIGTERM; the service must end with status 0 and say so
fail() {
  echo "$road: $*" >&2
  exit 1
}

road_begin() {
  dir=$(mktemp -d "$1/${road}_XXXXXX")
  pid=""
  trap 'if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT
}

start_warden() {
  # A file of its own, made empty here: the service opens its output only
  # once it runs, and until then a file of an earlier start would still name
  # the earlier service's port.
  starts=$((${starts:-0} + 1))
  out="$dir/warden_$starts.out"
  : >"$out"
  "$@" >"$out" 2>&1 &
  pid=$!
  port=""
  for _ in $(seq 300); do
    port=$(sed -n 's#.*listening on ws://\(\[[0-9a-f:]*\]\|[0-9.]*\):\([0-9]*\)/.*#\2#p' "$out")
    [ -n "$port" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$out"; fail "Warden ended early"; }
    sleep 0.1
  done
  fail "Warden did not say its port"
}

stop_warden() {
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || fail "Warden ended with status $status"
  grep -q "Warden: stopped" "$out" || fail "Warden did not say it stopped"
}
