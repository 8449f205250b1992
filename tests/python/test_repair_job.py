"""The whole job with the tool word "trallo" on the device simulator, for the
Notes sample app and every scenario app under fixtures/apps: the entry
operation records the old version, repairs on the new one and writes the
repaired script, the reports, the stores and the log. Then the real Appium
Python client runs the repaired script against the simulator serving the new
app: every test case reported repaired runs to its end, while the original
script fails on the new app wherever a step needed repair.

On the Notes app the renamed "New note" button shares no cue with any
element of the new page (an empty text and an empty description are no
evidence), so its step takes the global candidate road: the new elements
left without a partner are tried in turn and each is validated against the
recorded next screen.
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import run_with_client, stored
from conftest import require_client
from conftest import MAKE_APK, ROOT, TOOLS_PYTHON, split_script
from conftest import run_job as run_entry

APPS = os.path.join(ROOT, "fixtures", "apps")
LOG_ENTRIES = {"12.png", "main.log", "RepairResult.log", "xmlProcess.log", "TestResult"}


def scenario_apps():
    """Every fixture app with a test script and two versions."""
    found = []
    for name in sorted(os.listdir(APPS)):
        folder = os.path.join(APPS, name)
        script = os.path.join(folder, name + "_test.py")
        for old, new in (("v1", "v2"), ("old", "new")):
            if os.path.isfile(script) and os.path.isdir(os.path.join(folder, old)) \
                    and os.path.isdir(os.path.join(folder, new)):
                found.append((name, old, new))
    return found




def build_packages(name, old, new, out):
    paths = {}
    for version in (old, new):
        path = str(out / ("%s-%s.apk" % (name, version)))
        subprocess.run([TOOLS_PYTHON, MAKE_APK, os.path.join(APPS, name, version, "app-model.json"),
                        "--out", path], check=True)
        paths[version] = path
    return paths[old], paths[new]


def run_job(cwd, sim_url, *args):
    return run_entry(cwd, sim_url, *args, done_line="JOB DONE", timeout=600)


def repair_results(main_log, count):
    """isRepaired of each test case, read from the repairer's log in order."""
    lines = [re.sub(r"^\[[^]]*\] \[INFO\] ", "", l) for l in main_log.splitlines()]
    results = []
    for k in range(count):
        at = lines.index("==========test case %d is tried===========" % k)
        assert lines[at + 1] in ("isRepaired: True", "isRepaired: False"), lines[at + 1]
        results.append(lines[at + 1] == "isRepaired: True")
    return results


def string_literals(tree):
    """The text of every string literal of a parsed script (ast.Str before
    CPython 3.8, ast.Constant since)."""
    if sys.version_info < (3, 8):
        return [n.s for n in ast.walk(tree) if isinstance(n, ast.Str)]
    return [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant) and isinstance(n.value, str)]


