"""The device simulator, the stand-in adb and the app model format.

The simulator runs as a child process on a free loopback port; the real
Appium Python client 1.x (installed by scripts/install-deps.sh into
.deps/python) runs the Notes fixture's test script against it.
"""

import base64
import json
import os
import re
import subprocess
import sys
import urllib.error
import urllib.request

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIMULATOR = os.path.join(ROOT, "tools", "simulator", "simulator.py")
MAKE_APK = os.path.join(ROOT, "tools", "simulator", "make_apk.py")
TOOLS = os.path.join(ROOT, "tools")
NOTES = os.path.join(ROOT, "fixtures", "apps", "notes")

sys.path.insert(0, os.path.join(ROOT, "tools", "simulator"))
from model import ModelError, load_model_from_package, parse_model  # noqa: E402
from conftest import TOOLS_PYTHON, require_client, run_with_client  # noqa: E402


def call(url, method="GET", body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, json.loads(r.read().decode())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read().decode())


def new_session(sim, caps):
    status, answer = call(sim + "/wd/hub/session", "POST",
                          {"capabilities": {"alwaysMatch": caps}})
    assert status == 200, answer
    return sim + "/wd/hub/session/" + answer["value"]["sessionId"]


def state(sim):
    return call(sim + "/sim/state")[1]




def run_script(sim, apk):
    return run_with_client(os.path.join(NOTES, "notes_test.py"), sim, app=apk, timeout=120)


# ----- the real Appium Python client ------------------------------------------------


def test_python_client_runs_the_plain_script_on_the_old_app(sim, packages):
    require_client()
    done = run_script(sim, packages["v1"])
    assert done.returncode == 0, done.stderr
    kinds = [e["kind"] for e in state(sim)["events"]]
    # Both test cases ran to their quit, with every kind of gesture.
    assert kinds.count("session") == 2 and kinds.count("quit") == 2
    for kind in ("click", "text", "back", "long_press", "swipe", "key", "tap"):
        assert kind in kinds


def test_the_same_script_breaks_on_the_new_app(sim, packages):
    require_client()
    done = run_script(sim, packages["v2"])
    assert done.returncode != 0
    assert "NoSuchElementException" in done.stderr


# ----- protocol details -----------------------------------------------------------


def test_errors_have_the_w3c_form_and_status(sim, packages):
    s = new_session(sim, {"appium:app": packages["v1"]})
    cases = [
        ("POST", "/element", {"using": "id", "value": "nothing"}, 404, "no such element"),
        ("POST", "/element", {"using": "xpath", "value": "//x"}, 400, "invalid selector"),
        ("GET", "/element/unknown-id/rect", None, 404, "no such element"),
        ("GET", "/no/such/route", None, 404, "unknown command"),
        ("DELETE", "/source", None, 405, "unknown method"),
        ("POST", "/appium/device/press_keycode", {"keycode": "4"}, 400, "invalid argument"),
    ]
    for method, route, body, status, error in cases:
        got_status, answer = call(s + route, method, body)
        assert (got_status, answer["value"]["error"]) == (status, error), route
        assert answer["value"]["message"]
    status, answer = call(sim + "/wd/hub/session/not-a-session/source")
    assert (status, answer["value"]["error"]) == (404, "invalid session id")


def test_legacy_touch_actions_and_routes(sim, packages):
    s = new_session(sim, {"appium:app": packages["v1"]})
    items = call(s + "/elements", "POST", {"using": "id", "value": "note_item"})[1]["value"]
    second = items[1]["ELEMENT"]
    # The Python client 1.x long press: longPress(el), wait, no release.
    call(s + "/touch/perform", "POST", {"actions": [
        {"action": "longPress", "options": {"element": second}},
        {"action": "wait", "options": {"ms": 10000}}]})
    assert state(sim)["screen"] == "note_menu"
    call(s + "/back", "POST", {})
    # Legacy location and size of an element.
    assert call(s + "/element/%s/location" % second)[1]["value"] == {"x": 0, "y": 640}
    assert call(s + "/element/%s/size" % second)[1]["value"] == {"width": 1080, "height": 280}
    # A two-finger tap: the first finger's tap opens the detail screen.
    call(s + "/touch/multi/perform", "POST", {"actions": [
        [{"action": "press", "options": {"x": 500, "y": 700}}, {"action": "release"}],
        [{"action": "press", "options": {"x": 20, "y": 1900}}, {"action": "release"}]]})
    assert state(sim)["screen"] == "detail"
    assert call(s + "/timeouts/implicit_wait", "POST", {"ms": 20000})[0] == 200
    assert call(s + "/timeouts")[1]["value"]["implicit"] == 20000


