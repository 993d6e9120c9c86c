#!/usr/bin/env bash
# Makes the action camera's data in a library folder: the pictures under
# img/ and the voice prompts under raw/<language>/ as .wav and .mp3, spoken
# by espeak-ng (Mandarin, Cantonese, English).
#   gen_actcam_data.sh <library folder> <actcam_data tool>
set -euo pipefail
out=$1
tool=$2
"$tool" images "$out"

# file|Mandarin|Cantonese|English
prompts=(
  "varnoq_main|请按图示将人脸放入取景框中|請按圖示將臉部放入取景框中|Please put your face into the viewfinder as shown"
  "right|向右缓慢转头|向右緩慢轉頭|Turn your head slowly to the right"
  "left|向左缓慢转头|向左緩慢轉頭|Turn your head slowly to the left"
  "varnoq_detection_eye_blink|请眨眼|請眨眼|Please blink"
  "varnoq_detection_mouth_open|请张嘴|請張嘴|Please open your mouth"
  "top|缓慢抬头|緩慢抬頭|Look up slowly"
  "varnoq_detection_pitch_nod|缓慢点头|緩慢低頭|Nod slowly"
  "varnoq_detection_yaw_shake|请摇头|請搖頭|Please shake your head"
  "varnoq_next_step|下一步|下一步|Next step"
  "failed_timeout|超时，检测失败|超時，檢測失敗|Time is up, detection failed"
  "success|检测成功|檢測成功|Detection succeeded"
  "failed|检测失败|檢測失敗|Detection failed"
)
folders=(cn_pt cn_yy en)
voices=(cmn yue en)
for line in "${prompts[@]}"; do
  IFS='|' read -r name t0 t1 t2 <<<"$line"
  texts=("$t0" "$t1" "$t2")
  for i in 0 1 2; do
    dir="$out/raw/${folders[$i]}"
    mkdir -p "$dir"
    espeak-ng -v "${voices[$i]}" -w "$dir/$name.wav" -- "${texts[$i]}"
    "$tool" mp3 "$dir/$name.wav" "$dir/$name.mp3"
  done
done
