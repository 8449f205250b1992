"""The repaired script as a test engineer takes it away: every test case's
block keeps the test case's own lines (the implicit wait, assertions,
comments) in their places among the steps, runs with the real Appium Python
client wherever the repair succeeded, and says above a step left broken why
it was not repaired (the same reason in main.log and on standard output).

Each sample app's job runs once for the whole module, on one device
simulator."""

import ast
import json
import os
import re
import subprocess
import sys

import pytest

from conftest import simulator_per_module, run_with_client, stored
from conftest import require_client
from conftest import MAKE_APK, ROOT, TOOLS_PYTHON, split_script
from conftest import run_job as run_entry

APPS = os.path.join(ROOT, "fixtures", "apps")
NOT_REPAIRED = "# not repaired: "


def sample_apps():
    found = []
    for name in sorted(os.listdir(APPS)):
        folder = os.path.join(APPS, name)
        for old, new in (("v1", "v2"), ("old", "new")):
            if os.path.isfile(os.path.join(folder, name + "_test.py")) and os.path.isdir(os.path.join(folder, new)):
                found.append((name, old, new))
    return found




# One simulator serves every test of this file.
sim = simulator_per_module()


class Job(object):
    """One finished job: its input script, outputs and console."""

    def __init__(self, name, script_path, root, result, new_apk):
        self.name = name
        self.app = os.path.join(root, "trallo_output", name)
        self.stdout = result.stdout
        self.new_apk = new_apk
        with open(script_path, encoding="utf-8") as f:
            self.input_lines = f.read().splitlines()
        with open(os.path.join(self.app, "repairedScript.py"), encoding="utf-8") as f:
            self.script = f.read()
        with open(os.path.join(self.app, "main.log"), encoding="utf-8") as f:
            self.log = [re.sub(r"^\[[^]]*\] \[INFO\] ", "", l) for l in f.read().splitlines()]
        self.old_cases = stored(os.path.join(self.app, "testOldVersion.db"), "testCaseList")
        self.cases = stored(os.path.join(self.app, "repaired.db"), "repairedTestCaseList")
        self.head, self.blocks = split_script(self.script)

    def log_after_tried(self, k):
        """The log lines from test case k's "is tried" line to the next one."""
        at = self.log.index("==========test case %d is tried===========" % k)
        rest = self.log[at + 1:]
        end = next((i for i, l in enumerate(rest) if l.startswith("==========test case ")), len(rest))
        return [l for l in rest[:end] if not l.startswith("candidate here is:")]


def make_apk(model_path, out):
    subprocess.check_call([TOOLS_PYTHON, MAKE_APK, model_path, "--out", out])
    return out


def run_app_job(tmp, sim, name, script_text, old_model, new_model):
    apks = [make_apk(old_model, os.path.join(tmp, name + "-old.apk")),
            make_apk(new_model, os.path.join(tmp, name + "-new.apk"))]
    root = os.path.join(tmp, "root")
    work = os.path.join(tmp, "work")
    os.makedirs(root)
    os.makedirs(work)
    script_path = os.path.join(root, name + "_test.py")
    with open(script_path, "w", encoding="utf-8") as f:
        f.write(script_text)
    result = run_entry(work, sim, name, name + "_test", root, apks[0], apks[1], "10", "trallo",
                       done_line="JOB DONE", timeout=600)
    return Job(name, script_path, root, result, apks[1])


@pytest.fixture(scope="module")
def jobs(tmp_path_factory, sim):
    done = {}

    def job(name):
        if name not in done:
            old, new = [(o, n) for a, o, n in sample_apps() if a == name][0]
            tmp = str(tmp_path_factory.mktemp(name))
            with open(os.path.join(APPS, name, name + "_test.py"), encoding="utf-8") as f:
                text = f.read()
            done[name] = run_app_job(tmp, sim, name, text, os.path.join(APPS, name, old, "app-model.json"),
                                     os.path.join(APPS, name, new, "app-model.json"))
        return done[name]
    return job


