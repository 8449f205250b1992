"""Ctrl-C during a whole job, with the waits off: the job ends with the
host's KeyboardInterrupt wherever it lands, nothing reads it as a failed try
or as a test case's error, and the test case it stopped marks the step it
stopped at.

SIGINT is landed at chosen points by the device simulator's hook: it sends
the signal to the job's process right before it answers the N-th request of
the job. A first, undisturbed run of each sample app lists the requests of
its job; the interrupted runs take points spread over the test cases of
process 2 and know from the list which test case each point belongs to.
Every run has a simulator of its own (the same device state at its start,
so the same requests), and a few run at once."""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import urllib.request

import pytest

from conftest import MAKE_APK, ROOT, TOOLS, TOOLS_PYTHON, split_script
import launch

APPS = os.path.join(ROOT, "fixtures", "apps")
# Sample apps whose steps try global candidates (exhausted, retry), take the
# vision road (vision) and rank possible candidates by keypoints (notes, with
# two test cases).
SAMPLES = [("exhausted", "old", "new"), ("retry", "old", "new"), ("vision", "old", "new"), ("notes", "v1", "v2")]
POINTS_PER_APP = 10
AT_ONCE = 4

JOB = r"""
import json, logging, os, sys, urllib.request
import brannic
sim, after, args, prelude = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]), sys.argv[4]
arm = urllib.request.Request(sim + "/sim/interrupt", method="POST",
                             data=json.dumps({"pid": os.getpid(), "after": after}).encode())
urllib.request.urlopen(arm).read()
raised = []
exec(prelude)
try:
    brannic.brannic(*args)
    outcome = "RETURNED"
except KeyboardInterrupt:
    outcome = "INTERRUPTED"
except BaseException as e:
    outcome = "%s: %s%s" % (type(e).__name__, e, " (the one raised)" if raised and e is raised[0] else "")
# Standard output may be closed.
with open("outcome", "w") as f:
    f.write(outcome)
"""


class Run(object):
    """One job of a sample app on a simulator of its own, SIGINT before the
    answer to its request `after` (none when 0)."""

    def __init__(self, tmp, name, apks, after, prelude="", folder=None):
        self.name = name
        folder = os.path.join(tmp, folder or "%s-%d" % (name, after))
        root = os.path.join(folder, "root")
        work = os.path.join(folder, "work")
        os.makedirs(root)
        os.makedirs(work)
        with open(os.path.join(APPS, name, name + "_test.py"), encoding="utf-8") as f:
            self.input_lines = f.read().splitlines()
        with open(os.path.join(root, name + "_test.py"), "w", encoding="utf-8") as f:
            f.write("\n".join(self.input_lines) + "\n")
        proc, sim = launch.start_simulator(folder, quiet=True)
        try:
            env = dict(os.environ)
            env.update({"BRANNIC_SLEEP_SCALE": "0", "BRANNIC_APPIUM_URL": sim + "/wd/hub", "BRANNIC_SIM_URL": sim,
                        "PATH": TOOLS + os.pathsep + env.get("PATH", "")})
            args = [name, name + "_test", root, apks[0], apks[1], "10", "trallo"]
            result = subprocess.run([sys.executable, "-c", JOB, sim, str(after), json.dumps(args), prelude], cwd=work,
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    universal_newlines=True, timeout=600)
            with urllib.request.urlopen(sim + "/sim/requests") as answer:
                # Session and element ids differ from run to run.
                self.requests = [re.sub(r"/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", "/<id>", r)
                                 for r in json.loads(answer.read().decode())["requests"]]
        finally:
            launch.stop(proc)
        self.stdout = result.stdout
        self.stderr = result.stderr
        self.outcome = self.read(os.path.join(work, "outcome"))
        self.new_apk = apks[1]
        app = os.path.join(root, "trallo_output", name)
        self.script = self.read(os.path.join(app, "repairedScript.py"))
        log = self.read(os.path.join(app, "main.log"))
        self.log_text = log or ""
        self.log = [re.sub(r"^\[[^]]*\] \[INFO\] ", "", l) for l in self.log_text.splitlines()]

    @staticmethod
    def read(path):
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return f.read()

    def landmarks(self):
        """The package listings and new sessions, with their places."""
        return [(i, r) for i, r in enumerate(self.requests) if r == "GET /sim/packages" or r.startswith("POST /session ")]

    def stages(self):
        """Where each test case of process 2 starts in the request list: at
        the package listing of its uninstall before its session on the new
        app (a restart within the test case opens a session without one)."""
        starts = []
        for i, request in enumerate(self.requests):
            if request == "POST /session " + self.new_apk:
                listing = max(j for j in range(i + 1) if self.requests[j] == "GET /sim/packages")
                if listing not in starts:
                    starts.append(listing)
        return starts


def make_apks(tmp, name, old, new):
    out = []
    for version in (old, new):
        path = os.path.join(tmp, "%s-%s.apk" % (name, version))
        subprocess.check_call([TOOLS_PYTHON, MAKE_APK, os.path.join(APPS, name, version, "app-model.json"),
                               "--out", path])
        out.append(path)
    return out


LEFT_AFTER_A_STOP = (
    re.compile(r"not repaired: line \d+: interrupted$"),
    re.compile(r"not repaired: line \d+: needs repair; .* was found, but it is not written since the test case "
               r"stopped at line \d+$"),
    re.compile(r"test case \d+ not repaired: not tried, test case \d+ was interrupted$"),
)


