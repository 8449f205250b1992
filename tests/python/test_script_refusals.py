"""A user's own script through the job: performed as Python runs it, or
refused with an error naming every bad line (or the path) before anything is
touched (the previous output root stays whole, no screenshot is taken); the
repaired script of a form Python runs compiles and runs green; an error of a
step's device work names its line.

All on the Notes sample app (tests/python/conftest.py), one device
simulator for the module."""

import os

import pytest

from conftest import simulator_per_module, NOTES, files_below, job, require_client, run_with_client, split_script


# One simulator serves every test of this file.
sim = simulator_per_module()


with open(os.path.join(NOTES, "notes_test.py"), encoding="utf-8") as f:
    NOTES_SCRIPT = f.read()


def replaced(old, new, script=NOTES_SCRIPT):
    assert script.count(old) == 1, old
    return script.replace(old, new)


def line_of(script, text):
    """The number (from 1) of the line that holds `text`."""
    return [i + 1 for i, l in enumerate(script.splitlines()) if text in l][0]


SYNTAX = "el2.send_keys('Call mum'"
UNITTEST = """import unittest
from appium import webdriver


class NotesTest(unittest.TestCase):
    def setUp(self):
        self.driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', {})

    def test_add(self):
        el1 = self.driver.find_element_by_id('org.brannic.notes:id/add_note')
        el1.click()
"""
BEFORE_DRIVER = replaced("# test case 1: write a note\n",
                         "def open_editor():\n"
                         "    el = driver.find_element_by_id('org.brannic.notes:id/add_note')\n"
                         "    el.click()\n\n\n"
                         "# test case 1: write a note\n")

SETTINGS = "el1 = driver.find_element_by_accessibility_id('Settings')\nel1.click()\n"
TITLE = "el2 = driver.find_element_by_id('org.brannic.notes:id/title_input')\nel2.send_keys('Groceries')\n"
THEME = "el2 = driver.find_element_by_id('org.brannic.notes:id/dark_theme')\nel2.click()\n"


def form(old, new):
    """The Notes script with `old` (which it holds once) replaced, and the
    number of the line where the replacement starts."""
    script = replaced(old, new)
    return script, NOTES_SCRIPT[:NOTES_SCRIPT.index(old)].count("\n") + 1


# Forms that Python runs otherwise than a job would perform them: (what, the
# old text of the Notes script, its replacement, the line named relative to
# the replacement's first line, the words).
MISREAD = [
    ("a click chained on its lookup", SETTINGS, "driver.find_element_by_accessibility_id('Settings').click()\n", 0,
     "an action chained on its lookup"),
    ("typing chained on its lookup", TITLE,
     "driver.find_element_by_id('org.brannic.notes:id/title_input').send_keys('Groceries')\n", 0,
     "an action chained on its lookup"),
    ("two statements on one line", SETTINGS,
     "el1 = driver.find_element_by_accessibility_id('Settings'); el1.click()\n", 0,
     "a step in a line of several statements"),
    ("an action on a name no step binds", SETTINGS,
     "go = WebDriverWait(driver, 10).until(EC.element_to_be_clickable((By.ID, 'settings')))\ngo.click()\n", 1,
     "acts on go, which no step's lookup binds"),
    ("a touch action's tap as a step's action", SETTINGS,
     "el1 = driver.find_element_by_accessibility_id('Settings')\nTouchAction(driver).tap(el1).perform()\n", 1,
     "the job does not perform a touch action written in this form"),
    ("a step under an if that is false", THEME,
     "if False:\n    el2 = driver.find_element_by_id('org.brannic.notes:id/dark_theme')\n    el2.click()\n", 1,
     "inside `if`"),
    ("the optional popup guard", THEME,
     "try:\n    close = driver.find_element_by_id('org.brannic.notes:id/close')\n    close.click()\n"
     "except NoSuchElementException:\n    pass\n" + THEME, 1, "that has an `except`"),
    ("a loop around a toggle", THEME,
     "for attempt in range(2):\n    el2 = driver.find_element_by_id('org.brannic.notes:id/dark_theme')\n"
     "    el2.click()\n", 1, "does not evaluate conditions or loops"),
    ("a blank line between a lookup and its action", SETTINGS,
     "el1 = driver.find_element_by_accessibility_id('Settings')\n\nel1.click()\n", 2,
     "a step's action is the statement right after its lookup"),
    ("a comment between a lookup and its action", SETTINGS,
     "el1 = driver.find_element_by_accessibility_id('Settings')\n# open the settings\nel1.click()\n", 2,
     "a step's action is the statement right after its lookup"),
    ("a print between a lookup and its action", SETTINGS,
     "el1 = driver.find_element_by_accessibility_id('Settings')\nprint(el1.text)\nel1.click()\n", 2,
     "a step's action is the statement right after its lookup"),
    ("a device call the job does not perform", SETTINGS, SETTINGS + "driver.hide_keyboard()\n", 2,
     "driver.hide_keyboard(...) is not performed by the job"),
    # A second action on one element: the message gives the lookup to write
    # again before it, from the step's own lookup line.
    ("clear then send_keys on one element", "el3.clear()\n", "el3.clear()\nel3.send_keys('Milk')\n", 1,
     "look the element up again before each action: write "
     "`el3 = driver.find_element_by_accessibility_id('Body')` on the line before, then `el3.send_keys('Milk')`"),
    ("click then send_keys on one element", TITLE, TITLE.replace("\nel2.send", "\nel2.click()\nel2.send"), 2,
     "look the element up again before each action: write "
     "`el2 = driver.find_element_by_id('org.brannic.notes:id/title_input')` on the line before, then "
     "`el2.send_keys('Groceries')`"),
    ("a tripled literal over two lines", "el2.send_keys('Groceries')\nassert el2.text == 'Groceries'",
     "el2.send_keys('''Rent March\nflat 2''')\nassert el2.text == 'Rent March\\nflat 2'", 0,
     "the step's statement continues over 2 lines (its tripled literal holds a line break): the job reads the text "
     "to type from the action's line alone; write it on one line, with \\n for each line break: "
     "`el2.send_keys('Rent March\\nflat 2')`"),
]

