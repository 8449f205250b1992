// A test case's block keeps the test case's own lines (the implicit wait,
// assertions, comments, other statements) in their places among the steps,
// and says above a step why it was left broken.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parsing/script_parser.h"
#include "platform/os/text_file.h"
#include "repair/writer.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

// Two test cases with the test's own lines among the steps. The trailing numbers are 1-based
// script lines, which the notes below cite: 11 is el2's lookup and 20 is el3's. The heading before
// test case 2 and the print after the last quit lie outside both driver-to-quit parts.
const char* const kScript =
    "import os\n"
    "from appium import webdriver\n"
    "desired_caps = {}\n"
    "endpoint = os.environ['URL']\n"
    "\n"
    "# test case 1\n"
    "driver = webdriver.Remote(endpoint, desired_caps)\n"       // 7
    "driver.implicitly_wait(20)\n"                                // 8
    "el1 = driver.find_element_by_id('p:id/add')\n"              // 9
    "el1.click()\n"                                               // 10
    "el2 = driver.find_element_by_id('p:id/title')\n"            // 11
    "el2.send_keys('Groceries')\n"                                // 12
    "assert el2.text == 'Groceries'  # typed\n"                   // 13
    "# the body next\n"                                           // 14
    "print('between')\n"                                          // 15
    "\n"                                                          // 16
    "driver.back()\n"                                             // 17
    "assert driver.current_activity == '.Main'\n"                 // 18
    "time.sleep(1)\n"                                             // 19
    "el3 = driver.find_element_by_id('p:id/done')\n"             // 20
    "assert el3.text == 'Done'\n"                                 // 21
    "driver.quit()\n"                                             // 22
    "\n"
    "# test case 2\n"
    "driver = webdriver.Remote(endpoint, desired_caps)\n"       // 25
    "driver.implicitly_wait(5)\n"                                 // 26
    "el1 = driver.find_element_by_id('p:id/share')\n"            // 27
    "el1.click()\n"                                               // 28
    "x = 1\n"                                                     // 29
    "driver.quit()\n"                                             // 30
    "print('after the last test case')\n";

// parse gives the script's lines and its steps grouped by test case; testCaseBlock rebuilds one
// test case's part of the script from both.
TEST(OwnLines, EveryOtherLineStaysInPlaceAndEachStepIsReplacedByItsLines) {
  Parsed p = parse(kScript);
  ASSERT_EQ(p.testCaseList.size(), 2u);
  // Step 0 rewritten in place; step 1 reached through a transition and so
  // written as several lines; step 3 (back) and the wait as they are.
  stepOf(p, 0, 0).set("handle", "el1 = driver.find_element_by_id(\"p:id/add_note\")");
  List transition{"el9 = driver.find_element_by_id(\"p:id/more\")", "el9.click()",
                  "el2 = driver.find_element_by_id(\"p:id/title_input\")", "el2.send_keys('Groceries')"};
  stepOf(p, 0, 1).set(kScriptLinesKey, transition);

  // kDriver takes the place of the script's driver line. The blank line and the heading after the
  // quit stay with test case 0 because they come before the next driver line.
  EXPECT_EQ(testCaseBlock(p.testCaseList.at(0).asList(), kEndpoint, p.lines, 0),
            kDriver +
                "driver.implicitly_wait(20)\n"
                "el1 = driver.find_element_by_id(\"p:id/add_note\")\n"
                "el1.click()\n"
                "el9 = driver.find_element_by_id(\"p:id/more\")\n"
                "el9.click()\n"
                "el2 = driver.find_element_by_id(\"p:id/title_input\")\n"
                "el2.send_keys('Groceries')\n"
                "assert el2.text == 'Groceries'  # typed\n"
                "# the body next\n"
                "print('between')\n"
                "\n"
                "driver.back()\n"
                "assert driver.current_activity == '.Main'\n"
                "time.sleep(1)\n"
                "el3 = driver.find_element_by_id('p:id/done')\n"
                "assert el3.text == 'Done'\n"
                "driver.quit()\n"
                "\n"
                "# test case 2\n");
  // The second test case: from after its driver line to its quit, and the
  // lines after the last quit, which Python runs too.
  EXPECT_EQ(testCaseBlock(p.testCaseList.at(1).asList(), kEndpoint, p.lines, 1),
            kDriver +
                "driver.implicitly_wait(5)\n"
                "el1 = driver.find_element_by_id('p:id/share')\n"
                "el1.click()\n"
                "x = 1\n"
                "driver.quit()\n"
                "print('after the last test case')\n");
}

