#!/usr/bin/env bash
# Installs what building and testing brannic needs, and nothing that is
# already there. Safe to run again.
set -euo pipefail

apt_packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libpugixml-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsqlite3-dev pybind11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libtesseract-dev tesseract-ocr-eng fonts-dejavu-core
  aapt android-framework-res zip unzip
)

missing=()
for p in "${apt_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

python3 -m pip --version >/dev/null
need_pip=()
python3 -c 'import pytest' 2>/dev/null || need_pip+=(pytest)
python3 -c 'import scikit_build_core' 2>/dev/null || need_pip+=("scikit-build-core>=0.8")
python3 -c 'import pybind11' 2>/dev/null || need_pip+=("pybind11>=2.10")
if [ ${#need_pip[@]} -gt 0 ]; then
  python3 -m pip install --quiet "${need_pip[@]}"
fi
