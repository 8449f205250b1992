#!/usr/bin/env python3
"""Device simulator: a WebDriver server on loopback that runs fixture apps.

It answers the W3C WebDriver routes an Appium server offers for an Android
device (UiAutomator2 page source, screenshots, element lookup by id,
accessibility id and class name, element actions, W3C pointer actions) and
the legacy routes that the Appium Python client 1.x still uses (touch
actions, press_keycode, implicit_wait, element location and size). Apps are
real app packages that carry their model as assets/app-model.json; see
docs/app-model.md.

Usage:
  simulator.py [--port N] [--port-file FILE] [--protocol w3c|mjsonwp]
               [--exit-with-parent]

--port 0 (the default) picks a free port. The chosen base URL
("http://127.0.0.1:PORT") is printed on the first line of standard output
and written to --port-file, if given, once the server accepts connections.
WebDriver routes are served both under /wd/hub and at the root; control
routes for tests and the stand-in adb live under /sim/ (tools/simulator/
README.md).
"""

import argparse
import base64
import json
import os
import re
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Pillow draws the screenshots. An interpreter without it (a virtual
# environment made with only the module installed) cannot run the
# simulator: one line says which package to install, and the exit status
# says it did not start, before anything is served or a port file written.
try:
    from device import Device, DeviceError  # noqa: E402
    from PIL import ImageDraw  # noqa: E402
except ImportError as missing:
    if missing.name not in ("PIL", "PIL.ImageDraw"):
        raise
    sys.exit("simulator.py: cannot start: the Python package Pillow (8.2 or later) is not installed for %s; "
             "install it with: %s -m pip install 'Pillow>=8.2'" % (sys.executable, sys.executable))
if not hasattr(ImageDraw.ImageDraw, "rounded_rectangle"):
    sys.exit("simulator.py: cannot start: the Pillow installed for %s is older than 8.2; "
             "install a newer one with: %s -m pip install 'Pillow>=8.2'" % (sys.executable, sys.executable))

W3C_ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

# HTTP status of each W3C error.
ERROR_STATUS = {
    "invalid argument": 400,
    "invalid element state": 400,
    "invalid selector": 400,
    "invalid session id": 404,
    "no such element": 404,
    "stale element reference": 404,
    "unknown command": 404,
    "unknown method": 405,
    "session not created": 500,
    "unknown error": 500,
}

# The legacy (JSON wire protocol) status code of each error.
LEGACY_STATUS = {
    "no such element": 7,
    "stale element reference": 10,
    "invalid element state": 12,
    "unknown error": 13,
    "invalid session id": 6,
    "unknown command": 9,
    "unknown method": 9,
    "invalid selector": 32,
    "session not created": 33,
    "invalid argument": 61,
}

# Standard W3C capability names; every other name carries a vendor prefix.
W3C_CAPS = {"browserName", "browserVersion", "platformName", "acceptInsecureCerts",
            "pageLoadStrategy", "proxy", "setWindowRect", "timeouts",
            "strictFileInteractability", "unhandledPromptBehavior", "webSocketUrl"}


class Routes:
    """Maps (method, path) to handlers; path patterns use :name parts."""

    def __init__(self):
        self.table = []

    def add(self, method, pattern, handler):
        regex = "^" + re.sub(r":(\w+)", r"(?P<\1>[^/]+)", pattern) + "$"
        self.table.append((method, re.compile(regex), handler))

    def match(self, method, path):
        allowed = False
        for m, regex, handler in self.table:
            found = regex.match(path)
            if found:
                if m == method:
                    return handler, found.groupdict()
                allowed = True
        return ("unknown method" if allowed else "unknown command"), None


def merge_caps(body):
    """The capabilities of a new-session request and its protocol.

    W3C `capabilities` (alwaysMatch merged with the first firstMatch entry,
    vendor prefixes dropped) win over legacy `desiredCapabilities`.
    """
    caps = {}
    protocol = "mjsonwp"
    legacy = body.get("desiredCapabilities")
    if isinstance(legacy, dict):
        caps.update(legacy)
    w3c = body.get("capabilities")
    if isinstance(w3c, dict):
        protocol = "w3c"
        merged = dict(w3c.get("alwaysMatch") or {})
        first = w3c.get("firstMatch") or [{}]
        if isinstance(first, list) and first and isinstance(first[0], dict):
            merged.update(first[0])
        for key, value in merged.items():
            name = key.split(":", 1)[1] if key.startswith("appium:") else key
            caps[name] = value
    return caps, protocol


class Simulator:
    def __init__(self, protocol_mode="w3c"):
        self.device = Device()
        self.lock = threading.Lock()
        self.protocol_mode = protocol_mode
        self.routes = Routes()
        self.server = None
        r = self.routes.add
        r("GET", "/status", self.status)
        r("POST", "/session", self.new_session)
        r("GET", "/sessions", self.sessions)
        r("GET", "/session/:sid", self.get_session)
        r("DELETE", "/session/:sid", self.delete_session)
        r("POST", "/session/:sid/timeouts", self.timeouts)
        r("GET", "/session/:sid/timeouts", self.get_timeouts)
        r("POST", "/session/:sid/timeouts/implicit_wait", self.implicit_wait)
        r("GET", "/session/:sid/source", self.source)
        r("GET", "/session/:sid/screenshot", self.screenshot)
        r("POST", "/session/:sid/element", self.find_one)
        r("POST", "/session/:sid/elements", self.find_many)
        r("GET", "/session/:sid/element/active", self.active_element)
        r("POST", "/session/:sid/element/active", self.active_element)
        r("POST", "/session/:sid/element/:eid/element", self.find_one_within)
        r("POST", "/session/:sid/element/:eid/elements", self.find_many_within)
        r("GET", "/session/:sid/element/:eid/rect", self.el_rect)
        r("GET", "/session/:sid/element/:eid/location", self.el_location)
        r("GET", "/session/:sid/element/:eid/location_in_view", self.el_location)
        r("GET", "/session/:sid/element/:eid/size", self.el_size)
        r("GET", "/session/:sid/element/:eid/text", self.el_text)
        r("GET", "/session/:sid/element/:eid/name", self.el_name)
        r("GET", "/session/:sid/element/:eid/attribute/:name", self.el_attribute)
        r("GET", "/session/:sid/element/:eid/displayed", self.el_displayed)
        r("GET", "/session/:sid/element/:eid/enabled", self.el_enabled)
        r("GET", "/session/:sid/element/:eid/selected", self.el_selected)
        r("GET", "/session/:sid/element/:eid/screenshot", self.screenshot)
        r("POST", "/session/:sid/element/:eid/click", self.el_click)
        r("POST", "/session/:sid/element/:eid/clear", self.el_clear)
        r("POST", "/session/:sid/element/:eid/value", self.el_value)
        r("POST", "/session/:sid/appium/element/:eid/value", self.el_value)
        r("POST", "/session/:sid/appium/element/:eid/replace_value", self.el_value)
        r("POST", "/session/:sid/back", self.back)
        r("POST", "/session/:sid/appium/device/press_keycode", self.press_keycode)
        r("POST", "/session/:sid/appium/device/long_press_keycode", self.press_keycode)
        r("POST", "/session/:sid/actions", self.actions)
        r("DELETE", "/session/:sid/actions", self.release_actions)
        r("POST", "/session/:sid/touch/perform", self.touch_perform)
        r("POST", "/session/:sid/touch/multi/perform", self.touch_multi_perform)
        r("GET", "/session/:sid/window/rect", self.window_rect)
        r("GET", "/session/:sid/window/:handle/size", self.window_size)
        r("GET", "/session/:sid/appium/device/current_package", self.current_package)
        r("GET", "/session/:sid/appium/device/current_activity", self.current_activity)
        r("GET", "/session/:sid/context", self.context)
        r("GET", "/session/:sid/contexts", self.contexts)
        r("GET", "/session/:sid/orientation", self.orientation)
        # Control routes (tests, stand-in adb).
        r("GET", "/sim/packages", self.sim_packages)
        r("POST", "/sim/install", self.sim_install)
        r("POST", "/sim/uninstall", self.sim_uninstall)
        r("GET", "/sim/state", self.sim_state)
        r("POST", "/sim/shutdown", self.sim_shutdown)
        r("POST", "/sim/interrupt", self.sim_interrupt)
        r("GET", "/sim/requests", self.sim_requests)
        # The requests since the last /sim/interrupt, and the one after
        # which to send SIGINT to a process (tests of Ctrl-C).
        self.requests = []
        self.interrupt_pid = None
        self.interrupt_after = 0

    # ----- helpers -----------------------------------------------------------

    def session(self, params):
        return self.device.get_session(params["sid"])

    def element(self, params):
        return self.device.element(self.session(params), params["eid"])

    @staticmethod
    def element_ref(eid):
        return {"ELEMENT": eid, W3C_ELEMENT: eid}

    @staticmethod
    def element_id_of(value):
        if isinstance(value, dict):
            return value.get(W3C_ELEMENT) or value.get("ELEMENT")
        if isinstance(value, str):
            return value
        return None

    @staticmethod
    def number(body, key, default=None):
        value = body.get(key, default)
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise DeviceError("invalid argument", "'%s' must be a number" % key)
        return value

    # ----- sessions ------------------------------------------------------------

    def status(self, params, body):
        return {"ready": True, "message": "The device simulator is ready",
                "build": {"version": "brannic-simulator"}}

    def new_session(self, params, body):
        caps, protocol = merge_caps(body)
        if self.protocol_mode == "mjsonwp":
            protocol = "mjsonwp"
        platform = caps.get("platformName")
        if isinstance(platform, str) and platform.lower() != "android":
            raise DeviceError("session not created",
                              "The simulator is an Android device, not %s" % platform)
        session = self.device.new_session(caps, protocol)
        returned = dict(caps)
        returned.setdefault("platformName", "Android")
        returned.update({"deviceName": "emulator-5554",
                         "deviceScreenSize": "%dx%d" % (self.device.window_size()["width"],
                                                         self.device.window_size()["height"])})
        if protocol == "w3c":
            out = {}
            for key, value in returned.items():
                out[key if key in W3C_CAPS or ":" in key else "appium:" + key] = value
            return ("new-session-w3c", {"sessionId": session.id, "capabilities": out})
        return ("new-session-legacy", session.id, returned)

    def sessions(self, params, body):
        s = self.device.session
        return [{"id": s.id, "capabilities": s.caps}] if s else []

    def get_session(self, params, body):
        return self.session(params).caps

    def delete_session(self, params, body):
        self.device.delete_session(params["sid"])
        return None

    def timeouts(self, params, body):
        s = self.session(params)
        if "implicit" in body:
            s.implicit_wait_ms = self.number(body, "implicit")
        elif body.get("type") == "implicit":
            s.implicit_wait_ms = self.number(body, "ms")
        # Nothing is ever waited for: the simulated screens never change on
        # their own, so an element that is not there will not come.
        return None

    def get_timeouts(self, params, body):
        return {"implicit": self.session(params).implicit_wait_ms, "pageLoad": 300000,
                "script": 30000}

    def implicit_wait(self, params, body):
        self.session(params).implicit_wait_ms = self.number(body, "ms")
        return None

    # ----- screen --------------------------------------------------------------

    def source(self, params, body):
        self.session(params)
        return self.device.page_source()

    def screenshot(self, params, body):
        self.session(params)
        return base64.b64encode(self.device.screenshot()).decode("ascii")

    def window_rect(self, params, body):
        self.session(params)
        size = self.device.window_size()
        return {"x": 0, "y": 0, "width": size["width"], "height": size["height"]}

    def window_size(self, params, body):
        self.session(params)
        return self.device.window_size()

    def current_package(self, params, body):
        self.session(params)
        return self.device.current_package()

    def current_activity(self, params, body):
        self.session(params)
        return self.device.current_activity()

    def context(self, params, body):
        self.session(params)
        return "NATIVE_APP"

    def contexts(self, params, body):
        self.session(params)
        return ["NATIVE_APP"]

    def orientation(self, params, body):
        self.session(params)
        return "PORTRAIT"

    # ----- finding -------------------------------------------------------------

    def _find(self, params, body, multiple, within=None):
        s = self.session(params)
        strategy, value = body.get("using"), body.get("value")
        if not isinstance(strategy, str):
            raise DeviceError("invalid argument", "'using' must be a locator strategy")
        found = self.device.find(s, strategy, value, multiple, within)
        if multiple:
            return [self.element_ref(e) for e in found]
        return self.element_ref(found)

    def find_one(self, params, body):
        return self._find(params, body, False)

    def find_many(self, params, body):
        return self._find(params, body, True)

    def active_element(self, params, body):
        s = self.session(params)
        return self.element_ref(self.device.active_element(s))

    def find_one_within(self, params, body):
        return self._find(params, body, False, self.element(params))

    def find_many_within(self, params, body):
        return self._find(params, body, True, self.element(params))

    # ----- element -------------------------------------------------------------

    def el_rect(self, params, body):
        return self.device.rect(self.element(params))

    def el_location(self, params, body):
        r = self.device.rect(self.element(params))
        return {"x": r["x"], "y": r["y"]}

    def el_size(self, params, body):
        r = self.device.rect(self.element(params))
        return {"width": r["width"], "height": r["height"]}

    def el_text(self, params, body):
        return self.device.attribute(self.element(params), "text")

    def el_name(self, params, body):
        return self.element(params).cls

    def el_attribute(self, params, body):
        return self.device.attribute(self.element(params), params["name"])

    def el_displayed(self, params, body):
        return self.element(params).displayed

    def el_enabled(self, params, body):
        return self.element(params).flags["enabled"]

    def el_selected(self, params, body):
        return self.element(params).flags["selected"]

    def el_click(self, params, body):
        self.device.click(self.element(params))
        return None

    def el_clear(self, params, body):
        self.device.set_text(self.element(params), "")
        return None

    def el_value(self, params, body):
        el = self.element(params)
        text = body.get("text")
        if not isinstance(text, str):
            value = body.get("value")
            if isinstance(value, list) and all(isinstance(v, str) for v in value):
                text = "".join(value)
            elif isinstance(value, str):
                text = value
            else:
                raise DeviceError("invalid argument", "'text' must be a text")
        self.device.set_text(el, text)
        return None

    # ----- device --------------------------------------------------------------

    def back(self, params, body):
        self.session(params)
        self.device.back()
        return None

    def press_keycode(self, params, body):
        self.session(params)
        code = body.get("keycode")
        if isinstance(code, bool) or not isinstance(code, int):
            raise DeviceError("invalid argument", "'keycode' must be an integer")
        self.device.press_keycode(code)
        return None

    def _point(self, options):
        """The point a legacy touch action names (element centre or x/y)."""
        eid = self.element_id_of(options.get("element") or options.get("el"))
        x, y = options.get("x"), options.get("y")
        if eid:
            el = self.device.element(self.device.session, eid)
            if x is None and y is None:
                return self.device.centre(el)
            l, t = el.bounds[0], el.bounds[1]
            return (l + int(x or 0), t + int(y or 0))
        if not isinstance(x, (int, float)) or not isinstance(y, (int, float)):
            raise DeviceError("invalid argument", "a touch action needs an element or x and y")
        return (int(x), int(y))

    def _legacy_gesture(self, actions):
        if not isinstance(actions, list):
            raise DeviceError("invalid argument", "'actions' must be a list")
        down = None
        pos = None
        held = 0
        for step in actions:
            if not isinstance(step, dict):
                raise DeviceError("invalid argument", "a touch action must be an object")
            kind = step.get("action")
            options = step.get("options") or {}
            if kind == "tap":
                x, y = self._point(options)
                for _ in range(int(options.get("count", 1) or 1)):
                    self.device.tap(x, y)
            elif kind in ("press", "longPress"):
                down = pos = self._point(options)
                held = int(options.get("duration", 1000)) if kind == "longPress" else 0
            elif kind == "wait":
                if down is not None:
                    held += int(options.get("ms", 0) or 0)
            elif kind == "moveTo":
                pos = self._point(options)
            elif kind == "release":
                if down is not None:
                    self.device.gesture(down, pos, held)
                down = None
            else:
                raise DeviceError("invalid argument", "unknown touch action %r" % kind)
        if down is not None:
            # A chain that never releases still ends the touch when performed.
            self.device.gesture(down, pos, held)

    def touch_perform(self, params, body):
        self.session(params)
        self._legacy_gesture(body.get("actions"))
        return None

    def touch_multi_perform(self, params, body):
        self.session(params)
        chains = body.get("actions")
        if not isinstance(chains, list):
            raise DeviceError("invalid argument", "'actions' must be a list of lists")
        for chain in chains:
            self._legacy_gesture(chain)
        return None

    def actions(self, params, body):
        s = self.session(params)
        sources = body.get("actions")
        if not isinstance(sources, list):
            raise DeviceError("invalid argument", "'actions' must be a list")
        for source in sources:
            if not isinstance(source, dict):
                raise DeviceError("invalid argument", "an input source must be an object")
            if source.get("type") != "pointer":
                continue
            down = None
            pos = (0, 0)
            held = 0
            for item in source.get("actions") or []:
                kind = item.get("type")
                if kind == "pointerMove":
                    origin = item.get("origin", "viewport")
                    x, y = int(item.get("x", 0)), int(item.get("y", 0))
                    eid = self.element_id_of(origin) if isinstance(origin, dict) else None
                    if eid:
                        cx, cy = self.device.centre(self.device.element(s, eid))
                        pos = (cx + x, cy + y)
                    elif origin == "pointer":
                        pos = (pos[0] + x, pos[1] + y)
                    else:
                        pos = (x, y)
                    if down is not None:
                        held += int(item.get("duration", 0) or 0)
                elif kind == "pointerDown":
                    down = pos
                    held = 0
                elif kind == "pause":
                    if down is not None:
                        held += int(item.get("duration", 0) or 0)
                elif kind == "pointerUp":
                    if down is not None:
                        self.device.gesture(down, pos, held)
                    down = None
                else:
                    raise DeviceError("invalid argument", "unknown pointer action %r" % kind)
        return None

    def release_actions(self, params, body):
        self.session(params)
        return None

    # ----- control routes ----------------------------------------------------------

    def sim_packages(self, params, body):
        return ("raw", {"packages": self.device.packages()})

    def sim_install(self, params, body):
        apk = body.get("apk")
        if not isinstance(apk, str):
            raise DeviceError("invalid argument", "'apk' must be a path")
        try:
            return ("raw", {"package": self.device.install(apk)})
        except (OSError, ValueError) as e:
            raise DeviceError("invalid argument", str(e))

    def sim_uninstall(self, params, body):
        package = body.get("package")
        if not isinstance(package, str):
            raise DeviceError("invalid argument", "'package' must be a package id")
        return ("raw", {"result": self.device.uninstall(package)})

    def sim_state(self, params, body):
        return ("raw", self.device.state())

    def sim_interrupt(self, params, body):
        pid, after = body.get("pid"), body.get("after", 0)
        if not isinstance(pid, int) or not isinstance(after, int) or after < 0:
            raise DeviceError("invalid argument", "'pid' and 'after' must be integers")
        self.requests = []
        self.interrupt_pid, self.interrupt_after = pid, after
        return ("raw", {"armed": after > 0})

    def sim_requests(self, params, body):
        return ("raw", {"requests": self.requests})

    def answered(self, method, path, body):
        """Counts a request once its answer is ready (the control routes of
        the interrupt hook aside) and, when it is the chosen one, sends
        SIGINT to the armed process; the caller sends the answer after
        that. A new session is listed with the app it installs."""
        if path in ("/sim/interrupt", "/sim/requests"):
            return
        with self.lock:
            entry = "%s %s" % (method, path)
            if method == "POST" and path == "/session":
                try:
                    entry += " " + str(merge_caps(json.loads(body.decode("utf-8")))[0].get("app"))
                except Exception:
                    pass
            self.requests.append(entry)
            fire = self.interrupt_after > 0 and len(self.requests) == self.interrupt_after
        if fire:
            try:
                os.kill(self.interrupt_pid, signal.SIGINT)
            except OSError:
                pass

    def sim_shutdown(self, params, body):
        threading.Thread(target=self.server.shutdown, daemon=True).start()
        return ("raw", {"stopping": True})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "BrannicDeviceSimulator/1.0"
    sim = None  # set by serve()

    def setup(self):
        super().setup()
        # Answers go out in two writes (head, body); without this the
        # client's delayed acknowledgement stalls every kept-alive request.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, fmt, *args):
        if os.environ.get("BRANNIC_SIM_VERBOSE"):
            sys.stderr.write("simulator: " + (fmt % args) + "\n")

    def _send(self, status, payload):
        data = json.dumps(payload).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    @staticmethod
    def _error(name, message, sid=None, legacy=False):
        """The status and payload of an error answer, in the session's
        protocol."""
        if legacy:
            status = 404 if name in ("unknown command", "unknown method") else 500
            return status, {"sessionId": sid, "status": LEGACY_STATUS.get(name, 13),
                            "value": {"message": message}}
        return ERROR_STATUS.get(name, 500), {"value": {"error": name, "message": message, "stacktrace": ""}}

    @staticmethod
    def _route_path(path):
        path = path.split("?", 1)[0]
        if path.startswith("/wd/hub"):
            path = path[len("/wd/hub"):] or "/"
        return path

    def _answer(self, method, raw):
        """Performs the request and returns the status and payload of its
        answer, without sending it."""
        path = self._route_path(self.path)
        if len(path) > 1 and path.endswith("/"):
            path = path[:-1]
        sim = self.sim
        handler, params = sim.routes.match(method, path)
        sid = params.get("sid") if params else None
        with sim.lock:
            session = sim.device.session
            legacy = (session is not None and session.id == sid and
                      session.protocol == "mjsonwp")
            if isinstance(handler, str):
                return self._error(handler, "The requested resource could not be found, or a request "
                                   "was received using an HTTP method that is not supported by the "
                                   "mapped resource: %s %s" % (method, path), sid, legacy)
            try:
                body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
                if not isinstance(body, dict):
                    raise DeviceError("invalid argument", "the request body must be an object")
            except (UnicodeDecodeError, json.JSONDecodeError):
                return self._error("invalid argument", "the request body is not JSON", sid, legacy)
            try:
                result = handler(params, body)
            except DeviceError as e:
                return self._error(e.name, e.message, sid, legacy)
            except Exception as e:  # a fault of the simulator itself
                return self._error("unknown error", "%s: %s" % (type(e).__name__, e), sid, legacy)
        if isinstance(result, tuple) and result[0] == "raw":
            return 200, result[1]
        if isinstance(result, tuple) and result[0] == "new-session-w3c":
            return 200, {"value": result[1]}
        if isinstance(result, tuple) and result[0] == "new-session-legacy":
            return 200, {"sessionId": result[1], "status": 0, "value": result[2]}
        if legacy:
            return 200, {"sessionId": sid, "status": 0, "value": result}
        return 200, {"value": result}

    def _handle_and_count(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        status, payload = self._answer(method, raw)
        # Counted, and the armed signal sent, before the answer goes out: a
        # test that stops the job "before the answer to request N" must not
        # race the job reading that answer and going on.
        self.sim.answered(method, self._route_path(self.path).rstrip("/") or "/", raw)
        self._send(status, payload)

    def do_GET(self):
        self._handle_and_count("GET")

    def do_POST(self):
        self._handle_and_count("POST")

    def do_DELETE(self):
        self._handle_and_count("DELETE")


def _watch_parent(server):
    """Stops the server once the process that started it is gone."""
    parent = os.getppid()
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            server.shutdown()
            return


def serve(port=0, port_file=None, protocol_mode="w3c", ready=None, exit_with_parent=False):
    sim = Simulator(protocol_mode)
    handler = type("BoundHandler", (Handler,), {"sim": sim})
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    sim.server = server
    url = "http://127.0.0.1:%d" % server.server_address[1]
    if port_file:
        tmp = port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(url + "\n")
        os.replace(tmp, port_file)
    print(url, flush=True)
    if exit_with_parent:
        threading.Thread(target=_watch_parent, args=(server,), daemon=True).start()
    if ready is not None:
        ready(sim)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Android device simulator (WebDriver)")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--port-file", help="write the base URL to this file when ready")
    parser.add_argument("--protocol", choices=("w3c", "mjsonwp"), default="w3c",
                        help="answer in the W3C form (default) or the legacy JSON wire form")
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="stop when the process that started the simulator ends")
    args = parser.parse_args(argv)
    try:
        serve(args.port, args.port_file, args.protocol, exit_with_parent=args.exit_with_parent)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
