"""docs/scripting.md runs as written: its set-up block (a shell block) is run
in the repository's root folder, then every Python example of the document,
in document order, each with python3 in that shell. Nothing of the test's
own environment stands in for what the document sets up: the settings the
document exports are removed first."""

import os
import re
import subprocess
import sys

from conftest import ROOT, TOOLS_PYTHON

DOC = os.path.join(ROOT, "docs", "scripting.md")
SETTINGS = ("BRANNIC_SLEEP_SCALE", "BRANNIC_APPIUM_URL", "BRANNIC_SIM_URL", "REPO")


def code_blocks(text):
    """(language, code) of every fenced block, in document order."""
    return [(m.group(1), m.group(2)) for m in re.finditer(r"(?ms)^```(\w*)\n(.*?)^```\s*$", text)]


def test_every_example_of_the_scripting_document_runs_as_written(tmp_path):
    with open(DOC, encoding="utf-8") as f:
        blocks = code_blocks(f.read())
    setup = [code for lang, code in blocks if lang == "sh"]
    examples = [code for lang, code in blocks if lang == "python"]
    assert len(setup) == 1, "one set-up block"
    assert len(blocks) == len(setup) + len(examples), [lang for lang, _ in blocks]
    assert len(examples) >= 5

    lines = ["set -euo pipefail",
             # The simulator the document starts ends with the shell.
             "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT",
             # The document's python3 is the interpreter under test; the
             # simulator the set-up starts runs where it has Pillow.
             'python3() { "$TOOLS_PYTHON" "$@"; }',
             setup[0],
             'python3() { "$PYTHON_UNDER_TEST" "$@"; }',
             # The module under test comes first on the path, the
             # document's own setting after it.
             'export PYTHONPATH="$MODULE_PATH${PYTHONPATH:+:$PYTHONPATH}"']
    for k, code in enumerate(examples):
        path = tmp_path / ("example%d.py" % k)
        path.write_text(code, encoding="utf-8")
        lines += ['echo "===== example %d"' % k, 'python3 "%s"' % path, 'echo "===== example %d done"' % k]
    env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
    env["PYTHON_UNDER_TEST"] = sys.executable
    env["TOOLS_PYTHON"] = TOOLS_PYTHON
    env["MODULE_PATH"] = os.environ.get("PYTHONPATH", "")
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env["TMPDIR"] = str(scratch)
    done = subprocess.run(["bash", "-c", "\n".join(lines)], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    out = done.stdout
    assert done.returncode == 0, out[-4000:] + done.stderr[-4000:]
    for k in range(len(examples)):
        assert "===== example %d done" % k in out
    # What the examples print.
    assert "True 1.0" in out
    assert "Save -> app:id/store [100,500][500,600]" in out
    assert "please specific the tool with the parameter -l" in out
    assert "driver.quit()" in out
    # The examples work in the new folder the set-up made, not in the
    # repository (importing the module opens its log files there).
    first = out.split("===== example 0\n", 1)[1].splitlines()[0]
    assert first.startswith(os.path.realpath(str(scratch))) or first.startswith(str(scratch)), first
