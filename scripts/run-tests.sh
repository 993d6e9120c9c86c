#!/usr/bin/env bash
# Runs every test of a sanitizer build; any sanitizer report fails the run.
# Further arguments go to ctest (e.g. -R Spotter to run one area's tests).
set -euo pipefail
build=${1:?build folder}
jobs=${2:-$(nproc)}
shift $(( $# < 2 ? $# : 2 ))
here=$(cd "$(dirname "$0")" && pwd)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:suppressions=$here/asan.supp"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# OpenCV and OpenBLAS start worker pools sized by the machine; keep them small
# so parallel test programs do not oversubscribe the cores.
export OPENCV_FOR_THREADS_NUM=${OPENCV_FOR_THREADS_NUM:-2}
export OPENBLAS_NUM_THREADS=${OPENBLAS_NUM_THREADS:-1}

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
