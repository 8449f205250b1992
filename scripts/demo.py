"""Runs a repair job on the bundled sample app (Notes, version 1.0 and its
update 2.0) with the device simulator in place of a device and an Appium
server, and shows what the job made.

Usage: python3 scripts/demo.py [WORK_FOLDER]
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOLS = os.path.join(ROOT, "tools")
NOTES = os.path.join(ROOT, "fixtures", "apps", "notes")

sys.path.insert(0, os.path.join(TOOLS, "simulator"))
from launch import start_simulator, stop  # noqa: E402


def main():
    work = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="brannic-demo-")
    os.makedirs(work, exist_ok=True)
    root = os.path.join(work, "root")
    os.makedirs(root, exist_ok=True)
    print(f"work folder: {work}")

    # The two app packages, built with aapt from the sample app's models.
    apks = {}
    for version in ("v1", "v2"):
        apks[version] = os.path.join(work, f"notes-{version}.apk")
        subprocess.run([sys.executable, os.path.join(TOOLS, "simulator", "make_apk.py"),
                        os.path.join(NOTES, version, "app-model.json"), "--out", apks[version]], check=True)
    shutil.copy(os.path.join(NOTES, "notes_test.py"), os.path.join(root, "notes_test.py"))

    sim, url = start_simulator(work)
    os.environ["BRANNIC_APPIUM_URL"] = url + "/wd/hub"
    os.environ["BRANNIC_SIM_URL"] = url
    os.environ["PATH"] = TOOLS + os.pathsep + os.environ.get("PATH", "")
    # The simulator needs none of the waits a real device needs.
    os.environ.setdefault("BRANNIC_SLEEP_SCALE", "0")
    os.chdir(work)

    import brannic  # the module opens its log files in the working folder

    status = 0
    try:
        brannic.brannic("notes", "notes_test", root, apks["v1"], apks["v2"], "10", "trallo")
    except RuntimeError as e:
        if "not yet available" in str(e):
            # The furthest part of the job this build has: the recording of
            # the old version (process 1) ran in full.
            print(f"\nprocess 1 is complete; the job stops here: {e}")
        else:
            print(f"\nthe job ended with {type(e).__name__}: {e}")
            status = 1
    except Exception as e:  # noqa: BLE001 - the demo reports whatever ended the job
        print(f"\nthe job ended with {type(e).__name__}: {e}")
        status = 1
    finally:
        stop(sim)

    app = os.path.join(root, "trallo_output", "notes")
    print(f"\noutput folder: {app}")
    for name in sorted(os.listdir(app)) if os.path.isdir(app) else []:
        path = os.path.join(app, name)
        count = f" ({len(os.listdir(path))} files)" if os.path.isdir(path) else ""
        print(f"  {name}{count}")
    store = os.path.join(app, "testOldVersion.db")
    if os.path.exists(store):
        with sqlite3.connect(store) as db:
            (text,) = db.execute("SELECT value FROM brannic_store WHERE key = 'testCaseList'").fetchone()
        cases = json.loads(text)
        print(f"\nrecorded test cases: {len(cases)}")
        for k, case in enumerate(cases):
            for step in case:
                print(f"  [{k}] screen {step['sIndex']:>2}  widget {step['widget']}  {step['handle'].strip()}")
    return status


if __name__ == "__main__":
    sys.exit(main())
