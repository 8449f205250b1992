#!/usr/bin/env bash
# Builds everything from nothing and runs every test: the core's GoogleTest
# programs through ctest, then the installed module's tests through pytest,
# then the module built and tested the same way on the machine's CPython 3.9
# and 3.6 (scripts/test-module-on.sh; a version the machine lacks is named
# and left out), then the sanitizer build of the core with its test suite and the fuzz
# targets (scripts/ci-sanitize.sh; BRANNIC_SANITIZE=0 skips that part on a
# developer's machine, CI always runs it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${BRANNIC_JOBS:-$(nproc 2>/dev/null || echo 2)}
export BRANNIC_JOBS=$jobs
# How long each part took, for keeping CI within its time limit.
part_start=$SECONDS
part_done() {
  echo "test.sh: $1 took $((SECONDS - part_start)) s"
  part_start=$SECONDS
}

# The Appium server first: without a Node.js it runs on, the tests cannot
# all run, and that is said before anything is installed or built.
bash scripts/install-appium.sh
bash scripts/install-deps.sh
part_done "installing dependencies"

cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANNIC_BUILD_MODULE=OFF \
  -DBRANNIC_WERROR=ON
cmake --build build/dev -j "$jobs"
part_done "build"

# Waits of the system are switched off in tests.
export BRANNIC_SLEEP_SCALE=0
(cd build/dev && ctest -j "$jobs" --output-on-failure --timeout 600)
part_done "test suite"

# The module as users get it: built and installed by pip.
python3 -m pip install --quiet --no-build-isolation "$root"
mkdir -p build
python3 -m pytest -q -p no:cacheprovider tests/python | tee build/pytest-main.log
part_done "module build and its tests"

# Each interpreter the module was tested on, with pytest's closing counts
# (the last line of pytest -q).
tested=("CPython $(python3 -c 'import platform; print(platform.python_version())') (main): $(tail -n 1 build/pytest-main.log)")
absent=()

# The script host's own CPython versions, when the machine has them.
for version in 3.9 3.6; do
  set +e
  bash scripts/test-module-on.sh "$version" | tee "build/test-module-on-$version.log"
  status=${PIPESTATUS[0]}
  set -e
  case $status in
    0)
      tested+=("$(tail -n 1 "build/test-module-on-$version.log" | sed 's/^test-module-on.sh: //')")
      part_done "CPython $version: module build and its tests"
      ;;
    3) absent+=("$version") ;;
    *) exit "$status" ;;
  esac
done

# The core under AddressSanitizer and UndefinedBehaviorSanitizer (clang),
# and the fuzz targets.
if [ "${BRANNIC_SANITIZE:-1}" != "0" ]; then
  bash scripts/ci-sanitize.sh
fi

for t in "${tested[@]}"; do
  echo "test.sh: the module was tested on $t"
done
for version in "${absent[@]}"; do
  echo "test.sh: the module was not tested on CPython $version: this machine does not have it"
done
