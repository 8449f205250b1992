// The names a repaired script's kept lines read are defined: the lines of
// the input script's head that the header does not stand for are carried
// over, a text step done by coordinates binds the focused field to its
// variable, and a kept line that reads a variable nothing written binds any
// more is named in the block (and keeps its test case from counting as
// repaired).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parsing/script_parser.h"
#include "platform/os/text_file.h"
#include "repair/writer.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;
using ::testing::HasSubstr;


// Each case parses a whole script and compares the head lines kept, without newlines and in input
// order. The first case shows what goes: the top-level `import time`, the appium imports and every
// `desired_caps` assignment, even when spaced oddly or trailed by a comment. What stays: the
// coding comment, `import os`, constants and the whole helper function, including its inner
// `import time` and the blank line after it. Lines after the first driver line, such as `LATER =
// 1`, are not head and are not carried.
TEST(CarriedHead, EveryHeadLineButTheHeadersOwnInItsOrder) {
  // `carried` holds the expected lines as `carriedHeadLines` returns them, each without its line
  // break.
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> carried;
  } cases[] = {
      {"constants, imports, helpers and comments stay; the header's imports and capabilities go",
       "# -*- coding: utf-8 -*-\n"
       "import os\n"
       "import time\n"
       "from appium import webdriver\n"
       "from appium.webdriver.common.touch_action import TouchAction\n"
       "TITLE = 'Call mum'\n"
       "desired_caps = {}\n"
       "desired_caps['platformName'] = 'Android'\n"
       "desired_caps [\"app\"]= os.environ.get('APP', 'a.apk')  # the package\n"
       "def check(el):\n"
       "    import time\n"
       "    assert el.text == TITLE\n"
       "\n"
       "driver = webdriver.Remote('u', desired_caps)\n"
       "el1 = driver.find_element_by_id('p:id/a')\n"
       "check(el1)\n"
       "driver.quit()\n"
       "LATER = 1\n"
       "driver = webdriver.Remote('u', desired_caps)\n"
       "driver.quit()\n",
       {"# -*- coding: utf-8 -*-", "import os", "TITLE = 'Call mum'", "def check(el):", "    import time",
        "    assert el.text == TITLE", ""}},
      {"a capability written over several lines goes whole",
       "desired_caps['app'] = os.path.join(\n"
       "    'apks',\n"
       "    'a.apk')\n"
       "desired_caps['x'] = 'a' \\\n"
       "    'b'\n"
       "KEPT = ('(',\n"
       "        ')')\n"
       "driver = webdriver.Remote('u', desired_caps)\n",
       {"KEPT = ('(',", "        ')')"}},
      {"other capability maps and comparisons are no capability lines",
       "desired_caps == {}\n"
       "desired_caps['a'] == 1\n"
       "desired_caps.update(x=1)\n"
       "desired_caps = {'a': 1}\n"
       "import time as t\n"
       "driver = webdriver.Remote('u', desired_caps)\n",
       {"desired_caps == {}", "desired_caps['a'] == 1", "desired_caps.update(x=1)", "desired_caps = {'a': 1}",
        "import time as t"}},
      {"a step before the first driver line ends the head",
       "SPEED = 2\n"
       "time.sleep(1)\n"
       "AFTER = 3\n"
       "driver = webdriver.Remote('u', desired_caps)\n"
       "el1 = driver.find_element_by_id('p:id/a')\n"
       "driver.quit()\n",
       {"SPEED = 2"}},
      {"no driver line and no step: the whole script is head", "A = 1\r\nB = 2\r\n", {"A = 1", "B = 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.script);
    // Both arguments come from the same parse, so the head ends where the first test case begins.
    EXPECT_EQ(carriedHeadLines(p.lines, p.testCaseList), c.carried);
  }
  // An empty script with no test cases yields no carried lines rather than failing.
  EXPECT_TRUE(carriedHeadLines(ScriptText(), List()).empty());
}

// The header is the three fixed imports, then the carried lines, then the `desired_caps = {}`
// line, so carried constants can be read by later capability lines.
TEST(CarriedHead, StandsAfterTheImportsAndBeforeTheCapabilities) {
  EXPECT_EQ(scriptHeader({"import os", "TITLE = 'x'"}),
            "import time\n"
            "from appium import webdriver\n"
            "from appium.webdriver.common.touch_action import TouchAction\n"
            "import os\n"
            "TITLE = 'x'\n"
            "desired_caps = {}\n");
  // An empty list of carried lines gives the same header as the default argument.
  EXPECT_EQ(scriptHeader({}), scriptHeader());
}

// What Python reads only at a file's top stays there, above the header's
// imports, and the script compiles; the rest of the head stays after them.
TEST(CarriedHead, AScriptsFirstLinesStayFirst) {
  // The header's fixed imports, expected in every case between the lines that must come first and
  // the rest of the head.
  const std::string imports =
      "import time\n"
      "from appium import webdriver\n"
      "from appium.webdriver.common.touch_action import TouchAction\n";
  // One test case appended to every head, so each written script has a driver line and a block to
  // compile.
  const std::string body =
      "driver = webdriver.Remote('u', desired_caps)\n"
      "el1 = driver.find_element_by_id('p:id/a')\n"
      "el1.click()\n"
      "driver.quit()\n";
  // The expected header of a case is `first`, then `imports`, then `after`, then the capability
  // map's opening line.
  struct Case {
    const char* name;
    std::string head;   // the input script's lines before its driver line
    std::string first;  // written above the header's imports
    std::string after;  // written after them
  } cases[] = {
      {"from __future__ first", "from __future__ import annotations\nimport os\n",
       "from __future__ import annotations\n", "import os\n"},
      {"shebang and coding line",
       "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nimport time\nTITLE = 'x'\n",
       "#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n", "TITLE = 'x'\n"},
      {"a coding line alone", "# vim: set fileencoding=utf-8 :\n# notes\n", "# vim: set fileencoding=utf-8 :\n",
       "# notes\n"},
      {"a docstring, a comment, then __future__ imports over lines",
       "\"\"\"Checks the notes app.\n\nTwo lines.\n\"\"\"\n# why\nfrom __future__ import (annotations,\n"
       "    division)\nfrom __future__ import generator_stop\n\nimport os\n",
       "\"\"\"Checks the notes app.\n\nTwo lines.\n\"\"\"\n# why\nfrom __future__ import (annotations,\n"
       "    division)\nfrom __future__ import generator_stop\n",
       "\nimport os\n"},
      {"none of them: unchanged", "# my test\nimport os\nTITLE = '''a\nfrom __future__ import x'''\n", "",
       "# my test\nimport os\nTITLE = '''a\nfrom __future__ import x'''\n"},
      {"a coding comment after code is no coding line", "import os\n# coding: utf-8\n", "",
       "import os\n# coding: utf-8\n"},
  };
  // The fixture supplies a writable path; each case overwrites the same file.
  RepairerFixture fx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.head + body);
    // The header is built only from what `carriedHeadLines` kept, as the writer would assemble it.
    const std::string head = scriptHeader(carriedHeadLines(p.lines, p.testCaseList));
    // With no shebang, coding line, docstring or `__future__` import, `first` is empty and the
    // head follows the imports unchanged.
    EXPECT_EQ(head, c.first + imports + c.after + "desired_caps = {}\n");
    const std::string path = fx.file("repairedScript.py");
    // Header and block are written together, so the compile below checks the file the repair would
    // produce.
    writeTextFile(path, head + testCaseBlock(p.testCaseList.at(0).asList(), kEndpoint, p.lines, 0));
    // Compiled, not only parsed: a misplaced `from __future__` import is
    // refused by the compiler.
    const auto [rc, out] = runPython("import sys\ncompile(open(sys.argv[1], 'rb').read(), sys.argv[1], 'exec')\n", path);
    // A nonzero exit means Python refused the file; the message shows the file's text and the
    // interpreter output.
    EXPECT_EQ(rc, 0) << slurp(path) << out;
  }
}