def is_kept_kind(line):
    """The lines the comparison follows: assertions, comments and the
    implicit wait (the repairer's own notes are not the script's)."""
    s = line.strip()
    if s.startswith(NOT_REPAIRED.strip()):
        return False
    return s.startswith("assert") or s.startswith("#") or "implicitly_wait" in s


def input_sequence(job, k):
    """Test case k of the input script, from its driver line to its quit:
    "STEP" for each step's line, and each assertion, comment and implicit
    wait line, in order."""
    step_lines = set(s["line"] for s in job.old_cases[k])
    drivers = [i for i, l in enumerate(job.input_lines) if "webdriver.Remote" in l and not l.startswith("#")]
    start = drivers[k]
    end = drivers[k + 1] if k + 1 < len(drivers) else len(job.input_lines)
    quits = [i for i in range(start, end) if job.input_lines[i].startswith("driver.quit(")]
    seq = []
    for i in range(start + 1, quits[-1]):
        if i + 1 in step_lines:
            seq.append("STEP")
        elif is_kept_kind(job.input_lines[i]):
            seq.append(job.input_lines[i])
    return seq


def input_tail(job, k):
    """Test case k of the input script from its quit line up to the next
    test case's driver line (its heading comment, blank lines)."""
    drivers = [i for i, l in enumerate(job.input_lines) if "webdriver.Remote" in l and not l.startswith("#")]
    end = drivers[k + 1] if k + 1 < len(drivers) else len(job.input_lines)
    quits = [i for i in range(drivers[k], end) if job.input_lines[i].startswith("driver.quit(")]
    return job.input_lines[quits[-1]:end]


def output_sequence(job, k):
    """The same for test case k's block of the repaired script, a step found
    by the lines the repairer wrote for it; the lines from its quit on are
    the input's own."""
    lines = job.blocks[k].splitlines()
    quit_at = max(i for i, l in enumerate(lines) if l.startswith("driver.quit("))
    assert lines[quit_at:] == input_tail(job, k), (k, job.blocks[k])
    lines = lines[:quit_at + 1]
    steps = job.cases[k]
    seq = []
    i = 1
    n = 0
    while i < len(lines):
        if n < len(steps):
            written = steps[n].get("scriptLines") or [steps[n]["handle"]]
            handle_at = written.index(steps[n]["handle"]) if steps[n]["handle"] in written else len(written) - 1
            if lines[i:i + handle_at + 1] == written[:handle_at + 1]:
                seq.append("STEP")
                i += handle_at + 1
                n += 1
                continue
        if is_kept_kind(lines[i]):
            seq.append(lines[i])
        i += 1
    assert n == len(steps), (k, job.blocks[k])
    assert lines[-1] == "driver.quit()"
    return seq

# The Shelf app's script with test cases the writer once misread line by
# line: a comment that is no coding declaration (code stands on the line
# before it) and test cases without a quit whose last statement is a tripled
# string ending in a line that starts with "#", a string naming the quit,
# and a comment naming it.
WRITER_SCRIPT = u"""import time
# -*- coding: latin-1 -*-
import os
from appium import webdriver
desired_caps = {}
desired_caps['platformName'] = 'Android'
desired_caps['appPackage'] = 'org.brannic.unchanged'
desired_caps['appActivity'] = '.MainActivity'
desired_caps['app'] = os.environ.get('BRANNIC_APP', 'unchanged-old.apk')
endpoint = os.environ.get('BRANNIC_APPIUM_URL', 'http://127.0.0.1:4723/wd/hub')

# test case: a tripled string last
driver = webdriver.Remote(endpoint, desired_caps)
driver.implicitly_wait(20)
el1 = driver.find_element_by_id('org.brannic.unchanged:id/name')
el1.send_keys('Zo\u00e9')
NOTE = '''typed
# and kept'''

# test case: a string naming the quit last
driver = webdriver.Remote(endpoint, desired_caps)
driver.implicitly_wait(20)
el1 = driver.find_element_by_id('org.brannic.unchanged:id/name')
el1.send_keys('Ann')
msg = 'then driver.quit() is called'

# test case: a comment naming the quit last
driver = webdriver.Remote(endpoint, desired_caps)
driver.implicitly_wait(20)
el1 = driver.find_element_by_id('org.brannic.unchanged:id/name')
el1.send_keys('B\u00f8')
x = 1  # driver.quit() later
"""


