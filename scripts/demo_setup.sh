#!/usr/bin/env bash
# Sets up Warden on virtual cameras for the camera modes that need models:
# the generated models and the drawn scenes, a library folder holding the
# models where the camera reads them, and the settings files. `make run
# CAMERA=...` and the wardenclient road tests run through here.
#
#   demo_setup.sh data <output folder> <data folder> <mode>...
#       Makes the models and scenes of the modes in the data folder, each
#       kind (action; dual for dual and dual4) once, again after a generator
#       or a tool changed.
#   demo_setup.sh folder <output folder> <data folder> <mode> <scene> <demo folder> [port]
#       Makes the data as above, then in the demo folder:
#         lib/                the output folder's files as hard links, with the
#                             models beside them (remade each time)
#         vigil_config.ini    the SDK's and the service's settings, logs in
#                             log/; the service's port is the one given (0: a
#                             free one), else the one the folder's settings
#                             held before, else 9010
#         Aperture_Config.ini the virtual cameras playing the scene
#       Run the service with
#         VIGIL_CONFIG_FILE=<demo>/vigil_config.ini \
#         APERTURE_CONFIG=<demo>/Aperture_Config.ini <demo>/lib/Warden
#
# Modes and scenes:
#   action  camera type 0: a drawn person who blinks (scene blink; passes with
#           the actions prepare and blink) or whose eyes stay open (open: the
#           blink stage times out, 9304)
#   dual    camera type 1, a visible and a near-infrared camera (0c45:e102 /
#           0c45:d101); dual4 camera type 4, a visible and the 8-bit
#           depth-and-infrared camera (32a8:338b / 32a8:338a): a drawn person
#           (live; passes, 26121081) or a photo of one (photo; not alive,
#           26121082); face comparison is on
#
# The tools come from the output folder (synpack, actcam_data,
# vigil_dual_scene_gen), the generators from this folder, run by
# /usr/bin/python3 with python3-onnx and python3-numpy (DEMO_PYTHON names
# another interpreter).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
python=${DEMO_PYTHON:-/usr/bin/python3}
source "$here/service_port.sh"

fail() {
  echo "demo_setup: $*" >&2
  exit 1
}

usage() {
  sed -n '7,22p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# The data kind of a mode.
kind_of() {
  case $1 in
    action) echo action ;;
    dual | dual4) echo dual ;;
    *) fail "unknown mode $1 (action, dual, dual4)" ;;
  esac
}

# A program of the output folder, or a failure naming it.
tool() {
  [ -x "$bin/$1" ] || fail "$1 is not in $bin (build the target $1)"
  echo "$bin/$1"
}

# What the data of kind $1 is made from: the generators, this script and
# the tools, as one checksum.
data_stamp() {
  local tools=(synpack actcam_data)
  [ "$1" = dual ] && tools=(synpack vigil_dual_scene_gen)
  { cat "$0" "$here"/gen_*.py "${tools[@]/#/$bin/}" 2>/dev/null || true; } | sha256sum | cut -d' ' -f1
}

# Makes $data/$1 once, and again when what it is made from has changed:
# written into a fresh folder beside it and renamed when complete, under a
# lock, so that callers at the same time wait for one writer and a stopped
# run leaves nothing half made.
make_data() {
  local kind=$1 final="$data/$1" stamp
  mkdir -p "$data"
  exec 9>"$data/.$kind.lock"
  flock 9
  stamp=$(data_stamp "$kind")
  if [ -d "$final" ] && [ "$(cat "$final/.stamp" 2>/dev/null)" = "$stamp" ]; then
    exec 9>&-
    return 0
  fi
  rm -rf "$final"
  "$python" -c 'import onnx, numpy' 2>/dev/null ||
    fail "$python cannot import onnx and numpy (Debian: python3-onnx python3-numpy)"
  local out work
  out=$(mktemp -d "$data/.$kind.XXXXXX")
  work="$out/.work"
  mkdir -p "$work"
  echo "demo_setup: making the $kind models and scenes in $final" >&2
  case $kind in
    action)
      local synpack actcam_data
      synpack=$(tool synpack)
      actcam_data=$(tool actcam_data)
      # The detector whose boxes are large enough at full frame size, the
      # analysis container (its quality module) and the action-liveness
      # package.
      local generator
      for generator in actcam:detector physiognomy:analysis gesture:gesture; do
        "$python" "$here/gen_${generator%%:*}_models.py" --out "$work/${generator#*:}" \
          --pack "$synpack" >/dev/null
      done
      mkdir -p "$out/models"
      mv "$work/detector/wide" "$out/models/wide"
      mv "$work/analysis/physiognomy_all.bin" "$out/models/quality255.bin"
      mv "$work/gesture/attack119.bin" "$out/models/attack119.bin"
      "$actcam_data" scenes "$out/scenes" >/dev/null
      ;;
    dual)
      local synpack scene_gen
      synpack=$(tool synpack)
      scene_gen=$(tool vigil_dual_scene_gen)
      # The engine's tree with infrared nets that score the infrared face's
      # brightness and a depth net that scores the face's relief.
      "$python" "$here/gen_prism_models.py" --out "$work/engine" --pack "$synpack" >/dev/null
      "$python" "$here/gen_prism_demo_models.py" --base "$work/engine" --out "$out/models" \
        --pack "$synpack" >/dev/null
      "$scene_gen" "$out/scenes" >/dev/null
      ;;
  esac
  rm -rf "$work"
  echo "$stamp" >"$out/.stamp"
  mv "$out" "$final"
  exec 9>&-
}

