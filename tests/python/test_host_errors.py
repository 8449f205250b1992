"""Errors as the host raises them: operating-system errors of the type and
with the attributes CPython gives them, decoding errors with their span,
WebDriver errors that keep what the server said and name the command and
the server, an action never sent twice, a lone surrogate of an app's text,
and Ctrl-C that passes every catch.

Every script runs in a fresh interpreter in a temporary working directory
(importing the module opens its log files there), with a stand-in `adb`
that does nothing and the fake WebDriver server of fake_webdriver.py."""

import json
import os
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))

PRELUDE = """
import json, os, sys, time
sys.path.insert(0, %r)
import brannic
import fake_webdriver as fw
""" % HERE


def run_script(tmp_path, code, env=None, timeout=120):
    folder = str(tmp_path)
    bin_dir = os.path.join(folder, "bin")
    if not os.path.isdir(bin_dir):
        os.makedirs(bin_dir)
        adb = os.path.join(bin_dir, "adb")
        with open(adb, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(adb, 0o755)
    full_env = dict(os.environ)
    full_env["BRANNIC_SLEEP_SCALE"] = "0"
    full_env["PATH"] = bin_dir + os.pathsep + full_env.get("PATH", "")
    full_env.update(env or {})
    r = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], cwd=folder, env=full_env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                       timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def results(r):
    """The JSON lines a script printed with the prefix "RESULT "."""
    return [json.loads(line[len("RESULT "):]) for line in r.stdout.splitlines() if line.startswith("RESULT ")]


def test_os_errors_are_the_types_the_host_makes_from_their_number(tmp_path):
    # Each case does the same thing through the module and through the
    # host's open(); both errors must agree.
    r = run_script(tmp_path, """
        os.makedirs("folder")
        os.makedirs("locked")
        os.chmod("locked", 0o500)
        cases = [
            ("missing script", lambda: brannic.TestCaseParse("missing_test.py", "out", "app"),
             lambda: open("missing_test.py", "rb")),
            ("missing folder", lambda: brannic.RepairV5.writeToFile(os.path.join("nope", "x.txt"), b"a"),
             lambda: open(os.path.join("nope", "x.txt"), "w")),
            ("a folder", lambda: brannic.RepairV5.writeToFile("folder", b"a"), lambda: open("folder", "w")),
        ]
        if os.geteuid() != 0:
            cases.append(("no permission", lambda: brannic.RepairV5.writeToFile(os.path.join("locked", "x"), b"a"),
                          lambda: open(os.path.join("locked", "x"), "w")))
        def seen(op):
            try:
                op()
            except OSError as e:
                return [type(e).__name__, e.errno, e.strerror, e.filename, str(e)]
            return None
        for name, mine, host in cases:
            print("RESULT " + json.dumps([name, seen(mine), seen(host)]))
    """)
    got = results(r)
    assert len(got) >= 3
    kinds = {}
    for name, mine, host in got:
        assert mine is not None, name
        assert mine == host, name
        kinds[name] = mine[0]
    assert kinds["missing script"] == "FileNotFoundError"
    assert kinds["a folder"] == "IsADirectoryError"
    assert kinds.get("no permission", "PermissionError") == "PermissionError"


def test_a_path_that_is_not_utf8_keeps_its_text(tmp_path):
    # The path's bytes come back as the host's os.fsdecode gives them.
    r = run_script(tmp_path, r"""
        try:
            brannic.RepairV5.writeToFile(b"nope/\xff.txt", b"a")
        except FileNotFoundError as e:
            print("RESULT " + json.dumps([e.errno, list(os.fsencode(e.filename)), ascii(str(e))]))
    """)
    [(number, filename, text)] = results(r)
    assert number == 2
    assert bytes(filename) == b"nope/\xff.txt"
    # The host's words: the file name's repr (the byte as a surrogate escape).
    assert text == ascii("[Errno 2] No such file or directory: %r" % "nope/\udcff.txt")


