"""A script is read once, as Python reads it: its first lines, its
encoding and its line ends as Python takes them, or a refusal that says
what to write instead, before anything is touched (the previous output root
byte for byte whole, no request to the device); a script saved anew while
the job runs changes nothing of what the job performs.

All on the Notes sample app (tests/python/conftest.py), one device
simulator for the module."""

import json
import os
import re
import shutil
import urllib.request
import xml.etree.ElementTree as ET

import pytest

from conftest import (simulator_per_module, NOTES, TOOLS, files_below, job, require_client, run_with_client,
                      split_script)


sim = simulator_per_module()


with open(os.path.join(NOTES, "notes_test.py"), encoding="utf-8") as f:
    NOTES_SCRIPT = f.read()

CODING = "# -*- coding: utf-8 -*-\n"
assert NOTES_SCRIPT.startswith(CODING)


def replaced(old, new, script=NOTES_SCRIPT):
    assert script.count(old) == 1, old
    return script.replace(old, new)


def line_of(script, text):
    """The number (from 1) of the first line that holds `text`."""
    return [i + 1 for i, l in enumerate(script.splitlines()) if text in l][0]


def device_requests(sim_url, clear=False):
    """The requests the simulator answered since it was last cleared."""
    if clear:
        body = json.dumps({"pid": 0, "after": 0}).encode("utf-8")
        request = urllib.request.Request(sim_url + "/sim/interrupt", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request).read()
    with urllib.request.urlopen(sim_url + "/sim/requests") as answer:
        return json.loads(answer.read().decode("utf-8"))["requests"]


def earlier_results(root):
    """A previous job's results in the output root, and their bytes."""
    (root / "trallo_output" / "notes" / "0").mkdir(parents=True)
    (root / "trallo_output" / "notes" / "repairedScript.py").write_text("# the last repaired script\n")
    (root / "trallo_output" / "notes" / "0" / "01.png").write_bytes(b"\x89PNG earlier")
    return files_below(root / "trallo_output")


LATIN1 = replaced("send_keys('Groceries')", "send_keys('Gr\u00f8ceries')").replace(CODING, "")
LATIN1_LINE = line_of(LATIN1, "Gr\u00f8ceries")
LATIN1_AT = (LATIN1_LINE, LATIN1.splitlines()[LATIN1_LINE - 1].index("\u00f8") + 1)
SET_KEYS = "el2 = driver.find_element_by_id('org.brannic.notes:id/title_input')\nel2.send_keys('Groceries')\n"
CLEARED = "el3.clear()\n"
CAPS_ACTIVITY = "desired_caps['appActivity'] = '.MainActivity'\n"
DEEPER = "desired_caps['appActivity'] = '.SettingsActivity'\n"
LATER_CASE = "# test case 2: settings and the note menu\n"
TRIPLED = replaced("el2.send_keys('Groceries')\nassert el2.text == 'Groceries'",
                   "el2.send_keys('''Rent March\nflat 2''')\nassert el2.text == 'Rent March\\nflat 2'")
CLEAR_THEN_TYPE = replaced(CLEARED, CLEARED + "el3.send_keys('Milk')\n")
CLICK_THEN_TYPE = replaced(SET_KEYS, SET_KEYS.replace("el2.send_keys", "el2.click()\nel2.send_keys"))
HEAD_ACTIVITY = replaced(CAPS_ACTIVITY, DEEPER)
LATER_ACTIVITY = replaced(LATER_CASE, DEEPER + LATER_CASE)
WAIT_BEFORE_STEP = replaced(SET_KEYS, "WebDriverWait(driver, 3).until(EC.element_to_be_clickable("
                                        "(By.ID, 'org.brannic.notes:id/title_input')))\n" + SET_KEYS)

