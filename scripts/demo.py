"""Runs the whole repair job on the bundled sample apps with the device
simulator in place of a device and an Appium server, and shows what it made:
which steps were repaired and how (old line -> new line), the repaired
script, and where the reports, the stores and the logs are.

The sample apps are the Notes app (fixtures/apps/notes, versions 1.0 and 2.0)
and the small scenario apps beside it (a renamed id, a widget moved to
another screen, a widget only found on the screenshots, ...).

Usage: python3 scripts/demo.py [WORK_FOLDER] [APP ...]
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
APPS = os.path.join(ROOT, "fixtures", "apps")

sys.path.insert(0, os.path.join(TOOLS, "simulator"))
from launch import start_simulator, stop  # noqa: E402


def sample_apps():
    found = []
    for name in sorted(os.listdir(APPS)):
        for old, new in (("v1", "v2"), ("old", "new")):
            if os.path.isfile(os.path.join(APPS, name, name + "_test.py")) \
                    and os.path.isdir(os.path.join(APPS, name, old)):
                found.append((name, old, new))
    # The main sample first.
    found.sort(key=lambda a: a[0] != "notes")
    return found


def stored(path, key):
    with sqlite3.connect(path) as db:
        row = db.execute("SELECT value FROM brannic_store WHERE key = ?", (key,)).fetchone()
    return json.loads(row[0]) if row else None


def job_in_child(work, app, script, root, old_apk, new_apk, env):
    """One job in its own interpreter: the module's log files and the
    logging shutdown at the end of a job belong to one process."""
    code = ("import brannic, sys\n"
            "try:\n"
            "    brannic.brannic(*sys.argv[1:])\n"
            "except Exception as e:\n"
            "    print('JOB ERROR: %s: %s' % (type(e).__name__, e))\n"
            "    sys.exit(3)\n")
    with open(os.path.join(work, "job.out"), "w") as out:
        done = subprocess.run([sys.executable, "-c", code, app, script, root, old_apk, new_apk, "10", "trallo"],
                              cwd=work, env=env, stdout=out, stderr=subprocess.STDOUT)
    with open(os.path.join(work, "job.out")) as f:
        lines = f.read().splitlines()
    return done.returncode, [l for l in lines if l.startswith("JOB ERROR")]


def show_app(name, old, new, base, url):
    work = os.path.join(base, name)
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    apks = []
    for version in (old, new):
        apk = os.path.join(work, "%s-%s.apk" % (name, version))
        subprocess.run([sys.executable, os.path.join(TOOLS, "simulator", "make_apk.py"),
                        os.path.join(APPS, name, version, "app-model.json"), "--out", apk], check=True)
        apks.append(apk)
    shutil.copy(os.path.join(APPS, name, name + "_test.py"), root)

    env = dict(os.environ)
    env.update({"BRANNIC_APPIUM_URL": url + "/wd/hub", "BRANNIC_SIM_URL": url,
                "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
    # The simulator needs none of the waits a real device needs.
    env.setdefault("BRANNIC_SLEEP_SCALE", "0")
    print("\n" + "=" * 78)
    print("app %s: repairing %s_test.py from version %s to %s" % (name, name, old, new))
    status, errors = job_in_child(work, name, name + "_test", root, apks[0], apks[1], env)
    app = os.path.join(root, "trallo_output", name)
    for e in errors:
        print("  the job ended with an error (what was learnt is still written): " + e[len("JOB ERROR: "):])

    log = os.path.join(app, "main.log")
    results = []
    if os.path.exists(log):
        lines = [l.split("] ", 2)[-1] for l in open(log, encoding="utf-8").read().splitlines()]
        for i, line in enumerate(lines):
            if line.startswith("==========test case ") and line.endswith(" is tried==========="):
                nxt = lines[i + 1] if i + 1 < len(lines) else ""
                results.append(nxt if nxt.startswith("isRepaired") else "ended with an error")
    original = stored(os.path.join(app, "testOldVersion.db"), "testCaseList") or []
    repaired = stored(os.path.join(app, "repaired.db"), "repairedTestCaseList") if \
        os.path.exists(os.path.join(app, "repaired.db")) else None
    for k, case in enumerate(repaired or []):
        print("  test case %d: %s" % (k, results[k] if k < len(results) else "not run"))
        for i, step in enumerate(case):
            before = original[k][i]["handle"] if k < len(original) and i < len(original[k]) else step["handle"]
            lines = step.get("scriptLines") or [step["handle"]]
            if lines != [before]:
                print("    line %s: %s" % (step["line"], before.strip()))
                for l in lines:
                    print("         -> %s" % l.strip())
    print("  outputs in %s" % app)
    for entry in sorted(os.listdir(app)) if os.path.isdir(app) else []:
        path = os.path.join(app, entry)
        what = {"repairedScript.py": "the repaired script",
                "repaired.db": "the test cases after repair (SQLite, key repairedTestCaseList)",
                "testOldVersion.db": "the recording of the old version (SQLite, key testCaseList)",
                "main.log": "the repairer's log"}.get(entry, "")
        if entry.startswith("repaired") and entry.endswith(".txt"):
            what = "repair report of test case " + entry[len("repaired"):-len(".txt")]
        if os.path.isdir(path):
            what = "screenshots and page dumps of test case %s (%s version)" % (
                entry.rstrip("_"), "new" if entry.endswith("_") else "old")
        print("    %-20s %s" % (entry, what))
    if os.path.isdir(os.path.join(work, "log")):
        print("  log files of the job moved to %s" % os.path.join(work, "log"))
    return status, app


def main():
    args = sys.argv[1:]
    base = os.path.abspath(args.pop(0)) if args and not args[0].isidentifier() else \
        tempfile.mkdtemp(prefix="brannic-demo-")
    wanted = set(args)
    os.makedirs(base, exist_ok=True)
    print("work folder: %s" % base)
    sim, url = start_simulator(base)
    shown = []
    try:
        for name, old, new in sample_apps():
            if wanted and name not in wanted:
                continue
            shown.append(show_app(name, old, new, base, url))
    finally:
        stop(sim)
    # The repaired script of the first app whose job ran through and
    # repaired a step (its report is not empty).
    def repaired_something(app):
        return any(e.startswith("repaired") and e.endswith(".txt") and os.path.getsize(os.path.join(app, e))
                   for e in os.listdir(app)) if os.path.isdir(app) else False

    for status, app in shown:
        script = os.path.join(app, "repairedScript.py")
        if status == 0 and os.path.exists(script) and repaired_something(app):
            print("\n" + "=" * 78)
            print("the repaired script %s:\n" % script)
            print(open(script, encoding="utf-8").read())
            break
    return 0 if shown and any(status == 0 for status, _ in shown) else 1


if __name__ == "__main__":
    sys.exit(main())
