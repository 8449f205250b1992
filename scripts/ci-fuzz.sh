#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build (scripts/ci-sanitize.sh makes
# one) over its seed corpus (tests/fuzz/corpus/<target>) and then fuzzes it
# for a bounded time, several targets at once. New inputs go to a scratch
# folder in the build, never into the checked-in corpus. A crash, sanitizer
# report, broken invariant, hang (one input over 25 s) or memory blow-up is
# a finding: its log and its reproducer (path and Base64) are printed and the
# script fails.
#
# usage: ci-fuzz.sh <build folder>
# Settings: BRANNIC_FUZZ_SECONDS (per target, default 60), BRANNIC_JOBS
# (targets at once, default the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=$(cd "${1:?usage: ci-fuzz.sh <build folder>}" && pwd)
seconds=${BRANNIC_FUZZ_SECONDS:-60}
jobs=${BRANNIC_JOBS:-$(nproc 2>/dev/null || echo 2)}
work="$build/fuzz-work"
rm -rf "$work"
mkdir -p "$work"

shopt -s nullglob
targets=()
for f in "$build"/tests/fuzz/fuzz_*; do
  [ -f "$f" ] && [ -x "$f" ] && targets+=("$f")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "ci-fuzz: no fuzz targets in $build (configure with -DBRANNIC_FUZZ=ON)" >&2
  exit 1
fi

# Extra options per target: the dictionary of its input's tokens, and longer
# inputs for the line readers (very long lines are where they broke).
options_for() {
  local name=$1 dict=""
  case $name in
    page_source) dict=page_source ;;
    step_lines) dict=step_lines; echo "-max_len=65536" ;;
    test_script) dict=test_script ;;
    json_values|webdriver_answer|ocr_answer|script_writer) dict=json ;;
  esac
  [ -n "$dict" ] && [ -f "$root/tests/fuzz/dict/$dict.dict" ] && echo "-dict=$root/tests/fuzz/dict/$dict.dict"
  return 0
}

run_target() {
  local binary=$1 name=${1##*/fuzz_}
  local dir="$work/$name"
  mkdir -p "$dir/new"
  local start=$SECONDS rc=0
  # shellcheck disable=SC2046
  (cd "$dir" && BRANNIC_SLEEP_SCALE=0 "$binary" $(options_for "$name") \
     -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
     -artifact_prefix="$dir/" "$dir/new" "$root/tests/fuzz/corpus/$name" >"$dir/log" 2>&1) || rc=$?
  echo "$rc" >"$dir/rc"
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  echo "ci-fuzz: $name: exit $rc, ${runs:-?} inputs in $((SECONDS - start)) s"
}

running=0
for binary in "${targets[@]}"; do
  run_target "$binary" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for binary in "${targets[@]}"; do
  name=${binary##*/fuzz_}
  dir="$work/$name"
  rc=$(cat "$dir/rc" 2>/dev/null || echo "?")
  if [ "$rc" != "0" ]; then
    failed=1
    echo "================ finding in fuzz target $name (exit $rc) ================"
    # The report: everything from the first error line on, or the log's end.
    if grep -n -m1 -E '==[0-9]+==ERROR|runtime error|fuzz invariant|deadly signal|Timeout|out-of-memory|uncaught exception' "$dir/log" >/dev/null; then
      line=$(grep -n -m1 -E '==[0-9]+==ERROR|runtime error|fuzz invariant|deadly signal|Timeout|out-of-memory|uncaught exception' "$dir/log" | cut -d: -f1)
      tail -n +"$line" "$dir/log" | head -n 120
    else
      tail -n 60 "$dir/log"
    fi
    for artifact in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-* "$dir"/slow-unit-*; do
      echo "---- reproducer: $artifact ($(stat -c %s "$artifact") bytes); rerun with:"
      echo "     $binary $artifact"
      echo "---- its bytes in Base64 (base64 -d > input):"
      head -c 65536 "$artifact" | base64
    done
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "ci-fuzz: FAILED (reproducers above)" >&2
  exit 1
fi
echo "ci-fuzz: every target ran clean for ${seconds} s"
