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
- A process forked during the recording (os.fork, a fork-context process
  pool) keeps none of the job's locks: once the job has ended, the next job
  in that working folder and on that root runs while the forked processes
  still do.
- A tool the job starts holds its standard streams and no other descriptor
  of the job (none of its connections to the Appium server).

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


# The job with processes forked during its recording: its standard output
# is watched for the first step's screen capture, and the job waits there
# (in that write, its sessions open) until another thread has forked, by
# os.fork (the child waits for the file `release`) or by a process pool of
# the fork context (its workers wait for it in their tasks). The job's
# result comes with the numbers of the forked processes; the script then
# waits for a line on its standard input before it lets them go.
JOB_THAT_FORKS = """
import concurrent.futures, json, multiprocessing, os, sys, threading, time
import brannic
args, how, release = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
def wait_for_release():
    while not os.path.exists(release):
        time.sleep(0.01)
    return os.getpid()
recording, forked, children, pools = threading.Event(), threading.Event(), [], []
def fork_during_recording():
    recording.wait()
    try:
        if how == "os.fork":
            pid = os.fork()
            if pid == 0:
                wait_for_release()
                os._exit(0)
            children.append(pid)
        else:
            fork = {"mp_context": multiprocessing.get_context("fork")} if sys.version_info >= (3, 7) else {}
            pools.append(concurrent.futures.ProcessPoolExecutor(2, **fork))
            for _ in range(2):
                pools[0].submit(wait_for_release)
    finally:
        forked.set()
class Watch:
    def __init__(self, out):
        self.out = out
    def write(self, text):
        if "screen capture before test step" in text and not recording.is_set():
            recording.set()
            forked.wait()
        return self.out.write(text)
    def flush(self):
        self.out.flush()
threading.Thread(target=fork_during_recording, daemon=True).start()
sys.stdout = Watch(sys.stdout)
try:
    brannic.brannic(*args)
    error = None
except BaseException as e:
    error = {"kind": type(e).__name__, "text": str(e)}
pids = children + [p.pid for p in multiprocessing.active_children()]
print("RESULT " + json.dumps({"error": error, "forked": pids}), flush=True)
sys.stdin.readline()
open(release, "w").close()
for pid in children:
    os.waitpid(pid, 0)
for pool in pools:
    pool.shutdown()
"""


@pytest.mark.parametrize("how", ["os.fork", "ProcessPoolExecutor"])
def test_a_process_forked_during_the_recording_keeps_no_lock_of_the_job(sim, place, how):
    tmp = place
    env = environment(sim)
    release = tmp / "release"
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    errors = tmp / "stderr"
    with open(str(errors), "w") as err:
        job = subprocess.Popen([sys.executable, "-c", JOB_THAT_FORKS, json.dumps(args), how, str(release)],
                               cwd=str(tmp / "work"), env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=err, universal_newlines=True)
    try:
        result = None
        for line in job.stdout:
            if line.startswith("RESULT "):
                result = json.loads(line[len("RESULT "):])
                break
        assert result is not None, errors.read_text()[-3000:]
        assert result["error"] is None, (result, errors.read_text()[-3000:])
        forked = result["forked"]
        assert len(forked) == (1 if how == "os.fork" else 2) and all(running(p) for p in forked), forked
        # The job has ended and what it forked runs on: the next job in that
        # working folder and on that root, in another process, runs.
        error, _, stderr = run_job(tmp / "work", env, args)
        assert error is None, (error, stderr[-3000:])
        assert all(running(p) for p in forked)
    finally:
        release.touch()
        try:
            job.communicate("\n", timeout=60)
        finally:
            if job.poll() is None:
                job.kill()
                job.communicate()
    assert job.returncode == 0, errors.read_text()[-3000:]
    assert (tmp / "root" / "trallo_output" / "notes" / "repairedScript.py").is_file()


def test_a_started_tool_holds_nothing_but_its_standard_streams(sim, place):
    tmp = place
    fake, listings = tmp / "bin", tmp / "listings"
    fake.mkdir()
    listings.mkdir()
    env = environment(sim)
    # Each stand-in has its descriptors listed (the shell's, which the tool
    # then becomes: by a process of its own, which alone redirects its
    # output), then runs the real tool.
    for tool in ("aapt", "adb"):
        real = shutil.which(tool, path=env["PATH"])
        (fake / tool).write_text("#!/bin/sh\nls -l /proc/$$/fd > '%s/%s.'$$ &\nwait\nexec '%s' \"$@\"\n"
                                 % (listings, tool, real))
        os.chmod(str(fake / tool), 0o755)
    env["PATH"] = str(fake) + os.pathsep + env["PATH"]
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    error, _, stderr = run_job(tmp / "work", env, args)
    assert error is None, (error, stderr[-3000:])
    held = {}
    for name in sorted(os.listdir(str(listings))):
        script = os.path.realpath(str(fake / name.split(".")[0]))
        fds = {}
        for line in (listings / name).read_text().splitlines():
            if " -> " in line:
                left, target = line.split(" -> ", 1)
                # The shell's own descriptor of its script.
                if os.path.realpath(target) != script:
                    fds[int(left.split()[-1])] = target
        held[name] = fds
    # aapt for both packages, adb in both processes (the second while the
    # job's connections of the recording are kept open).
    tools = [name.split(".")[0] for name in held]
    assert tools.count("aapt") >= 2 and tools.count("adb") >= 2, tools
    assert {name: fds for name, fds in held.items() if sorted(fds) != [0, 1, 2]} == {}
