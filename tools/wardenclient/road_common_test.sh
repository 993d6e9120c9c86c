#!/usr/bin/env bash
# The road tests' start_warden (road_common.sh) gives each start the port of
# the service it started, never that of the service before it: a second
# start whose service is slow to open its output (held here by a read lease
# on the first start's output, which stalls a writer that opens that file)
# still waits for its own service's port. Run with stand-in services that
# print a port and stop on SIGTERM.
#   road_common_test.sh
set -euo pipefail
road=road_common_test
source "$(dirname "$0")/road_common.sh"
road_begin /tmp
holder=""
trap 'if [ -n "$holder" ]; then kill "$holder" 2>/dev/null || true; fi
      if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi; rm -rf "$dir"' EXIT

# A stand-in service: says the port of $STAND_IN_PORT, stops on SIGTERM.
cat >"$dir/stand_in" <<'EOF'
#!/usr/bin/env bash
trap 'echo "Warden: stopped"; exit 0' TERM
echo "Warden: listening on ws://127.0.0.1:$STAND_IN_PORT/ (stand-in)"
while :; do sleep 1 >/dev/null 2>&1 & wait $!; done
EOF
chmod +x "$dir/stand_in"

STAND_IN_PORT=1111 start_warden "$dir/stand_in"
[ "$port" = 1111 ] || fail "the first start read port $port, not 1111"
first=${out:-$dir/out}
stop_warden

# While the first start's output is leased, a service that opens it for
# writing waits; one that writes a file of its own does not.
/usr/bin/python3 - "$first" "$dir/leased" <<'EOF' &
import fcntl, os, signal, sys, time
signal.signal(signal.SIGIO, signal.SIG_IGN)  # hold the lease when a writer asks
fd = os.open(sys.argv[1], os.O_RDONLY)
try:
    fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
except OSError as e:
    print("no lease:", e, file=sys.stderr)
    sys.exit(77)
open(sys.argv[2], "w").close()
time.sleep(600)
EOF
holder=$!
for _ in $(seq 300); do
  [ -e "$dir/leased" ] && break
  kill -0 "$holder" 2>/dev/null || { wait "$holder" || exit $?; }
  sleep 0.1
done
[ -e "$dir/leased" ] || fail "the lease was not taken"

STAND_IN_PORT=2222 start_warden "$dir/stand_in"
kill "$holder"
holder=""
[ "$port" = 2222 ] || fail "the second start read port $port, the port of the service before it"
stop_warden
echo "$road: passed"