# The forms Python runs that the job would perform otherwise, each a change
# of the Notes script: (what, the script, the line refused, the words).
TAP = "driver.tap([(540, 780)])"
SWIPE = "driver.swipe(540, 1500, 540, 500, 800)"
KEY = "driver.press_keycode(4)"
SAVE = "el4 = driver.find_element_by_id('org.brannic.notes:id/save')"
ROW = "el5 = driver.find_elements_by_class_name('android.widget.TextView')[1]"
SECOND_DRIVER = "# test case 2: settings and the note menu\ndriver = webdriver.Remote(endpoint, desired_caps)"
SLEEP = "time.sleep(1)"
FORMS = [
    # Step arguments.
    ("a tap held 500 ms", replaced(TAP, "driver.tap([(540, 780)], 500)"), "driver.tap(", ["a tap with a duration"]),
    ("a tap of two fingers", replaced(TAP, "driver.tap([(540, 780), (540, 1000)])"), "driver.tap(",
     ["touches with as many fingers"]),
    ("a swipe with a sixth argument", replaced(SWIPE, "driver.swipe(540, 1500, 540, 500, 800, 1)"), "driver.swipe(",
     ["given 6 arguments", "driver.swipe(x1, y1, x2, y2, ms)"]),
    ("a key code with a meta state", replaced(KEY, "driver.press_keycode(4, 0)"), "driver.press_keycode(",
     ["a meta state or flags are not sent"]),
    # Locators that are no one literal, and an index from the end.
    ("a % locator", replaced(SAVE, "el4 = driver.find_element_by_id('%s:id/save' % 'org.brannic.notes')"), "el4 = driver",
     ["write the locator out as one literal"]),
    ("a .format locator", replaced(SAVE, "el4 = driver.find_element_by_id('{}:id/save'.format(PKG))"), "el4 = driver",
     ["write the locator out as one literal"]),
    ("the last row by [-1]", replaced(ROW, ROW.replace("[1]", "[-1]")), "el5 = driver", ["counts from the end of the list"]),
    # Drivers and waits through other imports.
    ("Remote imported from appium.webdriver",
     replaced(SECOND_DRIVER, SECOND_DRIVER.replace("webdriver.Remote", "Remote")).replace(
         "from appium import webdriver\n", "from appium import webdriver\nfrom appium.webdriver import Remote\n"),
     "driver = Remote(endpoint", ["`Remote` makes a new driver", "write the line so"]),
    ("webdriver imported as wd",
     replaced(SECOND_DRIVER, SECOND_DRIVER.replace("webdriver.Remote", "wd.Remote")).replace(
         "from appium import webdriver\n", "from appium import webdriver\nfrom appium import webdriver as wd\n"),
     "driver = wd.Remote(", ["`wd.Remote` makes a new driver"]),
    ("sleep imported from time", replaced(SLEEP, "sleep(1)").replace("import time\n", "from time import sleep\n"),
     "sleep(1)", ["`sleep` is time.sleep", "`time.sleep(n)` (with `import time`)"]),
    ("time imported as t", replaced(SLEEP, "t.sleep(1)").replace("import time\n", "import time as t\n"),
     "t.sleep(1)", ["`t.sleep` is time.sleep"]),
    # Capabilities that start the app, in forms whose value the job does not read.
    ("the activity in brackets", replaced(CAPS_ACTIVITY, "desired_caps['appActivity'] = ('.MainActivity')\n"),
     "desired_caps['appActivity']", ["sets appActivity in a form the job does not read", "write it so"]),
    ("the activity by update", replaced(CAPS_ACTIVITY, "desired_caps.update(appActivity='.MainActivity')\n"),
     "desired_caps.update(", ["sets appActivity in a form the job does not read"]),
    # A name bound once to a literal is read as that literal; one bound
    # twice holds no value the job can read before the run.
    ("the activity held by a name bound twice",
     replaced(CAPS_ACTIVITY, "ACTIVITY = '.Settings'\nACTIVITY = '.MainActivity'\n"
                             "desired_caps['appActivity'] = ACTIVITY\n"),
     "= ACTIVITY", ["sets appActivity in a form the job does not read", "ACTIVITY is bound 2 times"]),
    ("the package by dict(...)",
     replaced("desired_caps['appPackage'] = 'org.brannic.notes'\n",
              "desired_caps = dict(desired_caps, appPackage='org.brannic.notes')\n"),
     "dict(desired_caps", ["sets appPackage in a form the job does not read"]),
    # Lookups outside a step.
    ("a wait with a lambda", replaced(SET_KEYS, "WebDriverWait(driver, 3).until(lambda d: "
                                                "d.find_element_by_id('org.brannic.notes:id/title_input'))\n"
                                      + SET_KEYS),
     "WebDriverWait(", ["write the lookup as a step of its own"]),
    ("a lookup by a By locator", replaced(SAVE, "el4 = driver.find_element(By.ID, 'org.brannic.notes:id/save')"),
     "el4 = driver.find_element(By.ID", ["calls a lookup in a form that is not read"]),
]

