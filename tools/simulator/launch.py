"""Starting and stopping the device simulator from Python: used by the demo
job and the module's tests."""
import os
import subprocess
import sys
import time

SIMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "simulator.py")
# The interpreter that runs the simulator, the app package maker and scripts
# written for the Appium Python client 1.x: the main one, which has Pillow
# and the client. A program running the module under an older CPython names
# it in BRANNIC_TOOLS_PYTHON; otherwise it is this one.
TOOLS_PYTHON = os.environ.get("BRANNIC_TOOLS_PYTHON") or sys.executable


def start_simulator(folder, *extra, quiet=False):
    """Starts the simulator on a free loopback port; returns the process and
    its base URL. `folder` receives the file through which it tells its URL."""
    port_file = os.path.join(str(folder), "url")
    proc = subprocess.Popen(
        [TOOLS_PYTHON, SIMULATOR, "--port", "0", "--port-file", port_file,
         "--exit-with-parent", *extra],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE if quiet else None)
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
    detail = proc.stderr.read().decode() if quiet and proc.stderr else ""
    raise RuntimeError("the device simulator did not start: %s" % detail)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
