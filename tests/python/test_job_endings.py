"""However a job ends, it leaves nothing running and loses nothing beyond
what it was doing.

- A hung `aapt` or `adb` (a fake one that waits on a child of its own) does
  not outlive its job: SIGTERM or SIGHUP to the interpreter, or `timeout`
  reaching its limit, stop the child's whole group and then end the job as
  the signal means; SIGKILL to the interpreter kills the child at once. The
  next job on the root runs.
- Ctrl-C while the old output root is emptied ends the job at once with
  KeyboardInterrupt, the rest of the old output left in place.
- Settings changed during a job (by another thread of the script) change
  nothing in it: it ends done.
- A job in a daemon thread, the main thread ending during its recording or
  its repair: the process ends with status 0.
- A job stopped (SIGSTOP) longer than its child limit while a 1 s `aapt`
  runs and ends: the job ends done, no TimeoutError.

On the Notes sample app with the place of test_user_files.py."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from test_user_files import JOB, environment, no_device_work, outcome, place, run_job, sim, start_job  # noqa: F401


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


def state_of(pid):
    """The process's one-letter state ("Z": ended, not reaped), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(") ", 1)[1][0]
    except (OSError, IndexError):
        return None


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


def gated_tool(folder, tool, real, started, go, gate="true"):
    """A stand-in for `tool` in `folder` that runs `real`; its first call for
    which the shell condition `gate` holds writes its process number into
    `started` (the real tool then runs under that number) and waits for the
    file `go` first."""
    folder.mkdir(exist_ok=True)
    (folder / tool).write_text(
        "#!/bin/sh\n"
        "if [ ! -e '{started}' ] && {gate}; then\n"
        "  echo $$ > '{started}.part'; mv '{started}.part' '{started}'\n"
        "  while [ ! -e '{go}' ]; do sleep 0.01; done\n"
        "fi\n"
        "exec '{real}' \"$@\"\n".format(started=started, go=go, gate=gate, real=real))
    os.chmod(str(folder / tool), 0o755)


# The job with settings changed around it: BRANNIC_SLEEP_SCALE set to 0
# after the import (the job reads its own at its start), then every setting
# changed by another thread (values not of their form, a huge sleep scale)
# once the job's first `aapt` has started and before it runs.
JOB_WITH_SETTINGS_CHANGED = """
import json, os, sys, threading, time
import brannic
args, started, go = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
os.environ["BRANNIC_SLEEP_SCALE"] = "0"
def change():
    while not os.path.exists(started):
        time.sleep(0.01)
    os.environ.update({"BRANNIC_SLEEP_SCALE": "1000", "BRANNIC_CHILD_TIMEOUT": "2s", "BRANNIC_HTTP_TIMEOUT": "x",
                       "BRANNIC_HTTP_CONNECT_TIMEOUT": "0", "BRANNIC_APPIUM_URL": "127.0.0.1:1",
                       "BRANNIC_OCR_LANG": "eng deu"})
    open(go, "w").close()
threading.Thread(target=change, daemon=True).start()
try:
    brannic.brannic(*args)
    error = None
except BaseException as e:
    error = {"kind": type(e).__name__, "text": str(e)}
print("RESULT " + json.dumps(error), flush=True)
"""