// The quit as the script writes it: inside `finally:` it keeps its
// indentation; a script that never quits gets one after its last line of
// code, before the next test case's heading; a byte order mark is not
// copied.
TEST(OwnLines, TheQuitAndTheLinesAfterItStayAsTheScriptHasThem) {
  // block is what follows kDriver, the driver line the writer puts in place of the script's.
  struct Case {
    const char* what;
    std::string script;
    std::string block;  // after the driver line
  };
  const Case cases[] = {
      {"a quit in finally",
       "driver = webdriver.Remote(u, c)\ntry:\n    el1 = driver.find_element_by_id('x')\n    el1.click()\n"
       "finally:\n    driver.quit()  # always\n\n# Test 2: the next one\n"
       "driver = webdriver.Remote(u, c)\ndriver.quit()\n",
       "try:\n    el1 = driver.find_element_by_id('x')\n    el1.click()\nfinally:\n    driver.quit()  # always\n\n"
       "# Test 2: the next one\n"},
      {"no quit",
       "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('x')\nel1.click()\ncheck()\n\n# Test 2\n"
       "driver = webdriver.Remote(u, c)\ndriver.quit()\n",
       "el1 = driver.find_element_by_id('x')\nel1.click()\ncheck()\ndriver.quit()\n\n# Test 2\n"},
      {"a byte order mark on a driver line",
       "\xEF\xBB\xBF" "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('x')\nel1.click()\n"
       "driver.quit()\n",
       "el1 = driver.find_element_by_id('x')\nel1.click()\ndriver.quit()\n"},
  };
  // Only test case 0 is checked; the second driver line in the first two scripts just marks where
  // its part stops.
  for (const Case& c : cases) {
    Parsed p = parse(c.script);
    EXPECT_EQ(testCaseBlock(p.testCaseList.at(0).asList(), kEndpoint, p.lines, 0), kDriver + c.block) << c.what;
  }
  // Head lines are those before the first driver line, without the byte order mark.
  Parsed head = parse("\xEF\xBB\xBF# my test\nimport os\ndriver = webdriver.Remote(u, c)\ndriver.quit()\n");
  EXPECT_EQ(carriedHeadLines(head.lines, head.testCaseList), (std::vector<std::string>{"# my test", "import os"}));
}

// testCaseSpan gives 0-based [begin, end). begin is the line after the driver line, or the first
// step's lookup line when that comes earlier or there is no driver line. end is the quit after the
// last step, or one past the last step's action line. In the first case the driver line is index 1
// and the quit index 6, so the span is [2, 6) and after() at 7 is left out.
TEST(OwnLines, WhereATestCaseBeginsAndEnds) {
  struct Case {
    const char* name;
    const char* script;
    std::size_t k;
    // Expected 0-based [begin, end), or {0, 0} with `none` for no span.
    std::size_t begin, end;
    bool none;
  } cases[] = {
      {"driver line to quit", "a = 1\ndriver = webdriver.Remote(u, c)\nw()\nel1 = driver.find_element_by_id('x')\n"
                              "el1.click()\nok()\ndriver.quit()\nafter()\n",
       0, 2, 6, false},
      {"no quit: up to the last step's own action line",
       "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('x')\nel1.click()\nlater()\n", 0, 1, 3,
       false},
      {"steps before the first driver line belong to the first test case",
       "el1 = driver.find_element_by_id('x')\nel1.click()\nmid()\ndriver = webdriver.Remote(u, c)\nw()\n"
       "driver.quit()\n",
       0, 0, 5, false},
      {"no driver line at all", "setup()\nel1 = driver.find_element_by_id('x')\nel1.click()\ncheck()\ndriver.quit()\n",
       0, 1, 4, false},
      {"a commented quit does not end it",
       "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('x')\n#driver.quit()\ncheck()\n"
       "driver.quit()\n",
       0, 1, 4, false},
      {"the quit after the last step ends it, not an earlier one",
       "driver = webdriver.Remote(u, c)\nw()\ndriver.quit()\nel1 = driver.find_element_by_id('x')\nel1.click()\n"
       "driver.quit()\n",
       0, 1, 5, false},
      {"a test case without steps", "driver = webdriver.Remote(u, c)\nw()\ndriver.quit()\n", 0, 1, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.script);
    // The span depends on the steps as well as the lines, which is why the sixth case ends at the
    // quit after el1.click() and not at the earlier one.
    const auto span = testCaseSpan(p.lines, c.k, p.testCaseList.at(static_cast<long long>(c.k)).asList());
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->begin, c.begin);
    EXPECT_EQ(span->end, c.end);
  }
}

