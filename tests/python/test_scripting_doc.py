"""The documents run as written.

docs/scripting.md: its set-up block (a shell block) is run in the
repository's root folder, then every Python example of the document, in
document order, each with python3 in that shell.

The README's section "Repair your own script": every block of the section,
in order, in one shell started in the repository's root folder, as a new
user follows it: the shell blocks as they are, each Python block saved
under the file name its first line gives, in the folder the shell is in.

Nothing of the test's own environment stands in for what a document sets
up: the settings the documents export are removed first. The module under
test is the one the documents' python3 imports."""

import os
import re
import subprocess
import sys

from conftest import ROOT, TOOLS_PYTHON, require_client

DOC = os.path.join(ROOT, "docs", "scripting.md")
README = os.path.join(ROOT, "README.md")
OWN_SCRIPT_SECTION = "## Repair your own script"
SETTINGS = ("BRANNIC_SLEEP_SCALE", "BRANNIC_APPIUM_URL", "BRANNIC_SIM_URL", "REPO")


def code_blocks(text):
    """(language, code) of every fenced block, in document order."""
    return [(m.group(1), m.group(2)) for m in re.finditer(r"(?ms)^```(\w*)\n(.*?)^```\s*$", text)]


def section(text, heading):
    """The README section under `heading`, up to the next section of its level."""
    start = text.index("\n" + heading + "\n")
    end = text.find("\n## ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def run_shell(tmp_path, lines):
    """Runs the shell lines in the repository's root folder, without the
    documents' settings, with temporary files in a folder of their own;
    returns the finished process and that folder."""
    env = {k: v for k, v in os.environ.items() if k not in SETTINGS}
    env["PYTHON_UNDER_TEST"] = sys.executable
    env["TOOLS_PYTHON"] = TOOLS_PYTHON
    env["MODULE_PATH"] = os.environ.get("PYTHONPATH", "")
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    env["TMPDIR"] = str(scratch)
    done = subprocess.run(["bash", "-c", "\n".join(lines)], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=600)
    return done, scratch


def test_every_example_of_the_scripting_document_runs_as_written(tmp_path):
    with open(DOC, encoding="utf-8") as f:
        blocks = code_blocks(f.read())
    setup = [code for lang, code in blocks if lang == "sh"]
    examples = [code for lang, code in blocks if lang == "python"]
    assert len(setup) == 1, "one set-up block"
    assert len(blocks) == len(setup) + len(examples), [lang for lang, _ in blocks]
    assert len(examples) >= 5
    # The module as the README's commands install it, not a build folder.
    assert "PYTHONPATH" not in setup[0] and "build/" not in setup[0]

    lines = ["set -euo pipefail",
             # The simulator the document starts ends with the shell.
             "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT",
             # The document's python3 is the interpreter under test; the
             # simulator the set-up starts runs where it has Pillow.
             'python3() { "$TOOLS_PYTHON" "$@"; }',
             setup[0],
             'python3() { "$PYTHON_UNDER_TEST" "$@"; }',
             # The module under test, where the document's python3 imports it.
             'export PYTHONPATH="$MODULE_PATH"']
    for k, code in enumerate(examples):
        path = tmp_path / ("example%d.py" % k)
        path.write_text(code, encoding="utf-8")
        lines += ['echo "===== example %d"' % k, 'python3 "%s"' % path, 'echo "===== example %d done"' % k]
    done, scratch = run_shell(tmp_path, lines)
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
    # The set-up leaves no temporary file behind once the shell has ended.
    assert os.listdir(str(scratch)) == []


def test_a_new_user_repairs_a_script_of_their_own_by_the_readme_alone(tmp_path):
    require_client()
    with open(README, encoding="utf-8") as f:
        text = section(f.read(), OWN_SCRIPT_SECTION)
    blocks = code_blocks(text)
    kinds = [lang for lang, _ in blocks]
    assert set(kinds) == {"sh", "python"}, kinds

    lines = ["set -euo pipefail",
             "trap 'kill $(jobs -p) 2>/dev/null || true' EXIT",
             # The section's python3: the interpreter under test for a
             # script that imports the module, the one with Pillow and the
             # Appium Python client for the simulator, the package maker and
             # the test scripts (one interpreter for a user).
             'python3() {',
             '  if [ -f "${1:-}" ] && grep -q "^import brannic" "$1"; then "$PYTHON_UNDER_TEST" "$@";',
             '  else "$TOOLS_PYTHON" "$@"; fi',
             '}',
             'export PYTHONPATH="$MODULE_PATH"']
    saved = []
    for k, (lang, code) in enumerate(blocks):
        if lang == "python":
            # "Save this as NAME": the block's first line names the file.
            name = re.match(r"# ([\w.]+\.py): ", code).group(1)
            saved.append(name)
            lines += ["cat > %s <<'END_OF_THE_BLOCK'" % name, code.rstrip("\n"), "END_OF_THE_BLOCK"]
        else:
            lines.append(code)
        lines.append('echo "===== block %d done"' % k)
    assert saved == ["notes_test.py", "repair.py"]
    done, scratch = run_shell(tmp_path, lines)
    out = done.stdout
    assert done.returncode == 0, out[-4000:] + done.stderr[-4000:]
    for k in range(len(blocks)):
        assert "===== block %d done" % k in out

    # The outcome lines the section shows are the ones the job logged.
    shown = [l.strip() for l in text.splitlines() if l.startswith("    [...] [INFO] ")]
    logged = [re.sub(r"^\[[^]]*\] \[INFO\] ", "[...] [INFO] ", l) for l in out.splitlines()
              if re.match(r"^\[[^]]*\] \[INFO\] ", l)]
    assert shown == logged
    assert "isRepaired: True" in "\n".join(shown)
    assert "no step left broken" in out.splitlines()

    # The user's folder: a new one of its own, not the repository.
    work = re.search(r"^working in (.*)$", out, re.M).group(1)
    assert os.path.realpath(work).startswith(os.path.realpath(str(scratch)))
    app = os.path.join(work, "trallo_output", "notes")
    with open(os.path.join(app, "repairedScript.py"), encoding="utf-8") as f:
        repaired = f.read()
    assert "theme = driver.find_element_by_id(\"org.brannic.notes:id/dark_mode\")" in repaired
    with open(os.path.join(app, "repaired0.txt"), encoding="utf-8") as f:
        report = f.read()
    assert "dark_theme" in report and "dark_mode" in report
    # The driver lines carry the job's endpoint as a text; the copy for the
    # other server carries that server's, and ran green there.
    servers = re.findall(r"^driver = webdriver\.Remote\('(http://[^']+)', desired_caps\)$", repaired, re.M)
    assert len(servers) == 2 and len(set(servers)) == 1
    with open(os.path.join(work, "notes_test_2.0.py"), encoding="utf-8") as f:
        moved = f.read()
    others = re.findall(r"^driver = webdriver\.Remote\('(http://[^']+)', desired_caps\)$", moved, re.M)
    assert len(others) == 2 and len(set(others)) == 1 and others[0] != servers[0]
    assert moved.replace(others[0], servers[0]) == repaired