def test_settings_changed_during_a_job_change_nothing_in_it(sim, place):
    tmp = place
    fake = tmp / "bin"
    started, go = str(tmp / "started"), str(tmp / "go")
    env = environment(sim, BRANNIC_SLEEP_SCALE="1000")
    gated_tool(fake, "aapt", shutil.which("aapt", path=env["PATH"]), started, go)
    env["PATH"] = str(fake) + os.pathsep + env["PATH"]
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    job = subprocess.Popen([sys.executable, "-c", JOB_WITH_SETTINGS_CHANGED, json.dumps(args), started, go],
                           cwd=str(tmp / "work"), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
    error, stdout, stderr = outcome(job, timeout=300)
    assert os.path.exists(go), stderr[-3000:]
    assert error is None, (error, stderr[-3000:])
    assert (tmp / "root" / "trallo_output" / "notes" / "repairedScript.py").is_file()


# The job in a daemon thread, and the main thread ending while the job's
# gated `adb` waits. Its standard output is copied into a file, where the
# gate of the repair looks for the start of process 2. The interpreter
# finishes: while it clears the main module (it has marked itself finishing
# by then), the object below lets the gated `adb` go, waits until the job's
# thread has reaped it (that thread is back in the module), and leaves the
# interpreter lock free for a while, so that the job's thread asks for the
# lock back while the interpreter finishes (the lock is what it waits on;
# the wait only gives it the chance).
JOB_IN_A_DAEMON_THREAD = """
import json, os, sys, threading, time
import brannic
args, started, go, console = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
class Tee:
    def __init__(self, out, path):
        self.out, self.copy = out, open(path, "a")
    def write(self, text):
        self.copy.write(text)
        self.copy.flush()
        return self.out.write(text)
    def flush(self):
        self.out.flush()
sys.stdout = Tee(sys.stdout, console)
threading.Thread(target=brannic.brannic, args=args, daemon=True).start()
while not os.path.exists(started):
    time.sleep(0.01)
with open(started) as f:
    gated = int(f.read())
class AtFinish:
    def __init__(self):
        self.open, self.exists, self.sleep = open, os.path.exists, time.sleep
    def __del__(self):
        self.open(go, "w").close()
        while self.exists("/proc/%d" % gated):
            self.sleep(0.01)
        self.sleep(1)
at_finish = AtFinish()
print("MAIN ENDS", flush=True)
"""


@pytest.mark.parametrize("phase,gate", [("recording", "true"), ("repair", "grep -q 'process 2' '{console}'")],
                         ids=["recording", "repair"])
def test_a_job_in_a_daemon_thread_lets_the_process_end_well_when_the_main_thread_ends(sim, place, phase, gate):
    tmp = place
    fake = tmp / "bin"
    started, go, console = str(tmp / "started"), str(tmp / "go"), str(tmp / "console")
    env = environment(sim)
    gated_tool(fake, "adb", shutil.which("adb", path=env["PATH"]), started, go, gate.format(console=console))
    env["PATH"] = str(fake) + os.pathsep + env["PATH"]
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    job = subprocess.Popen([sys.executable, "-c", JOB_IN_A_DAEMON_THREAD, json.dumps(args), started, go, console],
                           cwd=str(tmp / "work"), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
    try:
        stdout, stderr = job.communicate(timeout=300)
    finally:
        if job.poll() is None:
            job.kill()
            job.communicate()
    assert os.path.exists(go), stderr[-3000:]
    with open(console) as f:
        seen = f.read()
    assert ("process 2" in seen) == (phase == "repair"), seen[-2000:]
    assert "MAIN ENDS" in stdout
    assert job.returncode == 0, stderr[-3000:]
    assert "terminate called" not in stderr, stderr[-3000:]


def test_a_job_stopped_longer_than_the_child_limit_around_a_1_s_child_ends_done(sim, place):
    tmp = place
    fake = tmp / "bin"
    started, go = str(tmp / "started"), str(tmp / "go")
    env = environment(sim, BRANNIC_CHILD_TIMEOUT="2")
    real = shutil.which("aapt", path=env["PATH"])
    # The first `aapt` waits for `go`, then runs for a second and reads the
    # package.
    gated_tool(fake, "aapt", "/bin/sh", started, go)
    (fake / "aapt").write_text((fake / "aapt").read_text().replace(
        "exec '/bin/sh' \"$@\"", "sleep 1\nexec '%s' \"$@\"" % real))
    env["PATH"] = str(fake) + os.pathsep + env["PATH"]
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    job = start_job(tmp / "work", env, args)
    try:
        deadline = time.monotonic() + 120
        while not os.path.exists(started) and time.monotonic() < deadline and job.poll() is None:
            time.sleep(0.01)
        with open(started) as f:
            child = int(f.read())
        # Ctrl-Z: the job stops while its child runs on (in a group of its
        # own), lets it go, and it ends by itself while the job is stopped.
        os.kill(job.pid, signal.SIGSTOP)
        assert os.waitpid(job.pid, os.WUNTRACED)[0] == job.pid
        stopped_at = time.monotonic()
        open(go, "w").close()
        deadline = time.monotonic() + 60
        while state_of(child) != "Z" and time.monotonic() < deadline:
            time.sleep(0.01)
        assert state_of(child) == "Z"
        # The job is continued once its child limit has passed.
        time.sleep(max(0.0, stopped_at + 2.2 - time.monotonic()))
        os.kill(job.pid, signal.SIGCONT)
        error, _, stderr = outcome(job, timeout=300)
    finally:
        if job.poll() is None:
            job.kill()
            job.communicate()
    assert error is None, (error, stderr[-3000:])
    assert (tmp / "root" / "trallo_output" / "notes" / "repairedScript.py").is_file()