// When the steps cannot be placed in the lines given, testCaseBlock falls back to the steps-alone
// layout, which the missing implicitly_wait line shows.
TEST(OwnLines, StepsThatDoNotFitTheScriptGetTheBlockOfStepsAlone) {
  Parsed p = parse(kScript);
  const List first = p.testCaseList.at(0).asList();
  const std::string stepsAlone = testCaseBlock(first, kEndpoint);
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    List testCase;
  } cases[] = {
      {"no script lines", {}, first},
      {"a step beyond the script's end", {p.lines.begin(), p.lines.begin() + 12}, first},
      {"steps out of script order", p.lines, List{first.at(1), first.at(0), first.at(2), first.at(3), first.at(4)}},
      {"a step line in another test case's part", p.lines,
       List{first.at(0), first.at(1), first.at(2), first.at(3), p.testCaseList.at(1).asList().at(0)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string block = testCaseBlock(c.testCase, kEndpoint, c.lines, 0);
    EXPECT_THAT(block, ::testing::Not(::testing::HasSubstr("implicitly_wait")));
    // Only the case without lines is compared whole; the others check just that the wait is gone.
    if (std::string(c.name) == "no script lines") EXPECT_EQ(block, stepsAlone);
  }
  // No such test case in the script.
  EXPECT_FALSE(testCaseSpan(p.lines, 2, List()).has_value());
}

TEST(NotRepairedNotes, AboveTheStepInBothLayoutsAndAtTheTopOfATestCaseNotTried) {
  Parsed p = parse(kScript);
  BlockNotes notes;
  notes.aboveStep.emplace_back(1, "line 11: no candidate left after 2 tries");
  // The \n and \r each become a space in the comment, so the text ends in 'line two '.
  notes.aboveStep.emplace_back(4, "line 20: WebDriverException: invalid element state:\nline two\r");
  const List first = p.testCaseList.at(0).asList();

  // In the script layout a note sits directly above the step's lookup line, after the test's own
  // lines before it, such as time.sleep(1).
  const std::string kept = testCaseBlock(first, kEndpoint, p.lines, 0, notes);
  EXPECT_THAT(kept, ::testing::HasSubstr("el1.click()\n"
                                         "# not repaired: line 11: no candidate left after 2 tries\n"
                                         "el2 = driver.find_element_by_id('p:id/title')\n"));
  // The comment stays one line: a line break in an error text would leave
  // the rest of it as code.
  EXPECT_THAT(kept, ::testing::HasSubstr("time.sleep(1)\n"
                                         "# not repaired: line 20: WebDriverException: invalid element state: line "
                                         "two \n"
                                         "el3 = driver.find_element_by_id('p:id/done')\n"));

  // With no script lines, the steps-alone layout puts a blank line after each step, and the note
  // comes after that blank, right above the lookup.
  const std::string alone = testCaseBlock(first, kEndpoint, ScriptText(), 0, notes);
  EXPECT_THAT(alone, ::testing::HasSubstr("el1.click()\n\n"
                                          "# not repaired: line 11: no candidate left after 2 tries\n"
                                          "el2 = driver.find_element_by_id('p:id/title')\n"));

  BlockNotes notTried;
  // The atTop note goes right after the driver line, before any of the test case's own lines.
  notTried.atTop = "not tried, test case 0 ended with KeyError: 'xmlPath'";
  EXPECT_EQ(testCaseBlock(p.testCaseList.at(1).asList(), kEndpoint, p.lines, 1, notTried),
            kDriver +
                "# not repaired: not tried, test case 0 ended with KeyError: 'xmlPath'\n"
                "driver.implicitly_wait(5)\n"
                "el1 = driver.find_element_by_id('p:id/share')\n"
                "el1.click()\n"
                "x = 1\n"
                "driver.quit()\n"
                "print('after the last test case')\n");
  // Bytes that are not UTF-8 become the replacement character.
  EXPECT_EQ(notRepairedComment("caf\xc3\xa9 \xff"), "# not repaired: caf\xc3\xa9 \xef\xbf\xbd");
  // An indented step gets an indented note.
  EXPECT_EQ(notRepairedComment("line 3: why", "    "), "    # not repaired: line 3: why");
}

}  // namespace
