"""App models of the device simulator: loading and checking.

An app model is a JSON document that describes an app as screens of
elements with transitions (docs/app-model.md gives the format). This module
turns it into plain objects and refuses a model that is not well formed,
naming the place of the fault, so that a typo in a fixture is found when the
model is loaded and not in the middle of a replay.
"""

import json
import re
import zipfile

# Where the model lies inside an app package.
MODEL_ASSET = "assets/app-model.json"

DEFAULT_WIDTH = 1080
DEFAULT_HEIGHT = 1920

# The boolean attributes of a UiAutomator2 page source, in its order, with
# their defaults.
FLAG_DEFAULTS = (
    ("checkable", False),
    ("checked", False),
    ("clickable", False),
    ("enabled", True),
    ("focusable", False),
    ("focused", False),
    ("long-clickable", False),
    ("password", False),
    ("scrollable", False),
    ("selected", False),
)
FLAG_NAMES = tuple(name for name, _ in FLAG_DEFAULTS)

SWIPE_DIRECTIONS = ("up", "down", "left", "right")

_ELEMENT_KEYS = set(FLAG_NAMES) | {
    "class", "resource-id", "text", "content-desc", "bounds", "displayed",
    "inSource", "editable", "click", "longClick", "children",
    "color", "textColor", "fontSize", "image", "align", "reportedBounds",
}
_SCREEN_KEYS = {"activity", "background", "elements", "keys", "swipes", "back"}
_APP_KEYS = {"package", "activity", "label", "version", "display", "launch", "screens"}


class ModelError(ValueError):
    """A model that cannot be used; the text names the place of the fault."""


class Transition:
    """What a click, long press, key, swipe or back does.

    kind: "open" (push screen `target`), "replace" (replace the top screen
    by `target`), "back" (pop the top screen) or "exit" (leave the app).
    """

    def __init__(self, kind, target=None):
        self.kind = kind
        self.target = target

    def __repr__(self):
        return "Transition(%r, %r)" % (self.kind, self.target)


class Element:
    def __init__(self):
        self.cls = ""
        self.resource_id = ""
        self.text = ""
        self.content_desc = ""
        self.bounds = (0, 0, 0, 0)
        # The rectangle the element reports through the WebDriver element
        # routes (rect, location, size); None: its bounds.
        self.reported_bounds = None
        self.flags = {}
        self.displayed = True
        self.in_source = True
        self.editable = False
        self.click = None
        self.long_click = None
        self.children = []
        self.color = None
        self.text_color = None
        self.font_size = None
        self.image = None
        self.align = None
        self.path = ()


class Screen:
    def __init__(self, name):
        self.name = name
        self.activity = ""
        self.background = "#FFFFFF"
        self.elements = []
        self.keys = {}
        self.swipes = {}
        self.back = None

    def walk(self):
        """Every element of the screen in document order (parents first)."""
        stack = list(reversed(self.elements))
        while stack:
            el = stack.pop()
            yield el
            stack.extend(reversed(el.children))


class AppModel:
    def __init__(self):
        self.package = ""
        self.activity = ""
        self.label = ""
        self.version = ""
        self.width = DEFAULT_WIDTH
        self.height = DEFAULT_HEIGHT
        self.launch = ""
        self.screens = {}

    def full_activity(self, name):
        """An activity name as the device knows it ('.Main' is relative)."""
        if name.startswith("."):
            return self.package + name
        if "." not in name:
            return self.package + "." + name
        return name

    def activities(self):
        """The activities of the app, the launch activity first."""
        seen = [self.activity]
        for screen in self.screens.values():
            if screen.activity and screen.activity not in seen:
                seen.append(screen.activity)
        return seen


_BOUNDS_TEXT = re.compile(r"^\[(-?\d+),(-?\d+)\]\[(-?\d+),(-?\d+)\]$")
_PACKAGE = re.compile(r"^[A-Za-z][A-Za-z0-9_]*(\.[A-Za-z][A-Za-z0-9_]*)+$")
_COLOR = re.compile(r"^#[0-9A-Fa-f]{6}$")


def _fail(where, message):
    raise ModelError("%s: %s" % (where, message))


def _text(value, where, key):
    if not isinstance(value, str):
        _fail(where, "%r must be a text" % key)
    return value


def _bool(value, where, key):
    if not isinstance(value, bool):
        _fail(where, "%r must be true or false" % key)
    return value


