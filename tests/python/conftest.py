"""Shared fixtures of the module's tests: the device simulator on a free
loopback port and the Notes fixture app packages."""

import os
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIMULATOR = os.path.join(ROOT, "tools", "simulator", "simulator.py")
MAKE_APK = os.path.join(ROOT, "tools", "simulator", "make_apk.py")
NOTES = os.path.join(ROOT, "fixtures", "apps", "notes")


def start_simulator(tmp_path, *extra):
    port_file = str(tmp_path / "url")
    proc = subprocess.Popen(
        [sys.executable, SIMULATOR, "--port", "0", "--port-file", port_file,
         "--exit-with-parent", *extra],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 20
    while time.time() < deadline:
        if os.path.exists(port_file):
            with open(port_file) as f:
                url = f.read().strip()
            if url:
                return proc, url
        if proc.poll() is not None:
            break
        time.sleep(0.02)
    proc.kill()
    raise RuntimeError("simulator did not start: %s" % proc.stderr.read().decode())


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    out = tmp_path_factory.mktemp("apks")
    paths = {}
    for version in ("v1", "v2"):
        path = str(out / ("notes-%s.apk" % version))
        subprocess.run([sys.executable, MAKE_APK,
                        os.path.join(NOTES, version, "app-model.json"), "--out", path],
                       check=True)
        paths[version] = path
    return paths


@pytest.fixture()
def sim(tmp_path):
    proc, url = start_simulator(tmp_path)
    yield url
    stop(proc)


