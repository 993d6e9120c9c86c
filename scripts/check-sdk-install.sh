#!/usr/bin/env bash
# Installs a build into a temporary prefix, checks what the install holds,
# and builds the example program against it twice, with pkg-config and as a
# CMake project; each build runs one liveness check on the emulated 3D
# camera of the install and must save a live best face. The CMake project
# also builds alignface, which calls OpenCV itself, on the imported targets
# alone, when the install has the face libraries.
#   check-sdk-install.sh <build folder> <examples folder> [compiler flags]
# The flags are those the build's libraries were made with (sanitizers).
set -euo pipefail
build=${1:?build folder}
examples=${2:?examples folder}
flags=${3:-}
dir=$(mktemp -d /tmp/varnoq_sdk_XXXXXX)
trap 'rm -rf "$dir"' EXIT
prefix=$dir/prefix
lib=$prefix/lib/varnoq
fail() { echo "check-sdk-install: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$dir/install.log" ||
  { cat "$dir/install.log"; fail "cmake --install failed"; }

for f in include/varnoq/veneer/veneer.h include/varnoq/vigil/vigil.h \
         include/varnoq/aperture/aperture.h include/varnoq/bedrock/vq_log.h \
         lib/cmake/Varnoq/VarnoqConfig.cmake lib/cmake/Varnoq/VarnoqConfigVersion.cmake \
         lib/cmake/Varnoq/VarnoqTargets.cmake lib/pkgconfig/varnoq-veneer.pc \
         lib/pkgconfig/varnoq-bedrock.pc share/varnoq/liveness-detect.proto \
         lib/varnoq/libVeneer.so lib/varnoq/Aperture_Config.ini lib/varnoq/vigil_config.ini \
         lib/varnoq/vq_engine_config.ini lib/varnoq/config.ini lib/varnoq/version.ini \
         lib/varnoq/virtual3d/Aperture_Config.ini lib/varnoq/warden.service \
         lib/varnoq/FacePositionMark/facemark1.jpg lib/varnoq/FacePositionMark/facemark2.jpg \
         include/varnoq/aperture/aperture_codes.h include/varnoq/veneer/veneer_codes.h; do
  [ -e "$prefix/$f" ] || fail "the install lacks $f"
done
# Every tool the build made is installed beside the libraries.
for t in vqinfo apcap vigilcap veneercli wardenclient synpack synrun liveness-frontends \
         track-demo facematch spotter-detect sdm-landmarks face-report Warden; do
  if [ -x "$build/bin/$t" ]; then [ -x "$lib/$t" ] || fail "the install lacks the tool $t"; fi
done
# The action camera's pictures and prompts, where the build made them.
for f in img/facebox.png raw/en/success.mp3 raw/cn_pt/success.wav; do
  if [ -e "$build/bin/$f" ]; then [ -e "$lib/$f" ] || fail "the install lacks $f"; fi
done
# The public face networks, when the build packed them, lie where face-report looks.
if [ -d "$build/bin/models/real" ]; then
  for f in spotter/param spotter/net1.mnn spotter/net2.mnn spotter/net3.mnn facematch.xml mobilefacenet.syn \
           antispoof.stlwrd README.md; do
    [ -s "$lib/models/real/$f" ] || fail "the install lacks models/real/$f"
  done
fi
# Every library has its pkg-config file.
for so in "$lib"/lib*.so; do
  name=$(basename "$so" .so)
  name=${name#lib}
  [ -e "$prefix/lib/pkgconfig/varnoq-${name,,}.pc" ] || fail "no pkg-config file for $name"
done
# Headers of classes that stay inside a library are not handed out.
[ ! -e "$prefix/include/varnoq/prism/face_tracker.h" ] || fail "an internal header is installed"
grep -qx "ExecStart=$lib/Warden" "$lib/warden.service" ||
  fail "the unit does not start $lib/Warden: $(grep ExecStart "$lib/warden.service")"

# The install's own settings, with the logs kept in the temporary folder and
# the emulated 3D camera as the only camera.
mkdir -p "$dir/log"
sed -i "s|^;logPath=.*|logPath=$dir/log|" "$lib/vigil_config.ini"
{ printf '[default]\nlogPath=%s/log\n\n' "$dir"; cat "$lib/virtual3d/Aperture_Config.ini"; } \
  >"$dir/Aperture_Config.ini"
export APERTURE_CONFIG=$dir/Aperture_Config.ini
unset VIGIL_CONFIG_FILE VENEER_CONFIG_FILE VIGIL_3D_CONFIG_FILE DISPLAY

run_example() {
  local program=$1 face=$2 status=0
  (cd "$dir" && "$program" "$face" 10000) >"$dir/run.log" 2>&1 || status=$?
  cat "$dir/run.log"
  [ "$status" -eq 0 ] || fail "$program ended with status $status"
  grep -q "^verdict: live$" "$dir/run.log" || fail "$program saw no live verdict"
  [ "$(head -c 2 "$face" | od -An -tx1 | tr -d ' ')" = "ffd8" ] || fail "$face is no JPEG"
}

# pkg-config, as the example's comment shows it.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $flags "$examples/bestface.c" \
  $(pkg-config --cflags --libs varnoq-veneer) -lpthread -o "$dir/bestface-pc"
run_example "$dir/bestface-pc" "$dir/face-pc.jpg"
# It answers --help, and says a failure in words: without a camera the open
# fails.
"$dir/bestface-pc" --help | grep -q "^usage: bestface" || fail "bestface --help gives no usage"
printf '[default]\nlogPath=%s/log\n' "$dir" >"$dir/NoCamera.ini"
status=0
(cd "$dir" && APERTURE_CONFIG="$dir/NoCamera.ini" "$dir/bestface-pc" "$dir/none.jpg" 2000) \
  >"$dir/nocamera.log" 2>&1 || status=$?
cat "$dir/nocamera.log"
[ "$status" -eq 1 ] || fail "bestface without a camera ended with $status, not 1"
grep -qE "^bestface: opening the camera failed: -[0-9]+ \([a-z]" "$dir/nocamera.log" &&
  ! grep -q "unknown code" "$dir/nocamera.log" || fail "bestface does not say the failure in words"

# A CMake project: find_package(Varnoq) through the prefix path.
cmake -S "$examples" -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $flags" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$dir/cmake.log" 2>&1 || { cat "$dir/cmake.log"; fail "configuring the example failed"; }
grep -qx "Varnoq_DIR:PATH=$prefix/lib/cmake/Varnoq" "$dir/cmake/CMakeCache.txt" ||
  fail "the example found another Varnoq: $(grep Varnoq_DIR "$dir/cmake/CMakeCache.txt")"
cmake --build "$dir/cmake" >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; fail "building the example failed"; }
run_example "$dir/cmake/bestface" "$dir/face-cmake.jpg"
# The face libraries' targets bring the OpenCV modules their callers use:
# alignface reads its photos with cv::imread and links only Varnoq's targets.
if [ -e "$lib/libPrism.so" ] && [ -e "$lib/libFaceMatch.so" ] && [ -e "$lib/libSpotter.so" ]; then
  [ -x "$dir/cmake/alignface" ] || fail "the example project did not build alignface"
  status=0
  "$dir/cmake/alignface" >"$dir/align.log" 2>&1 || status=$?
  cat "$dir/align.log"
  [ "$status" -eq 2 ] && grep -q "^usage: alignface" "$dir/align.log" ||
    fail "alignface built with CMake does not run (status $status)"
  align=$dir/cmake/alignface
fi
# The examples answer --help and refuse an unknown option, as the tools do.
bash "$(dirname "$0")/../tools/check_help.sh" "$dir/bestface-pc" "$dir/cmake/bestface" ${align:-} ||
  fail "an example does not answer --help or takes an unknown option"
# and read their numbers whole and in range.
bash "$(dirname "$0")/../tools/check_numbers.sh" "$dir/cmake/bestface" ||
  fail "an example takes a number it should refuse"
echo "check-sdk-install: passed"
