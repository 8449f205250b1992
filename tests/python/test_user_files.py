"""Nothing of the user's is lost or overwritten by a job.

- Inputs the job would delete (a script, a package or the working folder
  inside the output root, which the job empties at its start; a script, a
  package, the output root or root_path inside the working folder's log
  folder, which it empties at its end), an app name or a tool word that
  leaves the output root or root_path, a setting not of its form and a
  script that is no regular file are refused before anything is touched:
  the whole file system below the test's folder is byte for byte what it
  was.
- One job per output root at a time: a second one is refused at once, a
  killed one leaves no lock behind, and another tool word (another output
  root) is not kept waiting. One job per working folder at a time: a second
  one there is refused at once, and the first gathers its log files.
- What lies inside the output root by a mount (a working folder, its log
  folder, a script or a package reached through a bind mount, a tmpfs
  below the output root) is refused before anything is touched, the
  mounted folders whole.
- An `aapt` that cannot be started (missing, not executable, not a program,
  an environment too large) ends the job with the OSError of the cause
  naming aapt, the previous output root whole.
- A hung `aapt` or `adb` ends at its time limit, or at once on SIGINT to the
  interpreter alone, as KeyboardInterrupt.
- A relative root_path stays where the job started when another thread
  changes the working directory during `aapt` or the recording.
- Under file-size limits every run completes with every output or ends with
  the OSError naming the file, and no file cut short stands where a result
  belongs.

All on the Notes sample app (tests/python/conftest.py), one device
simulator for the module."""

import fcntl
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import textwrap
import time
import xml.etree.ElementTree as ET

import pytest

from conftest import NOTES, TOOLS, simulator_per_module, stored

sim = simulator_per_module()

MODULE_LOGS = ("main.log", "RepairResult.log", "xmlProcess.log", "TestResult")

# Runs the job with the arguments of argv[1] (JSON) and prints its outcome
# as "RESULT " and JSON: None when it returned, else the error's type, text,
# errno and filename.
JOB = textwrap.dedent("""
    import json, sys
    import brannic
    args = json.loads(sys.argv[1])
    try:
        brannic.brannic(*args)
        error = None
    except BaseException as e:
        error = {"kind": type(e).__name__, "text": str(e), "errno": getattr(e, "errno", None),
                 "filename": getattr(e, "filename", None), "os": isinstance(e, OSError)}
    print("RESULT " + json.dumps(error), flush=True)
""")


