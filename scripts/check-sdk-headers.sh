#!/usr/bin/env bash
# What an install hands an integrator compiles and links. Installs a build
# into a temporary prefix, then:
#   - compiles every installed header alone: the C interfaces, their code
#     tables and what they include as C, and every header as C++ (with
#     OpenCV's flags from pkg-config);
#   - builds a C program and a C++ program against the installed Prism and
#     FaceMatch with pkg-config, runs them, and checks that their standard
#     output holds only their own lines;
#   - builds examples/alignface.cpp the same way and, when the install
#     carries the public networks and photos are given, runs it.
#   check-sdk-headers.sh <build folder> <source folder> [compiler flags] [photos folder]
# The flags are those the build's libraries were made with (sanitizers).
set -euo pipefail
build=${1:?build folder}
source=${2:?source folder}
flags=${3:-}
photos=${4:-}
dir=$(mktemp -d /tmp/varnoq_headers_XXXXXX)
trap 'rm -rf "$dir"' EXIT
prefix=$dir/prefix
inc=$prefix/include/varnoq
fail() { echo "check-sdk-headers: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$dir/install.log" ||
  { cat "$dir/install.log"; fail "cmake --install failed"; }
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# OpenCV's headers are the system's: their own warnings are not ours.
opencv=$(pkg-config --cflags opencv4 | sed 's/-I/-isystem /g')

# Headers of classes kept inside a library are not handed out.
for h in prism/crop_align.h prism/face_beauty.h prism/face_tracker.h prism/tracker_blocks.h \
         synapsev2/Synapse.h; do
  [ ! -e "$inc/$h" ] || fail "$h is installed, but what it declares is not exported"
done
for h in prism/prism_api.h prism/prism_codes.h prism/keypoint_aligner.h prism/nir_liveness.h \
         prism/silent_liveness.h prism/image_liveness.h facematch/vq_face_recog.h facematch/VarnoqRecog.h; do
  [ -e "$inc/$h" ] || fail "the install lacks $h"
done

# The C headers: those written for C and C++ alike (extern "C" under
# __cplusplus, and no C++ standard header), the code tables beside them, and
# what they include.
mapfile -t headers < <(cd "$inc" && find . -name '*.h' -o -name '*.hpp' | sed 's|^\./||' | sort)
c_interface() {
  grep -q '__cplusplus' "$1" && ! grep -Eq '^[ \t]*#[ \t]*include[ \t]*<[a-z_]+>' "$1"
}
declare -A c_header=()
queue=()
for h in "${headers[@]}"; do
  if c_interface "$inc/$h"; then queue+=("$h"); fi
done
for h in "${headers[@]}"; do
  if [[ $h == *_codes.h ]]; then
    for other in "$inc/$(dirname "$h")"/*.h; do
      if c_interface "$other"; then queue+=("$h"); break; fi
    done
  fi
done
while [ ${#queue[@]} -gt 0 ]; do
  h=${queue[0]}
  queue=("${queue[@]:1}")
  [ -z "${c_header[$h]:-}" ] || continue
  c_header[$h]=1
  while read -r included; do
    [ -e "$inc/$included" ] && queue+=("$included")
  done < <(sed -n 's/^[ \t]*#[ \t]*include[ \t]*[<"]\([^>"]*\)[>"].*/\1/p' "$inc/$h")
done

# One compile a job, a few at a time: each unit is small, OpenCV's headers
# are not.
compile() {  # language, header, number
  local language=$1 h=$2 unit=$dir/unit.$3 log=$dir/compile.$3.log
  # The declaration after the header keeps a unit of macros alone from being empty.
  printf '#include "%s"\ntypedef int header_check_unit;\n' "$h" >"$unit"
  if [ "$language" = c ]; then
    # shellcheck disable=SC2086
    cc -std=c11 -Wall -Wextra -Werror -pedantic-errors -fsyntax-only -I"$inc" $opencv -x c "$unit" >"$log" 2>&1
  else
    # shellcheck disable=SC2086
    c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only -I"$inc" $opencv -x c++ "$unit" >"$log" 2>&1
  fi || { echo "$h does not compile alone as ${language^^}:"; head -20 "$log"; touch "$dir/failed"; }
}
n=0
for h in "${headers[@]}"; do
  for language in c++ c; do
    [ "$language" = c++ ] || [ -n "${c_header[$h]:-}" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || true; done
    n=$((n + 1))
    compile "$language" "$h" "$n" &
  done
done
wait
[ ! -e "$dir/failed" ] || fail "installed headers do not compile alone"
echo "check-sdk-headers: ${#headers[@]} headers compile alone (${#c_header[@]} of them as C too)"

# A C caller of Prism and FaceMatch: versions, and a failing call of each
# with the code's meaning from the installed tables.
cat >"$dir/c_caller.c" <<'C'
#include <stdio.h>
#include <string.h>

#include "facematch/facematch_codes.h"
#include "facematch/vq_face_recog.h"
#include "prism/prism_api.h"
#include "prism/prism_codes.h"

int main(void) {
    char version[256];
    vqGetVersionInfo(version);
    printf("prism: %s\n", strncmp(version, "PrismKit Version: ", 18) == 0 ? "version" : version);
    int code = 0;
    void* handle = vqCreateDetector(&code, 0, 2, "/nonexistent/config.xml", "", "", "", "", NULL, false);
    printf("prism: %s %d (%s)\n", handle ? "made" : "refused", code, prism_code_text(code));
    char out[512];
    const FaceMatchError f = vq_face_recog_GetVersion(out, "/nonexistent/model.xml");
    printf("facematch: %d (%s)\n", f, facematch_code_text(f));
    return 0;
}
C
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $flags "$dir/c_caller.c" \
  $(pkg-config --cflags --libs varnoq-prism varnoq-facematch) -o "$dir/c_caller" ||
  fail "a C program does not build against the installed Prism and FaceMatch"
"$dir/c_caller" >"$dir/c.out" 2>"$dir/c.err" || { cat "$dir/c.out" "$dir/c.err"; fail "the C program failed"; }
diff -u - "$dir/c.out" <<'EXPECTED' || fail "the C program's standard output is not its own"
prism: version
prism: refused 26121012 (the configuration file is missing or not XML, or a liveness model did not load)
facematch: 2 (the model description or a matrix file is missing, unreadable or inconsistent)
EXPECTED
grep -q "Could not load xml : /nonexistent/model.xml" "$dir/c.err" ||
  fail "FaceMatch's message is not on standard error: $(cat "$dir/c.err")"

# A C++ caller of the four exported front-end classes of Prism and of
# FaceMatch's class.
cat >"$dir/cxx_caller.cpp" <<'CXX'
#include <cstdio>
#include <string>
#include <vector>

#include "facematch/VarnoqRecog.h"
#include "facematch/facematch_codes.h"
#include "prism/image_liveness.h"
#include "prism/keypoint_aligner.h"
#include "prism/nir_liveness.h"
#include "prism/prism_codes.h"
#include "prism/silent_liveness.h"

int main() {
    const std::string missing = "/nonexistent/model.bin";
    VqTensorRTKeyPointDet::IVqKeyPointDetectionRT aligner;
    int n = 0;
    aligner.GetKeyPointsNum(n);
    int r = aligner.InitModelFile(missing, "", 0, 1, DEVICE_CPU);
    std::printf("key points: %d a face; load %d (%s)\n", n, r, prism_code_text(r));

    vqNirLiveness::VqNirLivDetWrapper nir;
    r = nir.CreateHandle(vqNirLiveness::VQ_NIR_CAM_THREE_NETS, vqNirLiveness::VQ_NIR_MODE_DEFAULT);
    const int load = nir.LoadModels({missing}, "", "", -1);
    std::printf("nir: %s; create %d, load %d (%s)\n", vqNirLiveness::VqNirLivDetWrapper::GetVersion(), r, load,
                prism_code_text(load));
    nir.FreeHandle();

    StillwardFrontend silent;
    r = silent.LoadModels(missing, -1, nullptr, -1);
    std::printf("silent: load %d (%s)\n", r, prism_code_text(r));

    ImageLivenessDll image;
    r = image.LoadModelFromFile(missing.c_str());
    std::printf("image: %s; load %d (%s)\n", image.GetVersion().c_str(), r, prism_code_text(r));

    VarnoqRecog recog;
    const FaceMatchError f = recog.init(missing, "", FACEMATCH_PATTERN_EXTRACT, 1, {});
    std::printf("facematch: init %d (%s)\n", f, facematch_code_text(f));
    return 0;
}
CXX
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -Wall -Wextra -Werror $flags "$dir/cxx_caller.cpp" \
  $(pkg-config --cflags --libs varnoq-prism varnoq-facematch) -o "$dir/cxx_caller" ||
  fail "a C++ program does not build against the installed Prism and FaceMatch"
"$dir/cxx_caller" >"$dir/cxx.out" 2>"$dir/cxx.err" ||
  { cat "$dir/cxx.out" "$dir/cxx.err"; fail "the C++ program failed"; }
diff -u - "$dir/cxx.out" <<'EXPECTED' || fail "the C++ program's standard output is not its own"
key points: 5 a face; load 26101001 (key points: the network was refused (file, batch size or release))
nir: libVqNirLivDet version: 5.3.0.20200924; create 0, load 26005 (NIR liveness: the model file does not open, is too short, or a network does not load)
silent: load 303 (silent liveness: the model container does not open, is not valid or has no usable record)
image: 2.1.0.20200727; load -1 (image liveness: the model file does not open)
facematch: init 2 (the model description or a matrix file is missing, unreadable or inconsistent)
EXPECTED

# The README's example of aligned faces for the feature model.
# shellcheck disable=SC2046,SC2086
c++ -std=c++17 -Wall -Wextra -Werror $flags "$source/examples/alignface.cpp" \
  $(pkg-config --cflags --libs varnoq-prism varnoq-facematch varnoq-spotter) -o "$dir/alignface" ||
  fail "examples/alignface.cpp does not build against the install"
real=$prefix/lib/varnoq/models/real
if [ -d "$real" ] && [ -n "$photos" ] && [ -d "$photos" ]; then
  # The same photo twice, then other people: one face against itself scores
  # near 1.
  "$dir/alignface" "$real" "$photos/astronaut.png" "$photos/astronaut.png" "$photos/sample1.jpg" \
    >"$dir/align.out" 2>"$dir/align.err" || { cat "$dir/align.out" "$dir/align.err"; fail "alignface failed"; }
  cat "$dir/align.out"
  grep -Eq "^faces 0 and 1: similarity (0\.99|1\.00)" "$dir/align.out" ||
    fail "alignface did not find one face in the same photo twice"
  grep -q "^faces 0 and 2: similarity " "$dir/align.out" || fail "alignface compared no other faces"
  if grep -qv -e '^faces [0-9]* and [0-9]*: similarity ' -e ': face [0-9]* at ' "$dir/align.out"; then
    fail "alignface's standard output holds lines of a library"
  fi
else
  echo "check-sdk-headers: no public networks or photos, alignface built but not run"
fi
echo "check-sdk-headers: passed"