# (what, script text or bytes, testcase given, which apk is replaced by what,
#  the error's type, the words of its text, the file name it carries)
BAD = [
    ("the script's name with .py added", NOTES_SCRIPT, "notes_test.py", None,
     "FileNotFoundError", "notes_test.py.py", "root/notes_test.py.py"),
    ("an old app package that is missing", NOTES_SCRIPT, "notes_test", ("old", "missing"),
     "FileNotFoundError", "missing.apk", "missing.apk"),
    ("a new app package that is a folder", NOTES_SCRIPT, "notes_test", ("new", "folder"),
     "IsADirectoryError", "folder.apk", "folder.apk"),
    ("a script that is not UTF-8", NOTES_SCRIPT.encode("utf-8").replace(b"Groceries", b"Gr\xf6ceries"),
     "notes_test", None, "UnicodeDecodeError", "invalid start byte", None),
    ("a script with a syntax error", replaced("el2.send_keys('Groceries')", SYNTAX), "notes_test", None,
     "SyntaxError", "", "root/notes_test.py"),
    ("a wait whose number is no number", replaced("time.sleep(1)", "time.sleep(one)  # let the list load"),
     "notes_test", None, "ValueError", "line %d: " % line_of(NOTES_SCRIPT, "time.sleep(1)"), None),
    ("a typed text that is a name", replaced("el2.send_keys('Groceries')", "el2.send_keys(TITLE)"),
     "notes_test", None, "ValueError",
     "line %d: 'el2.send_keys(TITLE)': send_keys takes one string literal" % line_of(NOTES_SCRIPT, "send_keys"),
     None),
    ("a function with a lookup before the first driver line", BEFORE_DRIVER, "notes_test", None, "ValueError",
     "line %d: \"    el = driver.find_element_by_id('org.brannic.notes:id/add_note')\" is before the first "
     "test case's driver line" % line_of(BEFORE_DRIVER, "    el = driver"), None),
    ("test cases in a unittest class", UNITTEST, "notes_test", None, "ValueError",
     "test cases are flat and start at a top-level `driver = webdriver.Remote(...)` line", None),
    ("a lookup in a form that is not read",
     replaced("el4 = driver.find_element_by_id('org.brannic.notes:id/save')",
              "el4 = driver.find_element('id', 'org.brannic.notes:id/save')"), "notes_test", None, "ValueError",
     "line %d: " % line_of(NOTES_SCRIPT, "notes:id/save"), None),
]


for _what, _old, _new, _offset, _words in MISREAD:
    _script, _line = form(_old, _new)
    BAD.append((_what, _script, "notes_test", None, "ValueError", "line %d: " % (_line + _offset), None))
    BAD.append((_what + " (why)", _script, "notes_test", None, "ValueError", _words, None))


