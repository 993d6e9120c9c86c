#!/usr/bin/env bash
# physiognomy-analyze on the generated container (every module but race, each
# network answering constants) and its grey 640 x 480 picture: the decoded
# constants and conforming flags; the race option answers 26160205;
# refusals end with a non-zero status.
set -euo pipefail
tool=${1:?physiognomy-analyze}
models=${2:?model folder of the physiognomy generator}
container=$models/physiognomy_all.bin
picture=$models/face.ppm

expect() {  # expect OUTPUT LINE
  if ! grep -qxF -- "$2" <<<"$1"; then
    echo "missing line: $2"
    exit 1
  fi
}

out=$("$tool" "$container" 0x7fffdf "$picture" 200 100 200 220)
echo "$out"
for line in "load: 26160200 (success)" "sdk: 1.4.1.20210705_pose0414" "model: 20210705" "age: 33" "analyze: 26160200 (success)" \
            "glass: 1 glassScore 0.5000 sunglassScore 0.3000" "gender: 0 genderScore 0.7000" "emotion: 2" \
            "hat: 0 hatScore 0.2000" "procedureMask: 0 procedureMaskScore 0.1000" "faceConfidence: 0.9500" \
            "occlusion: 0.0500" "clarity: 0.8000" "brightness: 0.5020" "pose: yaw -15.0000 pitch 10.0000 roll 5.0000" \
            "skin: 0.6000" "eyeOpen: 0.9000 eyeOpenMirrored 0.9000" "mouthOpen: 0.2000" "photoQuality: 0.7000" \
            "landmarkScores: 0.5000 0.6667 0.7500 0.8000 0.8333" \
            "landmarkOcclusionScores: 0.7311 0.8808 0.9526" "faceFilter: 0.8808" "motionBlur: 0.8750" \
            "gmoGlass: 0 gmoMask 1 gmoMaskScore 0.7311 gmoOcclusionScore 0.2689" \
            "eyeDistance: 76.0000" "pboc: 26160200 flags 0x0"; do
  expect "$out" "$line"
done
expect "$out" "$(grep '^keyPoints: 212 values' <<<"$out")"

# Race is not analysed.
if out=$("$tool" "$container" 0x20 "$picture" 200 100 200 220); then
  echo "the race option must fail"; exit 1
fi
echo "$out"
expect "$out" "analyze: 26160205 (an option this operation does not serve, or its module is not loaded)"

# A box narrower than 153 pixels puts the eyes closer than 60 pixels; a box
# outside the picture is refused.
out=$("$tool" "$container" 0x400000 "$picture" 100 100 152 152)
expect "$out" "eyeDistance: 59.0000"
expect "$out" "pboc: 26160200 flags 0x400001"
if out=$("$tool" "$container" 0x400 "$picture" 600 100 100 100); then
  echo "a box outside the picture must fail"; exit 1
fi
expect "$out" "analyze: 26160209 (a face box is invalid or not inside its image)"

if "$tool" "$models/no-such.bin" 0x400 "$picture" 0 0 10 10 2>/dev/null; then
  echo "a missing container must fail"; exit 1
fi
if "$tool" "$container" sideways "$picture" 0 0 10 10 2>/dev/null; then
  echo "bad options must fail"; exit 1
fi
echo "physiognomy-analyze: ok"