def _int(value, where, key):
    if isinstance(value, bool) or not isinstance(value, int):
        _fail(where, "%r must be an integer" % key)
    return value


def _bounds(value, where):
    if isinstance(value, str):
        m = _BOUNDS_TEXT.match(value)
        if not m:
            _fail(where, "'bounds' text must look like [l,t][r,b], not %r" % value)
        l, t, r, b = (int(g) for g in m.groups())
    elif isinstance(value, list) and len(value) == 4 and all(
            isinstance(v, int) and not isinstance(v, bool) for v in value):
        l, t, r, b = value
    else:
        _fail(where, "'bounds' must be [left, top, right, bottom] or '[l,t][r,b]'")
    if r < l or b < t:
        _fail(where, "'bounds' has its right/bottom edge before its left/top edge")
    return (l, t, r, b)


def _color(value, where, key):
    if not isinstance(value, str) or not _COLOR.match(value):
        _fail(where, "%r must be a colour like '#1E88E5'" % key)
    return value


def _transition(value, where, key):
    if isinstance(value, str):
        if value == "back":
            return Transition("back")
        if value == "exit":
            return Transition("exit")
        return Transition("open", value)
    if isinstance(value, dict):
        unknown = set(value) - {"open", "replace"}
        if unknown:
            _fail(where, "%r: unknown keys %s" % (key, sorted(unknown)))
        target = value.get("open")
        if not isinstance(target, str):
            _fail(where, "%r needs 'open' with a screen name" % key)
        replace = _bool(value.get("replace", False), where, key + ".replace")
        return Transition("replace" if replace else "open", target)
    _fail(where, "%r must be a screen name, 'back', 'exit' or {'open': ..., 'replace': true}"
          % key)


def _element(data, where, path):
    if not isinstance(data, dict):
        _fail(where, "an element must be an object")
    unknown = set(data) - _ELEMENT_KEYS
    if unknown:
        _fail(where, "unknown keys %s" % sorted(unknown))
    el = Element()
    el.path = path
    if "class" not in data:
        _fail(where, "'class' is required")
    el.cls = _text(data["class"], where, "class")
    el.resource_id = _text(data.get("resource-id", ""), where, "resource-id")
    el.text = _text(data.get("text", ""), where, "text")
    el.content_desc = _text(data.get("content-desc", ""), where, "content-desc")
    if "bounds" not in data:
        _fail(where, "'bounds' is required")
    el.bounds = _bounds(data["bounds"], where)
    if "reportedBounds" in data:
        el.reported_bounds = _bounds(data["reportedBounds"], where)
    for name, default in FLAG_DEFAULTS:
        el.flags[name] = _bool(data.get(name, default), where, name)
    el.displayed = _bool(data.get("displayed", True), where, "displayed")
    el.in_source = _bool(data.get("inSource", True), where, "inSource")
    el.editable = _bool(data.get("editable", el.cls.endswith("EditText")), where, "editable")
    if "click" in data:
        el.click = _transition(data["click"], where, "click")
    if "longClick" in data:
        el.long_click = _transition(data["longClick"], where, "longClick")
    if el.click is not None:
        el.flags["clickable"] = data.get("clickable", True)
    if el.long_click is not None:
        el.flags["long-clickable"] = data.get("long-clickable", True)
    if "color" in data:
        el.color = _color(data["color"], where, "color")
    if "textColor" in data:
        el.text_color = _color(data["textColor"], where, "textColor")
    if "fontSize" in data:
        el.font_size = _int(data["fontSize"], where, "fontSize")
        if el.font_size <= 0:
            _fail(where, "'fontSize' must be positive")
    if "image" in data:
        el.image = _text(data["image"], where, "image")
    if "align" in data:
        el.align = _text(data["align"], where, "align")
        if el.align not in ("left", "center", "right"):
            _fail(where, "'align' must be left, center or right")
    children = data.get("children", [])
    if not isinstance(children, list):
        _fail(where, "'children' must be a list")
    label = el.resource_id or el.text or el.content_desc or el.cls
    for i, child in enumerate(children):
        el.children.append(_element(child, "%s > %s[%d]" % (where, label, i), path + (i,)))
    return el


