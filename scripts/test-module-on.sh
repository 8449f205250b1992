#!/usr/bin/env bash
# Builds the module for one of the machine's CPython versions and runs the
# module's pytest suite under it (scripts/test.sh does this for 3.9 and 3.6
# after the main run):
#
#   bash scripts/test-module-on.sh X.Y [pytest arguments]
#
# The interpreter is the machine's own: pyenv's versions folder, or pythonX.Y
# on PATH; none is downloaded. The test dependencies and the module go into
# a virtual environment, build/cpython-X.Y/venv, so neither that interpreter
# nor the main one changes. The device simulator, the app package maker and
# the scripts for the Appium Python client 1.x run under the main
# interpreter (BRANNIC_TOOLS_PYTHON, default the python3 on PATH), which has
# Pillow and the client; the module itself runs under X.Y.
#
# Exit status: pytest's; 3 when the machine has no CPython X.Y (one line says
# so). The last line of a run is "test-module-on.sh: CPython X.Y.Z: " and
# pytest's closing counts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

version=${1:?usage: test-module-on.sh X.Y [pytest arguments]}
shift
# Without arguments, the whole suite.
[ $# -gt 0 ] || set -- tests/python
case $version in
  3.6) pytest_spec="pytest>=7.0,<7.1" ;;  # the last pytest for 3.6
  *) pytest_spec="pytest>=7.0" ;;
esac

# The path of a CPython $version interpreter of this machine, or nothing.
find_cpython() {
  local roots=() r d candidate
  if command -v pyenv >/dev/null 2>&1; then
    roots+=("$(pyenv root)")
  fi
  roots+=("${PYENV_ROOT:-}" "${HOME:-/root}/.pyenv" /root/.pyenv)
  local candidates=()
  for r in "${roots[@]}"; do
    [ -n "$r" ] && [ -d "$r/versions" ] || continue
    # The newest patch release first.
    while IFS= read -r d; do
      candidates+=("$d/bin/python$version")
    done < <(printf '%s\n' "$r/versions/$version".* | sort -V -r)
  done
  if command -v "python$version" >/dev/null 2>&1; then
    candidates+=("$(command -v "python$version")")
  fi
  for candidate in "${candidates[@]}"; do
    [ -x "$candidate" ] || continue
    if [ "$("$candidate" -c 'import platform, sys; print("%s %d.%d" % (platform.python_implementation(), sys.version_info[0], sys.version_info[1]))' 2>/dev/null)" = "CPython $version" ]; then
      "$candidate" -c 'import sys; print(sys.executable)'
      return
    fi
  done
  return 0
}

python=$(find_cpython)
if [ -z "$python" ]; then
  echo "test-module-on.sh: CPython $version is not on this machine (no pyenv interpreter, no python$version on PATH): the module is not built or tested for it"
  exit 3
fi
full_version=$("$python" -c 'import platform; print(platform.python_version())')
tools_python=${BRANNIC_TOOLS_PYTHON:-$(python3 -c 'import sys; print(sys.executable)')}

venv="$root/build/cpython-$version/venv"
# A virtual environment made from another interpreter (an older patch
# release, say) is made again.
if ! [ "$("$venv/bin/python" -c 'import sys; print(sys.base_prefix)' 2>/dev/null || true)" \
       = "$("$python" -c 'import sys; print(sys.prefix)')" ]; then
  rm -rf "$venv"
  "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install --quiet --disable-pip-version-check "$pytest_spec"

# Warnings are errors here; so that a new release of pip's build tools (3.8
# and later) cannot change the result, they are pinned to the versions
# tested (3.6 and 3.7 builds pin their pybind11 themselves).
build_env=(BRANNIC_WERROR=ON)
if [ "${version#3.}" -ge 8 ]; then
  constraints="$root/build/cpython-$version/build-tools.txt"
  printf '%s\n' "pybind11==3.1.0" "scikit-build-core==1.1.2" > "$constraints"
  build_env+=("PIP_CONSTRAINT=$constraints")
fi
echo "test-module-on.sh: building the module for CPython $full_version ($python)"
env "${build_env[@]}" bash scripts/build-module.sh "$venv/bin/python"

log="$root/build/cpython-$version/pytest.log"
set +e
env -u PYTHONPATH BRANNIC_TOOLS_PYTHON="$tools_python" BRANNIC_SLEEP_SCALE=0 \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$@" | tee "$log"
status=${PIPESTATUS[0]}
set -e
# pytest closes with its counts (between rules of "=" when not quiet).
echo "test-module-on.sh: CPython $full_version: $(tail -n 1 "$log" | sed -E 's/^=+ //; s/ =+$//')"
exit "$status"
