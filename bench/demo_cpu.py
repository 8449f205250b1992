"""CPU time of the demo's job processes over all sample apps, for two builds
of the module side by side.

Runs the demo (scripts/demo.py, its own functions) app by app on one device
simulator with the waits off, once with build A and once with build B per
round, pair by pair (the two in turn, the first of a pair alternating),
and sums for each
build the CPU time (user + sys) of the job processes alone: the simulator,
the package maker and the runs of the repaired scripts are not counted.
Prints the totals, their ratio B/A, the wall time of the jobs, the peak
memory of a job and per app the page faults of the job process; with --compare, also checks that both builds wrote the
same outputs (repaired script, reports, log lines apart from their time
stamps, the test cases stored, the keypoint drawing 12.png, the demo's own
lines) for every app.

Usage: python3 bench/demo_cpu.py [--rounds N] [--compare] [--keep DIR]
                                 BUILD_A BUILD_B [APP ...]
where BUILD_A and BUILD_B are folders holding a brannic*.so, each maybe
followed by settings for its jobs: DIR,NAME=VALUE,...

Two figures per job: "self" is the job process's own CPU time (as it reads
it at its exit), "tree" adds the processes it started and waited for (the
stand-in adb), as the kernel reports it when the job is reaped. The peak
memory is the job process's own.

Profiling: with BENCH_PERF_DIR set to a folder, each job runs under
`perf record` (call graphs by BENCH_PERF_CALLGRAPH, default fp) and leaves
its perf-N.data there; its figures then include perf's own time.
"""
import argparse
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import demo  # noqa: E402

# Appended to the job's own program: at its exit the job writes its own CPU
# time, peak memory and page faults (minor, major) into the file named by
# BENCH_RUSAGE_FILE.
SELF_USAGE = (
    "\nimport atexit as _a, os as _o, resource as _r\n"
    "def _usage():\n"
    "    u = _r.getrusage(_r.RUSAGE_SELF)\n"
    "    with open(_o.environ['BENCH_RUSAGE_FILE'], 'w') as f:\n"
    "        f.write('%r %r %r %r %r' % (u.ru_utime, u.ru_stime, u.ru_maxrss, u.ru_minflt, u.ru_majflt))\n"
    "_a.register(_usage)\n")


class JobTimer:
    """Stands in for the subprocess module inside the demo: the job's run is
    started and reaped here (os.wait4), every other call goes through."""

    def __init__(self):
        self.jobs = []

    def __getattr__(self, name):
        return getattr(subprocess, name)

    def run(self, args, **kw):
        if len(args) < 3 or args[1] != "-c" or "brannic.brannic" not in args[2]:
            return subprocess.run(args, **kw)
        handle, usage_file = tempfile.mkstemp(prefix="bench-usage-")
        os.close(handle)
        env = dict(kw.pop("env", os.environ))
        env["BENCH_RUSAGE_FILE"] = usage_file
        args = [args[0], "-c", SELF_USAGE + args[2]] + list(args[3:])
        if os.environ.get("BENCH_PERF_DIR"):
            # Profiling only: perf's own time is then in the "tree" figure.
            folder = os.environ["BENCH_PERF_DIR"]
            out = os.path.join(folder, "perf-%d.data" % len(os.listdir(folder)))
            args = ["perf", "record", "--call-graph", os.environ.get("BENCH_PERF_CALLGRAPH", "fp"), "-q",
                    "-o", out] + args
        start = time.monotonic()
        proc = subprocess.Popen(args, env=env, **kw)
        _, status, ru = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        with open(usage_file) as f:
            utime, stime, maxrss, minflt, majflt = (float(x) for x in f.read().split())
        os.unlink(usage_file)
        self.jobs.append({"tree": ru.ru_utime + ru.ru_stime, "self": utime + stime, "wall": wall,
                          "maxrss": maxrss / 1024.0, "user": utime, "sys": stime, "faults": minflt + majflt})
        return subprocess.CompletedProcess(args, proc.returncode)


def run_app(build, name, old, new, base, url):
    """One app's demo with the module from `build` (a folder, then any
    NAME=VALUE settings for the job, comma-separated): its job's figures and
    the demo's lines about it."""
    timer = JobTimer()
    folder, *settings = build.split(",")
    saved = dict(os.environ)
    os.environ["PYTHONPATH"] = folder
    os.environ.update(s.split("=", 1) for s in settings)
    demo.subprocess = timer
    try:
        summary, out = demo.show_app(name, old, new, base, url)
    finally:
        demo.subprocess = subprocess
        os.environ.clear()
        os.environ.update(saved)
    job, = timer.jobs
    return job, summary, out


STAMP = re.compile(r"^\[[^\]]*\] ")


