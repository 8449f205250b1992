"""The simulated device: installed packages, the running app, sessions.

The device keeps the packages installed on it for as long as the simulator
runs. A session starts an app on its launch screen; the app is a stack of
screen instances, each with the live state of its elements (entered texts,
checked flags). Gestures are dispatched like touches on a real screen: a
tap goes to the topmost drawn element under the finger and from there up to
the nearest ancestor that handles it.

Every public method of Device is called with the device lock held by the
server (one request at a time changes the device).
"""

import itertools
import uuid

from model import FLAG_NAMES, load_model_from_package
from render import render_screen

LAUNCHER_PACKAGE = "com.android.launcher3"

# Packages every device has; they are listed but cannot be removed.
SYSTEM_PACKAGES = (
    "android",
    "com.android.systemui",
    "com.android.settings",
    LAUNCHER_PACKAGE,
    "io.appium.settings",
    "io.appium.uiautomator2.server",
    "io.appium.uiautomator2.server.test",
)

KEYCODE_HOME = 3
KEYCODE_BACK = 4

# A touch that moves less than this is a tap or a long press, not a swipe.
TOUCH_SLOP = 24
# A touch held at least this long (milliseconds) is a long press.
LONG_PRESS_MS = 500


class DeviceError(Exception):
    """A WebDriver error: `name` is the W3C error name."""

    def __init__(self, name, message):
        super().__init__(message)
        self.name = name
        self.message = message


class ScreenInstance:
    _ids = itertools.count(1)

    def __init__(self, screen):
        self.uid = next(self._ids)
        self.screen = screen
        self.texts = {}
        self.checked = {}
        # Path of the element that has the input focus, None: none.
        self.focus = None

    def text_of(self, el):
        return self.texts.get(el.path, el.text)

    def checked_of(self, el):
        return self.checked.get(el.path, el.flags["checked"])


class InstalledApp:
    def __init__(self, model, apk_path):
        self.model = model
        self.apk_path = apk_path


class Session:
    def __init__(self, sid, protocol, caps, app):
        self.id = sid
        self.protocol = protocol      # "w3c" or "mjsonwp"
        self.caps = caps
        self.app_package = app
        self.implicit_wait_ms = 0
        # element id -> (screen instance uid, element path)
        self.elements = {}
        self.element_ids = {}


def _fmt_bounds(b):
    return "[%d,%d][%d,%d]" % b


def _attr(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("\n", "&#10;").replace("\r", "&#13;")
            .replace("\t", "&#9;"))


def _bool_text(v):
    return "true" if v else "false"


