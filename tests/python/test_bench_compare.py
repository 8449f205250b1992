"""The verdict of bench/compare_runs.py: what it flags, what it leaves, and
the table it makes of a folder of runs as bench/compare.sh keeps them."""

import json
import math
import os
import statistics
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "bench", "compare_runs.py")

# The script needs math.comb (Python 3.8); the suite also runs on older ones.
pytestmark = pytest.mark.skipif(not hasattr(math, "comb"), reason="bench/compare_runs.py needs Python 3.8")


@pytest.fixture(scope="module")
def compare_runs():
    sys.path.insert(0, os.path.dirname(SCRIPT))
    try:
        import compare_runs as module
    finally:
        sys.path.pop(0)
    return module


@pytest.mark.parametrize("ratios, flagged", [
    # A steady 10% slowdown with a percent or two of noise.
    ([1.08, 1.09, 1.10, 1.10, 1.11, 1.12, 1.09, 1.10], True),
    # The same with one round spoilt by load: outvoted.
    ([0.85, 1.09, 1.10, 1.11, 1.10, 1.12, 1.09, 1.10], True),
    # A steady difference below 5% (code layout): left alone.
    ([1.02, 1.03, 1.03, 1.04, 1.03, 1.02, 1.03, 1.04], False),
    # Above 1 in 7 rounds of 8 and above 1.05 at the median, but no further
    # than a benchmark swinging this widely gets by chance: left alone.
    ([0.97, 1.01, 1.03, 1.06, 1.08, 1.12, 1.20, 1.30], False),
    # Head faster: never flagged.
    ([0.80, 0.82, 0.85, 0.83, 0.81, 0.84, 0.86, 0.80], False),
    # Too few rounds for a 95% bound, however clear the ratios.
    ([1.20, 1.20, 1.20, 1.20], False),
])
def test_verdict(compare_runs, ratios, flagged):
    median, bound, confidence, needed, flag = compare_runs.verdict(ratios)
    assert flag is flagged
    assert median == pytest.approx(statistics.median(ratios))
    assert bound <= median and 0 < confidence < 1
    assert needed >= compare_runs.SLOWER


def test_noise_margin_follows_the_spread_not_the_shift(compare_runs):
    spread = [0.96, 0.98, 1.00, 1.02, 1.04, 0.99, 1.01, 1.00]
    shifted = [r * 1.10 for r in spread]
    assert compare_runs.noise_margin(shifted) == pytest.approx(compare_runs.noise_margin(spread))
    assert compare_runs.noise_margin([r * r for r in spread]) > compare_runs.noise_margin(spread)
    assert compare_runs.noise_margin([1.0] * 8) == 1.0


def write_run(folder, rnd, build, benchmarks):
    """One run's JSON file: benchmarks maps a run name to its repetitions'
    CPU times in ms, the first being the warm-up."""
    entries = []
    for name, times in benchmarks.items():
        for i, t in enumerate(times):
            entries.append({"name": name, "run_name": name, "run_type": "iteration", "repetition_index": i,
                            "iterations": 1, "real_time": t * 3, "cpu_time": t, "time_unit": "ms"})
    with open(os.path.join(folder, "r%d-%s-bench_pages.json" % (rnd, build)), "w") as f:
        json.dump({"context": {}, "benchmarks": entries}, f)


def test_table_of_a_folder(tmp_path):
    for rnd in range(1, 9):
        noise = 1 + 0.01 * (rnd % 3)
        # The warm-up (first) repetition is slow and dropped; the fastest of
        # the others is the run's time. Base fixed 15 iterations of the
        # labelling, head 5: the same benchmark all the same.
        write_run(str(tmp_path), rnd, "base", {
            "BM_Steady/100": [50, 10 * noise, 11, 12],
            "BM_Slowed/100": [90, 20 * noise, 21, 22],
            "BM_Labeller/iterations:15": [900, 100, 101 * noise, 102],
        })
        write_run(str(tmp_path), rnd, "head", {
            "BM_Steady/100": [50, 10 * noise, 12, 11],
            "BM_Slowed/100": [90, 23 * noise, 22 * noise, 25],
            "BM_Labeller/iterations:5": [900, 100 * noise, 103, 101],
        })
    done = subprocess.run([sys.executable, SCRIPT, str(tmp_path)], stdout=subprocess.PIPE,
                          universal_newlines=True)
    assert done.returncode == 1, done.stdout
    rows = {line.split()[0]: line for line in done.stdout.splitlines() if line.startswith("pages:")}
    assert set(rows) == {"pages:BM_Steady/100", "pages:BM_Slowed/100", "pages:BM_Labeller"}
    assert rows["pages:BM_Slowed/100"].endswith("SLOWER")
    # A run's time is the fastest after the warm-up: base's 20 ms by the
    # round's noise (median 20.2), head's 22 ms by it, a paired ratio of 1.1.
    assert rows["pages:BM_Slowed/100"].split()[1:4] == ["20.200", "22.220", "1.100"]
    assert "SLOWER" not in rows["pages:BM_Steady/100"]
    assert "SLOWER" not in rows["pages:BM_Labeller"]
    assert "1 benchmark(s) slower" in done.stdout


def test_no_flag_from_too_few_rounds(tmp_path):
    for rnd in range(1, 5):
        write_run(str(tmp_path), rnd, "base", {"BM_Slowed/100": [90, 20, 21, 22]})
        write_run(str(tmp_path), rnd, "head", {"BM_Slowed/100": [90, 30, 31, 32]})
    done = subprocess.run([sys.executable, SCRIPT, str(tmp_path)], stdout=subprocess.PIPE,
                          universal_newlines=True)
    assert done.returncode == 0, done.stdout
    assert "too few rounds to flag any" in done.stdout
    assert "0 benchmark(s) slower" in done.stdout
