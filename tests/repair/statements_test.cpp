// The writer decides by the script's statements, not by its physical
// lines: a test case's quit is a `driver.quit()` statement (a string or a
// comment naming it is none), a quit the writer adds goes after the last
// line of the test case's last statement (never inside a literal), and the
// lines Python reads only at a file's top are told on the script as it
// stands, before the header's own imports are dropped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parsing/python_source.h"
#include "parsing/script_parser.h"
#include "platform/os/text_file.h"
#include "repair/writer.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

const std::string kLookup = "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('p:id/a')\nel1.click()\n";
const std::string kStep = "el1 = driver.find_element_by_id('p:id/a')\nel1.click()\n";

// The `driver.quit()` statements of a text, read as Python reads it.
std::size_t quitStatements(const std::string& text) {
  std::size_t count = 0;
  for (const pysource::Statement& st : pysource::readText(text).statements) {
    std::string joined;
    for (const pysource::Token& t : st.tokens) joined += t.text;
    if (joined == "driver.quit()") ++count;
  }
  return count;
}

TEST(WriterStatements, TheQuitIsAStatementAndAnAddedOneFollowsTheLastStatement) {
  struct Case {
    const char* what;
    std::string after;  // the test case's lines after its step
    std::string block;  // what its block holds after the step
    bool quits;         // the span ends at the script's own quit
  } cases[] = {
      {"a tripled string whose last line starts with #", "NOTE = '''checked\n# done'''\n",
       "NOTE = '''checked\n# done'''\ndriver.quit()\n", false},
      {"a string naming the quit", "msg = 'then driver.quit() is called'\n",
       "msg = 'then driver.quit() is called'\ndriver.quit()\n", false},
      {"a trailing comment naming the quit", "x = 1  # driver.quit() later\n",
       "x = 1  # driver.quit() later\ndriver.quit()\n", false},
      {"a commented quit after the code: the quit goes before it", "check()\n# driver.quit()\n",
       "check()\ndriver.quit()\n# driver.quit()\n", false},
      {"the quit inside a tripled string", "'''\ndriver.quit()\n'''\n", "'''\ndriver.quit()\n'''\ndriver.quit()\n",
       false},
      {"a string continued by a backslash onto a line starting with #", "s = 'a\\\n# b'\n",
       "s = 'a\\\n# b'\ndriver.quit()\n", false},
      {"a call over lines with a comment line inside", "check(1,\n# the second\n      2)\n# end\n",
       "check(1,\n# the second\n      2)\ndriver.quit()\n# end\n", false},
      {"the quit named, not called", "q = driver.quit\n", "q = driver.quit\ndriver.quit()\n", false},
      {"a backslash joining a blank line to the last statement", "x = 1 \\\n\n",
       "x = 1 \\\n\ndriver.quit()\n", false},
      {"a backslash joining a comment line to the last statement", "x = 1 \\\n# joined\n",
       "x = 1 \\\n# joined\ndriver.quit()\n", false},
      {"a quit sharing its line", "x = 1; driver.quit()\n", "x = 1; driver.quit()\n", true},
      {"a quit with blanks and a comment", "driver.quit( )  # done\n", "driver.quit( )  # done\n", true},
      {"a quit over lines", "driver.quit(\n)\n", "driver.quit(\n)\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Parsed p = parse(kLookup + c.after);
    ASSERT_EQ(p.testCaseList.size(), 1u);
    const List testCase = p.testCaseList.at(0).asList();
    const auto span = testCaseSpan(p.lines, 0, testCase);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->quits, c.quits);
    const std::string block = testCaseBlock(testCase, kEndpoint, p.lines, 0);
    EXPECT_EQ(block, kDriver + kStep + c.block);
    EXPECT_EQ(quitStatements(block), 1u);
  }
}