@pytest.mark.parametrize("what,script,testcase,apk,kind,words,filename", BAD, ids=[c[0] for c in BAD])
def test_a_bad_input_is_refused_naming_its_line_or_path_before_anything_is_touched(
        tmp_path, sim, packages, what, script, testcase, apk, kind, words, filename):
    root = tmp_path / "root"
    (root / "trallo_output" / "notes" / "0").mkdir(parents=True)
    (root / "trallo_output" / "other_app").mkdir(parents=True)
    (root / "trallo_output" / "notes" / "repairedScript.py").write_text("# the last repaired script\n")
    (root / "trallo_output" / "notes" / "0" / "01.png").write_bytes(b"\x89PNG earlier")
    (root / "trallo_output" / "other_app" / "repaired0.txt").write_text("an earlier report")
    before = files_below(root / "trallo_output")
    data = script if isinstance(script, bytes) else script.encode("utf-8")
    (root / "notes_test.py").write_bytes(data)
    apks = {"old": packages["v1"], "new": packages["v2"]}
    if apk:
        apks[apk[0]] = str(tmp_path / (apk[1] + ".apk"))
        if apk[1] == "folder":
            os.mkdir(apks[apk[0]])
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", testcase, str(root), apks["old"], apks["new"], "10", "trallo")
    assert error is not None, out[-3000:]
    assert error["kind"] == kind, error
    assert words in error["text"], error
    if filename:
        assert error["filename"].endswith(filename), error
    if kind == "SyntaxError":
        # The host's own error: what its compiler says of the same file.
        try:
            compile(data, str(root / "notes_test.py"), "exec", 0, True)
        except SyntaxError as e:
            host = e
        assert (error["text"], error["lineno"]) == (str(host), host.lineno)
        assert host.lineno in (line_of(script, SYNTAX), line_of(script, SYNTAX) + 1)
    # Nothing was touched: the previous results whole, byte for byte, and
    # no device work began.
    assert files_below(root / "trallo_output") == before
    assert "uninstall the existing app" not in out


