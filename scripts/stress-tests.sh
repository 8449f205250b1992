#!/usr/bin/env bash
# Runs the module's tests (or the tests named) many times, several at once,
# optionally beside a busy loop on every processor, and says how many runs
# failed and which tests failed in them: a test that fails now and then can
# be measured before and after a change.
#
#   bash scripts/stress-tests.sh [-n RUNS] [-j AT_ONCE] [--load] [--python PY]
#                                [--out DIR] [TEST ...] [-- PYTEST_OPTION ...]
#
# TEST: a test file, a folder or a pytest node id
# (tests/python/test_interrupt.py::test_ctrl_c_...); tests/python when none.
# Each run is `PY -m pytest -q -p no:cacheprovider TEST ...` with
# BRANNIC_SLEEP_SCALE=0, as scripts/test.sh runs it, in a temporary folder
# of its own. Its output is kept in DIR (build/stress/<time> by default),
# with the load average sampled during the runs.
set -euo pipefail
caller=$(pwd)
root=$(cd "$(dirname "$0")/.." && pwd)

usage() {
  sed -n '7,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

runs=10
at_once=4
load=0
python=${BRANNIC_PYTHON:-python3}
out=""
tests=()
pytest_options=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    -j) [ $# -ge 2 ] || usage; at_once=$2; shift 2 ;;
    --load) load=1; shift ;;
    --python) [ $# -ge 2 ] || usage; python=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
    -h|--help) usage ;;
    --) shift; pytest_options=("$@"); break ;;
    -*) echo "stress-tests.sh: unknown option $1" >&2; usage ;;
    *) tests+=("$1"); shift ;;
  esac
done
case $runs$at_once in
  *[!0-9]*) echo "stress-tests.sh: -n and -j take whole numbers" >&2; exit 2 ;;
esac
if [ "$runs" -lt 1 ] || [ "$at_once" -lt 1 ]; then
  echo "stress-tests.sh: -n and -j take numbers above 0" >&2
  exit 2
fi
# Paths given are taken from the caller's folder; the runs go in the
# repository's root.
case $python in
  */*) python=$(cd "$caller" && cd "$(dirname "$python")" && pwd)/$(basename "$python") ;;
  *) command -v "$python" >/dev/null || { echo "stress-tests.sh: no python '$python'" >&2; exit 2; }
     python=$(command -v "$python") ;;
esac
for i in "${!tests[@]}"; do
  case ${tests[$i]} in
    /*) ;;
    *) if [ ! -e "$root/${tests[$i]%%::*}" ] && [ -e "$caller/${tests[$i]%%::*}" ]; then
         tests[$i]=$caller/${tests[$i]}
       fi ;;
  esac
done
cd "$root"
[ ${#tests[@]} -gt 0 ] || tests=(tests/python)

[ -n "$out" ] || out=$root/build/stress/$(date -u +%Y%m%d-%H%M%S)
(cd "$caller" && mkdir -p "$out")
out=$(cd "$caller" && cd "$out" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/brannic-stress.XXXXXX")
# Importing the module opens its log files in the working folder: checked
# in the scratch folder.
(cd "$scratch" && "$python" -c 'import brannic, pytest') || {
  echo "stress-tests.sh: $python cannot import brannic and pytest (install the module for it first)" >&2
  rm -rf "$scratch"
  exit 2
}

# Every run and helper is a process group of its own (job control), and each
# is stopped by its own id when the script ends, whatever it started.
set -m
helpers=()
runners=()
finish() {
  local pid
  for pid in "${helpers[@]}" "${runners[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM

if [ "$load" = 1 ]; then
  cpus=$(nproc 2>/dev/null || echo 2)
  for _ in $(seq "$cpus"); do
    ( while :; do :; done ) &
    helpers+=($!)
  done
  echo "stress-tests.sh: a busy loop on each of $cpus processors"
fi
# The load average every 10 seconds, to report with the figures.
( while :; do echo "$(date -u +%H:%M:%S) $(cut -d' ' -f1-3 /proc/loadavg)"; sleep 10; done ) \
  >"$out/loadavg.txt" &
helpers+=($!)

echo "stress-tests.sh: $runs runs of ${tests[*]}, $at_once at once, with $python; output in $out"

run_one() {
  local i=$1 status=0
  local tmp="$scratch/run-$i"
  mkdir -p "$tmp"
  (cd "$root" && BRANNIC_SLEEP_SCALE=0 "$python" -m pytest -q -p no:cacheprovider -rfE \
     --basetemp "$tmp/pytest" "${tests[@]}" "${pytest_options[@]}") >"$out/run-$i.log" 2>&1 \
    || status=$?
  echo "$status" >"$out/run-$i.status"
  rm -rf "$tmp"
}

started=$SECONDS
for i in $(seq "$runs"); do
  # The helpers never end, so `wait -n` returns when a run ends.
  while [ ${#runners[@]} -ge "$at_once" ]; do
    wait -n || true
    alive=()
    for pid in "${runners[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then alive+=("$pid"); fi
    done
    runners=("${alive[@]}")
  done
  run_one "$i" &
  runners+=($!)
done
for pid in "${runners[@]}"; do
  wait "$pid" || true
done
runners=()
elapsed=$((SECONDS - started))

failed=0
: >"$out/failures.txt"
for i in $(seq "$runs"); do
  status=$(cat "$out/run-$i.status" 2>/dev/null || echo "?")
  if [ "$status" != 0 ]; then
    failed=$((failed + 1))
    # pytest's short summary: FAILED/ERROR <node id> - <reason>.
    ids=$(grep -E '^(FAILED|ERROR) ' "$out/run-$i.log" | sed -E 's/ - .*//' || true)
    [ -n "$ids" ] || ids="(no failing test named: exit status $status)"
    while IFS= read -r id; do echo "run $i: $id" >>"$out/failures.txt"; done <<<"$ids"
    tail -n 40 "$out/run-$i.log" >"$out/run-$i.tail"
  fi
done

echo
echo "stress-tests.sh: $failed of $runs runs failed ($at_once at once, $elapsed s in all)"
if [ -s "$out/loadavg.txt" ]; then
  awk '{ if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2 }
       END { printf "stress-tests.sh: load average (1 min) from %s to %s\n", min, max }' "$out/loadavg.txt"
fi
if [ "$failed" -gt 0 ]; then
  echo "stress-tests.sh: failing tests (times):"
  sed -E 's/^run [0-9]+: //' "$out/failures.txt" | sort | uniq -c | sort -rn
  echo "stress-tests.sh: per run (the last 40 lines of each failing run in run-N.tail, whole output in run-N.log):"
  cat "$out/failures.txt"
  for f in "$out"/run-*.tail; do
    echo "---- $(basename "$f" .tail) ----"
    tail -n 15 "$f"
  done
fi
echo "stress-tests.sh: output in $out"
[ "$failed" = 0 ]