def test_write_to_file_with_bytes_that_are_not_utf8_is_the_hosts_decoding_error(tmp_path):
    r = run_script(tmp_path, r"""
        for data in (b"ab\xff", b"\xe2\x82", b"\xe2\x82a", b"\xed\xa0\x80", b"ok\xf0\x9f\x98\x80\xf5"):
            try:
                brannic.RepairV5.writeToFile("out.txt", data)
                mine = None
            except UnicodeDecodeError as e:
                mine = [e.encoding, list(e.object), e.start, e.end, e.reason, str(e)]
            try:
                data.decode("utf-8")
            except UnicodeDecodeError as e:
                host = [e.encoding, list(e.object), e.start, e.end, e.reason, str(e)]
            print("RESULT " + json.dumps([mine, host, os.path.getsize("out.txt")]))
    """)
    got = results(r)
    assert len(got) == 5
    for mine, host, size in got:
        assert mine == host
        assert size == 0  # created or emptied, nothing written


def test_a_refused_connection_is_a_connection_refused_error(tmp_path):
    r = run_script(tmp_path, """
        import errno, socket
        # A port bound and never listened on: connections to it are refused,
        # and no other program can take it meanwhile.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        url = "http://127.0.0.1:%d/wd/hub" % s.getsockname()[1]
        os.environ["BRANNIC_APPIUM_URL"] = url
        try:
            fw.record_click(brannic, os.getcwd())
        except ConnectionRefusedError as e:
            print("RESULT " + json.dumps([isinstance(e, OSError), e.errno == errno.ECONNREFUSED, str(e), url]))
        s.close()
    """)
    [(is_os_error, refused, text, url)] = results(r)
    assert is_os_error and refused
    assert text == "[Errno 111] cannot reach the Appium server at %s: POST /session: Connection refused" % url


# Each kind of failure of the server, set on the fake server: the command it
# hits, the rule, the host's type, the W3C error name, the HTTP status and a
# piece of the text.
WEBDRIVER_CASES = """
CASES = [
    ("standard error answer", "POST", "/click",
     fw.value_answer({"error": "element click intercepted", "message": "Other element would receive the click"},
                     400),
     "WebDriverException", "element click intercepted", 400, "POST /session/s1/element/e1/click",
     "element click intercepted: Other element would receive the click (POST /session/s1/element/e1/click "
     "at the Appium server %(url)s)"),
    ("a page that is no JSON", "GET", "/source", ("answer", 404, b"<html>Not Found</html>"),
     "WebDriverException", "unknown error", 404, "GET /session/s1/source",
     "HTTP 404 for GET /session/s1/source: <html>Not Found</html>"),
    ("an answer that is no JSON", "GET", "/source", ("answer", 200, b"OK"),
     "WebDriverException", "unknown error", 200, "GET /session/s1/source",
     "is not valid JSON"),
    ("no page in the answer", "GET", "/source", ("answer", 200, b""),
     "WebDriverException", "unknown error", 200, "GET /session/s1/source",
     "the page source is not a text"),
    ("no answer on an open connection", "GET", "/source", ("hold",),
     "WebDriverConnectionError", None, None, "GET /session/s1/source",
     "no complete answer from the Appium server at %(url)s: GET /session/s1/source: no answer within 1 s"),
    ("the server dies in the middle of an answer", "GET", "/source",
     ("raw", b'HTTP/1.1 200 OK\\r\\nContent-Length: 500\\r\\n\\r\\n{"value": "<hier'),
     "WebDriverConnectionError", None, 200, "GET /session/s1/source",
     "GET /session/s1/source: Transferred a partial file"),
    ("the server dies before the answer", "GET", "/source", ("die",),
     "WebDriverConnectionError", None, None, "GET /session/s1/source",
     "GET /session/s1/source: the connection closed before any answer, and the server cannot be reached again"),
    ("a screenshot that is no image", "GET", "/screenshot",
     fw.value_answer("PGh0bWw+bm90IGFuIGltYWdlPC9odG1sPg=="),
     "WebDriverException", "unknown error", 200, "GET /session/s1/screenshot",
     "the screenshot is not an image that can be decoded (PNG, JPEG, BMP or WebP)"),
    ("the answer of a click is lost", "POST", "/click", ("drop",),
     "WebDriverConnectionError", None, None, "POST /session/s1/element/e1/click",
     "POST /session/s1/element/e1/click: the connection closed before any answer"),
]
"""