def test_w3c_actions_and_scoped_finds(sim, packages):
    s = new_session(sim, {"appium:app": packages["v1"]})
    items = call(s + "/elements", "POST", {"using": "id", "value": "note_item"})[1]["value"]
    third = items[2]["element-6066-11e4-a52e-4f735466cecf"]
    inner = call(s + "/element/%s/elements" % third, "POST",
                 {"using": "class name", "value": "android.widget.TextView"})[1]["value"]
    texts = [call(s + "/element/%s/text" % e["ELEMENT"])[1]["value"] for e in inner]
    assert texts == ["Travel plans", "21 May"]
    finger = {"type": "pointer", "id": "f", "parameters": {"pointerType": "touch"}, "actions": [
        {"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
         "origin": {"element-6066-11e4-a52e-4f735466cecf": third}},
        {"type": "pointerDown", "button": 0},
        {"type": "pause", "duration": 600},
        {"type": "pointerUp", "button": 0}]}
    assert call(s + "/actions", "POST", {"actions": [finger]})[0] == 200
    event = [e for e in state(sim)["events"] if e["kind"] == "long_press"][-1]
    assert (event["x"], event["y"]) == (540, 1060)
    assert state(sim)["screen"] == "note_menu"


def test_back_from_the_launch_screen_leaves_the_app_and_the_launcher_starts_it(sim, packages):
    s = new_session(sim, {"appium:app": packages["v1"]})
    call(s + "/back", "POST", {})
    source = call(s + "/source")[1]["value"]
    assert 'package="com.android.launcher3"' in source
    assert 'content-desc="Notes"' in source
    icon = call(s + "/element", "POST", {"using": "accessibility id", "value": "Notes"})[1]
    call(s + "/element/%s/click" % icon["value"]["ELEMENT"], "POST", {})
    assert state(sim)["screen"] == "main"
    # The home key leaves it too.
    call(s + "/appium/device/press_keycode", "POST", {"keycode": 3})
    assert state(sim)["package"] == "com.android.launcher3"


def test_app_package_capability_starts_an_installed_app_and_checks_the_activity(sim, packages):
    new_session(sim, {"appium:app": packages["v1"]})
    s = new_session(sim, {"appium:appPackage": "org.brannic.notes",
                          "appium:appActivity": "org.brannic.notes.SettingsActivity"})
    assert state(sim)["screen"] == "settings"
    assert call(s + "/appium/device/current_activity")[1]["value"] == ".SettingsActivity"
    for caps, words in [
        ({"appium:appPackage": "org.brannic.notes", "appium:appActivity": ".Nowhere"},
         "does not exist"),
        ({"appium:appPackage": "org.example.absent"}, "not installed"),
        ({"platformName": "iOS", "appium:app": packages["v1"]}, "Android"),
    ]:
        status, answer = call(sim + "/wd/hub/session", "POST",
                              {"capabilities": {"alwaysMatch": caps}})
        assert status == 500
        assert answer["value"]["error"] == "session not created"
        assert words in answer["value"]["message"]


def test_screenshot_is_the_same_png_for_the_same_screen(sim, packages):
    s = new_session(sim, {"appium:app": packages["v2"]})
    shots = [base64.b64decode(call(s + "/screenshot")[1]["value"]) for _ in range(2)]
    assert shots[0] == shots[1]
    assert shots[0][:8] == b"\x89PNG\r\n\x1a\n"
    call(s + "/appium/device/press_keycode", "POST", {"keycode": 82})
    assert base64.b64decode(call(s + "/screenshot")[1]["value"]) != shots[0]


# ----- the stand-in adb -------------------------------------------------------------


def adb(sim, *args):
    env = dict(os.environ)
    env["PATH"] = TOOLS + os.pathsep + env.get("PATH", "")
    if sim is None:
        env.pop("BRANNIC_SIM_URL", None)
    else:
        env["BRANNIC_SIM_URL"] = sim
    return subprocess.run(["adb", *args], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=60)