def test_ctrl_c_anywhere_in_the_repair_ends_the_job_and_marks_the_step_it_stopped_at(tmp_path):
    tmp = str(tmp_path)
    apks = {name: make_apks(tmp, name, old, new) for name, old, new in SAMPLES}
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        references = dict(zip(apks, pool.map(lambda name: Run(tmp, name, apks[name], 0), apks)))
        points = []
        for name, reference in references.items():
            assert reference.outcome == "RETURNED", (reference.outcome, reference.stderr)
            stages = reference.stages()
            assert stages, reference.requests
            first, end = stages[0], len(reference.requests)
            # Request numbers count from 1: the signal comes before the answer
            # to request `after`, whose index is after - 1.
            for i in range(POINTS_PER_APP):
                points.append((name, first + 1 + (end - first - 1) * i // (POINTS_PER_APP - 1)))
        runs = list(pool.map(lambda p: (p[1], Run(tmp, p[0], apks[p[0]], p[1])), points))

    assert len(runs) == len(SAMPLES) * POINTS_PER_APP
    for after, run in runs:
        reference = references[run.name]
        where = "%s, SIGINT before the answer to request %d: %s" % (run.name, after, reference.requests[after - 1])
        # The job ended with the host's own KeyboardInterrupt, and never
        # returned.
        assert run.outcome == "INTERRUPTED", (where, run.outcome, run.stdout[-3000:], run.stderr)
        # The job went the undisturbed run's way up to the stop (some
        # requests of a step go out at once, in any order).
        marks = [r for i, r in run.landmarks()]
        assert marks == [r for i, r in reference.landmarks()][:len(marks)], (where, run.requests)
        assert len(run.requests) >= after, (where, run.requests)
        # No text written for the user reads the interrupt as an error.
        for text in (run.script, run.log_text):
            for word in ("KeyboardInterrupt", "Traceback", "At:"):
                assert word not in text, (where, word, text)
        # The log is the undisturbed run's up to the stop, then only what
        # says where the job stopped: no failed try, no outcome of the test
        # case.
        same = 0
        while same < min(len(run.log), len(reference.log)) and run.log[same] == reference.log[same]:
            same += 1
        for line in run.log[same:]:
            assert any(p.match(line) for p in LEFT_AFTER_A_STOP), (where, line, run.log[same:])

        # The test case the stop landed in marks the step it stopped at: the
        # one whose uninstall came last before it.
        stages = reference.stages()
        recorded = reference.requests[:stages[0]].count("GET /sim/packages")
        k = run.requests[:after].count("GET /sim/packages") - recorded - 1
        assert 0 <= k < len(stages), (where, run.requests)
        head, blocks = split_script(run.script)
        assert len(blocks) == len(stages), where
        stops = [(b, m) for b, block in enumerate(blocks)
                 for m in re.findall(r"(?m)^# not repaired: line (\d+): interrupted$", block)]
        assert len(stops) == 1 and stops[0][0] == k, (where, stops, run.script)
        n = int(stops[0][1])
        lines = blocks[k].splitlines()
        at = lines.index("# not repaired: line %d: interrupted" % n)
        below = next(l for l in lines[at + 1:] if not l.startswith("# not repaired: "))
        assert below == run.input_lines[n - 1].strip(), (where, below)
        said = "not repaired: line %d: interrupted" % n
        assert said in run.log, where
        assert said in run.stdout.splitlines(), where
        # The test cases after it were not tried.
        for j in range(k + 1, len(blocks)):
            assert "# not repaired: not tried, test case %d was interrupted\n" % k in blocks[j], (where, blocks[j])


# In the trial of a global candidate ("candidate here is:" is logged there)
# the host's log line raises, or closes standard output so that the next
# console line raises.
IN_THE_TRIAL = """
class Refusing(logging.Handler):
    def handle(self, record):
        if record.getMessage().startswith("candidate here is:"):
            %s
logging.getLogger().addHandler(Refusing())
"""


@pytest.mark.parametrize("prelude, outcome, mark", [
    (IN_THE_TRIAL % 'raised.append(LookupError("refused by the handler")); raise raised[0]',
     "LookupError: refused by the handler (the one raised)", "stopped by LookupError raised by the host"),
    (IN_THE_TRIAL % "sys.stdout.close()",
     "ValueError: I/O operation on closed file.", "stopped by ValueError raised by the host"),
    ("sys.stdout.close()", "ValueError: I/O operation on closed file.", None),
], ids=["a logging handler raises", "stdout closed in the trial", "stdout closed before the job"])
def test_an_error_of_the_host_in_a_log_or_console_line_ends_the_job_with_it(tmp_path, prelude, outcome, mark):
    tmp = str(tmp_path)
    apks = make_apks(tmp, "exhausted", "old", "new")
    run = Run(tmp, "exhausted", apks, 0, prelude=prelude, folder="job")
    # The job ends with the host's own error, not a failed try that lets
    # the run go on to its next candidate.
    assert run.outcome == outcome, (run.outcome, run.stderr[-3000:])
    if mark is None:
        return
    sessions = [r for i, r in run.landmarks() if r == "POST /session " + run.new_apk]
    assert len(sessions) == 1, run.requests
    for word in ("nonematch repair failure", "isRepaired", "Traceback", "At:"):
        assert word not in run.log_text, (word, run.log_text)
        assert word not in run.script, (word, run.script)
    assert ("# not repaired: line 22: %s\nel1 = driver.find_element_by_id('org.brannic.exhausted:id/purge')\n" % mark
            in run.script), run.script