def test_webdriver_errors_keep_what_the_server_said_and_name_command_and_server(tmp_path):
    r = run_script(tmp_path, WEBDRIVER_CASES + textwrap.dedent("""
        for name, method, suffix, rule, kind, error, status, command, text in CASES:
            srv = fw.FakeWebDriver()
            srv.on(method, suffix, rule)
            os.environ["BRANNIC_APPIUM_URL"] = srv.url
            folder = os.path.join(os.getcwd(), str(len(name)) + name.replace(" ", "_"))
            os.makedirs(folder)
            try:
                fw.record_click(brannic, folder)
                got = None
            except brannic.WebDriverException as e:
                got = {"kind": type(e).__name__, "error": e.error, "status": e.status, "command": e.command,
                       "server": e.server, "message": e.message, "text": str(e),
                       "os": isinstance(e, OSError), "runtime": isinstance(e, RuntimeError)}
            srv.stop()
            print("RESULT " + json.dumps([name, kind, error, status, command, text % {"url": srv.url},
                                          srv.url, got]))
    """), env={"BRANNIC_HTTP_TIMEOUT": "1"})
    got = results(r)
    assert len(got) == 9
    for name, kind, error, status, command, text, url, e in got:
        assert e is not None, name
        assert e["kind"] == kind, name
        assert (e["error"], e["status"], e["command"], e["server"]) == (error, status, command, url), name
        assert text in e["text"], (name, e["text"])
        # The text names the command and the server.
        assert command in e["text"] and url in e["text"], (name, e["text"])
        # A server error is a runtime error; a missing answer an OSError too.
        assert e["runtime"]
        assert e["os"] == (kind == "WebDriverConnectionError"), name


def test_a_click_whose_answer_is_lost_is_performed_once(tmp_path):
    r = run_script(tmp_path, """
        srv = fw.FakeWebDriver()
        srv.on("POST", "/click", ("drop",))
        os.environ["BRANNIC_APPIUM_URL"] = srv.url
        try:
            fw.record_click(brannic, os.getcwd())
            text = None
        except brannic.WebDriverException as e:
            text = str(e)
        print("RESULT " + json.dumps([srv.count("POST", "/click"), text, srv.url]))
    """)
    [(clicks, text, url)] = results(r)
    assert clicks == 1
    assert text == ("no complete answer from the Appium server at %s: POST /session/s1/element/e1/click: "
                    "the connection closed before any answer (Server returned nothing (no headers, no data))"
                    % url)


def test_a_held_request_on_a_kept_alive_connection_ends_at_the_limit_naming_its_command(tmp_path):
    r = run_script(tmp_path, """
        srv = fw.FakeWebDriver()
        srv.on("GET", "/source", ("hold",))
        os.environ["BRANNIC_APPIUM_URL"] = srv.url
        try:
            fw.record_click(brannic, os.getcwd())
            got = None
        except OSError as e:
            got = [type(e).__name__, e.command, str(e)]
        # From the moment the server read the held request.
        took = time.monotonic() - srv.held_at
        at = srv.requests.index(("GET", "/session/s1/source"))
        # The connection of the held request had served an earlier one.
        reused = srv.request_connections[at] in srv.request_connections[:at]
        print("RESULT " + json.dumps([got, took, reused, srv.url]))
    """, env={"BRANNIC_HTTP_TIMEOUT": "1"})
    [(got, took, reused, url)] = results(r)
    assert reused
    assert got == ["WebDriverConnectionError", "GET /session/s1/source",
                   "no complete answer from the Appium server at %s: GET /session/s1/source: "
                   "no answer within 1 s" % url]
    assert 0.9 <= took < 10