def string_constants(tree):
    found = []
    for node in ast.walk(tree):
        if type(node).__name__ == "Constant" and isinstance(node.value, str):
            found.append(node.value)
        elif type(node).__name__ == "Str":
            found.append(node.s)
    return found


def typed_texts(tree):
    return [string_constants(node.args[0])[0] for node in ast.walk(tree)
            if isinstance(node, ast.Call) and getattr(node.func, "attr", "") == "send_keys"]


def quit_calls(tree):
    return [node for node in ast.walk(tree) if isinstance(node, ast.Call) and not node.args
            and getattr(node.func, "attr", "") == "quit" and getattr(node.func.value, "id", "") == "driver"]


def test_the_writer_quits_by_statements_and_keeps_what_python_reads_at_the_top(tmp_path, sim):
    """Whole job on test cases that hold no quit: each block of the repaired
    script quits exactly once, after its last statement (the strings and
    comments that name the quit are kept as they are, and none of them counts
    as one); the repaired script compiles, and Python reads in it the typed
    texts of the input (a comment that was no declaration in the input does
    not become one above the header)."""
    name = "unchanged"
    old, new = [(o, n) for a, o, n in sample_apps() if a == name][0]
    job = run_app_job(str(tmp_path), sim, name, WRITER_SCRIPT, os.path.join(APPS, name, old, "app-model.json"),
                      os.path.join(APPS, name, new, "app-model.json"))
    assert len(job.cases) == 3 and len(job.blocks) == 3, job.stdout[-3000:]
    for k in range(3):
        assert job.log_after_tried(k) == ["isRepaired: True", "nothing needed repair"], job.stdout[-3000:]
    path = os.path.join(job.app, "repairedScript.py")
    with open(path, "rb") as f:
        written = f.read()
    compile(written, path, "exec")
    with open(os.path.join(str(tmp_path), "root", name + "_test.py"), "rb") as f:
        given = f.read()
    # As Python reads each file: its own bytes, its own declaration.
    assert typed_texts(ast.parse(written)) == typed_texts(ast.parse(given)) == [u"Zo\u00e9", u"Ann", u"B\u00f8"]
    assert job.script.splitlines()[:2] == ["import time", "from appium import webdriver"]
    given_body = given.decode("utf-8")
    given_body = given_body[given_body.index("driver = webdriver.Remote("):]
    written_strings = [t for t in string_constants(ast.parse(job.script[len(job.head):]))
                       if not t.startswith("http://")]
    assert sorted(written_strings) == sorted(string_constants(ast.parse(given_body)))
    for block in job.blocks:
        assert len(quit_calls(ast.parse(block))) == 1, block
    assert "NOTE = '''typed\n# and kept'''\ndriver.quit()\n" in job.blocks[0]
    assert "msg = 'then driver.quit() is called'\ndriver.quit()\n" in job.blocks[1]
    assert job.blocks[2].endswith("x = 1  # driver.quit() later\ndriver.quit()\n")


@pytest.mark.parametrize("name", [a[0] for a in sample_apps()])
def test_every_assertion_comment_and_implicit_wait_keeps_its_place_among_the_steps(jobs, name):
    job = jobs(name)
    assert len(job.blocks) == len(job.cases) == len(job.old_cases), job.stdout[-3000:]
    kept = 0
    for k in range(len(job.cases)):
        expected = input_sequence(job, k)
        assert output_sequence(job, k) == expected, (k, job.blocks[k])
        kept += len([t for t in expected if t != "STEP"])
    assert kept >= len(job.cases)  # at least the implicit wait of each


