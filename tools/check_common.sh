# Shared by check_help.sh and check_numbers.sh: sourced, with $dir a fresh
# folder of the script's.
#   check_each CHECK ITEM...  runs CHECK ITEM for every item, CHECK_JOBS of
#                             them at a time (default: one per core), each in
#                             the background with a folder of its own, $slot;
#                             prints what each said in the order of the
#                             items, as soon as it and those before it are
#                             done; status 1 when a CHECK ended non-zero
#   run ARG...                runs $program with the arguments in a fresh
#                             empty folder of the slot; sets $status, leaves
#                             the output in $slot/out and $slot/err and what
#                             the program made in $made
# The programs are checked side by side because one after another, under the
# sanitizers, they took minutes on a busy machine.

check_each() {
  local check=$1 jobs=${CHECK_JOBS:-$(nproc)} running=0 next=0 started=0 failed=0 pid code
  shift
  local -a items=("$@") ended=()
  local -A index=()
  while ((next < ${#items[@]})); do
    if ((started < ${#items[@]} && running < jobs)); then
      slot=$dir/$started
      mkdir -p "$slot"
      "$check" "${items[started]}" >"$slot/said" 2>&1 &
      index[$!]=$started
      started=$((started + 1))
      running=$((running + 1))
      continue
    fi
    pid=""
    code=0
    wait -n -p pid || code=$?
    [ -n "$pid" ] || { echo "check_each: a check was lost (wait ended with $code)"; return 1; }
    running=$((running - 1))
    ended[${index[$pid]}]=$code
    while ((next < started)) && [ -n "${ended[next]:-}" ]; do
      cat "$dir/$next/said"
      [ "${ended[next]}" -eq 0 ] || failed=1
      next=$((next + 1))
    done
  done
  return "$failed"
}

run() {
  local work="$slot/work"
  rm -rf "$work"
  mkdir -p "$work"
  status=0
  # A program that ignores the time-out's SIGTERM is killed 10 s later, so a
  # run that hangs is reported (status 124, or 137 then) and does not hold
  # the whole check until ctest ends it unreported. The shell's own words
  # on that kill are left out: the status says it.
  (cd "$work" && timeout -k 10 60 "$program" "$@" </dev/null >"$slot/out" 2>"$slot/err") 2>/dev/null ||
    status=$?
  made=$(ls -A "$work" | head -3 | tr '\n' ' ')
}
