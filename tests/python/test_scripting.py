"""The module's scripting surface: a script imports the module and uses the
hierarchy matcher, the recorder and the screen labeller through the shared
value types; a job leaves other threads running and ends on Ctrl-C.

Every script runs in a fresh interpreter in a temporary working directory,
because importing the module opens its log files there."""

import os
import subprocess
import sys
import textwrap

from conftest import NOTES, ROOT

TOOLS = os.path.join(ROOT, "tools")


def run_script(cwd, code, sim_url=None, sleep_scale="0", timeout=300):
    env = dict(os.environ)
    env["BRANNIC_SLEEP_SCALE"] = sleep_scale
    env["PATH"] = TOOLS + os.pathsep + env.get("PATH", "")
    if sim_url:
        env["BRANNIC_APPIUM_URL"] = sim_url + "/wd/hub"
        env["BRANNIC_SIM_URL"] = sim_url
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def widget(cls, text, rid, bounds, desc=""):
    return ('<node class="%s" text="%s" resource-id="%s" content-desc="%s" bounds="%s"/>'
            % (cls, text, rid, desc, bounds))


def page(*widgets):
    return ('<?xml version="1.0" encoding="UTF-8"?><hierarchy rotation="0">'
            '<node class="android.widget.FrameLayout" text="" resource-id="" content-desc="" '
            'bounds="[0,0][1080,1920]">%s</node></hierarchy>' % "".join(widgets))


OLD = page(widget("android.widget.TextView", "Title", "app:id/title", "[0,0][1080,200]"),
           widget("android.widget.Button", "Save", "app:id/save", "[100,300][500,400]", "Save note"),
           widget("android.widget.Button", "Cancel", "app:id/cancel", "[600,300][1000,400]"))
# The new version renamed the save button's id and moved it.
NEW = page(widget("android.widget.TextView", "Title", "app:id/title", "[0,0][1080,200]"),
           widget("android.widget.Button", "Save", "app:id/store", "[100,500][500,600]", "Save note"),
           widget("android.widget.Button", "Cancel", "app:id/cancel", "[600,300][1000,400]"))
# Nothing of the old page here (no shared text, id or description: note that
# two empty descriptions would count as a shared cue).
UNRELATED = page(widget("android.widget.ImageView", "Logo", "app:id/logo", "[0,0][300,300]", "Brand"),
                 widget("android.widget.Switch", "Dark theme", "app:id/dark", "[0,400][1080,500]", "Theme"))


def test_xml_process_compares_pages_and_walks_trees(tmp_path):
    (tmp_path / "old.xml").write_text(OLD)
    run_script(tmp_path, f"""
        import collections.abc, xml.etree.ElementTree as ET
        import brannic
        OLD, NEW, UNRELATED = {OLD!r}, {NEW!r}, {UNRELATED!r}

        xp = brannic.XmlProcess()
        r = xp.isXmlMatch(OLD, NEW, False, True, 0.5)
        assert len(r) == 8
        matched, pairs, parents, possible, possibleParents, notOld, notNew, score = r
        assert matched is True and score == 1.0, r
        texts = {{o.attrib["text"]: n.attrib["resource-id"] for o, n in pairs.items()}}
        assert texts == {{"Title": "app:id/title", "Save": "app:id/store", "Cancel": "app:id/cancel"}}, texts
        # Elements: identity, live annotated attribute maps, their page kept alive.
        old_save = next(o for o in pairs if o.get("text") == "Save")
        assert pairs[old_save].attrib["y"] == 500 and pairs[old_save].attrib["h"] == 100
        assert old_save.attrib["parent"] is not None and old_save.attrib["parent"].tag == "node"
        assert isinstance(old_save.attrib, collections.abc.MutableMapping)
        # One matcher serves comparison after comparison; an unrelated page fails.
        assert xp.isXmlMatch(OLD, UNRELATED, False, True, 0.5)[0] is False
        assert xp.classDic == {{}} and xp.childNodeRes == []

        # Auxiliary operations: the attribute maps of a dump file, kept in res.
        maps = xp.getUIElementsList("old.xml")
        assert [m["class"] for m in maps] == ["android.widget.FrameLayout", "android.widget.TextView",
                                              "android.widget.Button", "android.widget.Button"]
        maps.append({{"mine": True}})
        assert len(xp.res) == 5 and xp.res[-1] == {{"mine": True}}, "res is the same list"
        # Ancestors and the search by attribute map.
        root = xp.getRoot(OLD)
        xp.denoteCurrentXmlIndex(root)
        cancel = [e for e in root.iter() if e.get("text") == "Cancel"][0]
        assert xp.getParentNodeListWithinGivenLevel(cancel, 5) == [root[0], root]
        xp.certainNode = ""
        xp.findCertainNode(root, cancel.attrib.to_plain())
        assert xp.certainNode == cancel
        # Errors keep the host's types.
        try:
            brannic.XmlProcess().res
            raise SystemExit("no AttributeError")
        except AttributeError:
            pass
        try:
            xp.getRoot("<hierarchy><node></hierarchy>")
            raise SystemExit("no ParseError")
        except ET.ParseError:
            pass
    """)


