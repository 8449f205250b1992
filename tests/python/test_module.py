"""The extension module as the host sees it: load-time set-up, the entry
operation's signature and help, and the host's own logging facility."""
import logging
import os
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