@pytest.mark.parametrize("name,old,new", scenario_apps(), ids=[a[0] for a in scenario_apps()])
def test_the_job_repairs_and_the_repaired_script_runs(tmp_path, sim, name, old, new):
    require_client()
    old_apk, new_apk = build_packages(name, old, new, tmp_path)
    root = tmp_path / "root"
    root.mkdir()
    shutil.copy(os.path.join(APPS, name, name + "_test.py"), root / (name + "_test.py"))
    work = tmp_path / "work"
    work.mkdir()
    result = run_job(work, sim, name, name + "_test", str(root), old_apk, new_apk, "10", "trallo")
    out = result.stdout
    app = root / "trallo_output" / name
    assert (app / "repairedScript.py").exists(), out[-3000:] + result.stderr[-3000:]
    script = (app / "repairedScript.py").read_text(encoding="utf-8")
    head, blocks = split_script(script)
    cases = stored(app / "repaired.db", "repairedTestCaseList")
    assert len(blocks) == len(cases)
    # The script is Python that compiles: the input's coding line first
    # (Python reads it only on a file's first two lines), then the fixed
    # header and the new app's capabilities.
    ast.parse(script)
    compile(script, "repairedScript.py", "exec")
    with open(os.path.join(APPS, name, name + "_test.py"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "# -*- coding: utf-8 -*-"
    imports = ("import time\nfrom appium import webdriver\n"
               "from appium.webdriver.common.touch_action import TouchAction\n")
    assert head.startswith(lines[0] + "\n" + imports)
    # Then the other lines of the input's head that the header does not
    # write itself, in their order, and the capabilities.
    carried, capabilities = head[len(lines[0]) + 1 + len(imports):].split("desired_caps = {}\n", 1)
    input_head = lines[1:[i for i, l in enumerate(lines) if l.startswith("driver = webdriver.Remote(")][0]]
    assert carried.splitlines() == [l for l in input_head
                                    if l not in imports.splitlines() and not l.startswith("desired_caps")]
    assert all(l.startswith("desired_caps[") for l in capabilities.splitlines())
    assert "desired_caps['app'] = %r\n" % new_apk in head
    assert "bundleId" not in head

    main_log = (app / "main.log").read_text(encoding="utf-8")
    assert out.rstrip().endswith("JOB DONE"), out[-3000:] + result.stderr[-3000:]

    # The working folder's log files are gathered.
    gathered = set(os.listdir(work / "log"))
    assert LOG_ENTRIES - {"12.png"} <= gathered <= LOG_ENTRIES
    assert not (LOG_ENTRIES & set(os.listdir(work)))

    results = repair_results(main_log, len(cases))
    needed_repair = False
    for k, (case, block) in enumerate(zip(cases, blocks)):
        report = app / ("repaired%d.txt" % k)
        if results[k]:
            text = report.read_text(encoding="utf-8")
            # One block per step that needed repair, each ending with a line
            # break, naming the step's line and its index in the test case.
            firsts = re.findall(r"(?m)^================line: (\d+); test action(\d+)=====================$", text)
            repaired = [(i, s) for i, s in enumerate(case) if "targetNode" in s and s["needRepair"]]
            assert [(int(l), int(i)) for l, i in firsts] == [(s["line"], i) for i, s in repaired]
            assert text == "" or text.endswith("\n")
            needed_repair = needed_repair or bool(repaired)
            for i, s in repaired:
                # The rewritten line stands in the script, with the
                # script's own variable.
                assert s["handle"] + "\n" in block, (s["handle"], block)
                assert "self." not in s["handle"]
            # The test case runs to its end on the new app.
            single = tmp_path / ("case%d.py" % k)
            single.write_text(head + block, encoding="utf-8")
            done = run_with_client(str(single), sim)
            assert done.returncode == 0, (block, done.stderr[-3000:])
        for s in case:
            assert s["handle"] in block

    original = run_with_client(str(root / (name + "_test.py")), sim, app=new_apk)
    if needed_repair:
        assert original.returncode != 0, "the original script ran on the new app"
    if name == "unchanged":
        assert original.returncode == 0, original.stderr[-3000:]
        assert all(results) and not needed_repair


def test_a_hostile_description_in_the_new_app_stays_a_literal(tmp_path, sim):
    """A widget description that holds Python code is written as a string."""
    require_client()
    folder = tmp_path / "hostile"
    hostile = 'x"); import os; os.system("touch PWNED"); ("'
    for version, desc, rid in (("old", "Save", "org.brannic.hostile:id/save"),
                               ("new", hostile, "org.brannic.hostile:id/store")):
        (folder / version).mkdir(parents=True)
        model = {"package": "org.brannic.hostile", "screens": {
            "main": {"elements": [
                {"class": "android.widget.Button", "resource-id": rid, "content-desc": desc,
                 "text": "Save", "bounds": [40, 200, 1040, 320], "click": "done"}]},
            "done": {"elements": [
                {"class": "android.widget.TextView", "resource-id": "org.brannic.hostile:id/done",
                 "text": "Saved", "bounds": [40, 200, 1040, 320]}]}}}
        (folder / version / "app-model.json").write_text(json.dumps(model))
    apks = {}
    for version in ("old", "new"):
        apks[version] = str(tmp_path / ("hostile-%s.apk" % version))
        subprocess.run([TOOLS_PYTHON, MAKE_APK, str(folder / version / "app-model.json"), "--out",
                        apks[version]], check=True)
    root = tmp_path / "root"
    root.mkdir()
    (root / "hostile_test.py").write_text(
        "from appium import webdriver\n"
        "desired_caps = {}\n"
        "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n"
        "el1 = driver.find_element_by_id('org.brannic.hostile:id/save')\n"
        "el1.click()\n"
        "el2 = driver.find_element_by_id('org.brannic.hostile:id/done')\n"
        "driver.quit()\n")
    work = tmp_path / "work"
    work.mkdir()
    result = run_job(work, sim, "hostile", "hostile_test", str(root), apks["old"], apks["new"], "10", "trallo")
    assert result.stdout.rstrip().endswith("JOB DONE"), result.stdout[-3000:] + result.stderr[-3000:]
    app = root / "trallo_output" / "hostile"
    script = (app / "repairedScript.py").read_text(encoding="utf-8")
    tree = ast.parse(script)
    # Three imports of the header, nothing imported or called beyond the
    # script's own lines.
    assert sum(isinstance(n, (ast.Import, ast.ImportFrom)) for n in tree.body) == 3
    calls = [n.func for n in ast.walk(tree) if isinstance(n, ast.Call)]
    assert not [f for f in calls if isinstance(f, ast.Attribute) and f.attr == "system"]
    # The description went in as one string, read back as the very text.
    assert hostile in string_literals(tree)
    head, blocks = split_script(script)
    single = tmp_path / "case0.py"
    single.write_text(head + blocks[0], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert not (tmp_path / "PWNED").exists() and not os.path.exists(os.path.join(os.getcwd(), "PWNED"))
    assert done.returncode == 0, (blocks[0], done.stderr[-3000:])


def test_a_replayed_path_that_cannot_be_iterated_fails_like_any_replay(tmp_path):
    """instrumentGivenTestPath catches every error of the replay, a path that
    is no sequence of steps included: one log line, a normal return. Any
    iterable of steps is replayed, a generator too."""
    (tmp_path / "out" / "app").mkdir(parents=True)
    code = ("import os, brannic\n"
            "out = os.path.abspath('out')\n"
            "r = brannic.RepairV5([], os.path.join(out, 'app', 'repairedScript.py'), {}, 'app', out,\n"
            "                     {'appPackage': 'x'}, True)\n"
            "for path in (object(), 5, None, (s for s in []), []):\n"
            "    r.instrumentGivenTestPath(path)\n"
            "print('RETURNED')\n")
    done = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)
    assert done.stdout.strip() == "RETURNED", done.stderr[-3000:]
    log = (tmp_path / "out" / "app" / "main.log").read_text(encoding="utf-8").splitlines()
    assert [re.sub(r"^\[[^]]*\] ", "", l) for l in log] == ["[INFO] global repair failed."] * 3
