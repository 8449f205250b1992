#!/usr/bin/env bash
# Every Google Benchmark of a base revision against the working tree.
#
# Usage: bash bench/compare.sh [--filter REGEX] [--rounds N] [--min-time SECONDS] [--jobs N] BASE [HEAD]
#
# Builds BASE (any git revision: a commit, a branch, HEAD~1) from a
# temporary worktree and the working tree as it stands (uncommitted changes
# included) -- or the revision HEAD when one is given, from a worktree of its
# own -- both in Release with the same flags, side by side in a
# temporary folder; then runs each benchmark program of both builds N times
# (default 3), the two builds in turn, the first of each pair alternating,
# and prints per benchmark the median real time of each build and the ratio
# head/base. A ratio above 1.2 is flagged SLOWER, and the script exits with
# status 1 when any is. The temporary worktree and builds are removed at the
# end.
#
#   --filter REGEX     only the benchmarks whose name matches (Google
#                      Benchmark's --benchmark_filter), e.g. 'IsXmlMatch'
#   --min-time SECONDS the least time each benchmark runs for (default 0.2);
#                      benchmarks that fix their own iterations keep them
#   --jobs N           build jobs (default 4)
#
# Only programs built from bench/*.cpp files that declare benchmarks with
# BENCHMARK(...) take part, and only those both builds have.
set -euo pipefail

filter=""
rounds=3
min_time=0.2
jobs=4
base=""
head=""
while [ $# -gt 0 ]; do
  case "$1" in
    --filter) filter="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --min-time) min_time="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "compare.sh: unknown option $1" >&2; exit 2 ;;
    *) if [ -z "$base" ]; then base="$1"; elif [ -z "$head" ]; then head="$1"; else
         echo "compare.sh: too many arguments" >&2; exit 2; fi
       shift ;;
  esac
done
if [ -z "$base" ]; then
  echo "usage: bash bench/compare.sh [--filter REGEX] [--rounds N] [--min-time SECONDS] [--jobs N] BASE [HEAD]" >&2
  exit 2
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
  local out="$work/out/$1-$2-$3.json"
  local args=(--benchmark_format=json --benchmark_out="$out" --benchmark_min_time="$min_time")
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  echo "compare.sh: round $3, $1 $2" >&2
  "$work/$1/bench/$2" "${args[@]}" >/dev/null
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

echo "base $base ($(git -C "$root" rev-parse --short "$base_rev")) against $head_name, $rounds rounds, medians:"
python3 - "$work/out" <<'EOF'
import glob, json, os, statistics, sys

times = {}  # (program, benchmark) -> {build: [seconds]}
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    build, program = os.path.basename(path).split("-")[:2]
    with open(path) as f:
        data = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" or b.get("error_occurred"):
            continue
        t = b["real_time"] * scale[b.get("time_unit", "ns")]
        times.setdefault((program, b["name"]), {}).setdefault(build, []).append(t)

slower = 0
print("%-58s %12s %12s %8s" % ("benchmark", "base ms", "head ms", "ratio"))
for (program, name), by in times.items():
    if "base" not in by or "head" not in by:
        continue
    b, h = statistics.median(by["base"]), statistics.median(by["head"])
    ratio = h / b if b else float("inf")
    flag = "  SLOWER" if ratio > 1.2 else ""
    slower += bool(flag)
    print("%-58s %12.3f %12.3f %8.3f%s" % (program + ":" + name, b * 1e3, h * 1e3, ratio, flag))
print("%d benchmark(s) above 1.2" % slower)
sys.exit(1 if slower else 0)
EOF
