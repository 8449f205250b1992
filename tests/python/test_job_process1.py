"""A whole job through the module's entry operation on the device
simulator, with real app packages and the stand-in adb, stopped by a tool
word other than "trallo" after process 1."""

import os
import shutil

import pytest

from conftest import stored
from conftest import NOTES, run_job


@pytest.fixture()
def job(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    shutil.copy(os.path.join(NOTES, "notes_test.py"), root / "notes_test.py")
    # Results of an earlier job under the same tool word are removed.
    stale = root / "record_output" / "other_app"
    stale.mkdir(parents=True)
    (stale / "old.txt").write_text("earlier")
    work = tmp_path / "work"
    work.mkdir()
    result = run_job(work, sim, "notes", "notes_test", str(root), packages["v1"], packages["v2"],
                     "10", "record")
    return root, work, result


def test_process1_records_every_step_then_stops_at_the_tool_word(job):
    root, work, result = job
    assert result.stdout.rstrip().endswith(
        "ERROR: RuntimeError please specific the tool with the parameter -l"), result.stderr
    out = result.stdout
    assert "\nuninstall the existing app...\n" in out
    assert "==========test case 0 start===========" in out
    assert "==========test case 1 end===========" in out
    assert ("\nprocess 2----repair the broken tests in the updated version n+1; once the app is started, "
            "manually set the app into the target page.\n\n") in out
    assert out.index("test case 1 end") < out.index("process 2----")

    output = root / "record_output"
    assert sorted(os.listdir(output)) == ["notes"]
    app = output / "notes"
    assert sorted(os.listdir(app)) == ["0", "0_", "1", "1_", "testOldVersion.db"]
    assert not (app / "repairedScript.py").exists()
    assert not (work / "log").exists()

    cases = stored(app / "testOldVersion.db", "testCaseList")
    assert [len(c) for c in cases] == [5, 10]
    for k, case in enumerate(cases):
        files = sorted(os.listdir(app / str(k)))
        numbered = [s for s in case if "time.sleep" not in s["handle"]]
        # One picture and one dump per numbered step, plus the closing screen.
        assert len(files) == 2 * (len(numbered) + 1), files
        for s in numbered:
            assert os.path.basename(s["screenshotPathInit"]) in files
            assert s["xml"].startswith("<?xml")
            assert s["sIndex"] >= 1
            if "find_element" in s["handle"]:
                assert set(s["widget"]) == {"x", "y", "w", "h"}, s["handle"]
            else:
                assert s["widget"] == {}
        # The closing screen lies on the last step that is not a wait.
        with_next = [i for i, s in enumerate(case) if "nextXml" in s]
        assert with_next == [max(i for i, s in enumerate(case) if "time.sleep" not in s["handle"])]
    waits = [s for c in cases for s in c if "time.sleep" in s["handle"]]
    assert waits and all(s["sIndex"] == -1 for s in waits)

    # Screens met again share their number across test cases: both test
    # cases start on the app's main screen.
    assert cases[0][0]["sIndex"] == cases[1][0]["sIndex"] == 1
    numbers = sorted({s["sIndex"] for c in cases for s in c if s["sIndex"] > 0})
    assert numbers == list(range(1, len(numbers) + 1))

    first = cases[0][0]
    assert first["widget"] == {"x": 40, "y": 200, "w": 1000, "h": 120}
    assert list(first)[:3] == ["handle", "action", "widget"]


def test_a_package_without_a_package_line_fails_before_any_app_folder(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    shutil.copy(os.path.join(NOTES, "notes_test.py"), root / "notes_test.py")
    not_a_package = tmp_path / "notes v1.apk"
    not_a_package.write_text("not an app package")
    result = run_job(tmp_path, sim, "notes", "notes_test", str(root), str(not_a_package), packages["v2"],
                     "10", "record")
    # The assertion names the file and what aapt said of it.
    assert result.stdout.strip() == ("ERROR: AssertionError %r is not an app package: aapt dump badging names "
                                     "no package (ERROR: dump failed because no AndroidManifest.xml found)"
                                     % str(not_a_package)), result.stderr
    assert os.listdir(root / "record_output") == []


def test_a_missing_root_fails_before_anything_runs(tmp_path, sim, packages):
    result = run_job(tmp_path, sim, "notes", "notes_test", str(tmp_path / "missing"), packages["v1"],
                     packages["v2"], "10", "record")
    assert result.stdout.startswith("ERROR: FileNotFoundError") or result.stdout.startswith("ERROR: OSError")


def test_a_recording_error_leaves_the_records_as_parsed_in_the_store(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    (root / "broken.py").write_text(
        "import time\n"
        "from appium import webdriver\n"
        "desired_caps = {}\n"
        "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n"
        "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\n"
        "el1.click()\n"
        "el2 = driver.find_element_by_id('org.brannic.notes:id/nothing')\n"
        "el2.click()\n")
    result = run_job(tmp_path, sim, "notes", "broken", str(root), packages["v1"], packages["v2"],
                     "10", "record")
    assert result.stdout.rstrip().splitlines()[-1].startswith("ERROR: "), result.stderr
    assert "no such element" in result.stdout.rstrip().splitlines()[-1]
    assert "process 2----" not in result.stdout
    # The first step was recorded on disk, but the store keeps the value
    # written right after parsing.
    cases = stored(root / "record_output" / "notes" / "testOldVersion.db", "testCaseList")
    assert [[(s["xml"], s["sIndex"], s["widget"]) for s in c] for c in cases] == [[("", 0, {}), ("", 0, {})]]
    assert os.path.exists(cases[0][0]["screenshotPathInit"])
    assert os.path.exists(cases[0][0]["xmlPathInit"])
