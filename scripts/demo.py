"""Runs the whole repair job on the bundled sample apps with the device
simulator in place of a device and an Appium server, and shows what it made.

For every app: which steps were repaired and how (old line -> new lines, and
which element of the new version was taken for which recorded one), whether
each repaired test case then runs on the new app with the real Appium Python
client (its own assertions included), and for every test case not repaired,
at which step it stopped and why, in plain words.

The first sample is one whose pages are of the real form (every element has
an empty description, as devices write them) and whose repair succeeds; the
samples with a test case that is not repaired come last.

Usage: python3 scripts/demo.py [WORK_FOLDER] [APP ...]
"""
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
APPS = os.path.join(ROOT, "fixtures", "apps")
CLIENT_DEPS = os.path.join(ROOT, ".deps", "python")
# Its pages carry no description at all, as on most real devices.
FIRST = "lookalike"

sys.path.insert(0, os.path.join(TOOLS, "simulator"))
# The simulator, the package maker and the Appium Python client run under
# the main interpreter (see launch.py), the module under this one.
from launch import TOOLS_PYTHON, start_simulator, stop  # noqa: E402


def sample_apps():
    found = []
    for name in sorted(os.listdir(APPS)):
        for old, new in (("v1", "v2"), ("old", "new")):
            if os.path.isfile(os.path.join(APPS, name, name + "_test.py")) \
                    and os.path.isdir(os.path.join(APPS, name, old)):
                found.append((name, old, new))
    found.sort(key=lambda a: a[0] != FIRST)
    return found


def stored(path, key):
    if not os.path.exists(path):
        return None
    db = sqlite3.connect(path)
    try:
        row = db.execute("SELECT value FROM brannic_store WHERE key = ?", (key,)).fetchone()
    finally:
        db.close()
    return json.loads(row[0]) if row else None


def without_descriptions(name, version):
    """Whether no element of the app version has a description."""
    with open(os.path.join(APPS, name, version, "app-model.json"), encoding="utf-8") as f:
        model = json.load(f)

    def walk(elements):
        return all(not e.get("content-desc") and walk(e.get("children", [])) for e in elements)
    return all(walk(s.get("elements", [])) for s in model["screens"].values())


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
    return done.returncode, [l[len("JOB ERROR: "):] for l in lines if l.startswith("JOB ERROR: ")]


