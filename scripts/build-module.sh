#!/usr/bin/env bash
# Builds the extension module for one CPython interpreter and installs it
# where that interpreter imports it:
#
#   bash scripts/build-module.sh PYTHON
#
# PYTHON is a CPython 3.6 or later (a path, or a command on PATH); a virtual
# environment's interpreter installs into that environment.
#
# - CPython 3.8 and later: pip builds and installs the module as users get
#   it (pyproject.toml: scikit-build-core with pybind11).
# - CPython 3.6 and 3.7: the packaging tools no longer run there, so CMake
#   builds the module directly in build/module-cpXY, with pybind11 2.9.2 (its
#   last release for 3.6) taken from PyPI into that folder, and the module
#   is copied into the interpreter's site-packages.
#
# Both ways build the same sources; the core does not depend on the
# interpreter's version. Settings: BRANNIC_JOBS (parallel compile jobs,
# default the number of processors), BRANNIC_WERROR=ON (compiler warnings
# are errors, as in CI).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

python=${1:?usage: build-module.sh PYTHON (a CPython 3.6 or later)}
jobs=${BRANNIC_JOBS:-$(nproc 2>/dev/null || echo 2)}
werror=${BRANNIC_WERROR:-OFF}
pybind11_for_old_pythons="pybind11==2.9.2"

# Asked in a way that even a Python 2 answers, to refuse it clearly.
about=$("$python" -c 'import platform, sys; print("%s %d %d" % (platform.python_implementation(), sys.version_info[0], sys.version_info[1]))') \
  || { echo "build-module.sh: cannot run $python" >&2; exit 2; }
read -r impl major minor <<<"$about"
if [ "$impl" != CPython ] || [ "$major" -ne 3 ] || [ "$minor" -lt 6 ]; then
  echo "build-module.sh: $python is $impl $major.$minor; the module is built for CPython 3.6 or later" >&2
  exit 2
fi
# The interpreter's own path, which stays right in another folder.
python=$("$python" -c 'import sys; print(sys.executable)')

if [ "$minor" -ge 8 ]; then
  CMAKE_BUILD_PARALLEL_LEVEL=$jobs SKBUILD_CMAKE_DEFINE="BRANNIC_WERROR=$werror" \
    "$python" -m pip install --quiet --disable-pip-version-check "$root"
else
  build="$root/build/module-cp3$minor"
  cmake_dir="$build/pybind11/pybind11/share/cmake/pybind11"
  if [ ! -f "$cmake_dir/pybind11Config.cmake" ]; then
    "$python" -m pip install --quiet --disable-pip-version-check --no-deps --upgrade \
      --target "$build/pybind11" "$pybind11_for_old_pythons"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBRANNIC_BUILD_TESTS=OFF -DBRANNIC_BUILD_BENCH=OFF "-DBRANNIC_WERROR=$werror" \
    "-DPython_EXECUTABLE=$python" "-Dpybind11_DIR=$cmake_dir" >/dev/null
  cmake --build "$build" -j "$jobs" --target brannic
  suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
  dest=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
  mkdir -p "$dest"
  # Copied beside, then renamed over the old one: a process that has the old
  # module loaded keeps its file.
  cp "$build/brannic$suffix" "$dest/.brannic$suffix.new"
  mv -f "$dest/.brannic$suffix.new" "$dest/brannic$suffix"
fi

# Imported once in a scratch folder, because importing the module opens its
# log files in the working directory.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && env -u PYTHONPATH "$python" -c \
  'import platform, brannic; print("build-module.sh: brannic for CPython %s: %s" % (platform.python_version(), brannic.__file__))')
