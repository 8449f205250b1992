#!/usr/bin/env python3
"""The verdict of bench/compare.sh on a folder of its runs.

Usage: python3 bench/compare_runs.py FOLDER

FOLDER holds one Google Benchmark JSON file per run, named
r<round>-<build>-<program>.json with <build> either "base" or "head" (as
compare.sh keeps them). A benchmark's time is the one it asks for, as its
results name it: the CPU time of the thread that runs it; the process's CPU
time, all threads, for a benchmark that asks for it (MeasureProcessCPUTime,
"/process_time": part of its work runs on other threads); or real time
(UseRealTime, "/real_time"). CPU time leaves out the time the machine's
other work holds the processor: on a shared machine that load stretches
real times two- to fourfold, unevenly, while CPU times stay within a few
percent. A benchmark timed on one clock by one build and on another by the
other is shown but never flagged. A run's time of a benchmark is the
fastest of its repetitions after the first (the warm-up, which pays for the
process's cold caches and heap); a benchmark that fixes its own repetitions
at one keeps that one. The base and head runs of one round ran side by
side on one processor, taking turns on it, so their ratio head/base is
paired: the processor's speed of the moment and host drift over the
compare hit both sides of a pair alike, and a slow stretch of the machine
spoils one round, not one build.

Per benchmark it prints the medians of each build's times, the median of
the paired ratios, a lower bound on that median, the least median a flag
needs and the ratios' range. The bound is the sign test's: the k-th
smallest of the n ratios lies below the true median ratio with probability
at least 1 - P(Binomial(n, 1/2) < k); k is the largest that keeps this at
95% or more (n = 5: the smallest ratio; n = 8: the second smallest), or the
smallest ratio when n is too small for 95% (its confidence is then
printed, and nothing is flagged: with one round a single ratio decides,
and a compare of all benchmarks on identical code flagged 9 of 24). It
assumes nothing about the shape of the noise, and rounds spoilt by load
move it by at most their number of places: with 8 rounds, a round whose
base (or head) run was slowed is outvoted.

A benchmark is flagged SLOWER when all three hold:
  * the bound is above 1: head is slower than base in a clear majority of
    the rounds (the sign test at 95%: 7 of 8 rounds),
  * the median paired ratio is above 1.05: by more than 5%, and
  * the median paired ratio is above the benchmark's noise margin: 3
    standard errors of the median of the ratios' logarithms, the error
    taken from their own spread in this compare (median absolute
    deviation; a steady slowdown shifts the ratios without widening them).
The first alone would flag any steady difference, however small (two
builds of the same code may differ by a percent or two in code layout);
the second alone would follow a few loaded rounds. The sign test sees
only how many ratios lie above 1, not how far: a benchmark whose ratios
swing by 10% or more from round to round is above 1 in 7 of 8 rounds, and
above 1.05 at the median, often enough by chance that among some thirty
benchmarks an A/A compare would flag one now and then; the third asks its
median to clear what its own swing gives by chance (a one-sided chance of
about 0.1% under normal noise), and leaves the steady ones at the 5% line.
A bound above 1.05 instead asks the low ratios, not the middle one, to
clear 5%: of a planted slowdown of about 9% (paired ratios 1.01-1.13) it
caught fewer than half of the 8-round compares, the pair all of them.
Exit status 1 when any benchmark is flagged, 2 on
an error.
"""
import glob
import json
import math
import os
import re
import statistics
import sys

SLOWER = 1.05      # the median paired ratio above which a benchmark may be flagged
CONFIDENCE = 0.95  # the least confidence of the bound where rounds allow it
NOISE_Z = 3.0      # standard errors of the median ratio a flag must also clear

def fail(message):
    """An error, told apart from a flag (status 1) by its status 2."""
    print("compare_runs.py: " + message, file=sys.stderr)
    sys.exit(2)


SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
NAME = re.compile(r"^r(\d+)-(base|head)-(.+)\.json$")


def run_times(path):
    """Benchmark name -> the run's time in seconds, from one JSON file."""
    with open(path) as f:
        data = json.load(f)
    repetitions = {}  # benchmark -> [(repetition index, seconds)]
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate":
            continue
        if b.get("error_occurred"):
            fail("%s: %s: %s" % (os.path.basename(path), b["name"], b.get("error_message", "an error")))
        raw = b.get("run_name", b["name"])
        t, measure = reported_time(b, raw)
        # Named without the settings a build may add (its time, its own
        # iterations or repetitions), so that builds before and after such a
        # setting meet: a time is per iteration whatever their number.
        name = re.sub(r"/(real_time|process_time|iterations:\d+|repeats:\d+)(?=/|$)", "", raw)
        repetitions.setdefault(name, []).append((b.get("repetition_index", 0), t, measure))
    times = {}
    for name, runs in repetitions.items():
        runs.sort()
        kept = [t for _, t, _ in (runs[1:] if len(runs) > 1 else runs)]
        times[name] = (min(kept), runs[0][2])
    return times


