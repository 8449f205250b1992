"""Starting and stopping the device simulator from Python: used by the demo
job and the module's tests."""
import os
import subprocess
import sys
import threading

SIMULATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "simulator.py")
# The interpreter that runs the simulator, the app package maker and scripts
# written for the Appium Python client 1.x: the main one, which has Pillow
# and the client. A program running the module under an older CPython names
# it in BRANNIC_TOOLS_PYTHON; otherwise it is this one.
TOOLS_PYTHON = os.environ.get("BRANNIC_TOOLS_PYTHON") or sys.executable


def start_simulator(folder, *extra, quiet=False):
    """Starts the simulator on a free loopback port; returns the process and
    its base URL. `folder` receives the file through which it tells its URL.

    The simulator prints its URL on standard output once it accepts
    connections: that line (or the end of its output, when it could not
    start) is waited for, so a slow start on a busy machine is never taken
    for a failed one. Quiet, its standard error is read all along by a
    thread of its own, so that a simulator that writes much there never
    stalls on a full pipe."""
    port_file = os.path.join(str(folder), "url")
    proc = subprocess.Popen(
        [TOOLS_PYTHON, SIMULATOR, "--port", "0", "--port-file", port_file,
         "--exit-with-parent", *extra],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE if quiet else None)
    said = []
    reader = None
    if quiet:
        reader = threading.Thread(target=lambda: said.append(proc.stderr.read()), daemon=True)
        reader.start()
    url = proc.stdout.readline().decode("utf-8", "replace").strip()
    if url:
        return proc, url
    proc.wait()
    if reader is not None:
        reader.join()
    detail = said[0].decode("utf-8", "replace") if said else ""
    raise RuntimeError("the device simulator did not start: %s" % detail)


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()