def test_adb_lists_installs_and_removes_packages(sim, packages):
    listed = adb(sim, "shell", "pm", "list", "packages")
    assert listed.returncode == 0
    assert "package:com.android.settings\n" in listed.stdout
    assert "org.brannic.notes" not in listed.stdout
    new_session(sim, {"appium:app": packages["v1"]})
    listed = adb(sim, "shell", "pm", "list", "packages").stdout.splitlines()
    assert "package:org.brannic.notes" in listed
    assert adb(sim, "shell", "pm", "list", "packages", "-3").stdout == \
        "package:org.brannic.notes\n"
    assert adb(sim, "shell", "pm", "list", "packages", "notes").stdout == \
        "package:org.brannic.notes\n"
    removed = adb(sim, "uninstall", "org.brannic.notes")
    assert (removed.returncode, removed.stdout) == (0, "Success\n")
    # The app that ran is gone from the screen, too.
    assert state(sim)["package"] == "com.android.launcher3"
    again = adb(sim, "uninstall", "org.brannic.notes")
    assert again.returncode == 1 and again.stdout.startswith("Failure")
    system = adb(sim, "uninstall", "com.android.settings")
    assert system.returncode == 1
    installed = adb(sim, "install", "-r", packages["v2"])
    assert (installed.returncode, installed.stdout) == (0, "Success\n")
    assert "package:org.brannic.notes" in adb(sim, "shell", "pm", "list", "packages").stdout
    assert adb(sim, "devices").stdout.startswith("List of devices attached\n")


def test_adb_without_a_device_fails(sim, tmp_path):
    for target in (None, "http://127.0.0.1:9"):
        done = adb(target, "shell", "pm", "list", "packages")
        assert done.returncode == 1
        assert "no devices" in done.stderr
    unsupported = adb(sim, "reboot")
    assert unsupported.returncode == 1 and "does not support" in unsupported.stderr


# ----- the model format ---------------------------------------------------------------


def minimal(**screen):
    base = {"elements": [{"class": "android.widget.Button", "bounds": [0, 0, 10, 10]}]}
    base.update(screen)
    return {"package": "org.example.app", "screens": {"main": base}}


@pytest.mark.parametrize("change, words", [
    (lambda m: m.pop("package"), "'package'"),
    (lambda m: m.update(colour="#FFFFFF"), "unknown keys ['colour']"),
    (lambda m: m["screens"]["main"]["elements"][0].pop("class"), "'class' is required"),
    (lambda m: m["screens"]["main"]["elements"][0].update(bounds="[0,0][5]"), "[l,t][r,b]"),
    (lambda m: m["screens"]["main"]["elements"][0].update(bounds=[10, 0, 0, 10]), "right/bottom"),
    (lambda m: m["screens"]["main"]["elements"][0].update(click="nowhere"), "'nowhere'"),
    (lambda m: m["screens"]["main"].update(swipes={"sideways": "main"}), "swipe direction"),
    (lambda m: m["screens"]["main"].update(keys={"BACK": "main"}), "key code"),
    (lambda m: m["screens"]["main"]["elements"][0].update(checked="yes"), "'checked'"),
    (lambda m: m.update(launch="other"), "'launch'"),
])
def test_model_faults_are_refused_naming_their_place(change, words):
    model = minimal()
    change(model)
    with pytest.raises(ModelError) as e:
        parse_model(model, "m.json")
    assert words in str(e.value)
    assert str(e.value).startswith("m.json")


def test_model_defaults():
    app = parse_model(minimal(), "m")
    el = app.screens["main"].elements[0]
    assert (app.activity, app.launch, app.width, app.height) == (".MainActivity", "main",
                                                                 1080, 1920)
    assert el.flags["enabled"] and not el.flags["clickable"] and el.displayed and el.in_source
    edit = parse_model({"package": "org.example.app", "screens": {"main": {"elements": [
        {"class": "android.widget.EditText", "bounds": "[0,0][5,5]", "click": "back"}]}}}, "m")
    field = edit.screens["main"].elements[0]
    assert field.editable and field.flags["clickable"] and field.bounds == (0, 0, 5, 5)


def test_the_documented_example_is_a_valid_model(tmp_path):
    with open(os.path.join(ROOT, "docs", "app-model.md"), encoding="utf-8") as f:
        text = f.read()
    blocks = re.findall(r"```json\n(.*?)```", text, re.S)
    assert blocks, "the page shows no JSON example"
    app = parse_model(json.loads(blocks[0]), "example")
    assert len(app.screens) >= 2


