#!/usr/bin/env bash
# Installs what building and testing brannic needs, and nothing that is
# already there; the Appium server, which only the tests use, comes from
# scripts/install-appium.sh. Safe to run again.
set -euo pipefail

apt_packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libpugixml-dev libabsl-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libsqlite3-dev pybind11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libtesseract-dev tesseract-ocr-eng fonts-dejavu-core libicu-dev
  aapt android-framework-res zip unzip
  clang libclang-rt-dev
)
# clang with its sanitizer and libFuzzer runtimes (libclang-rt-dev) builds
# the sanitizer test run and the fuzz targets of CI (scripts/ci-sanitize.sh).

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

# The main interpreter's packages. The machine's other CPython versions get
# theirs in virtual environments of their own when the module is tested on
# them (scripts/test-module-on.sh).
python3 -m pip --version >/dev/null
need_pip=()
python3 -c 'import pytest' 2>/dev/null || need_pip+=(pytest)
python3 -c 'import scikit_build_core' 2>/dev/null || need_pip+=("scikit-build-core>=0.8")
python3 -c 'import pybind11' 2>/dev/null || need_pip+=("pybind11>=2.10")
# lxml: the parser that bench/hierarchy_vs_lxml.py measures the page
# comparison against.
python3 -c 'import lxml' 2>/dev/null || need_pip+=(lxml)
if [ ${#need_pip[@]} -gt 0 ]; then
  python3 -m pip install --quiet "${need_pip[@]}"
fi

# --- Device layer -------------------------------------------------------------
# Pillow draws the device simulator's screenshots. The Appium Python client
# 1.x with selenium 3.141 (the API the test scripts are written for) lives
# in the project-local, git-ignored folder .deps (pip --target), kept apart
# from the interpreter's own packages.
deps_root="$(cd "$(dirname "$0")/.." && pwd)/.deps"
python3 -c 'from PIL import ImageDraw; ImageDraw.ImageDraw.rounded_rectangle' 2>/dev/null \
  || python3 -m pip install --quiet "Pillow>=8.2"
if [ ! -d "$deps_root/python/appium" ] || [ ! -d "$deps_root/python/selenium" ]; then
  python3 -m pip install --quiet --upgrade --target "$deps_root/python" \
    "Appium-Python-Client>=1.3,<2" "selenium==3.141.0" "urllib3<2"
fi
