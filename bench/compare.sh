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
# temporary folder, the benchmark programs only; then runs each benchmark
# program of both builds in N rounds (default 8): in a round, base and head
# of a program run side by side on one processor (see "The pairs" below).
# Both builds, even of one revision, are made from the sources: an A/A
# compare (a revision against itself) goes through every step a real one
# does.
# Both builds are made with the source and build folders mapped to fixed
# names (-ffile-prefix-map), so that the same code gives the same programs
# whichever folders it was built in: two builds of one commit then differ
# in nothing, not even in code layout.
#
# The pairs. On this machine (virtual processors, other developers' builds
# on the others) a benchmark's CPU time swings by 20-50% from one second to
# the next even on a processor of its own: the host's contention, which no
# clock leaves out, comes and goes. Two runs back to back meet different
# moments of it (paired ratios of one build against itself ranged from 0.64
# to 1.5). So the two runs of a pair are started together on the same
# processor (--cpus: give one; given several, a pair takes one of them,
# the next pair the next): the scheduler hands it to them in turns of a
# few milliseconds, and whatever speed it has at a moment both share. Each
# is timed on its own CPU time, which leaves out the other's turns. (A toy
# loop run twice side by side gave ratios within 1.5% of 1, back to back up
# to 1.37.) Which of the two starts first alternates over rounds and
# programs. Unpinned, the two may run on different processors and the
# pairing is lost: pin the runs.
#
# The samples. A run repeats every benchmark 4 times of at least 0.05 s
# each (Google Benchmark's repetitions), one benchmark after the other in
# the program's order: the two runs of a pair go through the same
# benchmarks in the same order at about the same pace, so a benchmark's
# samples in base and in head are taken at nearly the same moments. (In
# random order, each process its own, they were taken seconds apart and
# paired ratios of identical code still strayed by 20%.) A
# benchmark's first repetition is its warm-up and is dropped (it pays for
# cold caches and heap, and fixes the iteration count of the others); the
# run's time is the fastest of the other three, load only ever slowing a
# benchmark down. A benchmark that fixes its own repetitions keeps them
# (and at one, its only one is the run's time). The time is the one each
# benchmark asks for, as its results name it: the CPU time of the thread
# that runs it, or the process's CPU time (MeasureProcessCPUTime: the
# benchmarks whose work runs on other threads too, Tesseract and the vision
# paths), or real time (UseRealTime; a pair's runs share the processor, so
# both take about twice as long as alone, alike).
#
# The verdict. Each round gives a benchmark one paired ratio, head's time
# over base's; the two runs of a pair share the processor and its moments,
# so drift over the compare hits both. bench/compare_runs.py prints per
# benchmark each build's median time, the median of the paired ratios,
# a sign-test lower bound on that median (the k-th smallest ratio, at least
# 95% sure to lie below the true median ratio; with 8 rounds the second
# smallest, so one spoilt round is outvoted), the least median a flag needs
# and the ratios' range. A benchmark is flagged SLOWER when all hold:
#   * the bound is above 1 (head slower in 7 rounds of 8),
#   * the median paired ratio is above 1.05, and
#   * the median paired ratio is above the benchmark's own noise margin
#     ('needs'): 3 standard errors of the median, the error estimated from
#     the spread (median absolute deviation) of its own paired ratios in
#     this compare -- what identical code gives by chance with that
#     benchmark's noise; a steady slowdown shifts the ratios, not their
#     spread, so it does not raise the margin;
# the script exits with status 1 when any is. Fewer rounds give a weaker
# bound (5: the smallest ratio); below 5 rounds no bound is 95% sure and
# nothing is flagged (the table says how sure). Pin the runs (--cpus) to a
# processor kept for benchmarks. Every run's JSON file
# (r<ROUND>-<base|head>-<program>.json), its diagnostics and the table stay
# in build/compare/<UTC time>-<BASE commit>/ of the tree holding this script
# (python3 bench/compare_runs.py FOLDER prints the table again); the
# temporary worktrees and builds are removed.
#
# Time: two builds of the benchmark programs (2 to 7 minutes together, by
# the machine's load) and N rounds of pairs; a round of all five programs
# takes about 2.4 minutes on a processor of its own, so a full compare of 8
# rounds takes 22 to 26 minutes, longer when another compare shares its
# processor. --filter shortens it (IsXmlMatch, the labeller without reuse
# and the sure road: about 11 minutes).
#
#   --filter REGEX     only the benchmarks whose name matches (Google
#                      Benchmark's --benchmark_filter), e.g. 'IsXmlMatch'
#   --rounds N         rounds, runs of each program per build (default 8)
#   --min-time SECONDS the least time each repetition of a benchmark runs
#                      for (default 0.05); benchmarks that fix their own
#                      iterations keep them
#   --jobs N           build jobs (default 4)
#   --cpus LIST        runs each pair on one of these processors (taskset,
#                      e.g. 6 or 6,7: a round's pairs take them in turn); by
#                      default on any, unpaired
#
# Only programs built from bench/*.cpp files that declare benchmarks with
# BENCHMARK(...) take part, and only those both revisions have.
#
# Only programs built from bench/*.cpp files that declare benchmarks with
# BENCHMARK(...) take part, and only those both builds have.
set -euo pipefail

filter=""
rounds=8
min_time=0.05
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
    -h|--help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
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
if [ -n "$cpus" ]; then
  taskset -c "$cpus" true || { echo "compare.sh: --cpus $cpus: no such processors" >&2; exit 2; }
fi

