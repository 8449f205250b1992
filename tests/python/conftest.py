"""Shared fixtures of the module's tests: the device simulator on a free
loopback port and the Notes fixture app packages.

The suite runs under CPython 3.6 as well (scripts/test-module-on.sh): the
module runs in sys.executable, the simulator, the app package maker and
scripts for the Appium Python client 1.x in TOOLS_PYTHON (the main
interpreter, named in BRANNIC_TOOLS_PYTHON)."""

import json
import os
import re
import signal
import sqlite3
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_APK = os.path.join(ROOT, "tools", "simulator", "make_apk.py")
NOTES = os.path.join(ROOT, "fixtures", "apps", "notes")

sys.path.insert(0, os.path.join(ROOT, "tools", "simulator"))
import launch  # noqa: E402
from launch import TOOLS_PYTHON, stop  # noqa: E402,F401


TOOLS = os.path.join(ROOT, "tools")


# The tests of Ctrl-C send SIGINT to jobs in interpreters of their own, which
# take it as KeyboardInterrupt only when they do not start with it ignored;
# and a program started in the background of a shell without job control
# (nohup, some CI runners) has it ignored, as have its children. The suite
# takes SIGINT the host's way again, and so every interpreter it starts
# starts with it at its default.
if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


# The Appium Python client 1.x (the API the test scripts are written for),
# installed apart from the interpreter's own packages by install-deps.sh.
CLIENT_DEPS = os.path.join(ROOT, ".deps", "python")


def require_client():
    """Skips a test that needs the Appium Python client when it is missing,
    except in CI, where its absence is a failure."""
    if os.path.isdir(os.path.join(CLIENT_DEPS, "appium")):
        return
    why = "the Appium Python client 1.x is not installed in %s (run scripts/install-deps.sh)" % CLIENT_DEPS
    if os.environ.get("CI"):
        pytest.fail(why)
    pytest.skip(why)



def run_with_client(path, sim_url, app=None, timeout=300):
    """Runs a script written for the Appium Python client 1.x against the
    simulator at `sim_url`, with the interpreter that has the client; `app`,
    when given, is the package the script installs (BRANNIC_APP)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = CLIENT_DEPS
    env["BRANNIC_APPIUM_URL"] = sim_url + "/wd/hub"
    if app:
        env["BRANNIC_APP"] = app
    return subprocess.run([TOOLS_PYTHON, str(path)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=timeout)


def stored(path, key):
    """The value a job stored under `key` in one of its SQLite stores."""
    db = sqlite3.connect(str(path))
    try:
        (text,) = db.execute("SELECT value FROM brannic_store WHERE key = ?", (key,)).fetchone()
    finally:
        db.close()
    return json.loads(text)

def run_job(cwd, sim_url, *args, done_line=None, timeout=300):
    """Runs the module's entry operation with `args` in a fresh interpreter
    in `cwd`, against the simulator at `sim_url`, with the stand-in adb first
    on the path and no real pauses. An error ends up on standard output as
    "ERROR: <kind> <message>"; `done_line`, when given, is printed after a
    job that ends normally."""
    env = dict(os.environ)
    env.update({
        "BRANNIC_SLEEP_SCALE": "0",
        "BRANNIC_APPIUM_URL": sim_url + "/wd/hub",
        "BRANNIC_SIM_URL": sim_url,
        "PATH": TOOLS + os.pathsep + env.get("PATH", ""),
    })
    code = ("import brannic\n"
            "try:\n"
            "    brannic.brannic(*%r)\n" % (args,)
            + ("    print(%r)\n" % done_line if done_line is not None else "")
            + "except BaseException as e:\n"
              "    print(\"ERROR:\", type(e).__name__, e)\n")
    return subprocess.run([sys.executable, "-c", code], cwd=cwd, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)


def split_script(text):
    """(head, [block of test case k]) of a repaired script, cut before every
    driver line (CPython 3.6 cannot split at an empty match)."""
    starts = [m.start() for m in re.finditer(r"(?m)^driver = webdriver\.Remote\(", text)]
    head = text[:starts[0]] if starts else text
    return head, [text[a:b] for a, b in zip(starts, starts[1:] + [len(text)])]


def start_simulator(tmp_path, *extra):
    return launch.start_simulator(tmp_path, *extra, quiet=True)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    out = tmp_path_factory.mktemp("apks")
    paths = {}
    for version in ("v1", "v2"):
        path = str(out / ("notes-%s.apk" % version))
        subprocess.run([TOOLS_PYTHON, MAKE_APK,
                        os.path.join(NOTES, version, "app-model.json"), "--out", path],
                       check=True)
        paths[version] = path
    return paths


def simulator_per_module():
    """A fixture `sim` for a test module whose tests share one simulator
    (each test installs its own app, so they need no fresh device)."""
    @pytest.fixture(scope="module")
    def sim(tmp_path_factory):
        proc, url = launch.start_simulator(tmp_path_factory.mktemp("sim"), quiet=True)
        yield url
        launch.stop(proc)
    return sim


@pytest.fixture()
def sim(tmp_path):
    proc, url = start_simulator(tmp_path)
    yield url
    stop(proc)


def job(cwd, sim_url, *args, path=None):
    """Runs the entry operation in a fresh interpreter; (stdout, the error
    as {"kind", "text", "filename", "lineno"} or None)."""
    env = dict(os.environ)
    env.update({"BRANNIC_SLEEP_SCALE": "0", "BRANNIC_APPIUM_URL": sim_url + "/wd/hub",
                "BRANNIC_SIM_URL": sim_url, "PATH": (path or TOOLS) + os.pathsep + env.get("PATH", "")})
    code = ("import brannic, json\n"
            "try:\n"
            "    brannic.brannic(*%r)\n"
            "    error = None\n"
            "except BaseException as e:\n"
            "    error = {'kind': type(e).__name__, 'text': str(e), 'filename': getattr(e, 'filename', None),\n"
            "             'lineno': getattr(e, 'lineno', None)}\n"
            "print('RESULT ' + json.dumps(error))\n" % (args,))
    r = subprocess.run([sys.executable, "-c", code], cwd=str(cwd), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    results = [l for l in r.stdout.splitlines() if l.startswith("RESULT ")]
    assert results, r.stdout[-3000:] + r.stderr[-3000:]
    return r.stdout, json.loads(results[-1][len("RESULT "):])


def files_below(folder):
    found = {}
    for at, _, names in os.walk(str(folder)):
        for name in names:
            path = os.path.join(at, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, str(folder))] = f.read()
    return found