def _screen(name, data, where):
    if not isinstance(data, dict):
        _fail(where, "a screen must be an object")
    unknown = set(data) - _SCREEN_KEYS
    if unknown:
        _fail(where, "unknown keys %s" % sorted(unknown))
    screen = Screen(name)
    screen.activity = _text(data.get("activity", ""), where, "activity")
    if "background" in data:
        screen.background = _color(data["background"], where, "background")
    elements = data.get("elements", [])
    if not isinstance(elements, list):
        _fail(where, "'elements' must be a list")
    for i, el in enumerate(elements):
        screen.elements.append(_element(el, "%s.elements[%d]" % (where, i), (i,)))
    keys = data.get("keys", {})
    if not isinstance(keys, dict):
        _fail(where, "'keys' must map key codes to transitions")
    for code, target in keys.items():
        if not re.match(r"^\d+$", code):
            _fail(where, "key code %r must be decimal digits" % code)
        screen.keys[int(code)] = _transition(target, where, "keys." + code)
    swipes = data.get("swipes", {})
    if not isinstance(swipes, dict):
        _fail(where, "'swipes' must map directions to transitions")
    for direction, target in swipes.items():
        if direction not in SWIPE_DIRECTIONS:
            _fail(where, "swipe direction %r must be one of %s" % (direction, SWIPE_DIRECTIONS))
        screen.swipes[direction] = _transition(target, where, "swipes." + direction)
    if "back" in data:
        screen.back = _transition(data["back"], where, "back")
    return screen


def parse_model(data, origin="model"):
    """Checks a decoded JSON model and returns an AppModel."""
    if not isinstance(data, dict):
        _fail(origin, "the model must be a JSON object")
    unknown = set(data) - _APP_KEYS
    if unknown:
        _fail(origin, "unknown keys %s" % sorted(unknown))
    app = AppModel()
    app.package = _text(data.get("package"), origin, "package") if "package" in data else ""
    if not _PACKAGE.match(app.package):
        _fail(origin, "'package' must be a package id such as org.example.notes")
    app.activity = _text(data.get("activity", ".MainActivity"), origin, "activity")
    app.label = _text(data.get("label", app.package), origin, "label")
    app.version = _text(data.get("version", "1.0"), origin, "version")
    display = data.get("display", {})
    if not isinstance(display, dict) or set(display) - {"width", "height"}:
        _fail(origin, "'display' must be {'width': ..., 'height': ...}")
    app.width = _int(display.get("width", DEFAULT_WIDTH), origin, "display.width")
    app.height = _int(display.get("height", DEFAULT_HEIGHT), origin, "display.height")
    if not (0 < app.width <= 4096 and 0 < app.height <= 4096):
        _fail(origin, "'display' sizes must lie between 1 and 4096")
    screens = data.get("screens")
    if not isinstance(screens, dict) or not screens:
        _fail(origin, "'screens' must map screen names to screens (at least one)")
    for name, screen in screens.items():
        app.screens[name] = _screen(name, screen, "%s: screen %r" % (origin, name))
        if not app.screens[name].activity:
            app.screens[name].activity = app.activity
    app.launch = _text(data.get("launch", next(iter(screens))), origin, "launch")
    if app.launch not in app.screens:
        _fail(origin, "'launch' names no screen: %r" % app.launch)
    # Every transition must lead to a screen of the model.
    for screen in app.screens.values():
        transitions = list(screen.keys.values()) + list(screen.swipes.values())
        if screen.back is not None:
            transitions.append(screen.back)
        for el in screen.walk():
            transitions += [t for t in (el.click, el.long_click) if t is not None]
        for t in transitions:
            if t.kind in ("open", "replace") and t.target not in app.screens:
                _fail("%s: screen %r" % (origin, screen.name),
                      "a transition leads to the unknown screen %r" % t.target)
    return app


def load_model_file(path):
    with open(path, "r", encoding="utf-8") as f:
        try:
            data = json.load(f)
        except json.JSONDecodeError as e:
            raise ModelError("%s: not valid JSON: %s" % (path, e))
    return parse_model(data, path)


def load_model_from_package(path):
    """Reads the model that an app package carries as an asset."""
    try:
        with zipfile.ZipFile(path) as z:
            try:
                raw = z.read(MODEL_ASSET)
            except KeyError:
                raise ModelError("%s: the package holds no %s" % (path, MODEL_ASSET))
    except zipfile.BadZipFile:
        raise ModelError("%s: not an app package (no zip archive)" % path)
    try:
        data = json.loads(raw.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise ModelError("%s: %s is not valid JSON: %s" % (path, MODEL_ASSET, e))
    return parse_model(data, "%s!%s" % (path, MODEL_ASSET))
