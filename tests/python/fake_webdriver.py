"""A WebDriver server on loopback whose answer to each command a test
chooses, to see what the module does with faults of the wire: an answer
that never comes, a connection closed before or in the middle of an answer,
an error answer, a page that is no JSON.

It speaks HTTP/1.1 with kept-alive connections (one thread per connection)
and records every request it read in full, in order, as (method, path).
By default it answers like a small Appium server with one session "s1", one
element "e1" and a page of one check box. A rule set with `on(method,
suffix, behaviour, times=1)` replaces the default answer of the next
`times` requests whose path ends with `suffix`:

  ("answer", status, body)   an answer with that status and body (bytes)
  ("drop",)                  the connection is closed, no answer
  ("hold",)                  no answer until the server stops; `held` is
                             set (and `held_at`, its time.monotonic())
                             once a held request is read
  ("raw", data)              these bytes are sent, then the connection closes
  ("die",)                   the server stops listening and closes the
                             connection (a server that went away); its
                             port stays taken, so that no other server
                             of the machine can answer there in its place
"""

import base64
import json
import socket
import struct
import threading
import time
import zlib

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
PAGE = ('<?xml version="1.0" encoding="UTF-8"?><hierarchy rotation="0">'
        '<android.widget.CheckBox index="0" package="org.example" class="android.widget.CheckBox" '
        'text="Remember" resource-id="org.example:id/box" content-desc="" checkable="true" '
        'checked="false" clickable="true" enabled="true" focusable="true" focused="false" '
        'scrollable="false" long-clickable="false" password="false" selected="false" '
        'bounds="[0,0][100,50]" displayed="true" /></hierarchy>')
# A PNG of one white pixel.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4//8/AAX+Av4N70a4AAAAAElFTkSuQmCC")


def png_declaring(width, height):
    """A well-formed PNG of a blank 1-bit grey image of `width` x `height`
    pixels: a few kilobytes whatever the size it declares, which a decoder
    would turn into width x height x 3 bytes."""
    row = b"\0" * (1 + (width + 7) // 8)
    packer = zlib.compressobj(9)
    data = b"".join(packer.compress(row) for _ in range(height)) + packer.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


def value_answer(value, status=200):
    return ("answer", status, json.dumps({"value": value}).encode("utf-8"))


class FakeWebDriver(object):
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        # A second socket on the port that never listens: once the listener
        # is closed, a connection to the port is refused (it holds no
        # listener) and the port is not free for another program to take
        # and answer on.
        self.port_holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.port_holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.port_holder.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        self.url = "http://127.0.0.1:%d/wd/hub" % self.port
        self.requests = []
        # The number of the connection (1, 2, ...) each request came on.
        self.request_connections = []
        self.connections = 0
        self.page = PAGE
        self.rules = []
        self.open = []
        self.stopped = threading.Event()
        self.held = threading.Event()
        self.held_at = None
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._accept)
        self.thread.daemon = True
        self.thread.start()

    def on(self, method, suffix, behaviour, times=1):
        with self.lock:
            self.rules.append([method, suffix, behaviour, times])

    def count(self, method, suffix):
        with self.lock:
            return sum(1 for m, p in self.requests if m == method and p.endswith(suffix))

    def stop(self):
        self.stopped.set()
        try:
            # Wakes the accepting thread and stops listening at once.
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.listener.close()
        except OSError:
            pass
        with self.lock:
            for conn in self.open:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    # ----------------------------------------------------------- serving

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                self.open.append(conn)
                number = self.connections
            t = threading.Thread(target=self._serve, args=(conn, number))
            t.daemon = True
            t.start()

    def _read_request(self, conn, pending):
        while b"\r\n\r\n" not in pending:
            data = conn.recv(65536)
            if not data:
                return None, pending
            pending += data
        head, _, rest = pending.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            data = conn.recv(65536)
            if not data:
                return None, rest
            rest += data
        return (method, path[len("/wd/hub"):], rest[:length]), rest[length:]

    def _serve(self, conn, number):
        pending = b""
        try:
            while not self.stopped.is_set():
                request, pending = self._read_request(conn, pending)
                if request is None:
                    return
                method, path, _ = request
                with self.lock:
                    self.requests.append((method, path))
                    self.request_connections.append(number)
                    behaviour = self._rule_for(method, path)
                if behaviour is None:
                    behaviour = self._default(method, path)
                kind = behaviour[0]
                if kind == "answer":
                    _, status, body = behaviour
                    conn.sendall(("HTTP/1.1 %d X\r\nContent-Type: application/json; charset=utf-8\r\n"
                                  "Content-Length: %d\r\n\r\n" % (status, len(body))).encode("ascii") + body)
                elif kind == "drop":
                    return
                elif kind == "hold":
                    self.held_at = time.monotonic()
                    self.held.set()
                    self.stopped.wait()
                    return
                elif kind == "raw":
                    conn.sendall(behaviour[1])
                    return
                elif kind == "die":
                    self.stop()
                    return
        except OSError:
            return
        finally:
            conn.close()

    def _rule_for(self, method, path):
        for rule in self.rules:
            if rule[0] == method and path.endswith(rule[1]) and rule[3] > 0:
                rule[3] -= 1
                return rule[2]
        return None

    def _default(self, method, path):
        if method == "POST" and path == "/session":
            return value_answer({"sessionId": "s1", "capabilities": {"platformName": "Android"}})
        if path.endswith("/source"):
            return value_answer(self.page)
        if path.endswith("/screenshot"):
            return value_answer(base64.b64encode(PNG).decode("ascii"))
        if path.endswith("/element"):
            return value_answer({ELEMENT_KEY: "e1", "ELEMENT": "e1"})
        if path.endswith("/elements"):
            return value_answer([{ELEMENT_KEY: "e1", "ELEMENT": "e1"}])
        if path.endswith("/rect"):
            return value_answer({"x": 0, "y": 0, "width": 100, "height": 50})
        return value_answer(None)


# The script of one test case: a click on the check box (LOOKUP is its
# lookup line).
LOOKUP = "el1 = driver.find_element_by_id('org.example:id/box')"
CLICK_SCRIPT = """from appium import webdriver
desired_caps = {}
desired_caps['platformName'] = 'Android'
desired_caps['appPackage'] = 'org.example'
desired_caps['appActivity'] = '.Main'
driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)
driver.implicitly_wait(20)
%s
el1.click()
driver.quit()
"""


def record_click(brannic, folder, lookup=LOOKUP):
    """Records CLICK_SCRIPT (with `lookup` as its lookup line) with the
    module's recorder in `folder` (at BRANNIC_APPIUM_URL)."""
    import os
    script = os.path.join(folder, "click_test.py")
    with open(script, "w") as f:
        f.write(CLICK_SCRIPT % lookup)
    out = os.path.join(folder, "out")
    if not os.path.isdir(os.path.join(out, "app", "0")):
        os.makedirs(os.path.join(out, "app", "0"))
    cases = brannic.TestCaseParse(script, out, "app").getTestCaseList()
    caps = {"platformName": "Android", "appPackage": "org.example", "appActivity": ".Main"}
    brannic.RecordScreenAndWidget(os.path.join(folder, "app.apk"), cases, caps).instrumentDriver()
