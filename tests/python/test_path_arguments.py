"""Path arguments as the host's own file functions take them: str, bytes and
every os.PathLike, a str that is not UTF-8 (a folder named with byte 0xFF,
as os.fsdecode gives it back) naming the same folder, and a NUL refused with
the host's ValueError before anything is touched: cut at the NUL, the path
would name another folder (the root itself, which the job would empty)."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import TOOLS, NOTES

SCRIPT = os.path.join(NOTES, "notes_test.py")


def run_code(cwd, code, sim_url=None, timeout=300):
    """Runs `code` in a fresh interpreter in `cwd` (where importing the module
    opens its log files), with the stand-in adb and no real pauses."""
    env = dict(os.environ)
    env.update({"BRANNIC_SLEEP_SCALE": "0", "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
    if sim_url:
        env.update({"BRANNIC_APPIUM_URL": sim_url + "/wd/hub", "BRANNIC_SIM_URL": sim_url})
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=str(cwd), env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def tree(folder):
    """Every entry below `folder`: relative path -> file bytes (None for a
    folder)."""
    found = {}
    for here, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(here, d), folder)] = None
        for f in files:
            with open(os.path.join(here, f), "rb") as fh:
                found[os.path.relpath(os.path.join(here, f), folder)] = fh.read()
    return found


# (argument, how the NUL is put in): cut at the NUL, each names a folder or
# file that holds data: the root itself (the job would empty it), the folder
# "trallo" beside the output root, the app folder of an earlier job's output,
# the script, the packages.
NUL_CASES = [
    ("root_path", lambda a: a["root_path"] + "\0"),
    ("root_path bytes", lambda a: os.fsencode(a["root_path"]) + b"\0/x"),
    ("tool", lambda a: "trallo\0x"),
    ("app_name", lambda a: "notes\0x"),
    ("testcase", lambda a: "notes_test\0x"),
    ("old_apk", lambda a: a["old_apk"] + "\0x"),
    ("new_apk", lambda a: a["new_apk"] + "\0x"),
]


@pytest.mark.parametrize("case,put", NUL_CASES, ids=[c[0] for c in NUL_CASES])
def test_a_nul_in_a_path_argument_is_refused_before_anything_is_touched(tmp_path, packages, case, put):
    root = tmp_path / "root"
    (root / "sub").mkdir(parents=True)
    (root / "trallo").mkdir()
    (root / "trallo_output" / "notes").mkdir(parents=True)
    with open(SCRIPT, "rb") as f:
        (root / "notes_test.py").write_bytes(f.read())
    (root / "notes_test").write_bytes(b"not the script\n")
    (root / "other.txt").write_bytes(b"other\x00bytes\n")
    (root / "sub" / "inner.txt").write_text("inner\n")
    (root / "trallo" / "kept.txt").write_text("kept\n")
    (root / "trallo_output" / "notes" / "repairedScript.py").write_text("# an earlier job's result\n")
    before = tree(str(root))
    args = {"app_name": "notes", "testcase": "notes_test", "root_path": str(root),
            "old_apk": packages["v1"], "new_apk": packages["v2"], "platform_version": "10", "tool": "trallo"}
    args[case.split()[0]] = put(args)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    r = run_code(cwd, """
        import brannic
        try:
            brannic.brannic(**%r)
            print("RETURNED")
        except BaseException as e:
            print("ERROR", type(e).__name__, e)
    """ % (args,))
    assert r.stdout.strip() == "ERROR ValueError embedded null byte", r.stdout + r.stderr
    assert tree(str(root)) == before
    # Nothing ran: no badging, no device, no banner.
    assert "process" not in r.stdout


def test_the_script_facing_classes_refuse_a_nul_in_a_path(tmp_path):
    (tmp_path / "keep").mkdir()
    (tmp_path / "keep" / "data.txt").write_text("data\n")
    before = tree(str(tmp_path))
    r = run_code(tmp_path, r"""
        import brannic
        calls = [
            lambda: brannic.TestCaseParse("keep\0/x.py", "out", "app"),
            lambda: brannic.TestCaseParse("x.py", "keep\0", "app"),
            lambda: brannic.TestCaseParse("x.py", "out", "app\0"),
            lambda: brannic.RepairV5.writeToFile("keep/data.txt\0.new", b"new"),
            lambda: brannic.RecordScreenAndWidget.get_xml_as_file("<x/>", "keep/data.txt\0"),
            lambda: brannic.XmlProcess().getUIElementsList("keep/data.txt\0"),
            lambda: brannic.RepairV5([], "keep/data.txt\0", {}, "app", "out", {}, True),
            lambda: brannic.RecordScreenAndWidget("keep\0.apk", [], {}),
        ]
        for call in calls:
            try:
                call()
                print("RETURNED")
            except BaseException as e:
                print(type(e).__name__, e)
    """)
    assert r.stdout.splitlines() == ["ValueError embedded null byte"] * 8
    after = tree(str(tmp_path))
    for name in ("RepairResult.log", "TestResult", "xmlProcess.log", "main.log"):
        after.pop(name)
    assert after == before


def test_paths_may_be_bytes_or_path_like_and_a_folder_named_with_byte_ff_works(tmp_path):
    # A folder whose name is not UTF-8: the module hands its paths back as
    # os.fsdecode gives them ('\udcff'), and takes them back in that form,
    # as bytes and as pathlib.Path.
    folder = os.path.join(os.fsencode(str(tmp_path)), b"caf\xff")
    os.mkdir(folder)
    with open(SCRIPT, "rb") as f:
        open(os.path.join(folder, b"notes_test.py"), "wb").write(f.read())
    r = run_code(tmp_path, r"""
        import json, os, pathlib
        import brannic
        folder = os.fsdecode(%r)
        assert "\udcff" in folder

        def under(path, name):
            if isinstance(path, pathlib.PurePath):
                return path / name
            return os.path.join(path, name if isinstance(path, str) else os.fsencode(name))

        out = []
        for kind, path in [("str", folder), ("bytes", os.fsencode(folder)), ("Path", pathlib.Path(folder))]:
            app = "app_" + kind if kind != "bytes" else b"app_bytes"
            parse = brannic.TestCaseParse(under(path, "notes_test.py"), path, app)
            cases = parse.getTestCaseList()
            target = under(path, "written_%%s.txt" %% kind)
            brannic.RepairV5.writeToFile(target, "\u00e9".encode())
            with open(target, "rb") as f:
                written = f.read().decode()
            out.append([kind, len(cases), parse.outputPath == folder, parse.appName == os.fsdecode(app),
                        os.path.isdir(os.path.join(folder, os.fsdecode(app), "0")), written])
        # A path the module reported in an error is a path it takes back.
        try:
            brannic.TestCaseParse(os.path.join(folder, "missing.py"), folder, "notes")
        except FileNotFoundError as e:
            reported = e.filename
        brannic.RepairV5.writeToFile(reported, b"back")
        with open(os.fsencode(reported), "rb") as f:
            out.append(["reported", reported == os.path.join(folder, "missing.py"), f.read().decode()])
        # Any other kind is the host's own TypeError.
        try:
            brannic.RepairV5.writeToFile(3, b"x")
        except TypeError as e:
            out.append(["int", str(e)])
        print(json.dumps(out))
    """ % (folder,))
    got = json.loads(r.stdout.strip().splitlines()[-1])
    assert [c[0] for c in got[:3]] == ["str", "bytes", "Path"]
    for kind, count, same_output, same_app, made, written in got[:3]:
        assert count >= 1, kind
        assert same_output and same_app and made, kind
        assert written == "\u00e9", kind
    assert got[3] == ["reported", True, "back"]
    assert got[4] == ["int", "expected str, bytes or os.PathLike object, not int"]
    assert os.path.isfile(os.path.join(folder, b"written_Path.txt"))


def test_a_job_takes_path_like_and_bytes_arguments_in_a_folder_named_with_byte_ff(tmp_path, sim, packages):
    root = os.path.join(os.fsencode(str(tmp_path)), b"root\xff")
    os.mkdir(root)
    with open(SCRIPT, "rb") as f:
        open(os.path.join(root, b"notes_test.py"), "wb").write(f.read())
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    r = run_code(cwd, r"""
        import os, pathlib
        import brannic
        try:
            brannic.brannic("notes", pathlib.PurePosixPath("notes_test"), pathlib.Path(os.fsdecode(%r)),
                            os.fsencode(%r), pathlib.Path(%r), "10", "trallo")
            print("DONE")
        except BaseException as e:
            print("ERROR", type(e).__name__, e)
    """ % (root, packages["v1"], packages["v2"]), sim_url=sim)
    assert r.stdout.strip().splitlines()[-1] == "DONE", r.stdout[-3000:] + r.stderr[-3000:]
    # Both processes wrote into the folder: the recording, the repairer's
    # log and the repaired script.
    app = os.path.join(root, b"trallo_output", b"notes")
    for name in (b"testOldVersion.db", b"0/01.png", b"main.log", b"repairedScript.py", b"repaired.db"):
        assert os.path.isfile(os.path.join(app, name)), name
    with open(os.path.join(app, b"main.log"), "rb") as f:
        assert b"test case 0 is tried" in f.read()