@pytest.mark.parametrize("name", [a[0] for a in sample_apps()])
def test_a_repaired_test_case_runs_green_with_its_checks(tmp_path, jobs, sim, name):
    """Every test case the job reports repaired runs on the new app with the
    real Appium Python client, its kept assertions checked."""
    require_client()
    job = jobs(name)
    for k in range(len(job.cases)):
        after = job.log_after_tried(k)
        if after[0] != "isRepaired: True":
            continue
        single = tmp_path / ("case%d.py" % k)
        single.write_text(job.head + job.blocks[k], encoding="utf-8")
        done = run_with_client(str(single), sim)
        assert done.returncode == 0, (job.blocks[k], done.stderr[-3000:])


def test_notes_keeps_the_checks_the_steps_alone_lost(jobs):
    """The Notes script's checks between steps: the two typed-text checks of
    test case 0 and the check box check of test case 1 were dropped before
    (only a step's next line was written)."""
    job = jobs("notes")
    block0 = job.blocks[0].splitlines()
    assert block0.index("el2.send_keys('Groceries')") + 1 == block0.index("assert el2.text == 'Groceries'")
    assert block0.index("el3.clear()") + 1 == block0.index("assert el3.text == ''")
    block1 = job.blocks[1].splitlines()
    assert block1[block1.index("el2.click()") + 1] == "assert el2.get_attribute('checked') == 'true'"


# What a user's script defines before its first test case and reads in its
# test cases: a constant, a helper function.
HEAD_NAMES = """EXPECTED_NOTHING = None


def seen(el):
    \"\"\"Reads an element without asking the device anything.\"\"\"
    assert el is not EXPECTED_NOTHING
    return el

"""


def with_reads(text):
    """The script with HEAD_NAMES before its first driver line and, after
    each step's lookup (and its action line, when that reads it), a kept
    line `seen(elN)` reading the step's variable."""
    lines = text.splitlines()
    out = []
    first_driver = next(i for i, l in enumerate(lines) if l.startswith("driver = webdriver.Remote("))
    i = 0
    while i < len(lines):
        if i == first_driver:
            out.extend(HEAD_NAMES.splitlines())
        line = lines[i]
        out.append(line)
        m = re.match(r"(\s*)(\w+) = driver\.find_elements?_by_", line)
        if m:
            if i + 1 < len(lines) and re.search(r"\b%s\b" % m.group(2), lines[i + 1]):
                i += 1
                out.append(lines[i])
            out.append("%sseen(%s)" % (m.group(1), m.group(2)))
        i += 1
    return "\n".join(out) + "\n"


def test_with_reads_puts_a_read_after_each_step():
    text = ("import os\nendpoint = 'e'\ndriver = webdriver.Remote(endpoint, desired_caps)\n"
            "el1 = driver.find_element_by_id('a')\nel1.click()\nel2 = driver.find_elements_by_id('b')[1]\n"
            "assert el2.text == 'x'\ndriver.quit()\n")
    assert with_reads(text).splitlines() == (
        ["import os", "endpoint = 'e'"] + HEAD_NAMES.splitlines() +
        ["driver = webdriver.Remote(endpoint, desired_caps)", "el1 = driver.find_element_by_id('a')", "el1.click()",
         "seen(el1)", "el2 = driver.find_elements_by_id('b')[1]", "assert el2.text == 'x'", "seen(el2)",
         "driver.quit()"])


