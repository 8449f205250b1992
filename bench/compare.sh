#!/usr/bin/env bash
# Every Google Benchmark of a base revision against the working tree.
#
# Usage: bash bench/compare.sh [--filter REGEX] [--rounds N] [--min-time SECONDS] [--jobs N] [--cpus LIST]
#                              BASE [HEAD]
#
# Builds BASE (any git revision: a commit, a branch, HEAD~1) from a
# temporary worktree and the working tree as it stands (uncommitted changes
# included) -- or the revision HEAD when one is given, from a worktree of its
# own -- both in Release with the same flags, side by side in a
# temporary folder; then runs each benchmark program of both builds N times
# (rounds, default 5), the two builds in turn, the first of each pair
# alternating. Each run repeats every benchmark 3 times (Google Benchmark's
# repetitions): the first repetition is a warm-up and is dropped (it pays
# for the process's cold caches and heap, and fixes the iteration count of
# the others), and the run's time is the faster of the other two (load from
# other work only ever slows a benchmark down). A benchmark that fixes its
# own repetitions at one keeps it, and that one is the run's time. Each
# build thus has N times per benchmark, one per run.
#
# It prints per benchmark the median of each build's times, the ratio
# head/base of the medians and each build's spread (its fastest and slowest
# time). A benchmark is flagged SLOWER only when both
#   * the ratio of the medians is above 1.10, and
#   * the spreads separate: head's fastest time is above base's slowest
#     time by more than 2%;
# the script exits with status 1 when any is. Two runs of the same code
# differ by the machine's other work; on a busy machine a flag may come
# from that load: rerun (pinned with --cpus) before believing it. The
# temporary worktree and builds are removed at the end.
#
#   --filter REGEX     only the benchmarks whose name matches (Google
#                      Benchmark's --benchmark_filter), e.g. 'IsXmlMatch'
#   --rounds N         runs of each program per build (default 5)
#   --min-time SECONDS the least time each repetition of a benchmark runs
#                      for (default 0.2); benchmarks that fix their own
#                      iterations keep them
#   --jobs N           build jobs (default 4)
#   --cpus LIST        runs the benchmark programs on these processors only
#                      (taskset -c LIST, e.g. 6,7); by default on any
#
# Only programs built from bench/*.cpp files that declare benchmarks with
# BENCHMARK(...) take part, and only those both builds have.
set -euo pipefail

filter=""
rounds=5
min_time=0.2
jobs=4
cpus=""
base=""
head=""
while [ $# -gt 0 ]; do
  case "$1" in
    --filter) filter="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    -h|--help) sed -n '2,43p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) if [ -z "$base" ]; then base="$1"; elif [ -z "$head" ]; then head="$1"; else
         echo "compare.sh: too many arguments" >&2; exit 2; fi
       shift ;;
  esac
done
if [ -z "$base" ]; then
  echo "usage: bash bench/compare.sh [--filter REGEX] [--rounds N] [--min-time SECONDS] [--jobs N]" \
    "[--cpus LIST] BASE [HEAD]" >&2
  exit 2
fi
if ! [[ "$rounds" =~ ^[1-9][0-9]*$ ]]; then
  echo "compare.sh: --rounds takes a whole number of at least 1" >&2
  exit 2
fi
pin=()
if [ -n "$cpus" ]; then
  taskset -c "$cpus" true || { echo "compare.sh: --cpus $cpus: no such processors" >&2; exit 2; }
  pin=(taskset -c "$cpus")
fi

root=$(cd "$(dirname "$0")/.." && pwd)
base_rev=$(git -C "$root" rev-parse --verify "$base^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/brannic-compare.XXXXXX")
cleanup() {
  for tree in base-src head-src; do
    [ -d "$work/$tree" ] && { git -C "$root" worktree remove --force "$work/$tree" >/dev/null 2>&1 || true; }
  done
  rm -rf "$work"
  git -C "$root" worktree prune
}
trap cleanup EXIT
trap 'exit 130' INT TERM

checkout() {  # revision, folder
  git -C "$root" worktree add --detach "$2" "$1" >/dev/null 2>&1
  # The working tree's .deps (outside packages) serve every build.
  if [ -e "$root/.deps" ] && [ ! -e "$2/.deps" ]; then ln -s "$root/.deps" "$2/.deps"; fi
}
checkout "$base_rev" "$work/base-src"
head_src="$root"
head_name="the working tree"
if [ -n "$head" ]; then
  head_rev=$(git -C "$root" rev-parse --verify "$head^{commit}")
  checkout "$head_rev" "$work/head-src"
  head_src="$work/head-src"
  head_name="$head ($(git -C "$root" rev-parse --short "$head_rev"))"