def environment(sim_url, **extra):
    env = dict(os.environ)
    env.update({"BRANNIC_SLEEP_SCALE": "0", "BRANNIC_APPIUM_URL": sim_url + "/wd/hub", "BRANNIC_SIM_URL": sim_url,
                "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
    env.update(extra)
    return env


def start_job(cwd, env, args, code=JOB):
    return subprocess.Popen([sys.executable, "-c", code, json.dumps(args)], cwd=str(cwd), env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)


def outcome(proc, timeout=600):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        # A job that hangs fails the test and is not left running.
        proc.kill()
        proc.communicate()
        raise
    results = [l for l in out.splitlines() if l.startswith("RESULT ")]
    assert results, out[-3000:] + err[-3000:]
    return json.loads(results[-1][len("RESULT "):]), out, err


def run_job(cwd, env, args, timeout=600):
    return outcome(start_job(cwd, env, args), timeout)


def snapshot(folder):
    """Every entry below `folder`, links not followed: relative path ->
    bytes of a file, ("link", target), "folder" or "fifo"."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(here, name)
            mode = os.lstat(path).st_mode
            key = os.path.relpath(path, folder)
            if stat.S_ISLNK(mode):
                found[key] = ("link", os.readlink(path))
            elif stat.S_ISDIR(mode):
                found[key] = "folder"
            elif stat.S_ISFIFO(mode):
                found[key] = "fifo"
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


@pytest.fixture()
def place(tmp_path, packages):
    """A root with the Notes script, an output root holding an earlier job's
    results (and a user's files), the packages, and a working folder that
    holds the module's log files already (importing the module opens them
    for appending, which changes nothing)."""
    root = tmp_path / "root"
    out = root / "trallo_output"
    for folder in (out / "notes" / "0", out / "mine", out / "apks", out / "work", tmp_path / "work",
                   tmp_path / "apks"):
        folder.mkdir(parents=True)
    shutil.copy(os.path.join(NOTES, "notes_test.py"), str(root / "notes_test.py"))
    shutil.copy(os.path.join(NOTES, "notes_test.py"), str(out / "mine" / "t.py"))
    (out / "notes" / "repairedScript.py").write_bytes(b"# the last repaired script\n")
    (out / "notes" / "0" / "01.png").write_bytes(b"\x89PNG an earlier screenshot")
    (out / "notes" / "main.log").write_bytes(b"an earlier log\n")
    for version in ("v1", "v2"):
        shutil.copy(packages[version], str(out / "apks" / (version + ".apk")))
        shutil.copy(packages[version], str(tmp_path / "apks" / (version + ".apk")))
    for folder in (out / "work", tmp_path / "work"):
        for name in MODULE_LOGS:
            (folder / name).write_bytes(b"")
    return tmp_path


def no_device_work(out):
    assert "uninstall the existing app" not in out and "process 1" not in out, out[-2000:]


# (what, how the place is changed: a function of (tmp, root, output root)
#  returning the arguments changed and the working folder, and optionally
#  the settings of the environment changed, the error's type, the words of
#  its text (str.format with tmp, root and out))
def script_named(testcase):
    return lambda tmp, root, out: ({"testcase": testcase}, None)


def linked_script(target):
    def change(tmp, root, out):
        os.remove(str(root / "notes_test.py"))
        os.symlink(target(out), str(root / "notes_test.py"))
        return {}, None
    return change


def fifo_script(tmp, root, out):
    os.remove(str(root / "notes_test.py"))
    os.mkfifo(str(root / "notes_test.py"))
    return {}, None


def folder_script(tmp, root, out):
    os.remove(str(root / "notes_test.py"))
    os.mkdir(str(root / "notes_test.py"))
    return {}, None


def linked_new_package(tmp, root, out):
    os.symlink(str(out / "apks" / "v2.apk"), str(tmp / "v2-link.apk"))
    return {"new_apk": str(tmp / "v2-link.apk")}, None


def in_log(*names, link=None):
    """Copies the script or the packages into the working folder's log
    folder (tmp/work/log) and passes them from there (through a link beside
    the root, when `link` is given)."""
    def change(tmp, root, out):
        log = tmp / "work" / "log"
        for sub in ("mine", "apks"):
            (log / sub).mkdir(parents=True, exist_ok=True)
        changed = {}
        if "script" in names:
            shutil.copy(str(root / "notes_test.py"), str(log / "mine" / "t.py"))
            changed["testcase"] = "../work/log/mine/t"
        if "old" in names:
            shutil.copy(str(tmp / "apks" / "v1.apk"), str(log / "apks" / "v1.apk"))
            changed["old_apk"] = str(log / "apks" / "v1.apk")
            if link:
                os.symlink(changed["old_apk"], str(tmp / link))
                changed["old_apk"] = str(tmp / link)
        return changed, None
    return change


def log_as_root(tmp, root, out):
    log = tmp / "work" / "log"
    log.mkdir()
    shutil.copy(str(root / "notes_test.py"), str(log / "notes_test.py"))
    return {"root_path": str(log)}, None


def output_root_linked_into_log(tmp, root, out):
    (tmp / "work" / "log" / "old").mkdir(parents=True)
    shutil.rmtree(str(out))
    os.symlink(str(tmp / "work" / "log" / "old"), str(out))
    return {}, None


def setting(name, value):
    return lambda tmp, root, out: ({}, None, {name: value})


INLOG = " lies inside the working folder's log folder '{tmp}/work/log', which the job empties at its end to " \
        "gather its log files there: move it out of that folder or run the job from another folder"
TOOL = " is not one plain folder name (not empty, '.' or '..', and without a path separator): it names the " \
       "output root, <tool>_output in root_path '{root}'"
SECONDS = ", not a number of seconds in digits with an optional decimal point (600, 0.5), "

INSIDE = " lies inside the output root '{out}', which the job empties at its start: "
COPY = "copy it out of the output root first"

REFUSED = [
    ("the last repaired script, repaired again", script_named("trallo_output/notes/repairedScript"),
     "ValueError", "the script '{root}/trallo_output/notes/repairedScript.py'" + INSIDE + COPY),
    ("a script kept in the output root", script_named("trallo_output/mine/t"),
     "ValueError", "the script '{root}/trallo_output/mine/t.py'" + INSIDE + COPY),
    ("a script that is a link into the output root", linked_script(lambda out: str(out / "mine" / "t.py")),
     "ValueError", "the script '{root}/notes_test.py' (that is '{out}/mine/t.py')" + INSIDE + COPY),
    ("an old package kept in the output root",
     lambda tmp, root, out: ({"old_apk": str(out / "apks" / "v1.apk")}, None),
     "ValueError", "the old app package '{out}/apks/v1.apk'" + INSIDE + COPY),
    ("a new package linked into the output root", linked_new_package,
     "ValueError", "the new app package '{tmp}/v2-link.apk' (that is '{out}/apks/v2.apk')" + INSIDE + COPY),
    ("the working folder inside the output root", lambda tmp, root, out: ({}, out / "work"),
     "ValueError", "the working folder '{out}/work'" + INSIDE + "the job gathers its log files into 'log' there "
     "at its end; run it from another folder"),
    ("app name '..'", lambda tmp, root, out: ({"app_name": ".."}, None),
     "ValueError", "app_name '..' is not one plain folder name (not empty, '.' or '..', and without a path "
     "separator): it names the app's folder in the output root '{out}'"),
    ("app name '.'", lambda tmp, root, out: ({"app_name": "."}, None), "ValueError", "app_name '.' is not one"),
    ("an empty app name", lambda tmp, root, out: ({"app_name": ""}, None), "ValueError", "app_name '' is not one"),
    ("an app name with a separator", lambda tmp, root, out: ({"app_name": "team/notes"}, None),
     "ValueError", "app_name 'team/notes' is not one plain folder name"),
    ("an absolute app name", lambda tmp, root, out: ({"app_name": str(tmp / "elsewhere")}, None),
     "ValueError", "app_name '{tmp}/elsewhere' is not one plain folder name"),
    ("a script that is a FIFO", fifo_script,
     "ValueError", "the script '{root}/notes_test.py' is a FIFO, not a regular file"),
    ("a script linked to /dev/zero", linked_script(lambda out: "/dev/zero"),
     "ValueError", "the script '{root}/notes_test.py' is a character device, not a regular file"),
    ("a script that is a folder", folder_script,
     "IsADirectoryError", "[Errno 21] Is a directory: '{root}/notes_test.py'"),
    ("root_path the working folder's log folder", log_as_root,
     "ValueError", "the script '{tmp}/work/log/notes_test.py'" + INLOG),
    ("a script in the log folder", in_log("script"),
     "ValueError", "the script '{root}/../work/log/mine/t.py' (that is '{tmp}/work/log/mine/t.py')" + INLOG),
    ("a package in the log folder", in_log("old"),
     "ValueError", "the old app package '{tmp}/work/log/apks/v1.apk'" + INLOG),
    ("a package linked into the log folder", in_log("old", link="v1-link.apk"),
     "ValueError", "the old app package '{tmp}/v1-link.apk' (that is '{tmp}/work/log/apks/v1.apk')" + INLOG),
    ("the output root linked into the log folder", output_root_linked_into_log,
     "ValueError", "the output root '{out}' (that is '{tmp}/work/log/old')" + INLOG),
    ("an empty tool word", lambda tmp, root, out: ({"tool": ""}, None), "ValueError", "tool ''" + TOOL),
    ("tool word '.'", lambda tmp, root, out: ({"tool": "."}, None), "ValueError", "tool '.'" + TOOL),
    ("tool word '..'", lambda tmp, root, out: ({"tool": ".."}, None), "ValueError", "tool '..'" + TOOL),
    ("a tool word leaving root_path", lambda tmp, root, out: ({"tool": "../mine/build"}, None),
     "ValueError", "tool '../mine/build'" + TOOL),
    ("an absolute tool word", lambda tmp, root, out: ({"tool": str(tmp / "apks" / "build")}, None),
     "ValueError", "tool '{tmp}/apks/build'" + TOOL),
    ("a child limit with a unit", setting("BRANNIC_CHILD_TIMEOUT", "2s"), "ValueError",
     "the setting BRANNIC_CHILD_TIMEOUT is '2s'" + SECONDS + "from 0 (no limit) to 100000000"),
    ("a child limit with a trailing space", setting("BRANNIC_CHILD_TIMEOUT", "2 "), "ValueError",
     "the setting BRANNIC_CHILD_TIMEOUT is '2 '" + SECONDS + "from 0 (no limit) to 100000000"),
    ("a child limit too small to write", setting("BRANNIC_CHILD_TIMEOUT", "1e-400"), "ValueError",
     "the setting BRANNIC_CHILD_TIMEOUT is '1e-400'" + SECONDS + "from 0 (no limit) to 100000000"),
    ("a request limit that is no number", setting("BRANNIC_HTTP_TIMEOUT", "300 s"), "ValueError",
     "the setting BRANNIC_HTTP_TIMEOUT is '300 s'" + SECONDS + "from 0 (no limit) to 100000000"),
    ("a connection limit of 0", setting("BRANNIC_HTTP_CONNECT_TIMEOUT", "0"), "ValueError",
     "the setting BRANNIC_HTTP_CONNECT_TIMEOUT is '0'" + SECONDS + "above 0 to 100000000"),
    ("a negative sleep scale", setting("BRANNIC_SLEEP_SCALE", "-1"), "ValueError",
     "the setting BRANNIC_SLEEP_SCALE is '-1', not a number in digits with an optional decimal point (1, 0.5), "
     "from 0 to 1000"),
    ("an Appium server without its scheme", setting("BRANNIC_APPIUM_URL", "127.0.0.1:4723/wd/hub"), "ValueError",
     "the setting BRANNIC_APPIUM_URL is '127.0.0.1:4723/wd/hub', not an http:// or https:// address without blanks"),
    ("an OCR service address with a blank", setting("BRANNIC_OCR_ENDPOINT", "https://ocr.example "), "ValueError",
     "the setting BRANNIC_OCR_ENDPOINT is 'https://ocr.example ', not an http:// or https:// address"),
    ("an OCR key with a trailing newline", setting("BRANNIC_OCR_SECRET_KEY", "k3y\n"), "ValueError",
     "the setting BRANNIC_OCR_SECRET_KEY is 'k3y\\n', not a text without control characters or a blank at "
     "either end"),
    ("OCR languages joined by a blank", setting("BRANNIC_OCR_LANG", "eng deu"), "ValueError",
     "the setting BRANNIC_OCR_LANG is 'eng deu', not names of letters, digits and _ joined by + (eng, eng+deu)"),
]


@pytest.mark.parametrize("what,change,kind,words", REFUSED, ids=[c[0] for c in REFUSED])
def test_an_input_the_job_would_lose_is_refused_before_anything_is_touched(sim, place, what, change, kind, words):
    tmp = place
    root, out = tmp / "root", tmp / "root" / "trallo_output"
    args = {"app_name": "notes", "testcase": "notes_test", "root_path": str(root),
            "old_apk": str(tmp / "apks" / "v1.apk"), "new_apk": str(tmp / "apks" / "v2.apk"),
            "platform_version": "10", "tool": "trallo"}
    changed, cwd, *settings = change(tmp, root, out)
    args.update(changed)
    before = snapshot(str(tmp))
    order = ("app_name", "testcase", "root_path", "old_apk", "new_apk", "platform_version", "tool")
    error, stdout, stderr = run_job(cwd or tmp / "work", environment(sim, **(settings[0] if settings else {})),
                                    [args[k] for k in order], timeout=120)
    assert error is not None and error["kind"] == kind, (error, stdout[-2000:], stderr[-2000:])
    assert words.format(tmp=tmp, root=root, out=out) in error["text"], error["text"]
    # Nothing touched, inside the output root or outside it, and no device
    # work begun.
    assert snapshot(str(tmp)) == before
    no_device_work(stdout)


def test_another_job_on_the_output_root_is_refused_at_once_naming_it(sim, place):
    tmp = place
    root = tmp / "root"
    # Another process holds the output root as a job does.
    holder = subprocess.Popen([sys.executable, "-c", textwrap.dedent("""
        import fcntl, os, sys, time
        fd = os.open(sys.argv[1], os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        print("HELD", flush=True)
        time.sleep(600)
    """), str(root / "trallo_output")], stdout=subprocess.PIPE, universal_newlines=True)
    try:
        assert holder.stdout.readline().strip() == "HELD"
        before = snapshot(str(tmp))
        started = time.monotonic()
        error, stdout, _ = run_job(tmp / "work", environment(sim),
                                   ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"),
                                    str(tmp / "apks" / "v2.apk"), "10", "trallo"], timeout=120)
        assert time.monotonic() - started < 60
        assert error["kind"] == "BlockingIOError", error
        assert error["text"] == "[Errno 11] another job is running on this output root: %r" % str(
            root / "trallo_output")
        assert error["filename"] == str(root / "trallo_output")
        assert snapshot(str(tmp)) == before
        no_device_work(stdout)
    finally:
        holder.kill()
        holder.wait()


def test_an_old_output_file_that_cannot_be_removed_is_named(sim, place):
    tmp = place
    root = tmp / "root"
    stuck = root / "trallo_output" / "notes" / "0" / "01.png"
    if os.geteuid() == 0:
        # Root removes any file of a folder it may not write: an immutable
        # file stays (where the file system and the tool allow it).
        made = subprocess.run(["chattr", "+i", str(stuck)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if made.returncode != 0:
            pytest.skip("no immutable files here: %s" % made.stderr.decode(errors="replace"))
        undo = ["chattr", "-i", str(stuck)]
    else:
        os.chmod(str(stuck.parent), 0o555)
        undo = ["chmod", "755", str(stuck.parent)]
    try:
        error, stdout, _ = run_job(tmp / "work", environment(sim),
                                   ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"),
                                    str(tmp / "apks" / "v2.apk"), "10", "trallo"], timeout=120)
        assert stuck.exists()
    finally:
        subprocess.run(undo, check=True)
    assert error["kind"] == "PermissionError", error
    assert error["filename"] == str(stuck), error
    no_device_work(stdout)


HELD_AT_PROCESS_1 = textwrap.dedent("""
    import brannic, sys, threading
    class Held(object):
        def __init__(self, out):
            self.out = out
        def write(self, text):
            self.out.write(text)
            if "process 1" in text:
                self.out.flush()
                threading.Event().wait()
        def flush(self):
            self.out.flush()
    sys.stdout = Held(sys.stdout)
""")


def test_two_jobs_at_once_on_one_root_one_runs_and_a_killed_one_leaves_no_lock(sim, place):
    tmp = place
    root = tmp / "root"
    args = ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"), "10",
            "trallo"]
    # Both start at the same moment, once imported.
    go = tmp / "go"
    together = JOB.replace("import brannic\n", "import brannic, os, time\nprint('READY', flush=True)\n"
                                              "while not os.path.exists(%r):\n    time.sleep(0.01)\n" % str(go))
    cwds = [tmp / "work", tmp / "work2"]
    cwds[1].mkdir()
    jobs = [start_job(cwd, environment(sim), args, code=together) for cwd in cwds]
    for job in jobs:
        assert job.stdout.readline() == "READY\n", job.communicate()
    go.write_text("")
    results = [outcome(job) for job in jobs]
    errors = sorted([error for error, _, _ in results], key=lambda e: e is not None)
    assert errors[0] is None, results
    assert errors[1]["kind"] == "BlockingIOError" and errors[1]["filename"] == str(root / "trallo_output"), errors
    app = root / "trallo_output" / "notes"
    assert (app / "repairedScript.py").is_file() and (app / "repaired.db").is_file()
    # The earlier job's results went, the user's folder beside them too.
    assert not (root / "trallo_output" / "mine").exists()

    # A job killed while it holds the root: the next one runs. It waits,
    # the root held, once it has said "process 1", until it is killed.
    killed = start_job(tmp / "work", environment(sim), args, code=JOB.replace("import brannic\n", HELD_AT_PROCESS_1))
    for line in killed.stdout:
        if line.startswith("process 1"):
            break
    killed.kill()
    killed.communicate()
    assert (app / "testOldVersion.db").is_file() and not (app / "repairedScript.py").exists()
    error, stdout, stderr = run_job(tmp / "work", environment(sim), args)
    assert error is None, (error, stderr[-3000:])

    # Another tool word is another output root: not kept waiting by a job
    # on this one (here a holder of its lock).
    fd = os.open(str(root / "trallo_output"), os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        error, stdout, _ = run_job(tmp / "work", environment(sim), args[:-1] + ["other"])
    finally:
        os.close(fd)
    assert error["kind"] == "RuntimeError" and error["text"] == "please specific the tool with the parameter -l"
    assert (root / "other_output" / "notes" / "testOldVersion.db").is_file()


def test_two_jobs_at_once_in_one_working_folder_one_runs_the_other_is_refused_at_once(sim, place):
    tmp = place
    work = tmp / "work"
    # Two roots, each with the script and an earlier output.
    roots = [tmp / "root", tmp / "root2"]
    shutil.copytree(str(roots[0]), str(roots[1]))
    go = tmp / "go"
    together = JOB.replace("import brannic\n", "import brannic, os, time\nprint('READY', flush=True)\n"
                                              "while not os.path.exists(%r):\n    time.sleep(0.01)\n" % str(go))
    jobs = [start_job(work, environment(sim), ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"),
                                               str(tmp / "apks" / "v2.apk"), "10", "trallo"], code=together)
            for root in roots]
    for job in jobs:
        assert job.stdout.readline() == "READY\n", job.communicate()
    go.write_text("")
    results = [outcome(job) for job in jobs]
    ran = [i for i, (error, _, _) in enumerate(results) if error is None]
    assert len(ran) == 1, results
    refused_root = roots[1 - ran[0]]
    error, stdout, _ = results[1 - ran[0]]
    assert error["kind"] == "BlockingIOError", error
    assert error["text"] == ("[Errno 11] another job is running in this working folder, where the module keeps its "
                             "log files; run each job from its own folder: %r" % str(work))
    assert error["filename"] == str(work)
    no_device_work(stdout)
    # The refused job's output root is as it was; the job that ran gathered
    # its log files.
    assert (refused_root / "trallo_output" / "notes" / "repairedScript.py").read_bytes() == \
        b"# the last repaired script\n"
    assert (refused_root / "trallo_output" / "mine" / "t.py").is_file()
    assert (roots[ran[0]] / "trallo_output" / "notes" / "repaired.db").is_file()
    log = work / "log"
    assert sorted(os.listdir(str(log))) == sorted(("12.png",) + MODULE_LOGS)
    assert whole_png((log / "12.png").read_bytes())


# (tool that hangs, how the job is ended)
HUNG = [("aapt", "limit"), ("aapt", "SIGINT"), ("adb", "limit"), ("adb", "SIGINT")]


@pytest.mark.parametrize("tool,end", HUNG, ids=["%s-%s" % c for c in HUNG])
def test_a_hung_child_ends_at_its_limit_or_at_once_on_sigint(sim, place, tool, end):
    tmp = place
    root = tmp / "root"
    fake = tmp / "bin"
    fake.mkdir()
    started = tmp / ("%s.pid" % tool)
    # The fake tool writes the number of its sleeping child and waits on it.
    (fake / tool).write_text("#!/bin/sh\nsleep 600 &\necho $! > %s.part\nmv %s.part %s\nwait\n"
                             % (started, started, started))
    os.chmod(str(fake / tool), 0o755)
    env = environment(sim)
    env["PATH"] = str(fake) + os.pathsep + env["PATH"]
    if end == "limit":
        env["BRANNIC_CHILD_TIMEOUT"] = "1"
    else:
        env.pop("BRANNIC_CHILD_TIMEOUT", None)
    old, new = str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk")
    job = start_job(tmp / "work", env, ["notes", "notes_test", str(root), old, new, "10", "trallo"])
    deadline = time.monotonic() + 120
    while not started.exists() and time.monotonic() < deadline and job.poll() is None:
        time.sleep(0.01)
    assert started.exists(), job.communicate()
    at = time.monotonic()
    if end == "SIGINT":
        time.sleep(0.5)
        # To the interpreter alone, not to the tool's process group.
        job.send_signal(signal.SIGINT)
    error, stdout, stderr = outcome(job, timeout=120)
    took = time.monotonic() - at
    assert took < 30, took
    sleeper = int(started.read_text())
    assert not os.path.exists("/proc/%d" % sleeper) or open("/proc/%d/stat" % sleeper).read().split(") ")[1][0] == "Z"
    if end == "SIGINT":
        assert error["kind"] == "KeyboardInterrupt", error
        assert "not an app package" not in stdout + stderr
        return
    command = "aapt dump badging %s" % old if tool == "aapt" else "adb shell pm list packages"
    assert error["kind"] == "TimeoutError", error
    assert error["text"] == ("[Errno 110] the command %s did not end within 1 s (the limit BRANNIC_CHILD_TIMEOUT) "
                             "and was stopped" % command)


def whole_png(data):
    return data.startswith(b"\x89PNG\r\n\x1a\n") and data.endswith(b"IEND\xaeB`\x82")


def check_result_files(app, reference):
    """Every result file in `app` is whole: each picture a whole PNG, each
    page a well-formed dump, each report and the script as the run without
    a limit wrote them, each store a store with its key."""
    import sqlite3
    for name, data in snapshot(str(app)).items():
        if not isinstance(data, bytes):
            continue
        base = os.path.basename(name)
        if base.endswith(".png"):
            assert whole_png(data), name
        elif base.endswith(".xml"):
            ET.fromstring(data)
        elif base.endswith(".txt") or base == "repairedScript.py":
            assert data == reference[name], name
        elif base.endswith(".db"):
            db = sqlite3.connect(os.path.join(str(app), name))
            try:
                keys = [k for (k,) in db.execute("SELECT key FROM brannic_store")]
            finally:
                db.close()
            assert keys == ["repairedTestCaseList" if base == "repaired.db" else "testCaseList"], name
        assert ".part" not in base, name


def test_under_file_size_limits_a_job_completes_or_names_the_file_and_leaves_nothing_cut(sim, place):
    tmp = place
    root = tmp / "root"
    args = ["notes", "notes_test", str(root), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"), "10",
            "trallo"]
    error, _, stderr = run_job(tmp / "work", environment(sim), args)
    assert error is None, stderr[-3000:]
    app = root / "trallo_output" / "notes"
    reference = snapshot(str(app))
    reference_names = set(reference)
    seen = {}
    for limit in (4 * 1024, 64 * 1024, 1024 * 1024):
        shutil.rmtree(str(tmp / "work" / "log"), ignore_errors=True)
        limited = JOB.replace("import brannic\n", "import brannic, resource\nresource.setrlimit(resource.RLIMIT_FSIZE, "
                                                  "(%d, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))\n" % limit)
        error, stdout, stderr = outcome(start_job(tmp / "work", environment(sim), args, code=limited))
        seen[limit] = error
        if error is None:
            assert set(snapshot(str(app))) == reference_names, limit
            assert whole_png((tmp / "work" / "log" / "12.png").read_bytes())
        else:
            # The error of the cause, naming a file of the job.
            assert error["os"] and error["errno"] == 27, (limit, error, stderr[-3000:])
            assert error["filename"] and os.path.basename(error["filename"]) in \
                {os.path.basename(n) for n in reference_names} | {"12.png"}, (limit, error)
            assert error["text"].endswith("File too large: %r" % error["filename"]), error
        check_result_files(app, reference)
        drawing = tmp / "work" / "12.png"
        if drawing.exists():
            assert whole_png(drawing.read_bytes())
        assert not [n for n in os.listdir(str(tmp / "work")) if n.endswith(".part")]
    # The smallest limit stops the job, the largest lets it run.
    assert seen[4 * 1024] is not None and seen[1024 * 1024] is None, seen


# The job of JOB in a script where another thread changes the working
# directory to argv[2] during the job: as the repair begins (the job's
# progress line "process 2" reaches sys.stdout, which then waits for the
# change), before the keypoint drawing is written and the logs gathered.
# Prints "MOVED <cwd>" once the change was made.
CHDIR_DURING = JOB.replace("import brannic\n", textwrap.dedent("""\
    import brannic, os, threading
    begun, moved = threading.Event(), threading.Event()

    class Progress:
        def __init__(self, out):
            self.out = out

        def write(self, text):
            if "process 2" in text and not begun.is_set():
                begun.set()
                moved.wait()
            return self.out.write(text)

        def flush(self):
            self.out.flush()

    def move():
        begun.wait()
        if not moved.is_set():
            os.chdir(sys.argv[2])
            moved.set()

    mover = threading.Thread(target=move)
    mover.start()
    real_stdout, sys.stdout = sys.stdout, Progress(sys.stdout)
    """)).replace("print(\"RESULT ", textwrap.dedent("""\
    sys.stdout = real_stdout
    moved.set()
    begun.set()
    mover.join()
    print("MOVED " + os.getcwd(), flush=True)
    print("RESULT """))


def test_a_chdir_by_another_thread_during_a_job_moves_none_of_its_files(sim, place):
    tmp = place
    work, other = tmp / "work", tmp / "other"
    # The other folder holds a log folder of the user's and files named as
    # the job's: the job leaves all of them alone.
    (other / "log").mkdir(parents=True)
    for i in range(5):
        (other / "log" / ("mine%d.txt" % i)).write_bytes(b"the user's %d\n" % i)
    for name in MODULE_LOGS + ("12.png",):
        (other / name).write_bytes(b"the other folder's " + name.encode())
    before = snapshot(str(other))
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    proc = subprocess.Popen([sys.executable, "-c", CHDIR_DURING, json.dumps(args), str(other)], cwd=str(work),
                            env=environment(sim), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True)
    error, stdout, stderr = outcome(proc)
    assert error is None, (error, stderr[-3000:])
    # The change was made, during the job: the script ends in the other
    # folder.
    assert "MOVED " + str(other) in stdout.splitlines(), stdout[-2000:]
    assert snapshot(str(other)) == before
    # The job gathered its own files in the folder it started in.
    log = work / "log"
    assert sorted(os.listdir(str(log))) == sorted(("12.png",) + MODULE_LOGS)
    assert whole_png((log / "12.png").read_bytes())
    assert (tmp / "root" / "trallo_output" / "notes" / "repaired.db").is_file()


def mounted(*commands):
    """Runs the mount commands (argument vectors) as root; skips the test
    with the reason when this process may not mount."""
    if os.geteuid() != 0:
        pytest.skip("mounting needs root (CAP_SYS_ADMIN); this test runs as uid %d" % os.geteuid())
    for command in commands:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        if done.returncode != 0:
            pytest.skip("mounting is not allowed here: %s: %s" % (" ".join(command), done.stderr.strip()))


def unmount(folder):
    subprocess.run(["umount", "-l", str(folder)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def test_root_path_a_bind_mount_of_the_log_folder_is_refused_before_anything_is_touched(sim, place):
    tmp = place
    log, bound = tmp / "work" / "log", tmp / "bound"
    log.mkdir()
    bound.mkdir()
    shutil.copy(str(tmp / "root" / "notes_test.py"), str(log / "notes_test.py"))
    (log / "mine.txt").write_bytes(b"the user's\n")
    mounted(["mount", "--bind", str(log), str(bound)])
    try:
        before = snapshot(str(tmp))
        error, stdout, stderr = run_job(tmp / "work", environment(sim),
                                        ["notes", "notes_test", str(bound), str(tmp / "apks" / "v1.apk"),
                                         str(tmp / "apks" / "v2.apk"), "10", "trallo"], timeout=120)
        assert error is not None and error["kind"] == "ValueError", (error, stderr[-2000:])
        assert ("the script '{b}/notes_test.py'".format(b=bound) + INLOG.format(tmp=tmp)) in error["text"], \
            error["text"]
        assert snapshot(str(tmp)) == before
        no_device_work(stdout)
    finally:
        unmount(bound)


# The job of JOB imported in argv[2] (a folder it can write: the module
# opens its log files there), then run from argv[3], removed first when
# argv[4] is "remove".
ELSEWHERE = JOB.replace("import brannic\n", "import brannic, os\nos.chdir(sys.argv[3])\n"
                        "if sys.argv[4] == 'remove':\n    os.rmdir(sys.argv[3])\n")


def read_only_work(work):
    mounted(["mount", "--bind", str(work), str(work)], ["mount", "-o", "remount,ro,bind", str(work)])
    return True


def removed_work(work):
    shutil.rmtree(str(work))
    work.mkdir()
    return False


# (case, how the working folder is made so, the error's type and errno,
#  whether the text names the folder)
UNWRITABLE = [
    ("read-only", read_only_work, "OSError", 30, True),
    ("removed", removed_work, "FileNotFoundError", 2, False),
]


@pytest.mark.parametrize("case,make,kind,errno_,named", UNWRITABLE, ids=[c[0] for c in UNWRITABLE])
def test_a_working_folder_the_job_cannot_write_is_refused_before_anything_is_touched(sim, place, case, make, kind,
                                                                                      errno_, named):
    tmp = place
    work, imported = tmp / "work", tmp / "imported"
    imported.mkdir()
    for name in MODULE_LOGS:
        (imported / name).write_bytes(b"")
    mounted_here = make(work)
    try:
        before = snapshot(str(tmp))
        args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"),
                str(tmp / "apks" / "v2.apk"), "10", "trallo"]
        proc = subprocess.Popen([sys.executable, "-c", ELSEWHERE, json.dumps(args), str(imported), str(work),
                                 "remove" if case == "removed" else "keep"], cwd=str(imported),
                                env=environment(sim), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                universal_newlines=True)
        error, stdout, stderr = outcome(proc, timeout=120)
        assert error is not None and error["kind"] == kind and error["errno"] == errno_, (error, stderr[-2000:])
        if named:
            assert error["text"] == ("[Errno 30] the working folder cannot be written (Read-only file system), "
                                     "where the job gathers its log files at its end; run the job from a folder "
                                     "it can write: %r" % str(work))
            assert error["filename"] == str(work)
        # The removed folder is gone from the snapshot, as before the job.
        after = snapshot(str(tmp))
        if case == "removed":
            before = {k: v for k, v in before.items() if not (k == "work" or k.startswith("work" + os.sep))}
        assert after == before
        no_device_work(stdout)
    finally:
        if mounted_here:
            unmount(work)


# The job of JOB with an environment of 4 MiB (one variable), more than the
# system passes to a program it starts: set in the job's own process, as
# an interpreter that large could not be started either.
HUGE_ENVIRONMENT = JOB.replace("import brannic\n", "import brannic, os\nos.environ['BRANNIC_BULK'] = 'x' * (4 << 20)\n")


def aapt_not_on_path(tmp):
    return [TOOLS], JOB


def aapt_made(mode, text):
    def make(tmp):
        fake = tmp / "bin"
        fake.mkdir()
        (fake / "aapt").write_text(text)
        os.chmod(str(fake / "aapt"), mode)
        return [str(fake), TOOLS], JOB
    return make


def aapt_with_a_huge_environment(tmp):
    return [TOOLS, os.path.dirname(shutil.which("aapt"))], HUGE_ENVIRONMENT


# (case, how aapt is made so: a function of tmp giving the folders of PATH
#  and the job's code, the error's type and number)
NOT_STARTED = [
    ("missing from PATH", aapt_not_on_path, "FileNotFoundError", 2),
    ("not executable", aapt_made(0o644, "#!/bin/sh\necho package: name='x'\n"), "PermissionError", 13),
    ("not a program", aapt_made(0o755, "package: name='x'\n"), "OSError", 8),
    ("a 4 MiB environment", aapt_with_a_huge_environment, "OSError", 7),
]


@pytest.mark.parametrize("case,make,kind,errno_", NOT_STARTED, ids=[c[0] for c in NOT_STARTED])
def test_an_aapt_that_cannot_start_ends_the_job_with_its_cause_and_leaves_the_output_root_whole(sim, place, case,
                                                                                                 make, kind, errno_):
    tmp = place
    path, code = make(tmp)
    before = snapshot(str(tmp))
    args = ["notes", "notes_test", str(tmp / "root"), str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"),
            "10", "trallo"]
    env = environment(sim)
    env["PATH"] = os.pathsep.join(path)
    error, stdout, stderr = outcome(start_job(tmp / "work", env, args, code=code), timeout=120)
    assert error is not None and error["kind"] == kind and error["errno"] == errno_, (error, stderr[-2000:])
    # The tool and the cause, not the package.
    assert error["filename"] == "aapt", error
    assert error["text"].startswith("[Errno %d] cannot start aapt: " % errno_), error["text"]
    assert error["text"].endswith("(%s): 'aapt'" % os.strerror(errno_)), error["text"]
    assert "not an app package" not in stdout + stderr
    # Nothing touched: the earlier results and the user's files in the
    # output root are there byte for byte.
    assert snapshot(str(tmp)) == before
    no_device_work(stdout)


# How a folder of the user's comes to lie inside the output root by a
# mount: each a function of (tmp, root, output root, the mounts made, for
# their undoing) returning the arguments changed and the working folder.
def bind(source, at, made):
    at.mkdir(exist_ok=True)
    made.append(at)
    mounted(["mount", "--bind", str(source), str(at)])


def working_folder_bound_inside(tmp, root, out, made):
    bind(tmp / "work", out / "bound", made)
    return {}, None


def tmpfs_below(tmp, root, out, made):
    (out / "notes" / "t").mkdir()
    made.append(out / "notes" / "t")
    mounted(["mount", "-t", "tmpfs", "tmpfs", str(out / "notes" / "t")])
    (out / "notes" / "t" / "mine.txt").write_bytes(b"the user's, on another file system\n")
    return {}, None


def script_through_a_bind(tmp, root, out, made):
    bind(out / "mine", tmp / "bound", made)
    return {"testcase": "../bound/t"}, None


def package_through_a_bind(tmp, root, out, made):
    bind(out / "apks", tmp / "bound", made)
    return {"old_apk": str(tmp / "bound" / "v1.apk")}, None


def working_folder_a_bind_of_the_app_folder(tmp, root, out, made):
    # The module opens its log files in the folder it is imported in: there
    # already, they are opened for appending and nothing changes.
    for name in MODULE_LOGS:
        (out / "notes" / name).write_bytes(b"")
    bind(out / "notes", tmp / "bound", made)
    return {}, tmp / "bound"


def log_folder_bound_inside(tmp, root, out, made):
    bind(out / "mine", tmp / "work" / "log", made)
    return {}, None


GATHERED = "the job gathers its log files into 'log' there at its end; run it from another folder"

# (what, how it lies inside, the words of the refusal: str.format with tmp,
#  root and out)
THROUGH_A_MOUNT = [
    ("the working folder bind-mounted inside the output root", working_folder_bound_inside,
     "the working folder '{tmp}/work' (that is '{out}/bound')" + INSIDE + GATHERED),
    ("a tmpfs below the output root", tmpfs_below,
     "the mount point '{out}/notes/t'" + INSIDE + "the job never empties what is mounted there; unmount it or give "
     "another root_path"),
    ("a script through a bind mount of a folder of the output root", script_through_a_bind,
     "the script '{root}/../bound/t.py' (that is '{out}/mine/t.py')" + INSIDE + COPY),
    ("a package through a bind mount of a folder of the output root", package_through_a_bind,
     "the old app package '{tmp}/bound/v1.apk' (that is '{out}/apks/v1.apk')" + INSIDE + COPY),
    ("the working folder a bind mount of the app's output folder", working_folder_a_bind_of_the_app_folder,
     "the working folder '{tmp}/bound' (that is '{out}/notes')" + INSIDE + GATHERED),
    ("the log folder a bind mount of a folder of the output root", log_folder_bound_inside,
     "the working folder's log folder '{tmp}/work/log' (that is '{out}/mine')" + INSIDE + GATHERED),
]


@pytest.mark.parametrize("what,change,words", THROUGH_A_MOUNT, ids=[c[0] for c in THROUGH_A_MOUNT])
def test_what_lies_inside_the_output_root_by_a_mount_is_refused_before_anything_is_touched(sim, place, what, change,
                                                                                            words):
    tmp = place
    root, out = tmp / "root", tmp / "root" / "trallo_output"
    args = {"app_name": "notes", "testcase": "notes_test", "root_path": str(root),
            "old_apk": str(tmp / "apks" / "v1.apk"), "new_apk": str(tmp / "apks" / "v2.apk"),
            "platform_version": "10", "tool": "trallo"}
    made = []
    try:
        changed, cwd = change(tmp, root, out, made)
        args.update(changed)
        before = snapshot(str(tmp))
        order = ("app_name", "testcase", "root_path", "old_apk", "new_apk", "platform_version", "tool")
        error, stdout, stderr = run_job(cwd or tmp / "work", environment(sim), [args[k] for k in order],
                                        timeout=120)
        assert error is not None and error["kind"] == "ValueError", (error, stdout[-2000:], stderr[-2000:])
        assert error["text"] == words.format(tmp=tmp, root=root, out=out), error["text"]
        # Nothing of the user's lost: the mounted folders too are whole.
        assert snapshot(str(tmp)) == before
        no_device_work(stdout)
    finally:
        for at in reversed(made):
            unmount(at)


# The job of JOB with a relative root_path, in a script where another
# thread changes the working directory to argv[2] during the job: when
# argv[3] names a file, once that file is there (the stand-in aapt makes it
# as it starts, and waits for argv[3] + ".go"); else once the job's progress
# on sys.stdout holds the words argv[3] (the writing thread then waits for
# the change). Prints "MOVED <cwd>" once the change was made.
CHDIR_AT = JOB.replace("import brannic\n", textwrap.dedent("""\
    import brannic, os, threading, time
    other, when = sys.argv[2], sys.argv[3]
    begun, moved = threading.Event(), threading.Event()

    class Progress:
        def __init__(self, out):
            self.out = out

        def write(self, text):
            if not os.path.isabs(when) and when in text and not begun.is_set():
                begun.set()
                moved.wait()
            return self.out.write(text)

        def flush(self):
            self.out.flush()

    def move():
        if os.path.isabs(when):
            while not os.path.exists(when) and not begun.is_set():
                time.sleep(0.01)
        begun.wait() if not os.path.isabs(when) else None
        if not moved.is_set():
            os.chdir(other)
            moved.set()
            if os.path.isabs(when):
                open(when + ".go", "w").close()

    mover = threading.Thread(target=move)
    mover.start()
    real_stdout, sys.stdout = sys.stdout, Progress(sys.stdout)
    """)).replace("print(\"RESULT ", textwrap.dedent("""\
    sys.stdout = real_stdout
    moved.set()
    begun.set()
    mover.join()
    print("MOVED " + os.getcwd(), flush=True)
    print("RESULT """))


@pytest.mark.parametrize("during", ["aapt", "the recording"])
def test_a_relative_root_path_stays_where_the_job_started_whatever_another_thread_changes(sim, place, during):
    tmp = place
    work, root = tmp / "work", tmp / "root"
    # root_path "../root" from the working folder; from the other folder it
    # names another project, whose script and results the job must leave
    # alone.
    other = tmp / "elsewhere" / "deep"
    other.mkdir(parents=True)
    theirs = tmp / "elsewhere" / "root"
    (theirs / "trallo_output" / "notes").mkdir(parents=True)
    shutil.copy(str(root / "notes_test.py"), str(theirs / "notes_test.py"))
    (theirs / "trallo_output" / "notes" / "repairedScript.py").write_bytes(b"# another project's repaired script\n")
    (theirs / "trallo_output" / "notes" / "main.log").write_bytes(b"another project's log\n")
    before = snapshot(str(tmp / "elsewhere"))
    env = environment(sim)
    if during == "aapt":
        # aapt says it has started and waits for the change.
        started = tmp / "aapt-started"
        fake = tmp / "bin"
        fake.mkdir()
        (fake / "aapt").write_text("#!/bin/sh\ntouch '%s'\nwhile [ ! -e '%s.go' ]; do sleep 0.01; done\nexec '%s' \"$@\"\n"
                                   % (started, started, shutil.which("aapt")))
        os.chmod(str(fake / "aapt"), 0o755)
        env["PATH"] = str(fake) + os.pathsep + env["PATH"]
        when = str(started)
    else:
        when = "process 1"
    args = ["notes", "notes_test", "../root", str(tmp / "apks" / "v1.apk"), str(tmp / "apks" / "v2.apk"), "10",
            "trallo"]
    proc = subprocess.Popen([sys.executable, "-c", CHDIR_AT, json.dumps(args), str(other), when], cwd=str(work),
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    error, stdout, stderr = outcome(proc)
    assert error is None, (error, stderr[-3000:])
    assert "MOVED " + str(other) in stdout.splitlines(), stdout[-2000:]
    # The other project is as it was.
    assert snapshot(str(tmp / "elsewhere")) == before
    # The job's results are where it started: the earlier ones gone, the
    # new ones whole, and the paths its records hold name them wherever
    # they are read from.
    app = root / "trallo_output" / "notes"
    assert not (root / "trallo_output" / "mine").exists()
    assert (app / "repairedScript.py").read_bytes() != b"# the last repaired script\n"
    assert (app / "repaired.db").is_file()
    first = stored(app / "testOldVersion.db", "testCaseList")[0][0]
    shot = first["screenshotPathInit"]
    assert os.path.isabs(shot) and os.path.samefile(shot, str(app / "0" / "01.png")), shot
    assert whole_png((app / "0" / "01.png").read_bytes())
    assert sorted(os.listdir(str(work / "log"))) == sorted(("12.png",) + MODULE_LOGS)
