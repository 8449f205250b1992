"""The repaired script does what the test did, whatever the test's comments
and texts say: a comment or a string naming a wait, a driver line or the
quit on a step's action line changes nothing the writer decides; a lookup
the test wrote without a name binds none in the repaired script; a test
case that quits through a head function gets no second quit; a step
indented by a form feed keeps the column Python reads. Each is a whole job
on a sample app, the repaired script compiled and every block reported
repaired run green on the new version with the real Appium Python client."""

import os
import re

import pytest

from conftest import simulator_per_module, run_with_client, require_client
from test_repaired_script import APPS, run_app_job, sample_apps, quit_calls

import ast

sim = simulator_per_module()


def sample_text(name):
    with open(os.path.join(APPS, name, name + "_test.py"), encoding="utf-8") as f:
        return f.read()


def job_on(tmp, sim, name, text):
    old, new = [(o, n) for a, o, n in sample_apps() if a == name][0]
    return run_app_job(tmp, sim, name, text, os.path.join(APPS, name, old, "app-model.json"),
                       os.path.join(APPS, name, new, "app-model.json"))


def outcomes(job):
    return [job.log_after_tried(k)[0] for k in range(len(job.cases))]


def repaired_blocks_run_green(tmp, sim, job):
    """Runs every block reported repaired; how many ran."""
    require_client()
    path = os.path.join(job.app, "repairedScript.py")
    with open(path, "rb") as f:
        compile(f.read(), path, "exec")
    ran = 0
    for k, outcome in enumerate(outcomes(job)):
        if outcome != "isRepaired: True":
            continue
        single = os.path.join(tmp, "case%d.py" % k)
        with open(single, "w", encoding="utf-8") as f:
            f.write(job.head + job.blocks[k])
        done = run_with_client(single, sim)
        assert done.returncode == 0, (job.blocks[k], done.stderr[-3000:])
        ran += 1
    return ran


def without_comments(text):
    return [re.sub(r"\s+#[^'\"]*$", "", l) for l in text.splitlines()]


def replaced_once(text, old, new):
    assert old in text
    return text.replace(old, new, 1)


# (app, the line as written, the same line with a comment or a text naming a
# frame word, the text that stands for the plain one in the marked script)
MARKED = [
    ("vision", "el1.send_keys('Hello')", "el1.send_keys('Hello')  # typed at once: no time.sleep needed", None),
    ("vision", "el2.click()", "el2.click()  # no time.sleep needed", None),
    ("vision", "el1.send_keys('Hello')\nassert el1.text == 'Hello'",
     "el1.send_keys('time.sleep')\nassert el1.text == 'time.sleep'", ("'time.sleep'", "'Hello'")),
    ("moved", "el1.click()", "el1.click()  # no time.sleep needed: the screen is there at once", None),
]


@pytest.fixture(scope="module")
def plain_jobs(tmp_path_factory, sim):
    done = {}

    def job(name):
        if name not in done:
            done[name] = job_on(str(tmp_path_factory.mktemp(name)), sim, name, sample_text(name))
        return done[name]
    return job


@pytest.mark.parametrize("app,plain,marked,typed", MARKED)
def test_a_comment_or_a_text_naming_a_frame_word_changes_nothing_the_writer_does(tmp_path, sim, plain_jobs, app,
                                                                                 plain, marked, typed):
    """The marked script gets the outcome of the plain one, test case by test
    case; its repaired script is the plain one's but for the marked line's
    own comment or text (no action written twice); every block reported
    repaired runs green."""
    reference = plain_jobs(app)
    job = job_on(str(tmp_path), sim, app, replaced_once(sample_text(app), plain, marked))
    assert outcomes(job) == outcomes(reference), job.stdout[-3000:]
    body = "".join(job.blocks)
    if typed:
        body = body.replace(*typed)
    assert without_comments(body) == without_comments("".join(reference.blocks))
    repaired_blocks_run_green(str(tmp_path), sim, job)


def test_a_lookup_without_a_name_rebinds_none_of_the_tests_names(tmp_path, sim):
    """A presence check written as the lookup alone, between a step and the
    assertion that reads that step's element: its rewritten lookup is the
    call alone, so the assertion still reads the memo field."""
    text = sample_text("renamed")
    text = replaced_once(text, "el1 = driver.find_element_by_id('org.brannic.renamed:id/memo')\nel1.send_keys('Milk')\n",
                         "el = driver.find_element_by_id('org.brannic.renamed:id/memo')\nel.send_keys('Milk')\n"
                         "driver.find_element_by_id('org.brannic.renamed:id/save')\nassert el.text == 'Milk'\n")
    job = job_on(str(tmp_path), sim, "renamed", text)
    block = job.blocks[0].splitlines()
    presence = [l for l in block if l.startswith("driver.find_element")]
    assert presence and all("=" not in l.split("(")[0] for l in presence), job.blocks[0]
    assert not any(re.match(r"el = driver\.find_element_by_(?!id\('org\.brannic\.renamed:id/memo)", l) for l in block)
    assert outcomes(job)[0] == "isRepaired: True", job.stdout[-3000:]
    assert repaired_blocks_run_green(str(tmp_path), sim, job) >= 1


def test_a_test_case_that_quits_through_a_head_function_gets_no_second_quit(tmp_path, sim):
    text = sample_text("unchanged")
    first = text.index("driver = webdriver.Remote(")
    text = text[:first] + "def teardown():\n    driver.quit()\n\n\n" + text[first:]
    text = re.sub(r"(?m)^driver\.quit\(\)$", "teardown()", text)
    job = job_on(str(tmp_path), sim, "unchanged", text)
    for block in job.blocks:
        assert quit_calls(ast.parse(block)) == [], block
        assert "teardown()" in block.splitlines(), block
    assert set(outcomes(job)) == {"isRepaired: True"}, job.stdout[-3000:]
    assert repaired_blocks_run_green(str(tmp_path), sim, job) == len(job.blocks)


def test_a_step_indented_by_a_form_feed_keeps_its_column(tmp_path, sim):
    """The moved sample's second test case inside `try:` / `finally:` with
    its lines indented by a form feed and four blanks: the repaired lines
    keep that indentation, and the job's own compile of the repaired script
    passes."""
    text = sample_text("moved")
    second = text.index("# test case: export as CSV")
    head, case = text[:second], text[second:]
    lines = case.splitlines()
    driver_at = next(i for i, l in enumerate(lines) if l.startswith("driver = webdriver.Remote("))
    quit_at = next(i for i, l in enumerate(lines) if l == "driver.quit()")
    body = ["\f    " + l for l in lines[driver_at + 1:quit_at]]
    case = "\n".join(lines[:driver_at + 1] + ["try:"] + body + ["finally:", "    driver.quit()"] +
                     lines[quit_at + 1:]) + "\n"
    job = job_on(str(tmp_path), sim, "moved", head + case)
    assert outcomes(job)[1] == "isRepaired: True", job.stdout[-3000:]
    written = [l for l in job.blocks[1].split("\n") if "find_element" in l]
    assert written and all(l.startswith("\f    ") for l in written), job.blocks[1]
    repaired_blocks_run_green(str(tmp_path), sim, job)
