"""A repair on an app whose flat list of rows moved: the Accounts app's
list (no row containers) holds a label and an "Open" button per account,
the two buttons with one id and one text; version 2.0 swaps the rows. The
test opens Checking with the first button; on 2.0 Checking's button is the
second, and the repaired step must say so: a step that still names the
first opens Savings.

The app model lives beside the tests rather than among the demo's sample
apps (fixtures/apps), whose printed output and tests list every app; its
script is not named like a test, so that pytest leaves it alone."""

import os

from conftest import require_client, run_with_client, simulator_per_module
from test_repaired_script import run_app_job

ACCOUNTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "accounts")
OPEN = "org.brannic.accounts:id/acct_open"

sim = simulator_per_module()


def test_the_open_button_of_a_moved_row_is_the_one_of_its_account(tmp_path, sim):
    require_client()
    with open(os.path.join(ACCOUNTS, "accounts_script.py"), encoding="utf-8") as f:
        script = f.read()
    job = run_app_job(str(tmp_path), sim, "accounts", script, os.path.join(ACCOUNTS, "old", "app-model.json"),
                      os.path.join(ACCOUNTS, "new", "app-model.json"))
    assert "JOB DONE" in job.stdout, job.stdout[-3000:]

    # The script as it was opens Savings on the new version.
    original = run_with_client(os.path.join(ACCOUNTS, "accounts_script.py"), sim, app=job.new_apk)
    assert original.returncode != 0 and "AssertionError" in original.stderr

    assert job.log_after_tried(0)[0] == "isRepaired: True", job.stdout[-3000:]
    step = job.cases[0][0]
    repaired = 'el1 = driver.find_elements_by_id("%s")[1]' % OPEN
    assert step["handle"] == repaired
    assert repaired in job.blocks[0].splitlines()

    single = tmp_path / "case0.py"
    single.write_text(job.head + job.blocks[0], encoding="utf-8")
    done = run_with_client(str(single), sim)
    assert done.returncode == 0, (job.blocks[0], done.stderr[-3000:])