def differences(a, b):
    """The files of two demo work folders of one app that differ: images
    byte for byte, text with each folder's own path taken out (the repaired
    script names the package file) and lines without their time stamps."""
    def text(path, folder):
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().replace(folder, "WORK").splitlines()
        return [STAMP.sub("", l) for l in lines]

    found = []
    for folder, _, files in os.walk(a):
        for f in files:
            pa = os.path.join(folder, f)
            rel = os.path.relpath(pa, a)
            pb = os.path.join(b, rel)
            if f == "url" or f.endswith((".apk", ".db")):
                continue
            if not os.path.exists(pb):
                found.append(rel + " (only in A)")
            elif f.endswith(".png"):
                if not filecmp.cmp(pa, pb, shallow=False):
                    found.append(rel)
            elif text(pa, a) != text(pb, b):
                found.append(rel)
    for folder, _, files in os.walk(b):
        for f in files:
            if not os.path.exists(os.path.join(a, os.path.relpath(os.path.join(folder, f), b))):
                found.append(os.path.relpath(os.path.join(folder, f), b) + " (only in B)")
    return found


def stored_cases(work, name):
    """The stored test cases, with the work folder's path taken out."""
    app = os.path.join(work, "root", "trallo_output", name)
    cases = [demo.stored(os.path.join(app, db), key) for db, key in
             (("testOldVersion.db", "testCaseList"), ("repaired.db", "repairedTestCaseList"))]
    return json.dumps(cases, sort_keys=True).replace(work, "WORK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--compare", action="store_true")
    parser.add_argument("--keep", help="work folder to keep (default: a temporary one, removed)")
    parser.add_argument("builds", nargs=2)
    parser.add_argument("apps", nargs="*")
    opts = parser.parse_args()
    builds = [os.path.abspath(b.split(",")[0]) + b[len(b.split(",")[0]):] for b in opts.builds]
    base = os.path.abspath(opts.keep) if opts.keep else tempfile.mkdtemp(prefix="brannic-demo-cpu-")
    os.makedirs(base, exist_ok=True)
    os.environ.setdefault("BRANNIC_SLEEP_SCALE", "0")
    apps = [a for a in demo.sample_apps() if not opts.apps or a[0] in opts.apps]
    sim, url = demo.start_simulator(base, quiet=True)
    totals = [{"self": 0.0, "tree": 0.0, "wall": 0.0, "user": 0.0, "sys": 0.0, "maxrss": 0.0} for _ in builds]
    per_app = {}
    mismatched = []
    try:
        pairs = 0
        for r in range(opts.rounds):
            for name, old, new in apps:
                order = [0, 1] if pairs % 2 == 0 else [1, 0]
                pairs += 1
                works, outs = {}, {}
                for i in order:
                    work = os.path.join(base, "r%d-%s" % (r, "AB"[i]))
                    job, summary, out = run_app(builds[i], name, old, new, work, url)
                    works[i], outs[i] = os.path.join(work, name), out
                    for k in ("self", "tree", "wall", "user", "sys"):
                        totals[i][k] += job[k]
                    totals[i]["maxrss"] = max(totals[i]["maxrss"], job["maxrss"])
                    per_app.setdefault(name, [[], []])[i].append(job)
                if opts.compare and r == 0:
                    diff = differences(works[0], works[1])
                    lines = [[l.replace(works[i], "WORK") for l in outs[i]] for i in (0, 1)]
                    if lines[0] != lines[1]:
                        diff.append("the demo's lines")
                    if stored_cases(works[0], name) != stored_cases(works[1], name):
                        diff.append("the stored test cases")
                    drawings = sum(1 for folder, _, files in os.walk(works[0]) for f in files if f == "12.png")
                    print("%-15s outputs %s (%d keypoint drawings compared)"
                          % (name, "identical" if not diff else "DIFFER: " + ", ".join(diff), drawings))
                    if diff:
                        mismatched.append(name)
    finally:
        demo.stop(sim)
        if not opts.keep:
            shutil.rmtree(base, ignore_errors=True)

    n = opts.rounds
    print("per app, median job CPU (self) in seconds and median page faults of the job process, A -> B:")
    for name, (ja, jb) in per_app.items():
        med = [sorted(j["self"] for j in js)[len(js) // 2] for js in (ja, jb)]
        faults = [sorted(j["faults"] for j in js)[len(js) // 2] for js in (ja, jb)]
        peak = [max(j["maxrss"] for j in js) for js in (ja, jb)]
        print("  %-15s %6.2f -> %6.2f  (x%.2f)   faults %7.0f -> %7.0f  (x%.2f)   peak %4.0f -> %4.0f MiB" % (
            name, med[0], med[1], med[1] / med[0] if med[0] else 0, faults[0], faults[1],
            faults[1] / faults[0] if faults[0] else 0, peak[0], peak[1]))
    for i, label in enumerate("AB"):
        t = totals[i]
        print("%s %s: per round: job CPU self %.2f s (user %.2f, sys %.2f), with its children %.2f s, "
              "job wall %.2f s, peak job memory %.0f MiB"
              % (label, builds[i], t["self"] / n, t["user"] / n, t["sys"] / n, t["tree"] / n, t["wall"] / n,
                 t["maxrss"]))
    print("ratio B/A: CPU self %.3f, CPU with children %.3f, wall %.3f"
          % (totals[1]["self"] / totals[0]["self"], totals[1]["tree"] / totals[0]["tree"],
             totals[1]["wall"] / totals[0]["wall"]))
    if mismatched:
        print("outputs differ for: " + ", ".join(mismatched))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