root=$(cd "$(dirname "$0")/.." && pwd)
base_rev=$(git -C "$root" rev-parse --verify "$base^{commit}")
work=$(mktemp -d "${TMPDIR:-/tmp}/brannic-compare.XXXXXX")
running=()
cleanup() {
  # A pair's runs still going when the compare is stopped.
  if [ ${#running[@]} -gt 0 ]; then kill "${running[@]}" 2>/dev/null || true; wait 2>/dev/null || true; fi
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

# Programs that are Google Benchmarks, in both source trees: only they are
# built (not the layers' link checks nor the other programs).
programs=()
for src in "$head_src"/bench/*.cpp; do
  name=$(basename "$src" .cpp)
  grep -q '^BENCHMARK(' "$src" || continue
  [ -f "$work/base-src/bench/$name.cpp" ] || continue
  programs+=("bench_$name")
done
[ ${#programs[@]} -gt 0 ] || { echo "compare.sh: no benchmark program in both trees" >&2; exit 1; }

build() {  # source folder, build folder
  echo "compare.sh: building $1 (Release)" >&2
  # The folders' names kept out of the programs (file names in messages,
  # and with them the code's layout): see the head of this file.
  local map="-ffile-prefix-map=$1=/brannic/src -ffile-prefix-map=$2=/brannic/build"
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRANNIC_BUILD_MODULE=OFF -DBRANNIC_BUILD_TESTS=OFF \
    -DBRANNIC_BUILD_BENCH=ON -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >"$2.log" 2>&1
  cmake --build "$2" -j "$jobs" --target "${programs[@]}" >>"$2.log" 2>&1 || { tail -n 30 "$2.log" >&2; exit 1; }
}
begun=$SECONDS
build "$work/base-src" "$work/base"
build "$head_src" "$work/head"

# Every run's files stay after the compare, in a folder of its own.
# Compares begun in the same second against the same base (side by side on
# different processors) each get a folder of their own: mkdir claims it.
folder="$root/build/compare/$(date -u +%Y%m%dT%H%M%SZ)-$(git -C "$root" rev-parse --short "$base_rev")"
mkdir -p "$root/build/compare"
keep="$folder"
for ((n = 2; ; n++)); do
  mkdir "$keep" 2>/dev/null && break
  [ -d "$keep" ] || { echo "compare.sh: cannot make $keep" >&2; exit 1; }
  keep="$folder-$n"
done

start() {  # build, program, round, processor list: the run started in the background
  local out="$keep/r$3-$1-$2.json" log="$keep/r$3-$1-$2.log"
  # The benchmarks in the program's order, so that base and head keep step
  # (see the head of this file).
  local args=(--benchmark_format=json --benchmark_out="$out" --benchmark_min_time="$min_time"
              --benchmark_repetitions=4)
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  local pin=()
  [ -n "$4" ] && pin=(taskset -c "$4")
  # The programs' diagnostic lines go to a log, shown when a program fails.
  "${pin[@]}" "$work/$1/bench/$2" "${args[@]}" >/dev/null 2>"$log" &
  running+=("$!")
}
pair() {  # program, round, processor list
  # A program none of whose benchmarks the filter keeps is not run.
  if [ -n "$filter" ] && [ -z "$("$work/base/bench/$1" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null)" ]; then
    return
  fi
  echo "compare.sh: round $2, $1, base and head side by side${3:+ on processor $3}" >&2
  running=()
  # Which starts first alternates (see below); both start at once.
  if (((r + p) % 2 == 1)); then start base "$1" "$2" "$3"; start head "$1" "$2" "$3"
  else start head "$1" "$2" "$3"; start base "$1" "$2" "$3"; fi
  local failed=() pid
  for pid in "${running[@]}"; do wait "$pid" || failed+=("$pid"); done
  if [ ${#failed[@]} -gt 0 ]; then
    for build in base head; do
      [ -s "$keep/r$2-$build-$1.log" ] && { echo "compare.sh: $build $1:" >&2; tail -n 30 "$keep/r$2-$build-$1.log" >&2; }
    done
    running=()
    exit 1
  fi
  running=()
}
# The processors of --cpus one by one (a list such as 5,7 or 5-7).
processors=()
if [ -n "$cpus" ]; then
  IFS=, read -r -a parts <<<"$cpus"
  for part in "${parts[@]}"; do
    if [[ "$part" =~ ^([0-9]+)-([0-9]+)$ ]]; then
      for ((c = BASH_REMATCH[1]; c <= BASH_REMATCH[2]; c++)); do processors+=("$c"); done
    else
      processors+=("$part")
    fi
  done
fi
# Round by round, each program's base and head runs side by side on one
# processor (see the head of this file); which starts first alternates over
# rounds and over programs, and with several processors the pair moves
# from one to the next.
started=$SECONDS
for ((r = 1; r <= rounds; r++)); do
  for p in "${!programs[@]}"; do
    cpu=""
    [ ${#processors[@]} -gt 0 ] && cpu="${processors[$(((r + p) % ${#processors[@]}))]}"
    pair "${programs[$p]}" "$r" "$cpu"
  done
done

summary="$keep/summary.txt"
echo "base $base ($(git -C "$root" rev-parse --short "$base_rev")) against $head_name," \
  "$rounds rounds${cpus:+ on processors $cpus}; builds $((started - begun)) s, runs $((SECONDS - started)) s;" \
  "every run kept in $keep" >"$summary"
status=0
python3 "$root/bench/compare_runs.py" "$keep" >>"$summary" || status=$?
cat "$summary"
exit "$status"
