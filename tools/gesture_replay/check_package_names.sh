#!/usr/bin/env bash
# Without --flags, the replay reads a package's flags from its name as the
# detect-and-track front reads its liveness model's. For each row of the
# front's table of names, a generated package is copied under that name
# into a fresh folder and replayed for one frame:
#   - a name the front reads says "package PATH flags N" with the op's seven
#     bits; where the generator wrote a package for those flags, it is that
#     package, and it loads and plays (status 0);
#   - a name the front refuses is refused (status 2, "no flags after
#     "attack"") before anything is loaded, and plays with --flags 119.
#   check_package_names.sh GESTURE_REPLAY MODELS_FOLDER NAMES_TABLE
set -uo pipefail
replay=${1:?gesture_replay}
models=${2:?folder of the generated packages}
table=${3:?table of names}
[ -f "$models/attack119.bin" ] || { echo "check_package_names: no $models/attack119.bin"; exit 1; }
[ -f "$table" ] || { echo "check_package_names: no $table"; exit 1; }
dir=$(mktemp -d /tmp/check_package_names_XXXXXX)
trap 'rm -rf "$dir"' EXIT
printf 'stage prepare\nframe 0\n' >"$dir/one.txt"
failed=0
rows=0

# Names the failure $1 of the row's name with the start of what it said.
wrong() {
  echo "check_package_names: \"$name\": $1 (status $status)"
  sed 's/^/  | /' "$dir/out" "$dir/err" | head -4
  failed=1
}

n=0
while IFS='|' read -r name op flags; do
  case $name in '' | '#'*) continue ;; esac
  n=$((n + 1))
  rows=$((rows + 1))
  dest=$dir/row$n/$name
  mkdir -p "$(dirname "$dest")"
  package=$models/attack119.bin
  [ "$op" = refused ] || [ ! -f "$models/attack$flags.bin" ] || package=$models/attack$flags.bin
  cp "$package" "$dest"
  status=0
  "$replay" "$dest" "$dir/one.txt" >"$dir/out" 2>"$dir/err" || status=$?
  if [ "$op" = refused ]; then
    if [ "$status" -ne 2 ] || ! grep -q 'no flags after "attack"' "$dir/err"; then
      wrong "not refused"
    elif grep -q '^package ' "$dir/out"; then
      wrong "refused after loading"
    else
      status=0
      "$replay" "$dest" "$dir/one.txt" --flags 119 >"$dir/out" 2>"$dir/err" || status=$?
      [ "$status" -eq 0 ] || wrong "refused with --flags 119"
    fi
  elif ! grep -qxF "package $dest flags $flags" "$dir/out"; then
    wrong "not read as flags $flags"
  elif [ "$package" != "$models/attack119.bin" ] || [ "$flags" = 119 ]; then
    [ "$status" -eq 0 ] || wrong "the package for flags $flags does not play"
  fi
done <"$table"
[ "$rows" -gt 0 ] || { echo "check_package_names: no rows in $table"; exit 1; }
[ "$failed" -eq 0 ] && echo "check_package_names: passed"
exit "$failed"
