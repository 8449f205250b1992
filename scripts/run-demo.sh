#!/usr/bin/env bash
# The main job: installs what is needed, builds and installs the module, and
# runs a repair job on the bundled sample apps.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
python3 -m pip install --quiet --no-build-isolation .
python3 scripts/demo.py "$@"
