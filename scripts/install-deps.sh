#!/usr/bin/env bash
# Installs what building and testing brannic needs, and nothing that is
# already there. Safe to run again.
set -euo pipefail

apt_packages=(
  build-essential cmake ninja-build pkg-config
  libopencv-dev libpugixml-dev libabsl-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  libsqlite3-dev pybind11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libtesseract-dev tesseract-ocr-eng fonts-dejavu-core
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
# Pillow draws the device simulator's screenshots. The peers of the device
# tests live in the project-local, git-ignored folder .deps: a real Appium
# server (appium 3 with its fake driver, npm) for the WebDriver client's
# conformance test, and the Appium Python client 1.x with selenium 3.141 (the
# API the test scripts are written for, pip --target), kept apart from the
# interpreter's own packages. Appium 3 needs Node.js 20.19 or later.
deps_root="$(cd "$(dirname "$0")/.." && pwd)/.deps"
python3 -c 'from PIL import ImageDraw; ImageDraw.ImageDraw.rounded_rectangle' 2>/dev/null \
  || python3 -m pip install --quiet "Pillow>=8.2"
if [ ! -f "$deps_root/appium/node_modules/appium/index.js" ] \
   || [ ! -f "$deps_root/appium/node_modules/@appium/fake-driver/package.json" ]; then
  if ! command -v npm >/dev/null; then
    echo "install-deps: npm (Node.js 20.19 or later) is needed to install Appium" >&2
    exit 1
  fi
  mkdir -p "$deps_root/appium"
  [ -f "$deps_root/appium/package.json" ] \
    || echo '{"name": "brannic-appium-peer", "private": true}' > "$deps_root/appium/package.json"
  (cd "$deps_root/appium" && npm install --no-audit --no-fund --loglevel=error \
     "appium@3" "@appium/fake-driver@6")
fi
if [ ! -d "$deps_root/python/appium" ] || [ ! -d "$deps_root/python/selenium" ]; then
  python3 -m pip install --quiet --upgrade --target "$deps_root/python" \
    "Appium-Python-Client>=1.3,<2" "selenium==3.141.0" "urllib3<2"
fi