def test_fixture_packages_carry_their_models(packages):
    old = load_model_from_package(packages["v1"])
    new = load_model_from_package(packages["v2"])
    assert old.package == new.package == "org.brannic.notes"
    assert (old.version, new.version) == ("1.0", "2.0")
    badging = subprocess.run(["aapt", "dump", "badging", packages["v1"]],
                             stdout=subprocess.PIPE, universal_newlines=True).stdout
    assert "package: name='org.brannic.notes'" in badging
    assert "launchable-activity: name='org.brannic.notes.MainActivity'" in badging


# ----- lookups and the page source ----------------------------------------------------

def every_sample_screen():
    """(app, version, screen name) of every screen of every sample app."""
    apps = os.path.join(ROOT, "fixtures", "apps")
    found = []
    for name in sorted(os.listdir(apps)):
        for version in ("old", "new", "v1", "v2"):
            path = os.path.join(apps, name, version, "app-model.json")
            if os.path.isfile(path):
                with open(path, encoding="utf-8") as f:
                    model = parse_model(json.load(f), path)
                found.extend((name, version, model, screen) for screen in model.screens)
    return found


def signature(element):
    """What tells a page element from another, as the page source writes it."""
    return tuple(element.get(k) for k in ("class", "resource-id", "text", "content-desc", "bounds", "displayed"))


def lookups_against_page_sources():
    """For every screen of every sample app on the simulated device, each
    element of the page dump against the answer of find_elements by its
    class and by its resource id: (screens, lookups checked, disagreements,
    screens whose empty id finds something)."""
    from xml.etree import ElementTree
    from device import Device, InstalledApp, Session
    screens = every_sample_screen()
    checked, wrong, empty_found = 0, [], []
    for name, version, model, screen in screens:
        device = Device()
        device.installed[model.package] = InstalledApp(model, name + ".apk")
        device._start_app(model.package, model.screens[screen])
        session = Session("s", "w3c", {}, model.package)
        dump = [e.attrib for e in ElementTree.fromstring(device.page_source().encode("utf-8")).iter()
                if e.tag != "hierarchy"]
        where = "%s %s %s" % (name, version, screen)

        def answered(strategy, value):
            out = []
            for eid in device.find(session, strategy, value, True):
                el = device.element(session, eid)
                out.append(signature({"class": el.cls, "resource-id": el.resource_id,
                                      "text": device.attribute(el, "text"), "content-desc": el.content_desc,
                                      "bounds": device.attribute(el, "bounds"),
                                      "displayed": device.attribute(el, "displayed")}))
            return out

        # Each element's ordinal among the dump's elements with its value,
        # against the answer of the lookup by that value.
        answers = {}
        for element in dump:
            for key, strategy in (("class", "class name"), ("resource-id", "id")):
                value = element.get(key)
                if not value:
                    continue
                same = [e for e in dump if e.get(key) == value]
                ordinal = next(i for i, e in enumerate(same) if e is element)
                if (strategy, value) not in answers:
                    answers[(strategy, value)] = answered(strategy, value)
                answer = answers[(strategy, value)]
                checked += 1
                if len(answer) != len(same) or answer[ordinal] != signature(element):
                    wrong.append("%s: %s %r [%d]" % (where, strategy, value, ordinal))
        if answered("id", ""):
            empty_found.append(where)
    return len(screens), checked, wrong, empty_found


def test_every_element_of_a_page_dump_is_found_by_its_id_and_its_class_at_the_index_the_dump_gives():
    """A device's lookups search the tree its page source shows: the n-th
    element with a class (or a resource id) in a dump is the n-th that
    find_elements answers, the full-screen root FrameLayout included (a
    device finds it by its class too). As on a device, a bare id is made one
    of the app in the foreground, so the empty id names no element. The
    check runs where the simulator runs (its drawing needs Pillow)."""
    code = ("import json, sys\n"
            "sys.path[:0] = sys.argv[1:]\n"
            "import test_device_simulator as t\n"
            "print(json.dumps(t.lookups_against_page_sources()))\n")
    done = subprocess.run([TOOLS_PYTHON, "-c", code, os.path.dirname(os.path.abspath(__file__)),
                           os.path.join(ROOT, "tools", "simulator")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    screens, checked, wrong, empty_found = json.loads(done.stdout.splitlines()[-1])
    assert screens >= 20 and checked >= 200
    assert wrong == []
    assert empty_found == []
