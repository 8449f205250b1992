"""Shared fixtures of the module's tests: the device simulator on a free
loopback port and the Notes fixture app packages."""

import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAKE_APK = os.path.join(ROOT, "tools", "simulator", "make_apk.py")
NOTES = os.path.join(ROOT, "fixtures", "apps", "notes")

sys.path.insert(0, os.path.join(ROOT, "tools", "simulator"))
import launch  # noqa: E402
from launch import stop  # noqa: E402,F401


def start_simulator(tmp_path, *extra):
    return launch.start_simulator(tmp_path, *extra, quiet=True)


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