# Scripts refused before anything is touched: (what, the script's bytes, the
# error's type, the words its text holds).
REFUSED = [
    pytest.param("a coding declaration other than UTF-8 over UTF-8 bytes",
                 replaced(CODING, "# -*- coding: latin-1 -*-\n").replace("'Groceries'", "'Milk\u00e9'").encode("utf-8"),
                 "ValueError", ["notes_test.py' declares the encoding 'latin-1' on line 1",
                                "save the script as UTF-8 and declare utf-8", "or drop the line"]),
    pytest.param("a second line's coding declaration after a shebang",
                 ("#!/usr/bin/env python3\n" + replaced(CODING, "# vim: set fileencoding=cp1252 :\n")).encode("utf-8"),
                 "ValueError", ["notes_test.py' declares the encoding 'cp1252' on line 2"]),
    pytest.param("Latin-1 bytes", LATIN1.encode("latin-1"), "UnicodeDecodeError",
                 ["invalid start byte at line %d, column %d of the script " % LATIN1_AT,
                  "notes_test.py': save the script as UTF-8"]),
    pytest.param("a tripled literal over two lines", TRIPLED.encode("utf-8"), "ValueError",
                 ["line %d: " % line_of(TRIPLED, "send_keys('''"), "continues over 2 lines"]),
    pytest.param("clear, then typing on the same element", CLEAR_THEN_TYPE.encode("utf-8"), "ValueError",
                 ["line %d: " % line_of(CLEAR_THEN_TYPE, "el3.send_keys"), "look the element up again before each action",
                  "el3 = driver.find_element_by_accessibility_id('Body')"]),
    pytest.param("a click, then typing on the same element", CLICK_THEN_TYPE.encode("utf-8"), "ValueError",
                 ["line %d: " % line_of(CLICK_THEN_TYPE, "el2.send_keys"), "look the element up again before each action",
                  "el2 = driver.find_element_by_id('org.brannic.notes:id/title_input')"]),
    pytest.param("an appActivity of a deeper screen in the head", HEAD_ACTIVITY.encode("utf-8"), "ValueError",
                 ["line %d: " % line_of(HEAD_ACTIVITY, DEEPER.strip()), "launch activity"]),
    pytest.param("an appActivity of a deeper screen before a later test case", LATER_ACTIVITY.encode("utf-8"),
                 "ValueError", ["line %d: " % line_of(LATER_ACTIVITY, DEEPER.strip()), "launch activity"]),
    pytest.param("a wait for an element before its step", WAIT_BEFORE_STEP.encode("utf-8"), "ValueError",
                 ["line %d: " % line_of(WAIT_BEFORE_STEP, "WebDriverWait"), "write the lookup as a step of its own",
                  "`driver.implicitly_wait(n)` after the driver line makes every lookup wait"]),
] + [pytest.param(what, script.encode("utf-8"), "ValueError", ["line %d: " % line_of(script, line)] + words)
       for what, script, line, words in FORMS]


@pytest.mark.parametrize("what,data,kind,words", REFUSED,
                         ids=[c.values[0] for c in REFUSED])
def test_a_script_python_reads_otherwise_is_refused_before_anything_is_touched(
        tmp_path, sim, packages, what, data, kind, words):
    root = tmp_path / "root"
    before = earlier_results(root)
    (root / "notes_test.py").write_bytes(data)
    work = tmp_path / "work"
    work.mkdir()
    device_requests(sim, clear=True)
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is not None and error["kind"] == kind, error
    for word in words:
        assert word in error["text"], (word, error)
    assert files_below(root / "trallo_output") == before
    assert device_requests(sim) == []