def test_a_live_screenshot_far_beyond_any_screen_is_refused_naming_the_command(tmp_path):
    # A few kilobytes that declare 20,000 x 20,000 pixels (1.2 GB decoded):
    # refused when the server sends it, before a file holds it.
    r = run_script(tmp_path, """
        import base64
        srv = fw.FakeWebDriver()
        bomb = base64.b64encode(fw.png_declaring(20000, 20000)).decode("ascii")
        srv.on("GET", "/screenshot", fw.value_answer(bomb), times=100)
        os.environ["BRANNIC_APPIUM_URL"] = srv.url
        try:
            fw.record_click(brannic, os.getcwd())
            got = None
        except Exception as e:
            got = [type(e).__name__, str(e)]
        saved = [name for _, _, names in os.walk("out") for name in names if name.endswith(".png")]
        print("RESULT " + json.dumps([got, saved, srv.count("GET", "/screenshot"), len(bomb), srv.url]))
    """)
    [(got, saved, asked, size, url)] = results(r)
    assert size < 200000
    assert got == ["ValueError", "the screenshot is too large: 20000 x 20000 pixels (a screenshot has at most 16384 "
                   "pixels a side and 67108864 in all): the answer to GET /session/s1/screenshot from the Appium "
                   "server at %s" % url]
    assert asked == 1
    assert saved == []


def test_a_lone_surrogate_in_an_apps_text_reads_as_the_replacement_character(tmp_path):
    r = run_script(tmp_path, r"""
        srv = fw.FakeWebDriver()
        srv.page = fw.PAGE.replace("Remember", "Re\ud800member")
        os.environ["BRANNIC_APPIUM_URL"] = srv.url
        fw.record_click(brannic, os.getcwd())
        pages = []
        for folder, _, names in os.walk("out"):
            for name in sorted(names):
                if name.endswith(".xml"):
                    with open(os.path.join(folder, name), encoding="utf-8") as f:
                        pages.append(f.read())
        print("RESULT " + json.dumps([len(pages), all("Re\ufffdmember" in p for p in pages),
                                      srv.count("POST", "/click")]))
    """)
    [(pages, replaced, clicks)] = results(r)
    assert pages >= 2 and replaced
    assert clicks == 1  # the job went on past the page


def test_ctrl_c_during_a_class_lookup_is_a_keyboard_interrupt(tmp_path):
    r = run_script(tmp_path, """
        import signal, threading
        srv = fw.FakeWebDriver()
        srv.on("POST", "/elements", ("hold",))
        os.environ["BRANNIC_APPIUM_URL"] = srv.url
        lookup = "el1 = driver.find_elements_by_class_name('android.widget.CheckBox')[0]"
        # Ctrl-C once the server holds the lookup's request.
        threading.Thread(target=lambda: srv.held.wait() and os.kill(os.getpid(), signal.SIGINT),
                         daemon=True).start()
        try:
            fw.record_click(brannic, os.getcwd(), lookup)
            kind = None
        except BaseException as e:
            kind = type(e).__name__
        print("RESULT " + json.dumps([kind, lookup]))
    """)
    [(kind, lookup)] = results(r)
    assert kind == "KeyboardInterrupt"
    # The lookup's failure report (its line on a line of its own) is not
    # printed.
    assert lookup not in r.stdout.splitlines()


def test_an_error_text_holding_bytes_that_are_not_utf8_keeps_its_text(tmp_path):
    # The output root of a job is a link: the job ends at once with an
    # OSError whose text quotes the root's path, bytes and all.
    r = run_script(tmp_path, r"""
        os.makedirs(b"root\xff")
        os.makedirs("elsewhere")
        os.symlink(os.fsencode(os.path.abspath("elsewhere")), b"root\xff/trallo_output")
        # Inputs the job takes, so that the output root is what ends it.
        with open(b"root\xff/t.py", "w") as f:
            f.write("driver = webdriver.Remote(endpoint, desired_caps)\n")
        for apk in ("old.apk", "new.apk"):
            with open(apk, "w") as f:
                f.write("package")
        try:
            brannic.brannic("app", "t", b"root\xff", "old.apk", "new.apk", "9", "trallo")
        except OSError as e:
            print("RESULT " + json.dumps([type(e).__name__, str(e)]))
    """)
    [(kind, text)] = results(r)
    assert kind == "OSError"
    assert text == "Cannot call rmtree on a symbolic link: 'root\ufffd/trallo_output'"
