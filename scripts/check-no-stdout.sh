#!/usr/bin/env bash
# No library of the system writes to its caller's standard output: a
# program that links them keeps that stream for itself (a report, a pipe).
# Libraries send their texts to standard error or their day log. The check
# reads what each shared library takes from the C and C++ runtimes: any use
# of stdout, std::cout or a function that writes only there fails it.
#   check-no-stdout.sh <output folder> [library...]
# Every lib*.so of the output folder is read, and each library named must be
# among them.
set -euo pipefail
dir=${1:?output folder}
shift
for wanted in "$@"; do
  [ -e "$wanted" ] || { echo "check-no-stdout: $wanted is not built"; exit 1; }
done
forbidden='^(stdout|_IO_2_1_stdout_|printf|__printf_chk|vprintf|__vprintf_chk|puts|putchar|putchar_unlocked|wprintf|__wprintf_chk|vwprintf|__vwprintf_chk|putwchar|_ZSt4cout|_ZSt5wcout)(@.*)?$'
status=0
count=0
shopt -s nullglob
declare -A seen=()
for lib in "$dir"/lib*.so "$@"; do
  real=$(readlink -f "$lib")
  [ -z "${seen[$real]:-}" ] || continue
  seen[$real]=1
  count=$((count + 1))
  used=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | grep -E "$forbidden" || true)
  if [ -n "$used" ]; then
    echo "$(basename "$lib") writes to standard output through: $(echo $used)"
    status=1
  fi
done
[ "$count" -gt 0 ] || { echo "check-no-stdout: no library in $dir"; exit 1; }
[ "$status" -eq 0 ] && echo "check-no-stdout: $count libraries, none uses standard output"
exit $status