def run_script(path, url):
    """Runs a repaired script with the Appium Python client; (passed, the
    last line of its error output)."""
    env = dict(os.environ)
    if os.path.isdir(os.path.join(CLIENT_DEPS, "appium")):
        env["PYTHONPATH"] = CLIENT_DEPS
    env["BRANNIC_APPIUM_URL"] = url + "/wd/hub"
    done = subprocess.run([TOOLS_PYTHON, path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=300)
    lines = done.stderr.strip().splitlines()
    return done.returncode == 0, (lines[-1] if lines else "")


def log_results(path):
    """For each test case tried: [its isRepaired line, the lines after it]."""
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        lines = [l.split("] ", 2)[-1] for l in f.read().splitlines()]
    results, current = {}, None
    for line in lines:
        m = re.match(r"==========test case (\d+) is tried===========$", line)
        if m:
            current = results.setdefault(int(m.group(1)), [])
        elif current is not None and not line.startswith("candidate here is:"):
            current.append(line)
    return results


def describe(attrs):
    """A page element or a screenshot region, as a person names it."""
    if "class" not in attrs:
        text = attrs.get("text")
        where = "the region at (%s, %s), %s x %s pixels, found on the screenshot" % (
            attrs.get("x"), attrs.get("y"), attrs.get("w"), attrs.get("h"))
        return where + (" (its text read as %r)" % text if text else "")
    kind = attrs.get("class", "").split(".")[-1] or "element"
    label = attrs.get("text") or attrs.get("content-desc")
    rid = attrs.get("resource-id", "")
    out = kind + (" %r" % label if label else "")
    if rid:
        out += " (id %s)" % rid.split(":id/")[-1]
    return out


def recorded_element(step):
    """The old version's element that the step acted on: the deepest element
    of its recorded page with the recorded rectangle."""
    widget, xml = step.get("widget") or {}, step.get("xml") or ""
    if not xml or not all(k in widget for k in ("x", "y", "w", "h")):
        return None
    bounds = "[%d,%d][%d,%d]" % (widget["x"], widget["y"], widget["x"] + widget["w"], widget["y"] + widget["h"])
    try:
        root = ElementTree.fromstring(xml.encode("utf-8"))
    except ElementTree.ParseError:
        return None
    found = [e.attrib for e in root.iter() if e.attrib.get("bounds") == bounds]
    return found[-1] if found else None


def taken(step):
    """'<new> for <old>' of a step the repair replaced."""
    new = describe(step["targetNode"]) if isinstance(step.get("targetNode"), dict) else "an element"
    old = recorded_element(step)
    return "%s for %s" % (new, describe(old) if old else "the recorded widget")


def roads(job_out, cases):
    """How each step of the repair run was taken, read from the job's
    console: {(k, i): "sure" or "possible"} (a global candidate prints
    neither: it is checked against the recorded screen after it)."""
    with open(job_out, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if not any(l.startswith("process 2") for l in lines):
        return {}
    lines = lines[[i for i, l in enumerate(lines) if l.startswith("process 2")][0]:]
    found, k, current = {}, -1, None
    for line in lines:
        if line == "uninstall the existing app...":
            k, current = k + 1, None
        elif 0 <= k < len(cases) and line in [s["handle"] for s in cases[k]]:
            current = [s["handle"] for s in cases[k]].index(line)
        elif current is not None and line in ("isChecked", "isChecked:True"):
            found[(k, current)] = "sure" if line == "isChecked" else "possible"
    return found


ROAD = {"sure": "a sure partner of the hierarchy match, taken as found",
        "possible": "a possible partner of the hierarchy match, taken WITHOUT checking the screen after it",
        None: "a candidate checked against the recorded screen after the step"}


def plain_words(why):
    """The repairer's reason for a step left broken, said plainly."""
    m = re.match(r"no candidate left after (\d+) tr", why)
    if m:
        n = int(m.group(1))
        return ("its widget is not on the new screen. %s of the new version without a partner in the old one "
                "%s tried in its place: none could be reached from this screen or led to the screen the "
                "recording shows next, so none was kept"
                % ("One widget" if n == 1 else "%d widgets" % n, "was" if n == 1 else "were"))
    if why == "no candidate can be checked for a step that performs nothing":
        return ("its widget is not on the new screen as recorded, and the step only reads or checks it: a widget "
                "taken in its place cannot be checked by the screen after the step (the step changes nothing), "
                "so none was taken")
    m = re.match(r"reads (\w+), but line (\d+) acts by coordinates", why)
    if m:
        return ("this line reads %s, the element of line %s; that step was done by tapping the place where its "
                "widget was found on the screenshots, which gives the script no element to name, so this line "
                "would fail" % m.groups())
    if why.startswith("no candidate found"):
        return ("its widget is not on the new screen, and no widget of the new version without a partner in the "
                "old one was left to try in its place")
    if why.startswith("its widget is missing from the recorded page"):
        return ("the recorded page does not hold the widget's rectangle, and neither its text nor its picture "
                "was found on the new screenshot")
    if why == "screen not the recorded one":
        return ("the screen before this step has too little in common with the recorded one, so the repair "
                "stops here rather than guess")
    m = re.match(r"needs repair; (.*) was found, but it is not written since the test case stopped at (.*)$", why)
    if m:
        return "a replacement (%s) was found, but it is not written since the test case stopped at %s" % m.groups()
    if why.startswith("needs repair and got no runnable replacement"):
        return "a replacement was found, but it cannot be written as a runnable line: " + why.split(": ", 1)[1]
    return "the step ended with an error: " + why


def show_app(name, old, new, base, url):
    work = os.path.join(base, name)
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    apks = []
    for version in (old, new):
        apk = os.path.join(work, "%s-%s.apk" % (name, version))
        subprocess.run([TOOLS_PYTHON, os.path.join(TOOLS, "simulator", "make_apk.py"),
                        os.path.join(APPS, name, version, "app-model.json"), "--out", apk], check=True)
        apks.append(apk)
    shutil.copy(os.path.join(APPS, name, name + "_test.py"), root)

    env = dict(os.environ)
    env.update({"BRANNIC_APPIUM_URL": url + "/wd/hub", "BRANNIC_SIM_URL": url,
                "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
    # The simulator needs none of the waits a real device needs.
    env.setdefault("BRANNIC_SLEEP_SCALE", "0")
    status, errors = job_in_child(work, name, name + "_test", root, apks[0], apks[1], env)
    app = os.path.join(root, "trallo_output", name)
    out = []
    say = out.append
    say("\n" + "=" * 78)
    say("app %s: repairing %s_test.py from version %s to %s" % (name, name, old, new))
    if without_descriptions(name, old) and without_descriptions(name, new):
        say("  (no element of either version has a description: every element of its pages carries "
            "content-desc=\"\", as on a device)")
    for e in errors:
        say("  the job ended with an error, after writing everything it could: " + e)

    results = log_results(os.path.join(app, "main.log"))
    original = stored(os.path.join(app, "testOldVersion.db"), "testCaseList") or []
    repaired = stored(os.path.join(app, "repaired.db"), "repairedTestCaseList") or []
    script_path = os.path.join(app, "repairedScript.py")
    script = open(script_path, encoding="utf-8").read() if os.path.exists(script_path) else ""
    # Cut before every driver line (CPython 3.6 cannot split at an empty match).
    starts = [m.start() for m in re.finditer(r"(?m)^driver = webdriver\.Remote\(", script)]
    head = script[:starts[0]] if starts else script
    blocks = [script[a:b] for a, b in zip(starts, starts[1:] + [len(script)])]
    summary = {"name": name, "app": app, "repaired": 0, "not repaired": 0, "passed": 0, "failed": 0,
               "status": status}
    road = roads(os.path.join(work, "job.out"), original)
    for k, case in enumerate(repaired):
        lines = results.get(k)
        reasons = [l[len("not repaired: "):] for l in (lines or []) if l.startswith("not repaired: ")]
        ok = bool(lines) and lines[0] == "isRepaired: True"
        if lines is None:
            not_tried = [l for l in blocks[k].splitlines() if l.startswith("# not repaired: ")] \
                if k < len(blocks) else []
            say("  test case %d: not tried (%s)" % (k, not_tried[0][len("# not repaired: "):] if not_tried
                                                   else "an earlier test case ended the job"))
            summary["not repaired"] += 1
            continue
        nothing = len(lines) > 1 and lines[1] == "nothing needed repair"
        say("  test case %d: %s" % (k, "nothing needed repair" if nothing else
                                    "repaired" if ok else "NOT repaired"))
        summary["repaired" if ok else "not repaired"] += 1
        for i, step in enumerate(case):
            before = original[k][i]["handle"] if k < len(original) and i < len(original[k]) else step["handle"]
            written = step.get("scriptLines") or [step["handle"]]
            if ok and written != [before]:
                say("    line %s: %s" % (step["line"], before.strip()))
                for l in written:
                    say("         -> %s" % l.strip())
                say("       took %s" % taken(step))
                how = ROAD[road.get((k, i))]
                if isinstance(step.get("targetNode"), dict) and "class" not in step["targetNode"]:
                    how = how.replace("partner of the hierarchy match", "region of the screenshots (text and "
                                      "keypoints: the recorded widget is missing from its recorded page)")
                say("       (%s)" % how)
        for why in reasons:
            line, _, rest = why.partition(": ")
            say("    %s: %s" % (line, rest))
            say("       in plain words: %s" % plain_words(rest))
            m = re.match(r"line (\d+)$", line)
            at = [i for i, s in enumerate(case) if m and s.get("line") == int(m.group(1))]
            if at and "targetNode" in case[at[0]] and case[at[0]].get("needRepair"):
                # A replacement found but not written was taken; on a step
                # whose candidates all failed, the last one was only tried.
                say("       %s: %s (%s)" % (
                    "the element taken for it" if rest.startswith("needs ") else "the element tried on its last try",
                    taken(case[at[0]]), ROAD[road.get((k, at[0]))]))
        if ok and k < len(blocks):
            single = os.path.join(work, "case%d.py" % k)
            with open(single, "w", encoding="utf-8") as f:
                f.write(head + blocks[k])
            passed, last = run_script(single, url)
            summary["passed" if passed else "failed"] += 1
            say("    its block of the repaired script, run on the new app with the Appium Python client: %s"
                % ("passed" if passed else "FAILED: " + last))
    say("  outputs in %s" % app)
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
        say("    %-20s %s" % (entry, what))
    return summary, out


def main():
    args = sys.argv[1:]
    base = os.path.abspath(args.pop(0)) if args and not args[0].isidentifier() else \
        tempfile.mkdtemp(prefix="brannic-demo-")
    wanted = set(args)
    os.makedirs(base, exist_ok=True)
    print("work folder: %s" % base)
    sim, url = start_simulator(base)
    done, later = [], []
    try:
        for name, old, new in sample_apps():
            if wanted and name not in wanted:
                continue
            print("repairing %s ..." % name)
            summary, out = show_app(name, old, new, base, url)
            done.append(summary)
            # The apps with a test case not repaired are shown last.
            if summary["not repaired"] or summary["status"] != 0:
                later.append(out)
            else:
                print("\n".join(out))
    finally:
        stop(sim)
    for out in later:
        print("\n".join(out))

    if done and done[0]["name"] == FIRST:
        script = os.path.join(done[0]["app"], "repairedScript.py")
        if os.path.exists(script):
            print("\n" + "=" * 78)
            print("the repaired script of %s (%s):\n" % (FIRST, script))
            print(open(script, encoding="utf-8").read())

    print("=" * 78)
    print("summary (test cases):")
    for s in done:
        print("  %-16s repaired or unchanged %d, not repaired %d; their blocks run on the new app: %d passed, "
              "%d failed"
              % (s["name"], s["repaired"], s["not repaired"], s["passed"], s["failed"]))
    # The demo fails when its first sample is not repaired and passing.
    first = done[0] if done else None
    if first is None or (not wanted or FIRST in wanted) and (
            first["name"] != FIRST or first["not repaired"] or first["failed"] or not first["passed"]):
        return 1
    return 0 if all(s["failed"] == 0 for s in done) else 1


if __name__ == "__main__":
    sys.exit(main())