// The next test case's heading stays after the quit added before it, and a
// quit inside a block's `finally:` counts as the test case's.
TEST(WriterStatements, EachBlockOfAScriptQuitsOnce) {
  const Parsed p = parse(kLookup + "NOTE = '''x\n# y'''\n\n# Test 2\n" + kLookup + "try:\n    pass\nfinally:\n"
                         "    driver.quit()\n# Test 3\n" + kLookup + "print('driver.quit()')  # driver.quit()\n");
  ASSERT_EQ(p.testCaseList.size(), 3u);
  const std::string blocks[] = {
      kStep + "NOTE = '''x\n# y'''\ndriver.quit()\n\n# Test 2\n",
      kStep + "try:\n    pass\nfinally:\n    driver.quit()\n# Test 3\n",
      kStep + "print('driver.quit()')  # driver.quit()\ndriver.quit()\n",
  };
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const std::string block = testCaseBlock(p.testCaseList.at(static_cast<long long>(k)).asList(), kEndpoint, p.lines, k);
    EXPECT_EQ(block, kDriver + blocks[k]);
    EXPECT_EQ(quitStatements(block), 1u);
  }
}

// The first lines are told on the input script: a comment that is no
// declaration there (code stands on the line before it) never becomes one
// in the repaired script, and one that is stays first.
TEST(WriterStatements, TheFirstLinesAreToldOnTheScriptAsItStands) {
  const std::string imports =
      "import time\n"
      "from appium import webdriver\n"
      "from appium.webdriver.common.touch_action import TouchAction\n";
  const std::string body =
      "driver = webdriver.Remote('u', desired_caps)\n"
      "el1 = driver.find_element_by_id('p:id/a')\n"
      "el1.send_keys('Zo\xC3\xA9')\n"
      "driver.quit()\n";
  struct Case {
    const char* name;
    std::string head;   // the input script's lines before its driver line
    std::string first;  // written above the header's imports
    std::string after;  // written after them
  } cases[] = {
      {"the header's import, then a latin-1 comment", "import time\n# -*- coding: latin-1 -*-\n", "",
       "# -*- coding: latin-1 -*-\n"},
      {"a shebang, the header's import, then a latin-1 comment",
       "#!/usr/bin/env python3\nimport time\n# coding: latin-1\n", "#!/usr/bin/env python3\n", "# coding: latin-1\n"},
      {"the header's import, then a comment and a latin-1 comment",
       "from appium import webdriver\n# notes\n# coding=latin-1\n", "", "# notes\n# coding=latin-1\n"},
      {"a blank line, then a utf-8 declaration", "\n# coding: utf-8\nimport time\n", "\n# coding: utf-8\n", ""},
      {"a comment, then a utf-8 declaration, then the header's import",
       "# my test\n# vim: set fileencoding=utf-8 :\nimport time\n", "# my test\n# vim: set fileencoding=utf-8 :\n",
       ""},
      {"a string after the header's import is no docstring", "import time\n\"\"\"Not the docstring.\"\"\"\n", "",
       "\"\"\"Not the docstring.\"\"\"\n"},
      {"the docstring, then the header's import and a comment", "\"\"\"Doc.\"\"\"\nimport time\n# coding: latin-1\n",
       "\"\"\"Doc.\"\"\"\n", "# coding: latin-1\n"},
  };
  RepairerFixture fx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.head + body);
    const CarriedHead head = carriedHead(p.lines, pysource::readSource(p.lines), p.testCaseList);
    const std::string header = scriptHeaderFor(head);
    EXPECT_EQ(header, c.first + imports + c.after + "desired_caps = {}\n");
    // The plain lines read alike.
    std::vector<std::string> all = head.first;
    all.insert(all.end(), head.rest.begin(), head.rest.end());
    EXPECT_EQ(carriedHeadLines(p.lines, p.testCaseList), all);
    // As Python reads the file: it compiles, and the typed text is the
    // input's.
    const std::string path = fx.file("repairedScript.py");
    writeTextFile(path, header + testCaseBlock(p.testCaseList.at(0).asList(), kEndpoint, p.lines, 0));
    const auto [rc, out] = runPython(
        "import ast, sys\n"
        "tree = ast.parse(open(sys.argv[1], 'rb').read())\n"
        "calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and getattr(n.func, 'attr', '') == 'send_keys']\n"
        "sys.stdout.buffer.write(calls[0].args[0].value.encode('utf-8'))\n",
        path);
    EXPECT_EQ(rc, 0) << slurp(path) << out;
    EXPECT_EQ(out, "Zo\xC3\xA9") << slurp(path);
  }
}

}  // namespace