FUTURE = replaced(CODING, "from __future__ import print_function\n")
SHEBANG = "#!/usr/bin/env python3\n" + NOTES_SCRIPT

# Scripts performed as Python runs them: (what, the script's bytes, the
# first bytes of the repaired script, its line end).
PERFORMED = [
    pytest.param("a from __future__ import on the first line", FUTURE.encode("utf-8"),
                 b"from __future__ import print_function\n", "\n"),
    pytest.param("a shebang and a coding line", SHEBANG.encode("utf-8"),
                 ("#!/usr/bin/env python3\n" + CODING).encode("utf-8"), "\n"),
    pytest.param("CR-alone line ends", NOTES_SCRIPT.replace("\n", "\r").encode("utf-8"), b"", "\r"),
]


@pytest.mark.parametrize("what,data,starts,line_end", PERFORMED,
                         ids=[c.values[0] for c in PERFORMED])
def test_a_script_s_first_lines_and_line_ends_stay_and_the_repaired_script_runs_green(
        tmp_path, sim, packages, what, data, starts, line_end):
    require_client()
    compile(data, "notes_test.py", "exec")
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_bytes(data)
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is None, (error, out[-3000:])
    app = root / "trallo_output" / "notes"
    with open(str(app / "repairedScript.py"), "rb") as f:
        written = f.read()
    assert written.startswith(starts.replace(b"\n", line_end.encode("ascii"))), written[:300]
    compile(written, "repairedScript.py", "exec")
    others = {"\n": [b"\r"], "\r": [b"\n"]}[line_end]
    assert all(other not in written for other in others), written[:300]
    with open(str(app / "main.log"), encoding="utf-8") as f:
        log = f.read()
    assert "test case 1 is tried===========\n" in log and log.count("isRepaired: True") == 1, log[-3000:]
    head, blocks = split_script(written.decode("utf-8").replace(line_end, "\n"))
    single = tmp_path / "case1.py"
    single.write_text(head + blocks[1], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (head + blocks[1], done.stderr[-3000:])


def test_a_script_saved_anew_during_the_job_changes_nothing_of_what_is_performed(tmp_path, sim, packages):
    """The job reads the script once, at its start: a stand-in aapt (run
    after that reading, before the recording) saves another script in its
    place, and the job types and writes what it checked."""
    real_aapt = shutil.which("aapt")
    assert real_aapt, "aapt is not installed"
    root = tmp_path / "root"
    root.mkdir()
    script = root / "notes_test.py"
    script.write_text(NOTES_SCRIPT, encoding="utf-8")
    later = tmp_path / "later.py"
    later.write_text(replaced("el2.send_keys('Groceries')\nassert el2.text == 'Groceries'",
                              "if False:\n    el2.send_keys('Saved anew')\n"), encoding="utf-8")
    fake = tmp_path / "bin"
    fake.mkdir()
    (fake / "aapt").write_text("#!/bin/sh\ncp '%s' '%s'\nexec '%s' \"$@\"\n" % (later, script, real_aapt))
    os.chmod(str(fake / "aapt"), 0o755)
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo",
                     path=str(fake) + os.pathsep + TOOLS)
    assert error is None, (error, out[-3000:])
    assert "Saved anew" in script.read_text(encoding="utf-8")
    app = root / "trallo_output" / "notes"
    # What was typed on the old version is the checked script's text.
    texts = [e.get("text") for e in ET.parse(str(app / "0" / "03.xml")).iter()]
    assert "Groceries" in texts and "Saved anew" not in texts, texts
    with open(str(app / "repairedScript.py"), encoding="utf-8") as f:
        written = f.read()
    assert "el2.send_keys('Groceries')\nassert el2.text == 'Groceries'\n" in written
    assert "Saved anew" not in written and "if False" not in written