@pytest.mark.parametrize("name", [a[0] for a in sample_apps()])
def test_every_name_a_kept_line_reads_is_defined_or_the_test_case_says_why(tmp_path, sim, name):
    """Each sample's script with a head constant, a helper function and a
    kept line reading every step's variable: every block the job calls
    repaired runs green with the real Appium Python client (the head's names
    carried over, a field typed into by coordinates bound to its variable);
    a test case whose kept line reads a variable that no repair can bind (a
    click done by coordinates gives no element) is not called repaired and
    says why, above that line, in main.log and on standard output."""
    require_client()
    old, new = [(o, n) for a, o, n in sample_apps() if a == name][0]
    with open(os.path.join(APPS, name, name + "_test.py"), encoding="utf-8") as f:
        text = with_reads(f.read())
    job = run_app_job(str(tmp_path), sim, name, text, os.path.join(APPS, name, old, "app-model.json"),
                      os.path.join(APPS, name, new, "app-model.json"))
    assert len(job.blocks) == len(job.cases), job.stdout[-3000:]
    # The head's own names stand before the capabilities.
    head = job.head.splitlines()
    assert head.index("EXPECTED_NOTHING = None") < head.index("def seen(el):") < head.index("desired_caps = {}")
    unbound = []
    for k in range(len(job.cases)):
        after = job.log_after_tried(k) if "==========test case %d is tried===========" % k in job.log else []
        for line in [l for l in after if l.startswith("not repaired: ") and ", but line " in l]:
            unbound.append((k, line[len("not repaired: "):]))
        if not after or after[0] != "isRepaired: True":
            continue
        single = tmp_path / ("case%d.py" % k)
        single.write_text(job.head + job.blocks[k], encoding="utf-8")
        done = run_with_client(str(single), sim)
        assert done.returncode == 0, (job.head + job.blocks[k], done.stderr[-3000:])
    if name != "vision":
        assert unbound == []
        return
    # The vision road: the subject field is typed into by coordinates and
    # bound to el1; the Send button is tapped, and nothing binds el2.
    block = job.blocks[0].splitlines()
    assert block[block.index("el1 = driver.switch_to.active_element") - 1].startswith("driver.tap([(")
    assert block[block.index("el1 = driver.switch_to.active_element") + 1] == "el1.send_keys('Hello')"
    why = ("line %d: reads el2, but line %d acts by coordinates (its widget was found only on the screenshots) "
           "and binds no element to el2")
    reading = job.input_lines.index("seen(el2)") + 1
    expected = why % (reading, job.input_lines.index("el2 = driver.find_element_by_id('org.brannic.vision:id/send')")
                      + 1)
    assert unbound == [(0, expected)]
    assert job.log_after_tried(0)[0] == "isRepaired: False"
    assert "not repaired: " + expected in job.stdout.splitlines()
    assert block[block.index("seen(el2)") - 1] == NOT_REPAIRED + expected
    assert job.blocks[0].count(NOT_REPAIRED) == 1


def check_boxes_by_row(page):
    """The row title beside each `android:id/checkbox` of a page dump, in
    page order."""
    from xml.etree import ElementTree
    titles = []
    for row in ElementTree.fromstring(page.encode("utf-8")).iter():
        kids = list(row)
        if any(k.get("resource-id") == "android:id/checkbox" for k in kids):
            titles.append([k.get("text") for k in kids if k.get("resource-id") != "android:id/checkbox"][0])
    return titles