RECORD = """
    import os, shutil
    import brannic
    root = os.path.abspath("root")
    os.makedirs(root, exist_ok=True)
    shutil.copy(os.path.join({notes!r}, "notes_test.py"), root)
    out = os.path.join(root, "scripting_output")
    os.makedirs(out, exist_ok=True)
    cases = brannic.TestCaseParse(os.path.join(root, "notes_test.py"), out, "notes").getTestCaseList()
    caps = brannic.Dict({{"platformName": "Android", "automationName": "UiAutomator2",
                         "appPackage": "org.brannic.notes", "appActivity": ".MainActivity"}})
"""


def test_recording_on_the_simulator_then_labelling_the_records(tmp_path, sim, packages):
    run_script(tmp_path, RECORD.format(notes=NOTES) + f"""
    rec = brannic.RecordScreenAndWidget({packages["v1"]!r}, cases, caps)
    assert caps["app"] == {packages["v1"]!r}, "the constructor writes the caller's map"
    rec.instrumentDriver()

    # The records were filled in place: the script's own list shows it.
    assert rec.testCaseList == cases
    steps = [s for case in cases for s in case]
    acting = [s for s in steps if "time.sleep" not in s["handle"]]
    assert acting and all(s["xml"].startswith("<?xml") for s in acting)
    first = cases[0][0]
    assert "find_element" in first["handle"] and set(first["widget"]) >= {{"x", "y", "w", "h"}}
    assert os.path.isfile(first["screenshotPathInit"]) and os.path.isfile(first["xmlPathInit"])

    label = brannic.ImageLabel(cases)
    label.getXmlLabel()
    bridge = label.getSBridge()
    assert list(bridge.values()) == list(range(1, len(bridge) + 1))
    # Every acting step got the number of its screen, and equal texts equal numbers.
    for s in acting:
        assert s["sIndex"] >= 1
        if s["xml"] in bridge:
            assert bridge[s["xml"]] == s["sIndex"]
    assert all(s["sIndex"] == -1 for s in steps if "time.sleep" in s["handle"])
    # The first step of the first test case opens the app: screen 1.
    assert first["sIndex"] == 1
    print("screens", len(bridge))
    """, sim_url=sim)


def test_other_threads_keep_running_during_a_job(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_text(open(os.path.join(NOTES, "notes_test.py")).read())
    r = run_script(tmp_path, f"""
        import threading, time
        import brannic
        ticks = []
        stop = False
        def count():
            while not stop:
                ticks.append(time.monotonic())
                sum(range(2000))  # pure Python work: needs the interpreter lock
        t = threading.Thread(target=count)
        t.start()
        start = time.monotonic()
        try:
            brannic.brannic("notes", "notes_test", {str(root)!r}, {packages["v1"]!r}, {packages["v2"]!r},
                            "10", "record")
        except RuntimeError as e:
            assert "please specific the tool" in str(e), e
        end = time.monotonic()
        stop = True
        t.join()
        during = [x for x in ticks if start <= x <= end]
        gaps = [b - a for a, b in zip(during, during[1:])]
        print("job", round(end - start, 2), "ticks", len(during), "max gap", round(max(gaps), 3))
        assert end - start > 0.5, "the job is long enough to tell"
        assert len(during) > 100
        # The counter never stood still for long while the job ran.
        assert max(gaps) < 0.5, max(gaps)
    """, sim_url=sim, sleep_scale="0.05")
    assert "ticks" in r.stdout


def test_a_signal_during_a_job_ends_it_with_keyboard_interrupt(tmp_path, sim, packages):
    root = tmp_path / "root"
    root.mkdir()
    (root / "notes_test.py").write_text(open(os.path.join(NOTES, "notes_test.py")).read())
    r = run_script(tmp_path, f"""
        import os, signal, threading, time
        import brannic
        # Real waits: undisturbed, the recording takes far longer than the limit below.
        threading.Timer(1.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            brannic.brannic("notes", "notes_test", {str(root)!r}, {packages["v1"]!r}, {packages["v2"]!r},
                            "10", "record")
            raise SystemExit("the job ran to its end")
        except KeyboardInterrupt:
            took = time.monotonic() - start
        print("interrupted after", round(took, 2))
        assert 1.4 < took < 5, took
        # A later job starts afresh: the request is not left behind.
        xp = brannic.XmlProcess()
        assert xp.isXmlMatch("<a class='x' text='t'/>", "<a class='x' text='t'/>", False, True, 0.5)[0]
    """, sim_url=sim, sleep_scale="1")
    assert "interrupted after" in r.stdout