def old_version_requests(requests, old_apk):
    """The device requests made in sessions of the old version's app: each
    one's method and path, ids masked, reads (GET) and the simulator's own
    routes left out; a touch gesture is one, whichever protocol sent it
    (the client 1.x sends touch actions, the job W3C actions)."""
    found, inside = [], False
    for r in requests:
        if r.startswith("POST /session ") or r == "POST /session":
            inside = r == "POST /session " + old_apk
        if not inside or r.startswith("GET ") or " /sim/" in r:
            continue
        r = re.sub(r"/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "/<id>", r)
        found.append(re.sub(r"/(touch/perform|actions)$", "/<touch>", r))
    return found


DOCSTRING = ('"""The Notes tests. Each test case starts at its driver line:\n'
             "# test case 1\n"
             "driver = webdriver.Remote(endpoint, desired_caps)\n"
             "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\n"
             "el1.click()\n"
             "time.sleep(1)\n"
             '"""\n')

# Forms the job performs as Python runs them, each a change of the Notes
# script: (what, the script).
PERFORMED_FORMS = [
    ("comments that name other steps and forms",
     NOTES_SCRIPT
     .replace("el1.click()\nel2", "el1.click()  # as driver.back() or driver.tap([(1, 2)])\nel2", 1)
     .replace("title_input')\n", "title_input')  # no .clear() here, no time.sleep\n", 1)
     .replace("el3.clear()\n", "el3.clear()  # not .click()\n", 1)
     .replace("time.sleep(1)\n", "time.sleep(1)  # as after driver.back()\n", 1)
     .replace("driver.back()\n", "driver.back()  # back to the start, no time.sleep needed\n", 1)
     .replace("id/menu_share')\n", "id/menu_share')  # as find_element_by_id('x'), not driver.swipe\n", 1)
     .replace("TextView')[1]\n", "TextView')[1]  # as find_element_by_class_name(...), driver.press_keycode\n", 1)),
    ("blanks, a trailing ; and a swipe without its duration",
     NOTES_SCRIPT
     .replace("el1.click()\nel2", "el1.click( )\nel2", 1)
     .replace("time.sleep(1)\n", "time.sleep( 1 ) ;\n", 1)
     .replace(SWIPE, "driver.swipe(540, 1500, 540, 500)", 1)
     .replace(KEY, "driver.press_keycode( 4 ) ", 1)
     .replace(TAP, "driver.tap([ (540, 780), ])", 1)),
    ("a locator of joined literals", replaced(SAVE, "el4 = driver.find_element_by_id('org.brannic.notes:id/' 'save')")),
    ("a module docstring that shows a driver line", replaced(CODING, CODING + DOCSTRING)),
]


@pytest.mark.parametrize("what,script", PERFORMED_FORMS, ids=[f[0] for f in PERFORMED_FORMS])
def test_a_form_python_runs_is_performed_as_the_client_performs_it(tmp_path, sim, packages, what, script):
    """On the old version the job sends the device what the Appium Python
    client sends for the same script; the repaired script compiles, and its
    repaired test case runs green on the new version."""
    require_client()
    compile(script, "notes_test.py", "exec")
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_text(script, encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    device_requests(sim, clear=True)
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is None, (error, out[-3000:])
    by_job = old_version_requests(device_requests(sim), packages["v1"])
    device_requests(sim, clear=True)
    done = run_with_client(str(root / "notes_test.py"), sim, app=packages["v1"])
    assert done.returncode == 0, done.stderr[-3000:]
    by_client = old_version_requests(device_requests(sim), packages["v1"])
    assert by_job == by_client and by_client, (by_job, by_client)

    app = root / "trallo_output" / "notes"
    written = (app / "repairedScript.py").read_text(encoding="utf-8")
    compile(written, "repairedScript.py", "exec")
    log = (app / "main.log").read_text(encoding="utf-8")
    assert log.count("isRepaired: True") == 1, log[-3000:]
    # The docstring stays a text of the head; the blocks are cut at the
    # driver lines of the code.
    if DOCSTRING in script:
        assert written.count(DOCSTRING) == 1, written
    head, blocks = split_script(written.replace(DOCSTRING, ""))
    assert len(blocks) == 2, written
    # The test case the new version needs repaired, as the file's other tests
    # run it.
    single = tmp_path / "case1.py"
    single.write_text(head + blocks[1], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (head + blocks[1], done.stderr[-3000:])


# Names as Python reads them (PEP 3131: NFKC): a name spelt with fullwidth
# letters or digits is the same name, to Python and to the job.
NFKC_FORMS = [
    ("fullwidth names of the driver, an element, an action and time",
     NOTES_SCRIPT
     .replace("el1.click()\nel2", "el\uff11.click()\nel2", 1)
     .replace("el4.click()\ntime.sleep(1)\n", "el4.\uff43\uff4c\uff49\uff43\uff4b()\n\uff54\uff49\uff4d\uff45.sleep(1)\n", 1)
     .replace("driver.back()\n", "\uff44\uff52\uff49\uff56\uff45\uff52.back()\n", 1)),
    ("a lookup bound to a name with a fullwidth digit",
     replaced("el2 = driver.find_element_by_id('org.brannic.notes:id/dark_theme')\nel2.click()",
              "el\uff12 = driver.find_element_by_id('org.brannic.notes:id/dark_theme')\nel2.click()")),
]


@pytest.mark.parametrize("what,script", NFKC_FORMS, ids=[f[0] for f in NFKC_FORMS])
def test_a_name_in_another_nfkc_spelling_is_performed_as_python_reads_it(tmp_path, sim, packages, what, script):
    assert script != NOTES_SCRIPT
    test_a_form_python_runs_is_performed_as_the_client_performs_it(tmp_path, sim, packages, what, script)


# An f-string's field that holds the f-string's own quote (PEP 701): Python
# 3.12 and later read the "#" in it as text, and the line as a whole call;
# earlier versions refuse the script, and so does the job, with the host's
# own error, before anything is touched.
PEP701_SCRIPT = replaced("driver.back()\n", "print(f\"{\"#\"}\")\ndriver.back()\n")
# The same line as every version reads it (the client runs under the tools'
# interpreter, which may be older than the module's).
ANY_VERSION_SCRIPT = replaced("driver.back()\n", "print(f\"{'#'}\")\ndriver.back()\n")


def test_an_f_string_is_read_by_the_host_s_grammar(tmp_path, sim, packages):
    import sys
    if sys.version_info >= (3, 12):
        # Performed as its spelling for every version is, which the client
        # performs alike.
        (tmp_path / "client").mkdir()
        test_a_form_python_runs_is_performed_as_the_client_performs_it(
            tmp_path / "client", sim, packages, "a field in another quote", ANY_VERSION_SCRIPT)
        performed = []
        for name, script in (("pep701", PEP701_SCRIPT), ("any", ANY_VERSION_SCRIPT)):
            root = tmp_path / name / "root"
            root.mkdir(parents=True)
            (root / "notes_test.py").write_text(script, encoding="utf-8")
            work = tmp_path / name / "work"
            work.mkdir()
            device_requests(sim, clear=True)
            out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10",
                             "trallo")
            assert error is None, (name, error, out[-3000:])
            performed.append(old_version_requests(device_requests(sim), packages["v1"]))
        assert performed[0] == performed[1] and performed[0], performed
        return
    root = tmp_path / "root"
    before = earlier_results(root)
    (root / "notes_test.py").write_text(PEP701_SCRIPT, encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    device_requests(sim, clear=True)
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is not None and error["kind"] == "SyntaxError", (error, out[-3000:])
    with pytest.raises(SyntaxError) as host:
        compile(PEP701_SCRIPT, str(root / "notes_test.py"), "exec", 0, True)
    assert (error["text"], error["lineno"]) == (str(host.value), host.value.lineno)
    assert files_below(root / "trallo_output") == before
    assert device_requests(sim) == []


# The capability map read in a closed world: each touch that may start the
# session elsewhere in a form the job does not read, each a change of the
# Notes script's appActivity line: (what, the script, the line refused, the
# words). Every refusal says to write `desired_caps['appActivity'] = '...'`,
# which the Notes script itself is.
ACTIVITY_ADVICE = "`desired_caps['appActivity'] = '...'`"
CAPABILITY_FORMS = [
    ("the key in a name",
     replaced(CAPS_ACTIVITY, "ACTIVITY = 'appActivity'\ndesired_caps[ACTIVITY] = '.SettingsActivity'\n"),
     "desired_caps[ACTIVITY]", ["the key ACTIVITY of desired_caps is no string literal", ACTIVITY_ADVICE]),
    ("the key in parentheses", replaced(CAPS_ACTIVITY, "desired_caps[('appActivity')] = '.SettingsActivity'\n"),
     "desired_caps[('appActivity')]", ["sets appActivity in a form the job does not read", ACTIVITY_ADVICE]),
    ("a tuple target",
     replaced(CAPS_ACTIVITY, "desired_caps['appActivity'], desired_caps['noReset'] = '.SettingsActivity', True\n"),
     "desired_caps['appActivity'], ", ["sets appActivity in a form the job does not read", ACTIVITY_ADVICE]),
    ("an annotated assignment", replaced(CAPS_ACTIVITY, "desired_caps['appActivity']: str = '.SettingsActivity'\n"),
     "desired_caps['appActivity']: str", ["sets appActivity in a form the job does not read", ACTIVITY_ADVICE]),
    ("an update from a list", replaced(CAPS_ACTIVITY, "desired_caps.update([['appActivity', '.SettingsActivity']])\n"),
     "desired_caps.update([[", ["`desired_caps.update(...)` is given what is neither keywords nor one dict literal",
                                         ACTIVITY_ADVICE]),
    ("an alias of the map",
     replaced(CAPS_ACTIVITY, "caps = desired_caps\ncaps['appActivity'] = '.SettingsActivity'\n"),
     "caps = desired_caps", ["desired_caps is given to another name or kept elsewhere", ACTIVITY_ADVICE]),
    ("the map given to a function",
     replaced(CAPS_ACTIVITY, "def deeper(caps):\n    caps['appActivity'] = '.SettingsActivity'\n\n"
                             "deeper(desired_caps)\n"),
     "deeper(desired_caps)", ["desired_caps is given to deeper(...), which may change it", ACTIVITY_ADVICE]),
    ("the package in a name bound otherwise than to one literal",
     replaced("desired_caps['appPackage'] = 'org.brannic.notes'\n",
              "PKG = os.environ.get('PKG', 'org.brannic.notes')\ndesired_caps['appPackage'] = PKG\n"),
     "= PKG", ["PKG is bound on line", "to what is no one string literal",
               "`desired_caps['appPackage'] = '...'`"]),
]


@pytest.mark.parametrize("what,script,line,words", CAPABILITY_FORMS, ids=[f[0] for f in CAPABILITY_FORMS])
def test_a_capability_touched_in_a_form_the_job_does_not_read_is_refused_before_anything_is_touched(
        tmp_path, sim, packages, what, script, line, words):
    compile(script, "notes_test.py", "exec")
    test_a_script_python_reads_otherwise_is_refused_before_anything_is_touched(
        tmp_path, sim, packages, what, script.encode("utf-8"), "ValueError", ["line %d: " % line_of(script, line)] + words)


# The commonest head: the package and the activity held by names bound once
# to literals, read as those literals.
NAMED_CAPS = replaced("desired_caps['appPackage'] = 'org.brannic.notes'\n" + CAPS_ACTIVITY,
                      "PKG = 'org.brannic.notes'\nACTIVITY = '.MainActivity'\n"
                      "desired_caps['appPackage'] = PKG\ndesired_caps['appActivity'] = ACTIVITY\n")


def test_a_head_with_the_package_and_activity_in_names_is_performed_as_the_client_performs_it(
        tmp_path, sim, packages):
    test_a_form_python_runs_is_performed_as_the_client_performs_it(
        tmp_path, sim, packages, "the package and the activity in names", NAMED_CAPS)
    written = (tmp_path / "root" / "trallo_output" / "notes" / "repairedScript.py").read_text(encoding="utf-8")
    head = written.splitlines()
    # The names stay; the job writes its own capabilities in their place.
    assert "PKG = 'org.brannic.notes'" in head and "desired_caps['appPackage'] = PKG" not in head, written
