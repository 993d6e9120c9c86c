#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Safe to run again: it asks apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev libturbojpeg0-dev
  libjsoncpp-dev libjpeg-dev
  libopencv-dev
  libprotobuf-dev protobuf-compiler
  libboost-dev
  libcurl4-openssl-dev libcjson-dev libtinyxml-dev libopenblas-dev
  libx11-dev xvfb xauth
  libsndfile1-dev libasound2-dev
  libopencv-contrib-dev fonts-wqy-microhei fonts-dejavu-core openssl espeak-ng
  python3 python3-onnx python3-numpy
  chromium chromium-driver
)

# Commands that another package may already provide (Node.js builds that
# bring their own npm): the Debian package is installed only when the command
# is missing.
declare -A commands=(
  [npm]=npm
)

missing=()
for c in "${!commands[@]}"; do
  command -v "$c" >/dev/null 2>&1 || missing+=("${commands[$c]}")
done
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