def _centre(bounds):
    l, t, r, b = bounds
    return ((l + r) // 2, (t + b) // 2)


class _LauncherElement:
    """An app icon on the launcher screen (not part of any app model)."""

    def __init__(self, package, label, bounds, index):
        self.cls = "android.widget.TextView"
        self.resource_id = ""
        self.text = label
        self.content_desc = label
        self.bounds = bounds
        self.flags = {name: False for name in FLAG_NAMES}
        self.flags["enabled"] = True
        self.flags["clickable"] = True
        self.flags["focusable"] = True
        self.flags["long-clickable"] = True
        self.displayed = True
        self.in_source = True
        self.editable = False
        self.click = None
        self.long_click = None
        self.children = []
        self.color = None
        self.text_color = None
        self.font_size = 36
        self.image = None
        self.align = "center"
        self.path = (index,)
        self.package = package


class _RootElement:
    """The full-screen FrameLayout that holds every screen's widgets. A
    device's lookups search the same tree its page source shows, so this
    root is found like any element (by class `android.widget.FrameLayout`,
    ahead of the screen's own); it has no id and handles no touch."""

    def __init__(self, package, width, height, children):
        self.cls = "android.widget.FrameLayout"
        self.resource_id = ""
        self.text = ""
        self.content_desc = ""
        self.bounds = (0, 0, width, height)
        self.reported_bounds = None
        self.flags = {name: False for name in FLAG_NAMES}
        self.flags["enabled"] = True
        self.displayed = True
        self.in_source = True
        self.editable = False
        self.click = None
        self.long_click = None
        self.children = children
        self.path = ()
        self.package = package


class Device:
    def __init__(self, width=1080, height=1920):
        self.width = width
        self.height = height
        self.installed = {}          # package -> InstalledApp, in install order
        self.session = None
        self.ended_sessions = set()
        self.app = None              # package of the app in the foreground
        self.stack = []              # ScreenInstance list of that app
        self.events = []             # what the device did, for tests
        self.event_count = 0
        self._launcher_uid = next(ScreenInstance._ids)

    # ----- packages ---------------------------------------------------------

    def packages(self):
        return list(SYSTEM_PACKAGES) + list(self.installed)

    def install(self, apk_path):
        model = load_model_from_package(apk_path)
        if model.package in SYSTEM_PACKAGES:
            raise ValueError("cannot replace the system package %s" % model.package)
        # Reinstalling replaces the package (and stops it when it runs).
        if model.package == self.app:
            self._leave_app()
        self.installed.pop(model.package, None)
        self.installed[model.package] = InstalledApp(model, apk_path)
        self._event("install", package=model.package)
        return model.package

    def uninstall(self, package):
        """Returns the text `adb uninstall` prints."""
        if package not in self.installed:
            return "Failure [DELETE_FAILED_INTERNAL_ERROR]"
        if package == self.app:
            self._leave_app()
        del self.installed[package]
        self._event("uninstall", package=package)
        return "Success"

    # ----- sessions ---------------------------------------------------------

    def new_session(self, caps, protocol):
        # One device, one session: a new session ends the earlier one, as a
        # device server does when a client never quit.
        if self.session is not None:
            self._end_session()
        app_path = caps.get("app")
        package = caps.get("appPackage")
        if app_path:
            if not isinstance(app_path, str):
                raise DeviceError("session not created", "'app' must be a path text")
            try:
                installed = self.install(app_path)
            except FileNotFoundError:
                raise DeviceError("session not created",
                                  "The application at '%s' does not exist or is not "
                                  "accessible" % app_path)
            except (OSError, ValueError) as e:
                raise DeviceError("session not created", str(e))
            if package and package != installed:
                raise DeviceError("session not created",
                                  "The package of '%s' is %s, not the appPackage %s"
                                  % (app_path, installed, package))
            package = installed
        if not package:
            raise DeviceError("session not created",
                              "Neither 'app' nor 'appPackage' capability is given")
        if package not in self.installed:
            raise DeviceError("session not created",
                              "The application '%s' is not installed on the device" % package)
        model = self.installed[package].model
        screen = model.screens[model.launch]
        activity = caps.get("appActivity")
        if activity:
            wanted = model.full_activity(activity)
            if wanted != model.full_activity(model.activity):
                matches = [s for s in model.screens.values()
                           if model.full_activity(s.activity) == wanted]
                if not matches:
                    raise DeviceError("session not created",
                                      "Cannot start the '%s' application: activity %s does "
                                      "not exist" % (package, wanted))
                screen = matches[0]
        sid = str(uuid.uuid4())
        self.session = Session(sid, protocol, caps, package)
        self._start_app(package, screen)
        self._event("session", id=sid, package=package)
        return self.session

    def get_session(self, sid):
        if self.session is not None and self.session.id == sid:
            return self.session
        raise DeviceError("invalid session id",
                          "A session is either terminated or not started")

    def delete_session(self, sid):
        self.get_session(sid)
        self._end_session()

    def _end_session(self):
        self.ended_sessions.add(self.session.id)
        self._event("quit", id=self.session.id)
        self.session = None
        # Like an Appium session end: the app under test is stopped.
        self._leave_app()

    # ----- the foreground app -----------------------------------------------

    def _model(self):
        return self.installed[self.app].model if self.app else None

    def _start_app(self, package, screen=None):
        model = self.installed[package].model
        self.app = package
        self.stack = [ScreenInstance(screen or model.screens[model.launch])]

    def _leave_app(self):
        self.app = None
        self.stack = []

    def top(self):
        return self.stack[-1] if self.stack else None

    def _launcher_elements(self):
        items = []
        apps = [p for p in self.installed]
        cell_w, cell_h = self.width // 4, 260
        for i, package in enumerate(apps):
            row, col = divmod(i, 4)
            l, t = col * cell_w, 200 + row * cell_h
            label = self.installed[package].model.label
            items.append(_LauncherElement(package, label, (l, t, l + cell_w, t + cell_h), i))
        return items

    def _root(self):
        width, height = self._size()
        top = self.top()
        children = top.screen.elements if top is not None else self._launcher_elements()
        return _RootElement(self.current_package(), width, height, children)

    def current_package(self):
        return self.app or LAUNCHER_PACKAGE

    def current_activity(self):
        top = self.top()
        if top is None:
            return ".Launcher"
        return top.screen.activity

    def _size(self):
        model = self._model()
        if model is not None:
            return model.width, model.height
        return self.width, self.height

    def _transition(self, t):
        if t is None:
            return False
        model = self._model()
        if t.kind == "open":
            self.stack.append(ScreenInstance(model.screens[t.target]))
        elif t.kind == "replace":
            self.stack[-1] = ScreenInstance(model.screens[t.target])
        elif t.kind == "back":
            self._pop()
        elif t.kind == "exit":
            self._leave_app()
        return True

    def _pop(self):
        if self.stack:
            self.stack.pop()
        if not self.stack:
            self._leave_app()

    # ----- elements -----------------------------------------------------------

    def _elements(self, in_source_only):
        """(element, depth) of the current screen in document order.

        An element that is not in the page source hides its whole subtree
        from it; an element that is not displayed is not drawn either.
        """
        top = self.top()
        if top is None:
            return [(el, 0) for el in self._launcher_elements()]
        out = []
        stack = [(el, 0) for el in reversed(top.screen.elements)]
        while stack:
            el, depth = stack.pop()
            if in_source_only and not el.in_source:
                continue
            if not in_source_only and not el.displayed:
                continue
            out.append((el, depth))
            stack.extend((c, depth + 1) for c in reversed(el.children))
        return out

    def _screen_uid(self):
        top = self.top()
        return top.uid if top is not None else self._launcher_uid

    def _lookup(self, path):
        if not path:
            return self._root()
        top = self.top()
        if top is None:
            items = self._launcher_elements()
            return items[path[0]] if path and path[0] < len(items) else None
        els = top.screen.elements
        el = None
        for i in path:
            if i >= len(els):
                return None
            el = els[i]
            els = el.children
        return el

    def _ancestors(self, el):
        """The element and its ancestors, innermost first."""
        chain = [el]
        path = el.path
        while len(path) > 1:
            path = path[:-1]
            chain.append(self._lookup(path))
        return chain

    def _wrap(self, session, el):
        key = (self._screen_uid(), el.path)
        eid = session.element_ids.get(key)
        if eid is None:
            eid = str(uuid.uuid4())
            session.element_ids[key] = eid
            session.elements[eid] = key
        return eid

    def element(self, session, eid):
        """The element behind an id; stale when its screen is not shown."""
        key = session.elements.get(eid)
        if key is None:
            raise DeviceError("no such element",
                              "The element with id '%s' is unknown to this session" % eid)
        uid, path = key
        if uid != self._screen_uid():
            raise DeviceError("stale element reference",
                              "The element '%s' does not exist in DOM anymore" % eid)
        el = self._lookup(path)
        if el is None or not el.in_source:
            raise DeviceError("stale element reference",
                              "The element '%s' does not exist in DOM anymore" % eid)
        return el

    def _matches(self, el, strategy, value):
        if strategy == "id":
            # As a device's server does, a bare id is first made one of the
            # app in the foreground, so the empty id names no element.
            if ":id/" not in value:
                value = "%s:id/%s" % (self.current_package(), value[3:] if value.startswith("id/") else value)
            return el.resource_id == value
        if strategy == "accessibility id":
            return el.content_desc == value
        if strategy == "class name":
            return el.cls == value
        raise DeviceError("invalid selector",
                          "Locator Strategy '%s' is not supported for this session" % strategy)

    def find(self, session, strategy, value, multiple, within=None):
        if not isinstance(value, str):
            raise DeviceError("invalid argument", "'value' must be a text")
        # The root first, as the page source shows it.
        candidates = [(self._root(), -1)] + self._elements(in_source_only=True)
        if within is not None:
            prefix = within.path
            candidates = [(el, d) for el, d in candidates
                          if len(el.path) > len(prefix) and el.path[:len(prefix)] == prefix]
        found = [el for el, _ in candidates if self._matches(el, strategy, value)]
        if multiple:
            return [self._wrap(session, el) for el in found]
        if not found:
            raise DeviceError("no such element",
                              "An element could not be located on the page using the given "
                              "search parameters.")
        return self._wrap(session, found[0])

    def attribute(self, el, name):
        top = self.top()
        if name == "text":
            return top.text_of(el) if top else el.text
        if name in ("resource-id", "resourceId"):
            return el.resource_id
        if name in ("content-desc", "contentDescription"):
            return el.content_desc
        if name in ("class", "className"):
            return el.cls
        if name == "bounds":
            return _fmt_bounds(el.bounds)
        if name == "displayed":
            return _bool_text(el.displayed)
        if name == "package":
            return self.current_package()
        if name == "checked":
            return _bool_text(top.checked_of(el) if top else False)
        if name in el.flags:
            return _bool_text(el.flags[name])
        return None

    def rect(self, el):
        l, t, r, b = getattr(el, "reported_bounds", None) or el.bounds
        return {"x": l, "y": t, "width": r - l, "height": b - t}

    def active_element(self, session):
        """The element with the input focus: the editable field touched or
        typed into last on the current screen, else one the model marks
        `focused`; "no such element" when none has it."""
        top = self.top()
        if top is not None:
            path = top.focus
            if path is None:
                for el, _ in self._elements(in_source_only=True):
                    if el.flags.get("focused"):
                        path = el.path
                        break
            if path is not None:
                el = self._lookup(path)
                if el is not None and el.in_source:
                    return self._wrap(session, el)
        raise DeviceError("no such element", "No element has the input focus")

    # ----- actions ------------------------------------------------------------

    def _event(self, kind, **data):
        data["kind"] = kind
        # A running number, so that a reader of the capped list can tell
        # which events it has seen.
        self.event_count += 1
        data["seq"] = self.event_count
        self.events.append(data)
        del self.events[:-500]

    def _hit(self, x, y):
        hit = None
        for el, _ in self._elements(in_source_only=False):
            l, t, r, b = el.bounds
            if l <= x < r and t <= y < b:
                hit = el
        return hit

    def tap(self, x, y):
        self._event("tap", x=x, y=y)
        el = self._hit(x, y)
        if el is None:
            return
        if isinstance(el, _LauncherElement):
            self._start_app(el.package)
            return
        top = self.top()
        for node in self._ancestors(el):
            if not node.flags["enabled"]:
                return
            if node.click is not None or node.flags["checkable"] or node.editable:
                if node.editable:
                    top.focus = node.path
                if node.flags["checkable"]:
                    top.checked[node.path] = not top.checked_of(node)
                self._transition(node.click)
                return

    def long_press(self, x, y):
        self._event("long_press", x=x, y=y)
        el = self._hit(x, y)
        if el is None or isinstance(el, _LauncherElement):
            return
        for node in self._ancestors(el):
            if not node.flags["enabled"]:
                return
            if node.long_click is not None:
                self._transition(node.long_click)
                return

    def swipe(self, x1, y1, x2, y2):
        dx, dy = x2 - x1, y2 - y1
        if abs(dy) >= abs(dx):
            direction = "up" if dy < 0 else "down"
        else:
            direction = "left" if dx < 0 else "right"
        self._event("swipe", x1=x1, y1=y1, x2=x2, y2=y2, direction=direction)
        top = self.top()
        if top is not None:
            self._transition(top.screen.swipes.get(direction))

    def gesture(self, down, up, held_ms):
        """A finger put down at `down` and lifted at `up` after `held_ms`."""
        (x1, y1), (x2, y2) = down, up
        if abs(x2 - x1) < TOUCH_SLOP and abs(y2 - y1) < TOUCH_SLOP:
            if held_ms >= LONG_PRESS_MS:
                self.long_press(x1, y1)
            else:
                self.tap(x1, y1)
        else:
            self.swipe(x1, y1, x2, y2)

    def click(self, el):
        self._event("click", path=list(el.path))
        x, y = _centre(el.bounds)
        self.tap(x, y)

    def centre(self, el):
        return _centre(el.bounds)

    def set_text(self, el, text):
        if not el.editable:
            raise DeviceError("invalid element state",
                              "Cannot set the element to '%s'. Did you interact with the "
                              "correct element?" % text)
        self._event("text", path=list(el.path), text=text)
        self.top().texts[el.path] = text
        self.top().focus = el.path

    def back(self):
        self._event("back")
        top = self.top()
        if top is None:
            return
        if top.screen.back is not None:
            self._transition(top.screen.back)
        else:
            self._pop()

    def press_keycode(self, code):
        self._event("key", code=code)
        top = self.top()
        if top is not None and code in top.screen.keys:
            self._transition(top.screen.keys[code])
        elif code == KEYCODE_BACK:
            self.back()
        elif code == KEYCODE_HOME:
            self._leave_app()

    # ----- page source and screenshot -----------------------------------------

    def page_source(self):
        width, height = self._size()
        package = self.current_package()
        top = self.top()
        lines = ["<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>",
                 '<hierarchy index="0" class="hierarchy" rotation="0" width="%d" height="%d">'
                 % (width, height)]
        root = ('  <android.widget.FrameLayout index="0" package="%s" '
                'class="android.widget.FrameLayout" text="" resource-id="" content-desc="" '
                'checkable="false" checked="false" clickable="false" enabled="true" '
                'focusable="false" focused="false" long-clickable="false" password="false" '
                'scrollable="false" selected="false" bounds="[0,0][%d,%d]" displayed="true"'
                % (_attr(package), width, height))
        items = self._elements(in_source_only=True)
        if not items:
            lines.append(root + " />")
        else:
            lines.append(root + ">")
            # Children are numbered among the siblings that are in the source.
            counters = {}
            open_tags = []
            for el, depth in items:
                while open_tags and open_tags[-1][1] >= depth:
                    tag, d = open_tags.pop()
                    lines.append("  " * (d + 2) + "</%s>" % tag)
                parent = el.path[:-1]
                index = counters.get(parent, 0)
                counters[parent] = index + 1
                text = top.text_of(el) if top else el.text
                checked = top.checked_of(el) if top else False
                tag = el.cls if el.cls else "android.view.View"
                attrs = [("index", str(index)), ("package", package), ("class", el.cls),
                         ("text", text), ("resource-id", el.resource_id),
                         ("content-desc", el.content_desc)]
                for name in FLAG_NAMES:
                    value = checked if name == "checked" else el.flags[name]
                    attrs.append((name, _bool_text(value)))
                attrs.append(("bounds", _fmt_bounds(el.bounds)))
                attrs.append(("displayed", _bool_text(el.displayed)))
                head = "  " * (depth + 2) + "<%s %s" % (
                    tag, " ".join('%s="%s"' % (k, _attr(v)) for k, v in attrs))
                if el.children and any(c.in_source for c in el.children):
                    lines.append(head + ">")
                    open_tags.append((tag, depth))
                else:
                    lines.append(head + " />")
            while open_tags:
                tag, d = open_tags.pop()
                lines.append("  " * (d + 2) + "</%s>" % tag)
            lines.append("  </android.widget.FrameLayout>")
        lines.append("</hierarchy>")
        return "\n".join(lines)

    def screenshot(self):
        width, height = self._size()
        top = self.top()
        background = top.screen.background if top else "#263238"
        items = []
        for el, _ in self._elements(in_source_only=False):
            if top is None:
                items.append((el, el.text, False))
            else:
                items.append((el, top.text_of(el), top.checked_of(el)))
        return render_screen(width, height, background, items)

    def window_size(self):
        width, height = self._size()
        return {"width": width, "height": height}

    def state(self):
        top = self.top()
        return {
            "session": self.session.id if self.session else None,
            "package": self.current_package(),
            "activity": self.current_activity(),
            "screen": top.screen.name if top else None,
            "stack": [s.screen.name for s in self.stack],
            "packages": self.packages(),
            "system": list(SYSTEM_PACKAGES),
            "events": list(self.events),
        }