# vigil_config.ini and Aperture_Config.ini of $mode on $scene in $demo.
write_settings() {
  local log="$demo/log" scenes="$data/$kind/scenes"
  [ -d "$scenes/$scene" ] ||
    fail "no scene $scene for $mode (action: blink, open; dual and dual4: live, photo)"
  mkdir -p "$log"
  {
    printf '[default]\nlogPath=%s\n' "$log"
    case $mode in
      action)
        # No anti-hack checks (no server, no Stillward models), no sound; the
        # drawn face is smaller than the default smallest face.
        printf 'FrontAntiHack=0\nRearAntiHack=0\nPlayAudio=0\nFaceMinSize=30\n'
        ;;
      dual | dual4)
        # The generated detector files; the generated quality nets cannot
        # judge a drawn face, so those checks are off. Face comparison is on,
        # with the generated recognition model (the detector cannot be made
        # with it on and no faceCompareFile).
        printf 'ShowFaceBox=0\nCamMirror=0\nalgMaxFaceCount=1\nFaceCompareEnable=1\n\n'
        printf '[ModelName]\nmatrixFile=config_mode%d.xml\nfaceDetectFile=detect\n' \
          "$([ "$mode" = dual ] && echo 2 || echo 3)"
        printf 'faceKeyPointDetFile=keypoint.syn\nfaceQualityDetFile=quality.bin\n'
        printf 'livenessDetectFile=nir.bin\nstructuredLivenessDetFile=image.bin\n'
        printf 'faceCompareFile=recog/recog.xml\n\n[facequaliy]\n'
        printf '%s=-1\n' eye_open_threshold mouth_open_threshold occlusion_score_threshold \
          skin_score_threshold face_brightness_min_threshold face_brightness_max_threshold \
          integrity_3d
        ;;
    esac
    printf '\n[Service]\nport=%s\naddress=127.0.0.1\n' "$port"
  } >"$demo/vigil_config.ini"

  case $mode in
    action)
      {
        printf '[default]\nlogPath=%s\n\n' "$log"
        printf '[VirtualCamera0]\nname=Virtual Camera\nvid=046d\npid=0825\n'
        printf 'formats=MJPG 640x480@15\nsource=%s\n' "$scenes/$scene"
      } >"$demo/Aperture_Config.ini"
      ;;
    dual | dual4)
      # The shipped module pairs, each camera playing its part of the scene.
      local shipped="$bin/virtualdual/Aperture_Config.ini"
      [ -f "$shipped" ] || fail "no $shipped"
      awk -v logdir="$log" -v dir="$scenes/$scene" '
        /^\[default\]/ { print; print "logPath=" logdir; next }
        /^name=/ { part = "" }
        /^name=Virtual Dual Vis$/ || /^name=Virtual Crystal Vis$/ { part = "vis" }
        /^name=Virtual Dual Nir$/ { part = "nir" }
        /^name=Virtual Crystal Depth$/ { part = "crystal_raw" }
        /^formats=/ && part != "" { print; print "source=" dir "/" part; next }
        { print }' "$shipped" >"$demo/Aperture_Config.ini"
      [ "$(grep -c '^source=' "$demo/Aperture_Config.ini")" -eq 4 ] ||
        fail "$shipped does not name the four cameras of the module pairs"
      ;;
  esac
}

# The library folder: the output folder's files as hard links (its settings
# files left out, so nothing reads them by mistake), with the models where
# the camera reads them.
make_lib() {
  local lib="$demo/lib" models="$data/$kind/models"
  rm -rf "$lib"
  mkdir -p "$lib"
  cp -al "$bin"/. "$lib"/ 2>/dev/null || cp -a "$bin"/. "$lib"/
  rm -rf "$lib/vigil_config.ini" "$lib/Aperture_Config.ini" "$lib/VQModels" "$lib/AlgorithmModel" \
    "$lib/AlgorithmInfo.ini"
  case $kind in
    action)
      # "AlgorithmInfo.ini" names the models under VQModels/.
      mkdir -p "$lib/VQModels"
      ln -s "$models/wide" "$lib/VQModels/wide"
      ln -s "$models/quality255.bin" "$lib/VQModels/quality255.bin"
      ln -s "$models/attack119.bin" "$lib/VQModels/attack119.bin"
      printf '[Models]\nLoadFrom=FILE\nDetect=wide\nQuality=%s\nLiveness=%s\n' \
        quality255.bin attack119.bin >"$lib/AlgorithmInfo.ini"
      ;;
    dual)
      ln -s "$models" "$lib/AlgorithmModel"
      ;;
  esac
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
  data)
    [ $# -ge 3 ] || usage
    bin=$(cd "$1" && pwd) || fail "no output folder $1"
    mkdir -p "$2"
    data=$(cd "$2" && pwd)
    shift 2
    for mode in "$@"; do
      make_data "$(kind_of "$mode")"
    done
    ;;
  folder)
    [ $# -ge 5 ] && [ $# -le 6 ] || usage
    bin=$(cd "$1" && pwd) || fail "no output folder $1"
    [ -x "$bin/Warden" ] || fail "no Warden in $bin"
    mkdir -p "$2" "$5"
    data=$(cd "$2" && pwd)
    mode=$3
    scene=$4
    demo=$(cd "$5" && pwd)
    # A port someone wrote into the folder's settings is kept.
    port=${6:-$(service_setting "$demo/vigil_config.ini" port)}
    port=${port:-9010}
    kind=$(kind_of "$mode")
    make_data "$kind"
    write_settings
    make_lib
    ;;
  *) usage ;;
esac