// `readsName` matches the whole identifier outside string literals and comments, but does look
// inside f-string replacement fields. A bare assignment target is no read, while rebinding from
// the same name (`el1 = el1.find_element_by_id`) and a comparison are reads. `el10` and the
// attribute `self.el1` do not match.
TEST(ReadsName, OnlyTheNameItselfOutsideStringsAndComments) {
  struct Case {
    const char* line;
    bool reads;
  } cases[] = {
      {"assert el1.text == 'x'", true},
      {"check(el1)", true},
      {"print(f'{el1.text}')", true},
      {"x = [el1]", true},
      {"assert el10.text == 'x'", false},
      {"assert self.el1 == 1", false},
      {"assert 'el1' in names", false},
      {"print(\"el1 \\\" el1\")", false},
      {"print(f'el1 {other}')", false},
      {"# el1.click()", false},
      {"x = 1  # reads el1", false},
      {"el1 = driver.switch_to.active_element", false},
      {"el1 = el1.find_element_by_id('x')", true},
      {"el1 == other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(readsName(c.line, "el1"), c.reads);
  }
  // An empty name is never read, whatever the line.
  EXPECT_FALSE(readsName("anything", ""));
}

// The trailing numbers count file lines from one. `UnboundRead::line` counts from zero, so the
// read at index 9 is the tenth line here. Step 0 spans the el1 lookup and text entry, step 1 the
// el2 lookup and click, and step 2 the el3 lookup, which has no action.
const char* const kScript =
    "TITLE = 'Weekly report'\n"
    "driver = webdriver.Remote(endpoint, desired_caps)\n"  // 2
    "driver.implicitly_wait(20)\n"                          // 3
    "el1 = driver.find_element_by_id('p:id/subject')\n"    // 4
    "el1.send_keys('Weekly report')\n"                      // 5
    "assert el1.text == TITLE\n"                            // 6
    "el2 = driver.find_element_by_id('p:id/send')\n"       // 7
    "el2.click()\n"                                         // 8
    "print('sent')\n"                                       // 9
    "assert el2 is not None  # el2 read\n"                  // 10
    "el3 = driver.find_element_by_id('p:id/sent')\n"       // 11
    "assert el3.text == 'Sent'\n"                           // 12
    "el2 = driver.find_element_by_id('p:id/again')\n"      // 13
    "assert el2.text == 'Again'\n"                          // 14
    "driver.quit()\n";                                      // 15

// The region's centre is (100 + 100 / 2, 400 + 50 / 2) = (150, 425), the point every tap in these
// expected blocks uses.
Dict region() { return attrs({{"x", 100}, {"y", 400}, {"w", 100}, {"h", 50}}); }

// Step i of the parsed script marked as repaired on a screen region.
void byCoordinates(Parsed& p, std::size_t i) {
  // Marking a step for repair on a region is what makes the writer act on it by coordinates
  // instead of by a locator.
  Dict step = stepOf(p, 0, i);
  step.set("needRepair", true);
  step.set("targetNode", region());
}

// Two steps are done by taps. The text entry rebinds el1 to the focused field, so its later assert
// is no unbound read. The click binds nothing, so reads of el2 are unbound until el2 is looked up
// again.
TEST(UnboundNames, AFocusedFieldIsBoundAndATapBindsNothingThatALaterLineReads) {
  Parsed p = parse(kScript);
  byCoordinates(p, 0);  // the text entry
  byCoordinates(p, 1);  // the click
  const List testCase = p.testCaseList.at(0).asList();

  // Only the click's variable is unbound, and only up to the line that
  // binds el2 again; its own action line is no read.
  const std::vector<UnboundRead> reads = unboundReads(testCase, p.lines, 0);
  // `print('sent')` names no variable, and the el2 lookup near the end rebinds it, so its assert
  // is not reported.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].line, 9u);
  // The step index identifies the click, the step whose variable is left unbound.
  EXPECT_EQ(reads[0].step, 1u);
  EXPECT_EQ(reads[0].variable, "el2");
  // Inside the reason text, the script line of el2's lookup is counted from one.
  EXPECT_EQ(reads[0].why,
            "reads el2, but line 7 acts by coordinates (its widget was found only on the screenshots) and binds "
            "no element to el2");

  // Each rewrite is put on the step at its index: its handle when it has one, and its replacement
  // lines under `kScriptLinesKey`. The block below is written from these.
  const RepairReport made = repairReport(testCase);
  for (const RepairReport::StepRewrite& rewrite : made.rewrites) {
    Dict step = testCase[rewrite.index].asDict();
    if (rewrite.handle) step.set("handle", *rewrite.handle);
    List lines;
    for (const std::string& line : *rewrite.scriptLines) lines.append(line);
    step.set(kScriptLinesKey, lines);
  }
  // A note above a zero-based line index is written as a `# not repaired: ` comment directly over
  // that kept line.
  BlockNotes notes;
  notes.aboveLine.emplace_back(reads[0].line, "line 10: " + reads[0].why);
  // Each lookup line is replaced by a tap at (150, 425). The text step also gains the
  // active-element binding before its `send_keys`, while the click's own action line disappears.
  // All other lines, including the comment on the flagged assert, stay as written.
  EXPECT_EQ(testCaseBlock(testCase, kEndpoint, p.lines, 0, notes),
            kDriver +
                "driver.implicitly_wait(20)\n"
                "driver.tap([(150, 425)])\n"
                "el1 = driver.switch_to.active_element\n"
                "el1.send_keys('Weekly report')\n"
                "assert el1.text == TITLE\n"
                "driver.tap([(150, 425)])\n"
                "print('sent')\n"
                "# not repaired: line 10: reads el2, but line 7 acts by coordinates (its widget was found only on "
                "the screenshots) and binds no element to el2\n"
                "assert el2 is not None  # el2 read\n"
                "el3 = driver.find_element_by_id('p:id/sent')\n"
                "assert el3.text == 'Sent'\n"
                "el2 = driver.find_element_by_id('p:id/again')\n"
                "assert el2.text == 'Again'\n"
                "driver.quit()\n");
}

TEST(UnboundNames, EachWayAStepIsWrittenBindsItsVariableOrNot) {
  struct Case {
    const char* name;
    std::size_t step;   // the step of kScript repaired
    bool byRegion;      // on a screen region, else on an element with an id
    // `readLines` lists zero-based indices of kept lines reported as unbound reads, in order.
    std::vector<std::size_t> readLines;
  } cases[] = {
      {"text entry by coordinates: the focused field", 0, true, {}},
      {"click by coordinates: nothing", 1, true, {9}},
      {"a step that does nothing, by coordinates: its own line reads it", 2, true, {11}},
      {"a rewritten lookup keeps its variable", 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(kScript);
    // A region target makes the step act by coordinates, while an id target keeps a lookup that
    // still binds the variable.
    if (c.byRegion) {
      byCoordinates(p, c.step);
    } else {
      Dict step = stepOf(p, 0, c.step);
      step.set("needRepair", true);
      step.set("targetNode", attrs({{"resource-id", "p:id/new"}, {"idIndex", 0}}));
    }
    std::vector<std::size_t> lines;
    for (const UnboundRead& read : unboundReads(p.testCaseList.at(0).asList(), p.lines, 0))
      lines.push_back(read.line);
    EXPECT_EQ(lines, c.readLines);
  }
  // Without the script's lines nothing can be read.
  Parsed p = parse(kScript);
  byCoordinates(p, 1);
  // With no script lines passed, there is no text to scan, so nothing is reported even for the
  // unbound click variable.
  EXPECT_TRUE(unboundReads(p.testCaseList.at(0).asList(), {}, 0).empty());
}

// The kept lines are read as the script's statements: a line inside a
// tripled literal reads nothing, a line that closes one and goes on reads
// what follows, and bytes that are not UTF-8 are name characters in every
// reading.
TEST(UnboundNames, ReadByTheScriptsStatements) {
  // Indices in the trailing comments are zero-based, as `UnboundRead::line` reports them. In the
  // third case, the target of the later assignment is a longer name and its right side a shorter
  // one, so neither matches the variable.
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::size_t> readLines;
  } cases[] = {
      {"lines inside a tripled literal",
       "driver = webdriver.Remote('u', desired_caps)\n"
       "el2 = driver.find_element_by_id('p:id/send')\n"  // 1
       "el2.click()\n"                                    // 2
       "NOTE = '''\n"                                     // 3
       "assert el2.text\n"                                // 4
       "''' + el2.text\n"                                 // 5
       "check(1,\n"                                       // 6
       "      el2)\n"                                     // 7
       "print(f'{el2}')\n"                                // 8
       "driver.quit()\n",
       {5, 7, 8}},
      {"names bound, passed as keywords or taken as parameters are no reads; a loop binds it again",
       "driver = webdriver.Remote('u', desired_caps)\n"
       "el1 = driver.find_element_by_id('p:id/send')\n"                 // 1
       "el1.click()\n"                                                   // 2
       "check(el1=2)\n"                                                  // 3
       "press(el1=row, duration=800)\n"                                  // 4
       "show = lambda el1: el1.text\n"                                   // 5
       "def shown(el1, n=el1): pass\n"                                   // 6: the default reads it
       "rows = [el1.text for el1 in items]\n"                            // 7
       "firsts = [x for el1 in items for x in el1] + [el1]\n"            // 8
       "for el1 in rows:\n"                                              // 9
       "    print(el1.text)\n"                                           // 10: the loop's own
       "driver.quit()\n",
       {6, 8}},
      {"a name of bytes that are not UTF-8",
       "\xD9" "1=driver.find_element_by_id('p:id/a')\n"  // 0
       "\xD9" "1.click()\n"                               // 1
       "x = \xD9" "1\n"                                   // 2
       "\xD9" "10 = \xD9\n"                               // 3
       "driver.quit()\n",
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read as the job's fuzzing reads any bytes: the lines as split, the
    // test cases walked from them (the file reader refuses what is not
    // UTF-8).
    Parsed p;
    p.lines = splitScriptLines(c.script);
    p.testCaseList = walkTestCases(p.lines, "out", "app");
    // Step 0 of each script is the lookup-and-action pair at indices 1 and 2, or at indices 0 and
    // 1 for the byte-named one.
    byCoordinates(p, 0);
    const List testCase = p.testCaseList.at(0).asList();
    std::vector<std::size_t> lines;
    for (const UnboundRead& read : unboundReads(testCase, p.lines, 0)) lines.push_back(read.line);
    EXPECT_EQ(lines, c.readLines);
    // A source read once beforehand is passed to the second overload of `unboundReads`, and both
    // overloads must report the same lines.
    const pysource::Source source = pysource::readSource(p.lines);
    lines.clear();
    for (const UnboundRead& read : unboundReads(testCase, p.lines, source, 0)) lines.push_back(read.line);
    EXPECT_EQ(lines, c.readLines);
  }
}

// A step with no action, done by coordinates, leaves its own lines where they stand rather than
// being replaced by a tap. The next line, which reads its variable, is therefore reported as an
// unbound read.
TEST(UnboundNames, AStepThatDoesNothingByCoordinatesKeepsItsOwnLineInPlace) {
  Parsed p = parse(kScript);
  byCoordinates(p, 2);
  const List testCase = p.testCaseList.at(0).asList();
  // The click step is not kept in place, since its tap stands for its action line.
  EXPECT_TRUE(keepsActionLineInPlace(testCase.at(2).asDict()));
  EXPECT_FALSE(keepsActionLineInPlace(testCase.at(1).asDict()));
  const RepairReport made = repairReport(testCase);
  // Only step 2 is marked, so exactly one rewrite is produced.
  ASSERT_EQ(made.rewrites.size(), 1u);
  Dict step = testCase.at(2).asDict();
  step.set("handle", *made.rewrites[0].handle);
  List lines;
  for (const std::string& line : *made.rewrites[0].scriptLines) lines.append(line);
  step.set(kScriptLinesKey, lines);
  // The lookup becomes a comment naming the tap point and saying the step does nothing there,
  // followed by the unchanged lines that come after it.
  EXPECT_THAT(testCaseBlock(testCase, kEndpoint, p.lines, 0),
              HasSubstr("# found by coordinates at (150, 425); the step does nothing on it\n"
                        "assert el3.text == 'Sent'\n"
                        "el2 = driver.find_element_by_id('p:id/again')\n"));
}

}  // namespace