def reported_time(b, raw):
    """(seconds, measure) of one repetition: the time the benchmark itself
    asks to be timed on, as Google Benchmark names it. Real time when it
    asks for that (UseRealTime: "/real_time"), else its "cpu_time", which is
    the process's CPU time, all threads, when it asks for that
    (MeasureProcessCPUTime: "/process_time"), else the CPU time of the
    thread that runs it."""
    if re.search(r"/real_time(/|$)", raw):
        field, measure = "real_time", "real"
    elif re.search(r"/process_time(/|$)", raw):
        field, measure = "cpu_time", "process CPU"
    else:
        field, measure = "cpu_time", "CPU"
    return b[field] * SCALE[b.get("time_unit", "ns")], measure


def load(folder):
    """(program, benchmark) -> {round: {build: (seconds, measure)}}."""
    found = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        m = NAME.match(os.path.basename(path))
        if not m:
            continue
        rnd, build, program = int(m.group(1)), m.group(2), m.group(3)
        for name, t in run_times(path).items():
            found.setdefault((program, name), {}).setdefault(rnd, {})[build] = t
    return found


def sign_bound_rank(n):
    """(k, c): the k-th smallest of n paired ratios lies below their true
    median ratio with confidence c = 1 - P(Binomial(n, 1/2) < k); k the
    largest with c >= CONFIDENCE, or 1 (the smallest ratio) when even that
    falls short, with n of 4 or fewer."""
    def below(k):  # P(fewer than k of the n ratios lie below the true median)
        return sum(math.comb(n, i) for i in range(k)) / 2.0 ** n
    k = 1
    while k < n and 1.0 - below(k + 1) >= CONFIDENCE:
        k += 1
    return k, 1.0 - below(k)


def noise_margin(ratios):
    """The median paired ratio that these ratios' own spread could give by
    chance: exp(NOISE_Z standard errors of the median of their logarithms),
    the standard error taken from the ratios' median absolute deviation
    (1.4826 MAD estimates the spread of normal noise, 1.2533 sd / sqrt(n)
    the standard error of a median of n). A spread that does not depend on
    a steady shift: a real slowdown moves the ratios, not their spread."""
    logs = [math.log(r) for r in ratios]
    middle = statistics.median(logs)
    mad = statistics.median(abs(x - middle) for x in logs)
    return math.exp(NOISE_Z * 1.2533 * 1.4826 * mad / math.sqrt(len(logs)))


def verdict(ratios):
    """(median ratio, lower bound, its confidence, least median a flag
    needs, flagged) of paired ratios."""
    ordered = sorted(ratios)
    k, confidence = sign_bound_rank(len(ordered))
    bound = ordered[k - 1]
    median = statistics.median(ordered)
    needed = max(SLOWER, noise_margin(ordered)) if all(0 < r < math.inf for r in ordered) else math.inf
    # With fewer than 5 rounds no bound is 95% sure: nothing is flagged.
    sure = confidence >= CONFIDENCE
    return median, bound, confidence, needed, sure and bound > 1.0 and median > needed


def main(argv):
    if len(argv) != 2:
        fail("usage: python3 bench/compare_runs.py FOLDER")
    if not os.path.isdir(argv[1]):
        fail("%s: no such folder" % argv[1])
    found = load(argv[1])
    if not found:
        print("no benchmark ran (does the filter match any?)")
        return 0
    print("%-54s %9s %9s %7s %7s %7s  %-13s %s" % ("benchmark (one run's time as it asks, ms)", "base", "head",
                                                   "ratio", "bound", "needs", "ratio range", "rounds"))
    slower = 0
    levels = set()
    for (program, name), rounds in found.items():
        paired = [(by["base"], by["head"]) for _, by in sorted(rounds.items()) if "base" in by and "head" in by]
        if not paired:
            continue
        pairs = [(b, h) for (b, _), (h, _) in paired]
        ratios = [h / b if b else float("inf") for b, h in pairs]
        median, bound, confidence, needed, flag = verdict(ratios)
        # Two builds timing a benchmark on different clocks (one asks for
        # real or process time, the other not) give ratios of unlike
        # things: shown, never flagged.
        measures = sorted({m for pair in paired for _, m in pair})
        note = ""
        if len(measures) > 1:
            flag = False
            note = "  (timed on %s: not compared)" % " and ".join(measures)
        levels.add((len(ratios), confidence))
        slower += flag
        label = program[len("bench_"):] if program.startswith("bench_") else program
        print("%-54s %9.3f %9.3f %7.3f %7.3f %7.3f  %-13s %d%s%s" % (
            label + ":" + name, statistics.median(b for b, _ in pairs) * 1e3,
            statistics.median(h for _, h in pairs) * 1e3, median, bound, needed,
            "%.3f-%.3f" % (min(ratios), max(ratios)), len(ratios), "  SLOWER" if flag else "", note))
    for n, confidence in sorted(levels):
        k, _ = sign_bound_rank(n)
        print("bound over %d rounds: the %s smallest paired ratio, %.1f%% sure to lie below the true median ratio%s"
              % (n, ordinal(k), confidence * 100,
                 "" if confidence >= CONFIDENCE else " (too few rounds to flag any: 5 or more needed)"))
    print("%d benchmark(s) slower (median paired ratio head/base above %.2f and above its noise margin"
          " ('needs'), its bound above 1)" % (slower, SLOWER))
    return 1 if slower else 0


def ordinal(k):
    return {1: "1st", 2: "2nd", 3: "3rd"}.get(k, "%dth" % k)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
