"""The extension module as the host sees it: load-time set-up, the entry
operation's signature and help, and the host's own logging facility."""
import json
import logging
import os
import re
import subprocess
import sys
import textwrap

import pytest


def run_in(tmp_path, code):
    """Runs `code` in a fresh interpreter whose working directory is tmp_path,
    so that the module's load-time set-up happens there."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, check=False,
    )


LOG_FILES = ["RepairResult.log", "TestResult", "xmlProcess.log", "main.log"]


def test_import_creates_the_four_empty_log_files(tmp_path):
    r = run_in(tmp_path, "import brannic")
    assert r.returncode == 0, r.stderr
    for name in LOG_FILES:
        assert (tmp_path / name).read_text() == ""


def test_import_keeps_existing_log_content(tmp_path):
    (tmp_path / "main.log").write_text("earlier\n")
    r = run_in(tmp_path, "import brannic")
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "main.log").read_text() == "earlier\n"


def test_loggers_are_the_hosts_own(tmp_path):
    r = run_in(tmp_path, """
        import logging, os
        import brannic
        cwd = os.getcwd() + "/"
        for name in ["RepairResult.log", "TestResult", "xmlProcess.log", "main.log"]:
            lg = logging.getLogger(cwd + name)
            kinds = [type(h).__name__ for h in lg.handlers]
            assert kinds == ["StreamHandler", "FileHandler"], kinds
            assert lg.level == logging.DEBUG
            fmt = lg.handlers[1].formatter
            assert fmt._fmt == "[%(asctime)s] [%(levelname)s] %(message)s"
            assert fmt.datefmt == "%Y-%m-%d %H:%M:%S"
        vesko = logging.getLogger("vesko")
        assert vesko.handlers == [] and vesko.level == logging.NOTSET
        print(brannic.outputPath)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(tmp_path) + "/"


def test_entry_operation_signature_and_help(tmp_path):
    r = run_in(tmp_path, """
        import brannic
        help(brannic.brannic)
        assert brannic.RepairV5.candidatesUpperBound == 5
    """)
    assert r.returncode == 0, r.stderr
    for word in ["app_name", "testcase", "root_path", "old_apk", "new_apk", "platform_version", "tool",
                 "-a, --appname", "-c, --testcase", "-r, --rootPath", "-o, --oldApk", "-n, --newApk",
                 "-v, --platformVersion", "-l, --tool"]:
        assert word in r.stdout


@pytest.mark.parametrize("call", [
    "brannic.brannic('a', 'b', 'c', 'd', 'e', 'f')",
    "brannic.brannic('a', 'b', 'c', 'd', 'e', 'f', 'g', colour='red')",
    "brannic.brannic('a', 'b', 'c', 'd', 'e', 'f', 'g', tool='h')",
])
def test_wrong_arguments_raise_type_error(tmp_path, call):
    r = run_in(tmp_path, f"""
        import brannic
        try:
            {call}
        except TypeError:
            print("TypeError")
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "TypeError"


def test_every_public_class_and_operation_has_a_docstring(tmp_path):
    # Lists every public class of the module, its constructor, methods and
    # properties, and the module's functions, each with its docstring; a
    # function's docstring starts with pybind11's signature lines, which say
    # nothing about what it does, so only the text after them counts (for an
    # overloaded function, the text after each signature).
    r = run_in(tmp_path, """
        import inspect, json
        import brannic
        found = []
        for name in dir(brannic):
            item = getattr(brannic, name)
            if name.startswith("_") or not callable(item):
                continue
            found.append([name, name, item.__doc__])
            if not inspect.isclass(item):
                continue
            for member, raw in vars(item).items():
                if member.startswith("_") and member != "__init__":
                    continue
                if type(raw).__name__ == "pybind11_static_property":
                    # A class constant reads as its value: the class's own
                    # docstring names it.
                    assert member in item.__doc__, member
                    continue
                value = raw if isinstance(raw, property) else getattr(item, member)
                found.append([name + "." + member, member, value.__doc__])
        print(json.dumps(found))
    """)
    assert r.returncode == 0, r.stderr
    found = json.loads(r.stdout)

    def descriptions(name, doc):
        signature = re.compile(r"^(\d+\. )?%s\(.*\)( -> .*)?$" % re.escape(name))
        parts, current = [], None
        for line in (doc or "").splitlines():
            if signature.match(line):
                current = []
                parts.append(current)
            elif line != "Overloaded function.":
                if current is None:
                    current = []
                    parts.append(current)
                current.append(line)
        if "\nOverloaded function.\n" in (doc or ""):
            parts = parts[1:]  # the catch-all (*args, **kwargs) signature
        return ["\n".join(p).strip() for p in parts] or [""]

    names = [q for q, _, _ in found]
    # The surface a script uses, so that the check cannot pass on an empty list.
    for expected in ["brannic", "RepairV5.__init__", "RepairV5.repair", "RepairV5.getDeltaTime",
                     "XmlProcess.isXmlMatch", "XmlProcess.res", "TestCaseParse.getTestCaseList",
                     "RecordScreenAndWidget.instrumentDriver", "ImageLabel.getSBridge", "Dict.__init__",
                     "List.pop", "Element.attrib", "WebDriverException", "WebDriverConnectionError"]:
        assert expected in names
    missing = [q for q, name, doc in found if not all(descriptions(name, doc))]
    assert missing == [], missing

    # The entry operation's help is the launcher's, then one line saying that
    # the module itself reads no command line.
    (entry,) = [doc for q, _, doc in found if q == "brannic"]
    lines = entry.strip().splitlines()
    assert "-l, --tool" in lines[-3]
    assert lines[-2] == ""
    assert "no command line of its own" in lines[-1]