def test_the_check_box_of_a_row_moved_down_by_an_inserted_row_is_the_one_clicked(tmp_path, jobs, sim):
    """Rows of a text and a check box that has only its id (no text, no
    description); the new version inserts a row at the top. The test ticks
    the second row's (Bread's) box, and every other box starts ticked, so
    only Bread's box makes its check pass: the script fails as it was on the
    new app, and its repaired block names Bread's box and runs green."""
    require_client()
    job = jobs("checklist")
    original = run_with_client(os.path.join(APPS, "checklist", "checklist_test.py"), sim, app=job.new_apk)
    assert original.returncode != 0 and "AssertionError" in original.stderr
    assert job.log_after_tried(0)[0] == "isRepaired: True", job.stdout[-3000:]
    step = job.cases[0][0]
    assert step["handle"] == 'el1 = driver.find_elements_by_id("android:id/checkbox")[2]'
    with open(step["xmlPath"], encoding="utf-8") as f:
        assert check_boxes_by_row(f.read())[2] == "Bread"
    single = tmp_path / "case0.py"
    single.write_text(job.head + job.blocks[0], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (job.blocks[0], done.stderr[-3000:])


def reason_lines(job, k):
    return [l[len("not repaired: "):] for l in job.log_after_tried(k) if l.startswith("not repaired: ")]


def note_above(job, k, handle):
    """The "# not repaired:" line right above the step line `handle` in test
    case k's block, or None."""
    lines = job.blocks[k].splitlines()
    at = lines.index(handle)
    return lines[at - 1][len(NOT_REPAIRED):] if lines[at - 1].startswith(NOT_REPAIRED) else None


def test_an_exhausted_step_says_how_many_candidates_it_tried(jobs):
    job = jobs("exhausted")
    assert job.log_after_tried(0)[0] == "isRepaired: False"
    purge = "el1 = driver.find_element_by_id('org.brannic.exhausted:id/purge')"
    assert note_above(job, 0, purge) == "line 22: no candidate left after 2 tries"
    assert reason_lines(job, 0) == ["line 22: no candidate left after 2 tries"]
    assert "not repaired: line 22: no candidate left after 2 tries" in job.stdout.splitlines()
    # Only that step carries a note.
    assert job.blocks[0].count(NOT_REPAIRED) == 1


def test_a_changed_screen_is_named_above_the_step_it_stopped_at(jobs):
    job = jobs("screen_changed")
    edit = "el2 = driver.find_element_by_id('org.brannic.profile:id/edit_name')"
    assert note_above(job, 0, edit) == "line 24: screen not the recorded one"
    assert job.log_after_tried(0)[:2] == ["isRepaired: False", "not repaired: line 24: screen not the recorded one"]
    assert "not repaired: line 24: screen not the recorded one" in job.stdout.splitlines()
    # The first step was found as it was: no note.
    assert note_above(job, 0, "el1 = driver.find_element_by_id('org.brannic.profile:id/profile')") is None
    # The second test case ran unchanged.
    assert NOT_REPAIRED not in job.blocks[1]
    assert job.log_after_tried(1) == ["isRepaired: True", "nothing needed repair"]


def test_nothing_to_repair_reads_differently_from_a_repair(jobs):
    unchanged = jobs("unchanged")
    assert unchanged.log_after_tried(0) == ["isRepaired: True", "nothing needed repair"]
    assert "nothing needed repair" in unchanged.stdout.splitlines()
    assert NOT_REPAIRED not in unchanged.script
    renamed = jobs("renamed")
    for k in range(len(renamed.cases)):
        assert renamed.log_after_tried(k) == ["isRepaired: True"]
    assert "nothing needed repair" not in renamed.stdout


# An app whose name field stops taking text in its new version: the sure
# partner of the field is found, and typing into it is refused by the device,
# an error that ends the job (errors of sure steps are not caught).
REFUSED_SCRIPT = """import os
from appium import webdriver
desired_caps = {}
desired_caps['app'] = os.environ.get('BRANNIC_APP', 'refused.apk')
endpoint = os.environ.get('BRANNIC_APPIUM_URL', 'http://127.0.0.1:4723/wd/hub')

# test case: type a name
driver = webdriver.Remote(endpoint, desired_caps)
driver.implicitly_wait(20)
el1 = driver.find_element_by_id('org.brannic.refused:id/go')
el1.click()
el2 = driver.find_element_by_id('org.brannic.refused:id/name')
el2.send_keys('Ann')
assert el2.text == 'Ann'
driver.quit()

# test case: open the page
driver = webdriver.Remote(endpoint, desired_caps)
driver.implicitly_wait(20)
# the page lists the name
el1 = driver.find_element_by_id('org.brannic.refused:id/go')
el1.click()
driver.quit()
"""


def refused_model(editable):
    return {"package": "org.brannic.refused", "screens": {
        "main": {"elements": [
            {"class": "android.widget.Button", "resource-id": "org.brannic.refused:id/go", "text": "Go",
             "bounds": [40, 200, 1040, 320], "click": "page"}]},
        "page": {"elements": [
            {"class": "android.widget.EditText", "resource-id": "org.brannic.refused:id/name",
             "bounds": [40, 200, 1040, 320], "editable": editable}]}}}


def test_an_error_is_named_above_its_step_and_the_test_cases_after_it_say_they_were_not_tried(tmp_path, sim):
    models = {}
    for version, editable in (("old", True), ("new", False)):
        models[version] = str(tmp_path / ("%s.json" % version))
        with open(models[version], "w") as f:
            json.dump(refused_model(editable), f)
    job = run_app_job(str(tmp_path), sim, "refused", REFUSED_SCRIPT, models["old"], models["new"])
    # The error still reaches the caller, after everything is written; its
    # text names the step's line, the command and the server.
    last = job.stdout.rstrip().splitlines()[-1]
    said = re.match(r"ERROR: WebDriverException line 12: (invalid element state: Cannot set the element to "
                    r"'Ann'\. Did you interact with the correct element\? \(POST /session/[^/]+/element/[^/]+/value "
                    r"at the Appium server %s/wd/hub\))$" % re.escape(sim), last)
    assert said, job.stdout[-3000:]
    error = "WebDriverException: " + said.group(1)
    assert len(job.blocks) == 2
    name = "el2 = driver.find_element_by_id('org.brannic.refused:id/name')"
    assert note_above(job, 0, name) == "line 12: " + error
    assert job.log_after_tried(0)[0] == "isRepaired: False"
    assert "not repaired: line 12: " + error in job.log_after_tried(0)
    assert "not repaired: line 12: " + error in job.stdout.splitlines()
    # The test case after it was not tried: its block says so at its top and
    # keeps its own lines.
    not_tried = "not tried, test case 0 ended with WebDriverException: line 12: " + said.group(1)
    lines = job.blocks[1].splitlines()
    assert lines[:4] == [lines[0], "", NOT_REPAIRED + not_tried, "driver.implicitly_wait(20)"]
    assert "# the page lists the name" in lines
    assert "test case 1 not repaired: " + not_tried in job.log
    assert "test case 1 not repaired: " + not_tried in job.stdout.splitlines()
    assert "==========test case 1 is tried===========" not in job.log


def test_the_demo_shows_its_first_sample_repaired_and_passing_and_explains_what_is_not(tmp_path):
    require_client()
    done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "demo.py"), str(tmp_path / "demo"),
                           "lookalike", "exhausted"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, timeout=600)
    out = done.stdout
    assert done.returncode == 0, out[-3000:]
    apps = [l.split()[1].rstrip(":") for l in out.splitlines() if l.startswith("app ")]
    assert apps == ["lookalike", "exhausted"], out[-3000:]
    first = out[out.index("app lookalike"):out.index("app exhausted")]
    assert "every element of its pages carries content-desc=\"\"" in first
    assert "  test case 0: repaired\n" in first
    assert "took TextView 'Pears' (id fruit_name) for TextView 'Pears' (id row_title)" in first
    assert "run on the new app with the Appium Python client: passed" in first
    last = out[out.index("app exhausted"):]
    assert "  test case 0: NOT repaired\n    line 22: no candidate left after 2 tries\n" \
           "       in plain words: its widget is not on the new screen. 2 widgets" in last
    assert "so none was kept\n" in last
    assert "the element tried on its last try: Button 'Alpha' (id alpha) for Button 'Purge' (id purge)" in last
    # What was tried is not called taken.
    assert "taken" not in last[:last.index("outputs in")]
    # The first sample's whole repaired script, with its kept assertion.
    assert "the repaired script of lookalike" in out
    assert "assert el2.text == 'Fresh from the orchard'" in out[out.index("the repaired script of lookalike"):]