fi

build() {  # source folder, build folder
  echo "compare.sh: building $1 (Release)" >&2
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANNIC_BUILD_MODULE=OFF -DBRANNIC_BUILD_TESTS=OFF \
    -DBRANNIC_BUILD_BENCH=ON >"$2.log" 2>&1
  cmake --build "$2" -j "$jobs" >>"$2.log" 2>&1 || { tail -n 30 "$2.log" >&2; exit 1; }
}
build "$work/base-src" "$work/base"
build "$head_src" "$work/head"

# Programs that are Google Benchmarks, present in both builds.
programs=()
for src in "$head_src"/bench/*.cpp; do
  name=$(basename "$src" .cpp)
  grep -q '^BENCHMARK(' "$src" || continue
  [ -x "$work/base/bench/bench_$name" ] && [ -x "$work/head/bench/bench_$name" ] || continue
  programs+=("bench_$name")
done

run() {  # build, program, round
  # A program none of whose benchmarks the filter keeps is not run.
  if [ -n "$filter" ] && [ -z "$("$work/$1/bench/$2" --benchmark_list_tests --benchmark_filter="$filter")" ]; then
    return
  fi
  local out="$work/out/$1-$2-$3.json" log="$work/out/$1-$2-$3.log"
  local args=(--benchmark_format=json --benchmark_out="$out" --benchmark_min_time="$min_time"
              --benchmark_repetitions=3)
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  echo "compare.sh: round $3, $1 $2" >&2
  # The programs' diagnostic lines go to a log, shown when a program fails.
  "${pin[@]}" "$work/$1/bench/$2" "${args[@]}" >/dev/null 2>"$log" || { tail -n 30 "$log" >&2; exit 1; }
}
mkdir -p "$work/out"
pair=0
for program in "${programs[@]}"; do
  for ((r = 1; r <= rounds; r++)); do
    if ((pair % 2 == 0)); then run base "$program" "$r"; run head "$program" "$r"
    else run head "$program" "$r"; run base "$program" "$r"; fi
    pair=$((pair + 1))
  done
done

echo "base $base ($(git -C "$root" rev-parse --short "$base_rev")) against $head_name," \
  "$rounds rounds${cpus:+ on processors $cpus}; times of one run in ms:"
python3 - "$work/out" <<'EOF'
import glob, json, os, re, statistics, sys

RATIO = 1.10   # the medians' ratio above which a benchmark may be flagged
MARGIN = 1.02  # how far head's fastest time must lie above base's slowest

scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
times = {}  # (program, benchmark) -> {build: [seconds, one per run]}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    build, program = os.path.basename(path).split("-")[:2]
    with open(path) as f:
        data = json.load(f)
    repetitions = {}  # benchmark -> [(repetition index, seconds)]
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            sys.exit("compare.sh: %s build, %s: %s: %s" % (build, program, b["name"],
                                                           b.get("error_message", "an error")))
        t = b["real_time"] * scale[b.get("time_unit", "ns")]
        # Named without the settings a build may add (real time, its own
        # repetitions), so that builds before and after such a setting meet.
        name = re.sub(r"/(real_time|repeats:\d+)(?=/|$)", "", b.get("run_name", b["name"]))
        repetitions.setdefault(name, []).append((b.get("repetition_index", 0), t))
    for name, runs in repetitions.items():
        runs.sort()
        # The first of several repetitions is the warm-up.
        kept = [t for _, t in (runs[1:] if len(runs) > 1 else runs)]
        times.setdefault((program, name), {}).setdefault(build, []).append(min(kept))

def spread(v):
    return "%.3f-%.3f" % (min(v) * 1e3, max(v) * 1e3)

slower = 0
print("%-62s %10s %10s %7s  %-21s %-21s" % ("benchmark", "base", "head", "ratio", "base spread", "head spread"))
for (program, name), by in times.items():
    if "base" not in by or "head" not in by:
        continue
    base, head = by["base"], by["head"]
    b, h = statistics.median(base), statistics.median(head)
    ratio = h / b if b else float("inf")
    flag = ratio > RATIO and min(head) > max(base) * MARGIN
    slower += flag
    print("%-62s %10.3f %10.3f %7.3f  %-21s %-21s%s" % (program[len("bench_"):] + ":" + name, b * 1e3, h * 1e3,
                                                      ratio, spread(base), spread(head),
                                                      "  SLOWER" if flag else ""))
print("%d benchmark(s) slower (median ratio above %.2f, head's fastest above base's slowest by more than %d%%)"
      % (slower, RATIO, round((MARGIN - 1) * 100)))
sys.exit(1 if slower else 0)
EOF
