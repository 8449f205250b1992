"""The repaired script's head keeps the input script's head working: a
statement of the head that uses the capability map stands after the map is
made, and a capability the job does not write keeps the script's value,
which a test line reads. Every block the job calls repaired runs green on
the new version with the real Appium Python client.

On the Notes sample app, one device simulator for the module."""

import os

import pytest

from conftest import simulator_per_module, require_client, run_with_client
from test_repaired_script import APPS, run_app_job, sample_apps


sim = simulator_per_module()

with open(os.path.join(APPS, "notes", "notes_test.py"), encoding="utf-8") as f:
    NOTES_SCRIPT = f.read()

APP_LINE = "desired_caps['app'] = os.environ.get('BRANNIC_APP', 'notes-v1.apk')\n"
WAIT = "driver.implicitly_wait(20)\n"
READ_DEVICE = "assert desired_caps['deviceName'] == 'Pixel 4', desired_caps\n"


def with_head(line, read=""):
    """The Notes script with `line` in its head after the app's capability,
    and `read` after each test case's implicit wait."""
    assert NOTES_SCRIPT.count(APP_LINE) == 1 and NOTES_SCRIPT.count(WAIT) == 2
    return NOTES_SCRIPT.replace(APP_LINE, APP_LINE + line).replace(WAIT, WAIT + read)


# (what, the script, the line the repaired head holds after the job's
# capabilities)
HEADS = [
    ("an update of the map in the head",
     with_head("desired_caps.update({'newCommandTimeout': 300})\n"),
     "desired_caps.update({'newCommandTimeout': 300})"),
    ("a capability the job does not write, read by each test case",
     with_head("desired_caps['deviceName'] = 'Pixel 4'\n", READ_DEVICE),
     "desired_caps['deviceName'] = 'Pixel 4'"),
]


@pytest.mark.parametrize("what,script,kept", HEADS, ids=[h[0] for h in HEADS])
def test_a_head_that_uses_the_map_keeps_working_in_the_repaired_script(tmp_path, sim, what, script, kept):
    require_client()
    compile(script, "notes_test.py", "exec")
    old, new = [(o, n) for a, o, n in sample_apps() if a == "notes"][0]
    job = run_app_job(str(tmp_path), sim, "notes", script, os.path.join(APPS, "notes", old, "app-model.json"),
                      os.path.join(APPS, "notes", new, "app-model.json"))
    assert "JOB DONE" in job.stdout, job.stdout[-3000:]
    compile(job.script, "repairedScript.py", "exec")
    # The script's line stands after the map is made and the job's own
    # capabilities are written, which keep the job's values.
    head = job.head.splitlines()
    assert head.index("desired_caps = {}") < head.index("desired_caps['appPackage'] = 'org.brannic.notes'") \
        < head.index(kept), job.head
    assert "desired_caps['app'] = %r" % job.new_apk in head, job.head
    assert len(job.blocks) == len(job.cases) == 2, job.stdout[-3000:]
    repaired = [k for k in range(len(job.cases)) if job.log_after_tried(k)[0] == "isRepaired: True"]
    assert repaired, job.log
    for k in repaired:
        single = tmp_path / ("case%d.py" % k)
        single.write_text(job.head + job.blocks[k], encoding="utf-8")
        done = run_with_client(str(single), sim)
        assert done.returncode == 0, (job.head + job.blocks[k], done.stderr[-3000:])
