#!/usr/bin/env bash
# The sanitizer part of CI, run by scripts/test.sh after the normal build:
#   1. the core and its whole GoogleTest suite built with clang under
#      AddressSanitizer and UndefinedBehaviorSanitizer (float-to-integer
#      overflow included, every report fatal), and run once through ctest;
#      the suite includes the fuzz targets run over their seed corpora;
#   2. each fuzz target run over its corpus and then fuzzed for a bounded
#      time (scripts/ci-fuzz.sh).
# The Python module (it would need the sanitizer runtime preloaded into the
# interpreter) and the benchmarks (timings mean nothing here) are left out.
#
# Settings: BRANNIC_SANITIZE_BUILD (build folder, default build/ci-sanitize),
# BRANNIC_JOBS (parallel jobs, default the number of processors),
# BRANNIC_FUZZ_SECONDS (fuzzing time per target, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BRANNIC_SANITIZE_BUILD:-build/ci-sanitize}
jobs=${BRANNIC_JOBS:-$(nproc 2>/dev/null || echo 2)}

# Prints how long each part took, for keeping CI within its time limit.
timed() {
  local label=$1 start=$SECONDS
  shift
  "$@"
  echo "ci-sanitize: $label took $((SECONDS - start)) s"
}

san="-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer"
configure() {
  # fuzzer-no-link: coverage instrumentation for the fuzz targets, in all of
  # the code they reach (harmless for the test programs). The layers' link
  # checks are shared objects: they resolve the sanitizers' symbols against
  # the shared runtime (they are only linked, never loaded).
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRANNIC_BUILD_MODULE=OFF -DBRANNIC_BUILD_BENCH=OFF -DBRANNIC_FUZZ=ON \
    "-DCMAKE_C_FLAGS=$san -fsanitize=fuzzer-no-link" \
    "-DCMAKE_CXX_FLAGS=$san -fsanitize=fuzzer-no-link" \
    "-DCMAKE_EXE_LINKER_FLAGS=$san" \
    "-DCMAKE_SHARED_LINKER_FLAGS=$san -shared-libasan"
}

# Every report stops the program with a stack trace (-fno-sanitize-recover).
# Leak detection stays on: the suite runs clean with it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export BRANNIC_SLEEP_SCALE=0

timed "configure" configure
timed "sanitizer build" cmake --build "$build" -j "$jobs"
timed "sanitizer test suite" bash -c "cd '$build' && ctest -j '$jobs' --output-on-failure --timeout 900"
timed "fuzzing" bash scripts/ci-fuzz.sh "$build"
