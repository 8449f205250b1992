"""However a job ends, it leaves nothing running and loses nothing beyond
what it was doing.

- A hung `aapt` or `adb` (a fake one that waits on a child of its own) does
  not outlive its job: SIGTERM or SIGHUP to the interpreter, or `timeout`
  reaching its limit, stop the child's whole group and then end the job as
  the signal means; SIGKILL to the interpreter kills the child at once. The
  next job on the root runs.
- Ctrl-C while the old output root is emptied ends the job at once with
  KeyboardInterrupt, the rest of the old output left in place.

On the Notes sample app with the place of test_user_files.py."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from test_user_files import JOB, environment, no_device_work, outcome, place, run_job, sim  # noqa: F401


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


def ends_soon(pid, within=10):
    deadline = time.monotonic() + within
    while running(pid) and time.monotonic() < deadline:
        time.sleep(0.01)
    return not running(pid)


# (tool that hangs, how its job is ended, the job's exit status then)
ENDINGS = [(tool, end, status) for tool in ("aapt", "adb")
           for end, status in (("SIGTERM", -signal.SIGTERM), ("SIGHUP", -signal.SIGHUP),
                               ("SIGKILL", -signal.SIGKILL), ("timeout", 124))]


@pytest.mark.parametrize("tool,end,status", ENDINGS, ids=["%s-%s" % c[:2] for c in ENDINGS])
def test_a_hung_child_never_outlives_its_job(sim, place, tool, end, status):
    tmp = place
    root = tmp / "root"
    fake = tmp / "bin"
    fake.mkdir()
    pids = tmp / "pids"
    if end == "SIGKILL":
        # Nothing can act on a SIGKILL of the job: the system kills the
        # child (here the sleeper itself).
        body = "echo $$ > %s.part\nmv %s.part %s\nexec sleep 600\n" % (pids, pids, pids)
    else:
        # The fake tool writes its number and its sleeping child's, and
        # waits on it.
        body = "sleep 600 &\necho $$ $! > %s.part\nmv %s.part %s\nwait\n" % (pids, pids, pids)
    (fake / tool).write_text("#!/bin/sh\n" + body)
    os.chmod(str(fake / tool), 0o755)
    env = environment(sim)
    hung_env = dict(env, PATH=str(fake) + os.pathsep + env["PATH"])
    args = ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"), "10",
            "trallo"]
    # The job takes the ending signals as a job started from a terminal
    # does, whatever the suite was started with (nohup ignores SIGHUP).
    at_default = "import signal\nfor s in (signal.SIGHUP, signal.SIGTERM):\n    signal.signal(s, signal.SIG_DFL)\n"
    command = [sys.executable, "-c", at_default + JOB, json.dumps(args)]
    if end == "timeout":
        command = ["timeout", "600"] + command
    job = subprocess.Popen(command, cwd=str(tmp / "work"), env=hung_env, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True)
    try:
        deadline = time.monotonic() + 120
        while not pids.exists() and time.monotonic() < deadline and job.poll() is None:
            time.sleep(0.01)
        assert pids.exists(), job.communicate()
        children = [int(p) for p in pids.read_text().split()]
        assert all(running(p) for p in children)
        # `timeout` takes SIGALRM as its limit reached: it sends SIGTERM to
        # the job, then to its own process group.
        job.send_signal(signal.SIGALRM if end == "timeout" else getattr(signal, end))
        job.communicate(timeout=60)
    finally:
        if job.poll() is None:
            job.kill()
            job.communicate()
    assert job.returncode == status
    assert [p for p in children if not ends_soon(p)] == []
    # The next job on the root runs.
    error, _, stderr = run_job(tmp / "work", env, args)
    assert error is None, (error, stderr[-3000:])


def test_ctrl_c_while_a_large_old_output_is_emptied_ends_the_job_at_once_with_the_rest_left(sim, place):
    tmp = place
    root = tmp / "root"
    out = root / "trallo_output"
    folders, per_folder = 200, 1000
    for i in range(folders):
        folder = str(out / ("old%03d" % i))
        os.mkdir(folder)
        for j in range(per_folder):
            os.close(os.open(os.path.join(folder, "%04d.png" % j), os.O_CREAT | os.O_WRONLY, 0o644))
    entries = len(os.listdir(str(out)))
    job = subprocess.Popen([sys.executable, "-c", JOB, json.dumps(
        ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"), "10",
         "trallo"])], cwd=str(tmp / "work"), env=environment(sim), stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, universal_newlines=True)
    try:
        # Once the emptying is under way (two folders gone), Ctrl-C: SIGINT
        # to the interpreter.
        deadline = time.monotonic() + 120
        while len(os.listdir(str(out))) > entries - 2 and time.monotonic() < deadline and job.poll() is None:
            time.sleep(0.002)
        job.send_signal(signal.SIGINT)
        error, stdout, stderr = outcome(job, timeout=120)
        assert error is not None and error["kind"] == "KeyboardInterrupt", (error, stderr[-3000:])
        no_device_work(stdout)
        # It ended well before the emptying could: most of the old output
        # is still there (the whole of it goes in a few seconds).
        left = sum(len(files) for _, _, files in os.walk(str(out)))
        assert left > folders * per_folder // 2, left
    finally:
        if job.poll() is None:
            job.kill()
            job.communicate()
        subprocess.run(["rm", "-rf", str(out)])
