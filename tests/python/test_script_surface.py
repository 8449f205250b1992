"""What a script can call and what a job does with the script it is given:
a script runs process 2 itself through a repairer it made, two jobs in one
process each leave their log files gathered, a lookup in a form the recorder
does not read ends the job before anything runs, and a blank before a
call's parenthesis is read alike by every reader.

Every script runs in a fresh interpreter in its own working directory,
because importing the module opens its log files there."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import run_with_client, stored
from conftest import CLIENT_DEPS, require_client
from conftest import MAKE_APK, ROOT, TOOLS_PYTHON

APPS = os.path.join(ROOT, "fixtures", "apps")
TOOLS = os.path.join(ROOT, "tools")
MODULE_LOGS = {"main.log", "RepairResult.log", "xmlProcess.log", "TestResult"}
LOG_PREFIX = re.compile(r"^\[[^]]*\] \[INFO\] ")




def run_script(cwd, code, sim_url=None, timeout=600):
    """Runs `code` with the module, the stand-in adb first on the path and
    no real pauses; the simulator at `sim_url` is the Appium server."""
    env = dict(os.environ)
    env["BRANNIC_SLEEP_SCALE"] = "0"
    env["PATH"] = TOOLS + os.pathsep + env.get("PATH", "")
    if sim_url:
        env["BRANNIC_APPIUM_URL"] = sim_url + "/wd/hub"
        env["BRANNIC_SIM_URL"] = sim_url
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=str(cwd), env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                          timeout=timeout)


def build_packages(name, out):
    paths = []
    for version in ("old", "new"):
        path = str(out / ("%s-%s.apk" % (name, version)))
        subprocess.run([TOOLS_PYTHON, MAKE_APK, os.path.join(APPS, name, version, "app-model.json"),
                        "--out", path], check=True)
        paths.append(path)
    return paths


def app_root(tmp_path, name, script=None):
    """A root folder holding the app's test script (or `script`, a text)."""
    root = tmp_path / ("root-" + name)
    root.mkdir()
    target = root / (name + "_test.py")
    if script is None:
        shutil.copy(os.path.join(APPS, name, name + "_test.py"), str(target))
    else:
        target.write_text(script, encoding="utf-8")
    return root


def log_messages(path):
    with open(str(path), encoding="utf-8") as f:
        return [LOG_PREFIX.sub("", line) for line in f.read().splitlines()]


# ----- the repairer run by a script -------------------------------------------------


