#!/usr/bin/env bash
# Builds everything from nothing and runs every test: the core's GoogleTest
# programs through ctest, then the installed module's tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRANNIC_BUILD_MODULE=OFF
cmake --build build/dev -j "$jobs"

# Waits of the system are switched off in tests.
export BRANNIC_SLEEP_SCALE=0
(cd build/dev && ctest -j "$jobs" --output-on-failure --timeout 600)

# The module as users get it: built and installed by pip.
python3 -m pip install --quiet --no-build-isolation "$root"
python3 -m pytest -q -p no:cacheprovider tests/python
