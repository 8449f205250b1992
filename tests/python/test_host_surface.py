"""Details of the module's surface that a script relies on: the shared map's
missing-key error is the host's own, and Ctrl-C handling (which thread runs
the host's signal handlers, a stop request forgotten by the next call).

Every script runs in a fresh interpreter in a temporary working directory,
because importing the module opens its log files there."""

import os
import subprocess
import sys
import textwrap


def run_script(cwd, code, sleep_scale="0", timeout=120):
    env = dict(os.environ)
    env["BRANNIC_SLEEP_SCALE"] = sleep_scale
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, universal_newlines=True, timeout=timeout)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def test_a_missing_key_of_a_shared_map_is_reported_like_the_hosts_dict(tmp_path):
    r = run_script(tmp_path, """
        import brannic
        d = brannic.Dict({"a": 1})
        cases = [("getitem", lambda m, k: m[k]), ("delitem", lambda m, k: m.__delitem__(k)),
                 ("pop", lambda m, k: m.pop(k))]
        for name, op in cases:
            for key in ("missing", "it's"):
                for m in (d, {"a": 1}):
                    try:
                        op(m, key)
                        raise SystemExit(name + " did not raise")
                    except KeyError as e:
                        got = (e.args, str(e))
                    if m is d:
                        mine = got
                    else:
                        assert mine == got, (name, key, mine, got)
        print("SAME")
    """)
    assert "SAME" in r.stdout


# A repairer with no session: a replayed path of waits needs none.
REPAIRER = """
    import os, signal, threading, time
    os.makedirs(os.path.join("out", "app"), exist_ok=True)
    out = os.path.abspath("out")
    r = brannic.RepairV5([], os.path.join(out, "app", "repairedScript.py"), {}, "app", out,
                         {"appPackage": "x"}, True)
    def wait(seconds):
        return [brannic.Dict({"handle": "time.sleep(%s)" % seconds, "needRepair": False})]
    def interrupted_wait():
        threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        start = time.monotonic()
        try:
            r.instrumentGivenTestPath(wait(10))
            raise SystemExit("the wait ran to its end")
        except KeyboardInterrupt:
            return time.monotonic() - start
"""


def test_a_stop_request_is_forgotten_by_the_next_replay(tmp_path):
    r = run_script(tmp_path, "import brannic\n" + textwrap.dedent(REPAIRER) + """
took = interrupted_wait()
assert took < 5, took
# No signal now: the next replay runs to its end.
start = time.monotonic()
r.instrumentGivenTestPath(wait(0.3))
assert time.monotonic() - start >= 0.3
print("REPLAYED")
""", sleep_scale="1")
    assert "REPLAYED" in r.stdout


def test_ctrl_c_ends_a_call_when_the_module_was_first_imported_by_another_thread(tmp_path):
    r = run_script(tmp_path, """
import importlib, threading
t = threading.Thread(target=lambda: importlib.import_module("brannic"))
t.start()
t.join()
import brannic
""" + textwrap.dedent(REPAIRER) + """
took = interrupted_wait()
assert took < 5, took
print("INTERRUPTED")
""", sleep_scale="1")
    assert "INTERRUPTED" in r.stdout