def test_a_script_runs_process_2_through_a_repairer_it_made(tmp_path, sim):
    """Process 1 through the entry operation with another tool word, then a
    script's own repairer on the old-version store: its repaired script runs
    on the new app with the real client, and afterwards the path search and
    the path replay act on the repairer's session."""
    require_client()
    old_apk, new_apk = build_packages("renamed", tmp_path)
    root = app_root(tmp_path, "renamed")
    work = tmp_path / "work"
    work.mkdir()
    done = run_script(work, """
        import json, os, sqlite3, urllib.request
        import brannic

        def screen():
            with urllib.request.urlopen(os.environ["BRANNIC_SIM_URL"] + "/sim/state") as r:
                return json.loads(r.read().decode())["screen"]

        root = %(root)r
        try:
            brannic.brannic("renamed", "renamed_test", root, %(old)r, %(new)r, "10", "record")
            raise SystemExit("process 2 ran with another tool word")
        except RuntimeError as e:
            assert str(e) == "please specific the tool with the parameter -l", e
        output = os.path.join(root, "record_output")
        folder = os.path.join(output, "renamed")
        with sqlite3.connect(os.path.join(folder, "testOldVersion.db")) as db:
            (text,) = db.execute("SELECT value FROM brannic_store WHERE key = 'testCaseList'").fetchone()
        cases = brannic.List(json.loads(text))
        label = brannic.ImageLabel(cases)
        label.getXmlLabel()
        caps = brannic.Dict({"platformName": "Android", "automationName": "UiAutomator2",
                             "autoGrantPermissions": True, "unicodeKeyboard": True, "resetKeyboard": True,
                             "appPackage": "org.brannic.renamed", "appActivity": ".MainActivity",
                             "bundleId": ".MainActivity", "app": %(new)r, "platformVersion": "10"})
        repairer = brannic.RepairV5(cases, os.path.join(folder, "repairedScript.py"), label.getSBridge(),
                                    "renamed", output, caps, True)
        assert repairer.repair() is None
        # The records are the script's own: the run changed them in place.
        assert all("targetNode" in s for case in cases for s in case)
        print("AFTER REPAIR", screen())

        # The repairer keeps its last session: a device step, then the
        # recorded path from the start screen to the shared screen.
        repairer.instrumentGivenTestPath([{"handle": "driver.back()", "needRepair": False, "isHeuristic": 0}])
        print("AFTER BACK", screen())
        path = repairer.findPendedPath(cases[1][0]["sIndex"], cases[1][1]["sIndex"])
        print("PATH", len(path), path[0]["handle"] == cases[1][0]["handle"])
        repairer.instrumentGivenTestPath(path)
        print("AFTER PATH", screen())
    """ % {"root": str(root), "old": old_apk, "new": new_apk}, sim_url=sim)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    lines = done.stdout.splitlines()
    assert "AFTER REPAIR shared" in lines
    assert "AFTER BACK main" in lines
    # The path is the shared test case's first step, its line as repaired.
    assert "PATH 1 True" in lines
    assert "AFTER PATH shared" in lines

    folder = root / "record_output" / "renamed"
    messages = log_messages(folder / "main.log")
    assert [m for m in messages if m.startswith("isRepaired")] == ["isRepaired: True", "isRepaired: True"]
    assert "global repair failed." not in messages
    # Both test cases needed repair and got it; the repaired script runs green
    # on the new app with the real client.
    assert "----------el2 = driver.find_element_by_id('org.brannic.renamed:id/save')++++++++++" in \
        (folder / "repaired0.txt").read_text(encoding="utf-8")
    assert "----------el1 = driver.find_element_by_id('org.brannic.renamed:id/share')++++++++++" in \
        (folder / "repaired1.txt").read_text(encoding="utf-8")
    assert len(stored(folder / "repaired.db", "repairedTestCaseList")) == 2
    script = folder / "repairedScript.py"
    ran = run_with_client(script, sim)
    assert ran.returncode == 0, (script.read_text(encoding="utf-8"), ran.stderr[-3000:])
    # The original script fails there.
    env_script = root / "renamed_test.py"
    original = subprocess.run([TOOLS_PYTHON, str(env_script)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=300,
                              env=dict(os.environ, PYTHONPATH=CLIENT_DEPS, BRANNIC_APP=new_apk,
                                       BRANNIC_APPIUM_URL=sim + "/wd/hub"))
    assert original.returncode != 0


# ----- two jobs in one process ------------------------------------------------------


def test_two_jobs_in_one_process_each_leave_their_log_files(tmp_path, sim):
    """A script that loops over apps: after each job the working folder's
    "log" holds that job's module log files (the script moves them away
    between the calls)."""
    work = tmp_path / "work"
    work.mkdir()
    jobs = []
    for name in ("unchanged", "renamed"):
        old_apk, new_apk = build_packages(name, tmp_path)
        jobs.append((name, name + "_test", str(app_root(tmp_path, name)), old_apk, new_apk, "10", "trallo"))
    done = run_script(work, """
        import os, shutil
        import brannic
        for job in %r:
            brannic.brannic(*job)
            print("GATHERED", job[0], sorted(os.listdir("log")))
            shutil.move("log", "log-" + job[0])
    """ % (jobs,), sim_url=sim)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    gathered = [l for l in done.stdout.splitlines() if l.startswith("GATHERED ")]
    assert len(gathered) == 2
    for name in ("unchanged", "renamed"):
        files = set(os.listdir(str(work / ("log-" + name))))
        assert MODULE_LOGS <= files <= MODULE_LOGS | {"12.png"}, (name, files)
    assert not (MODULE_LOGS & set(os.listdir(str(work))))


# ----- lookups the recorder does not read ---------------------------------------------


UNREAD_LOOKUPS = [
    "el2 = driver.find_element(By.ID, 'org.brannic.renamed:id/save')",
    "el2 = driver.find_elements(By.ID, 'org.brannic.renamed:id/save')[0]",
    "el2 = driver.find_element (AppiumBy.ACCESSIBILITY_ID, 'Save memo')",
    "el2 = driver.find_element_by_xpath('//android.widget.Button[1]')",
    "el2 = driver.find_element_by_android_uiautomator('new UiSelector().text(\"Save\")')",
]


@pytest.mark.parametrize("lookup", UNREAD_LOOKUPS)
def test_a_lookup_in_an_unread_form_ends_the_job_before_anything_runs(tmp_path, sim, lookup):
    old_apk, new_apk = build_packages("renamed", tmp_path)
    with open(os.path.join(APPS, "renamed", "renamed_test.py"), encoding="utf-8") as f:
        lines = f.read().splitlines(True)
    at = next(i for i, l in enumerate(lines) if l.startswith("el2 = driver.find_element_by_id("))
    lines[at] = lookup + "\n"
    root = app_root(tmp_path, "renamed", "".join(lines))
    work = tmp_path / "work"
    work.mkdir()
    done = run_script(work, """
        import json, os, urllib.request
        import brannic
        try:
            brannic.brannic("renamed", "renamed_test", %r, %r, %r, "10", "trallo")
        except ValueError as e:
            print("ERROR", e)
        with urllib.request.urlopen(os.environ["BRANNIC_SIM_URL"] + "/sim/state") as r:
            state = json.loads(r.read().decode())
        print("SESSION", state["session"], "EVENTS", len(state["events"]))
        print("INSTALLED", "org.brannic.renamed" in state["packages"])
    """ % (str(root), old_apk, new_apk), sim_url=sim)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    out = done.stdout.splitlines()
    error = [l for l in out if l.startswith("ERROR ")]
    assert len(error) == 1, done.stdout[-3000:]
    message = error[0][len("ERROR "):]
    # The line's number (1-based) and its text as a literal, then the read forms.
    assert message.startswith("line %d: %s calls a lookup in a form that is not read" % (at + 1, repr(lookup)))
    for form in ("find_element_by_id('...')", "find_elements_by_accessibility_id('...')[n]"):
        assert form in message
    # Nothing ran: no session, no device event, nothing installed, nothing recorded.
    assert "SESSION None EVENTS 0" in out
    assert "INSTALLED False" in out
    folder = root / "trallo_output" / "renamed"
    assert not (folder / "0" / "01.png").exists() and not (folder / "repairedScript.py").exists()


# ----- blanks before a parenthesis ----------------------------------------------------


def test_blanks_before_a_parenthesis_are_read_alike_by_every_reader(tmp_path, sim):
    """`time.sleep (1)` is a wait in process 1, in the repair run and in the
    path replay; a lookup with a blank before its parenthesis is read by
    process 1's recorder and by the recorded-locator test alike."""
    old_apk, new_apk = build_packages("renamed", tmp_path)
    with open(os.path.join(APPS, "renamed", "renamed_test.py"), encoding="utf-8") as f:
        text = f.read()
    memo = "el1 = driver.find_element_by_id('org.brannic.renamed:id/memo')"
    assert memo in text and "el1.send_keys('Milk')\n" in text
    text = text.replace(memo, "el1 = driver.find_element_by_id ('org.brannic.renamed:id/memo')")
    text = text.replace("el1.send_keys('Milk')\n", "el1.send_keys('Milk')\ntime.sleep (1)\n")
    root = app_root(tmp_path, "renamed", text)
    work = tmp_path / "work"
    work.mkdir()
    done = run_script(work, """
        import os
        import brannic
        root = %r
        brannic.brannic("renamed", "renamed_test", root, %r, %r, "10", "trallo")
        print("JOB DONE")
        # The path replay of a repairer with no session: a wait needs none.
        out = os.path.join(root, "trallo_output")
        r = brannic.RepairV5([], os.path.join(out, "renamed", "x.py"), {}, "renamed", out, {}, True)
        r.instrumentGivenTestPath([{"handle": "time.sleep (1)", "needRepair": False, "isHeuristic": 0},
                                   {"handle": "    time.sleep\\t(0)", "needRepair": True, "isHeuristic": 0}])
        print("REPLAYED")
    """ % (str(root), old_apk, new_apk), sim_url=sim)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    out = done.stdout.splitlines()
    assert "JOB DONE" in out and "REPLAYED" in out
    folder = root / "trallo_output" / "renamed"
    messages = log_messages(folder / "main.log")
    assert [m for m in messages if m.startswith("isRepaired")] == ["isRepaired: True", "isRepaired: True"]
    assert "global repair failed." not in messages

    cases = stored(folder / "repaired.db", "repairedTestCaseList")
    memo_step, wait_step = cases[0][0], cases[0][1]
    # Recorded by process 1, and the locator test read the same lookup: it
    # designates the unchanged field, so the step needs no repair.
    assert set(memo_step["widget"]) == {"x", "y", "w", "h"}
    assert memo_step["needRepair"] is False
    assert "rid idName:org.brannic.renamed:id/memo" in out
    assert wait_step["handle"] == "time.sleep (1)" and wait_step["sIndex"] == -1
    assert "targetNode" not in wait_step
    # The report names the save step alone.
    report = (folder / "repaired0.txt").read_text(encoding="utf-8")
    reported = [int(i) for i in re.findall(r"(?m)^================line: \d+; test action(\d+)=+$", report)]
    assert reported == [2] and cases[0][2]["needRepair"] is True
    script = (folder / "repairedScript.py").read_text(encoding="utf-8")
    assert "\ntime.sleep (1)\n" in script
    assert "el1 = driver.find_element_by_id ('org.brannic.renamed:id/memo')\n" in script