def test_a_package_that_is_no_package_names_the_file_and_aapt_s_error(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_text(NOTES_SCRIPT, encoding="utf-8")
    fake = tmp_path / "notes v1.apk"
    fake.write_text("not an app package")
    out, error = job(tmp_path, sim, "notes", "notes_test", str(root), str(fake), packages["v2"], "10", "trallo")
    assert error["kind"] == "AssertionError", error
    assert error["text"] == ("%r is not an app package: aapt dump badging names no package "
                             "(ERROR: dump failed because no AndroidManifest.xml found)" % str(fake))


def commented(script):
    """The script with a trailing comment (holding a "#" and parentheses)
    after every step, action, wait and device line."""
    tokens = ("find_element", "click()", "send_keys", "clear()", "time.sleep", "driver.back", "press_keycode",
              "driver.swipe", "driver.tap")
    lines = []
    for line in script.splitlines():
        if line and not line.startswith("#") and any(t in line for t in tokens):
            line += "  # note (#1)"
        lines.append(line)
    return "\n".join(lines) + "\n"


def test_the_good_forms_with_trailing_comments_repair_as_the_sample_and_run_green(tmp_path, sim, packages):
    require_client()
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_text(commented(NOTES_SCRIPT), encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is None, out[-3000:]
    app = root / "trallo_output" / "notes"
    with open(str(app / "repairedScript.py"), encoding="utf-8") as f:
        script = f.read()
    head, blocks = split_script(script)
    # The rewritten lookup keeps its comment; the waits read their seconds.
    assert 'el2 = driver.find_element_by_id("org.brannic.notes:id/dark_mode")  # note (#1)' in blocks[1]
    assert "time.sleep(1)  # note (#1)" in blocks[0]
    with open(str(app / "main.log"), encoding="utf-8") as f:
        log = f.read()
    assert log.count("isRepaired: True") == 1 and "test case 1 is tried===========\n" in log
    single = tmp_path / "case1.py"
    single.write_text(head + blocks[1], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (blocks[1], done.stderr[-3000:])


def test_every_bad_line_is_named_in_one_error_and_a_device_error_names_its_line(tmp_path, sim, packages):
    script = NOTES_SCRIPT
    for old, new in ((SETTINGS, "driver.find_element_by_accessibility_id('Settings').click()\n"),
                     ("time.sleep(1)", "time.sleep(DELAY)"),
                     (THEME, THEME + "driver.hide_keyboard()\n"),
                     ("driver.swipe(540, 1500, 540, 500, 800)", "driver.swipe(540, 1500, 540, 500, 800); x = 1"),
                     ("el3.clear()\n", "el3.clear()\nel3.click()\n")):
        script = replaced(old, new, script)
    bad = [line_of(script, t) for t in ("find_element_by_accessibility_id('Settings').click()", "time.sleep(DELAY)",
                                        "hide_keyboard", "driver.swipe", "el3.click()")]
    root = tmp_path / "root"
    (root / "trallo_output" / "notes").mkdir(parents=True)
    (root / "trallo_output" / "notes" / "main.log").write_text("an earlier log\n")
    before = files_below(root / "trallo_output")
    (root / "notes_test.py").write_text(script, encoding="utf-8")
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error["kind"] == "ValueError", error
    assert error["text"].startswith("the job cannot run 5 lines of the script as Python runs them"), error
    named = [int(l.split(":")[0][len("  line "):]) for l in error["text"].splitlines()[1:]]
    assert named == sorted(bad), error["text"]
    assert files_below(root / "trallo_output") == before
    assert "uninstall the existing app" not in out

    # A lookup the old version cannot answer: the device's error names the
    # step's line, in process 1.
    script = replaced("el1 = driver.find_element_by_accessibility_id('Settings')",
                      "el1 = driver.find_element_by_accessibility_id('Settingz')")
    (root / "notes_test.py").write_text(script, encoding="utf-8")
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error["kind"] == "WebDriverException", error
    assert error["text"].startswith("line %d: no such element" % line_of(script, "Settingz")), error


def test_forms_python_runs_are_performed_as_it_runs_them_and_the_repaired_script_keeps_them(
        tmp_path, sim, packages):
    """A byte order mark, CR LF line ends, typed text with the escapes Python
    decodes, a raw locator, a test case in try/finally with its quit in
    `finally:`, a step variable with a non-ASCII name, a heading comment
    after the first test case's quit: the job types what Python types, and
    the repaired script compiles, keeps each form and runs green."""
    require_client()
    typed = r"cr\u00eapes \x41\N{DEGREE SIGN}\101"
    script = replaced("el2.send_keys('Groceries')\nassert el2.text == 'Groceries'",
                      "el2.send_keys('%s')\nassert el2.text == '%s'" % (typed, typed))
    first, second = script.split("# test case 2")
    second_lines = second.split("\n")
    body_from = [i for i, l in enumerate(second_lines) if "implicitly_wait" in l][0] + 1
    quit_at = [i for i, l in enumerate(second_lines) if l == "driver.quit()"][0]
    body = ["    " + l.replace("el2", "\u00e92") if l else l for l in second_lines[body_from:quit_at]]
    body = [l.replace("find_element_by_accessibility_id('Settings')", "find_element_by_accessibility_id(r'Settings')")
            for l in body]
    second = "\n".join(second_lines[:body_from] + ["try:"] + body + ["finally:", "    driver.quit()  # always"] +
                       second_lines[quit_at + 1:])
    script = first + "# test case 2" + second
    data = ("\ufeff" + script).replace("\n", "\r\n").encode("utf-8")
    compile(data, "notes_test.py", "exec")
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_bytes(data)
    work = tmp_path / "work"
    work.mkdir()
    out, error = job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"], "10", "trallo")
    assert error is None, out[-3000:]
    app = root / "trallo_output" / "notes"

    # What Python types, as the old version's screen after the step shows it.
    import xml.etree.ElementTree as ET
    texts = [e.get("text") for e in ET.parse(str(app / "0" / "03.xml")).iter()]
    assert "cr\u00eapes A\u00b0A" in texts, texts

    with open(str(app / "repairedScript.py"), "rb") as f:
        written = f.read()
    assert b"\xef\xbb\xbf" not in written
    assert written.count(b"\n") == written.count(b"\r\n") > 0
    compile(written, "repairedScript.py", "exec")
    text = written.decode("utf-8").replace("\r\n", "\n")
    head, blocks = split_script(text)
    # The heading of test case 2 stays where it was, after the quit.
    assert blocks[0].endswith("driver.quit()\n\n# test case 2: settings and the note menu\n"), blocks[0]
    assert '    \u00e92 = driver.find_element_by_id("org.brannic.notes:id/dark_mode")\n' in blocks[1]
    assert "finally:\n    driver.quit()  # always\n" in blocks[1]
    with open(str(app / "main.log"), encoding="utf-8") as f:
        log = f.read()
    assert "test case 1 is tried===========\n" in log and log.count("isRepaired: True") == 1
    single = tmp_path / "case1.py"
    single.write_text(head + blocks[1], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (blocks[1], done.stderr[-3000:])
