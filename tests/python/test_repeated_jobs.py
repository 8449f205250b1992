"""Jobs repeated in one process: the repairer of every job makes its Logger
on the same main.log again, and every line is still written once, to that
job's main.log and to standard error; a job under another root writes to
its own main.log only."""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap

from conftest import NOTES, TOOLS

MARK = "==========test case 0 is tried==========="


def log_lines(text):
    """The messages of the log lines in `text`, without their time."""
    return [re.sub(r"^\[[^]]*\] ", "", l) for l in text.splitlines() if re.match(r"^\[\d{4}-", l)]


def test_jobs_repeated_in_one_process_log_each_line_once(tmp_path, sim, packages):
    root = tmp_path / "root"
    other = tmp_path / "other"
    for folder in (root, other):
        folder.mkdir()
        shutil.copy(os.path.join(NOTES, "notes_test.py"), str(folder / "notes_test.py"))
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    env = dict(os.environ)
    env.update({"BRANNIC_SLEEP_SCALE": "0", "BRANNIC_APPIUM_URL": sim + "/wd/hub", "BRANNIC_SIM_URL": sim,
                "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
    code = textwrap.dedent("""
        import json, sys
        import brannic
        logs = []
        for root in [%r] * 3 + [%r]:
            brannic.brannic("notes", "notes_test", root, %r, %r, "10", "trallo")
            with open(root + "/trallo_output/notes/main.log") as f:
                logs.append(f.read())
        with open(%r + "/trallo_output/notes/main.log") as f:
            logs.append(f.read())
        print("LOGS " + json.dumps(logs))
    """ % (str(root), str(other), packages["v1"], packages["v2"], str(root)))
    r = subprocess.run([sys.executable, "-c", code], cwd=str(cwd), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    logs = json.loads(r.stdout.splitlines()[-1][len("LOGS "):])
    first = log_lines(logs[0])
    assert first.count("[INFO] " + MARK) == 1
    # Every job's main.log holds its own lines once: the same as the first's.
    for later in logs[1:4]:
        assert log_lines(later) == first
    # The job under the other root left the third job's main.log as it was.
    assert logs[4] == logs[2]
    # Standard error: the repairer's lines of the four jobs, each once
    # (among the lines of the module's own logs).
    err = log_lines(r.stderr)
    for line in set(first):
        assert err.count(line) == 4 * first.count(line), line
