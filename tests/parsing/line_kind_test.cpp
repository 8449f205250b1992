// The one classifier of step lines, and the refusal of lookups in a form
// that the recorder does not read.
#include "parsing/line_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {
namespace {

TEST(LineKind, BlanksBeforeAParenthesisAreReadAsPythonReadsThem) {
  struct Case {
    const char* line;
    StepLineKind kind;
  };
  const Case cases[] = {
      {"time.sleep(1)", StepLineKind::Wait},
      {"time.sleep (1)", StepLineKind::Wait},
      {"    time.sleep\t(0.5)", StepLineKind::Wait},
      {"driver.back()", StepLineKind::Back},
      {"driver.back ( )", StepLineKind::Back},
      {"driver.press_keycode (4)", StepLineKind::KeyCode},
      {"driver.swipe (1, 2, 3, 4, 5)", StepLineKind::Swipe},
      {"driver.tap ([(1, 2)])", StepLineKind::Tap},
      {"el = driver.find_element_by_id (\"pkg:id/a\")", StepLineKind::Lookup},
      // Not calls, or commented.
      {"time.sleep", StepLineKind::Other},
      {"x = time.sleepy(1)", StepLineKind::Other},
      {"driver.back", StepLineKind::Other},
      {"driver.back (1)", StepLineKind::Other},
      {"#time.sleep (1)", StepLineKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyStepLine(c.line), c.kind) << c.line;
}

// A comment or the inside of a text never changes a line's kind or roles.
TEST(LineKind, CommentsAndTextsAreNeverCode) {
  using K = StepLineKind;
  struct Case {
    const char* line;
    K kind;
    bool numbered, tap, wait, driver;
  };
  const Case cases[] = {
      {"driver.back()  # back to the start, no time.sleep needed", K::Back, true, false, false, false},
      {"el2 = driver.find_element_by_id('a')  # no time.sleep", K::Lookup, true, false, false, false},
      {"time.sleep(1)  # as after driver.back()", K::Wait, false, false, true, false},
      {"el = driver.find_element_by_id('a')  # driver.tap([(1, 2)])", K::Lookup, true, false, false, false},
      {"el.send_keys('driver.back()')", K::Other, false, false, false, false},
      {"el.send_keys('time.sleep(1)')  # driver.swipe(1, 2, 3, 4)", K::Other, false, false, false, false},
      {"    # driver.back()", K::Other, false, false, false, false},
      {"x = 1  # driver = webdriver.Remote(endpoint, caps)", K::Other, false, false, false, false},
      {"driver = webdriver.Remote(endpoint, caps)  # driver.back()", K::Other, false, false, false, true},
      {"driver.tap([(1, 2)])  # find_element_by_id('a')", K::Tap, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(classifyStepLine(c.line), c.kind);
    const ScriptLineRoles roles = scriptLineRoles(c.line);
    EXPECT_EQ(roles.numberedStep, c.numbered);
    EXPECT_EQ(roles.tapStep, c.tap);
    EXPECT_EQ(roles.waitStep, c.wait);
    EXPECT_EQ(roles.driverCreation, c.driver);
    EXPECT_EQ(isUnnumberedScreenStep(c.line), c.wait);
  }
}

// A script's lines read in the whole script: a line inside a text over
// several lines holds no role and no test-case marker; code after the
// text's end keeps its own.
TEST(LineKind, LinesInsideATextOverSeveralLinesHoldNoRole) {
  const std::vector<std::string> lines = {
      "\"\"\"Shows a test case:\n",                     // 0
      "# test case 1\n",                              // 1
      "driver = webdriver.Remote(endpoint, caps)\n",  // 2
      "el = driver.find_element_by_id('a')\n",        // 3
      "time.sleep(1); driver.tap([(1, 2)])\n",        // 4
      "\"\"\"; time.sleep(2)\n",                        // 5: code after the text
      "# test case 1\n",                              // 6
      "driver = webdriver.Remote(endpoint, caps)\n",  // 7
      "NOTE = '''driver.back()\n",                    // 8
      "'''\n",                                        // 9
  };
  const std::vector<ScriptLineRoles> roles = scriptLinesRoles(lines, pysource::readSource(lines));
  ASSERT_EQ(roles.size(), lines.size());
  for (const std::size_t i : {0u, 1u, 2u, 3u, 4u, 8u, 9u}) {
    SCOPED_TRACE(lines[i]);
    EXPECT_FALSE(roles[i].testCaseMarker || roles[i].driverCreation || roles[i].numberedStep || roles[i].tapStep ||
                 roles[i].waitStep);
  }
  EXPECT_TRUE(roles[5].waitStep);
  EXPECT_TRUE(roles[6].testCaseMarker);
  EXPECT_TRUE(roles[7].driverCreation);
  // Read alone, the lines inside the text would be code.
  EXPECT_TRUE(scriptLineRoles(lines[2]).driverCreation);
  EXPECT_TRUE(scriptLineRoles(lines[4]).tapStep);
}

List casesOf(const std::vector<std::string>& handles) {
  List testCase;
  std::int64_t line = 10;
  for (const std::string& h : handles) testCase.append(Dict{{"handle", h}, {"line", line++}});
  return List{Value(testCase)};
}

TEST(LookupForms, TheReadFormsAndOtherLinesPass) {
  EXPECT_NO_THROW(requireReadLookupForms(casesOf({
      "el1 = driver.find_element_by_id('a')",
      "el2 = driver.find_element_by_accessibility_id('b')",
      "el3 = driver.find_element_by_class_name('c')",
      "el4 = driver.find_elements_by_id('a')[1]",
      "el5 = driver.find_elements_by_accessibility_id ('b')[0]",
      "el6 = driver.find_elements_by_class_name('c')[2]",
      "driver.find_element_by_id('a').click()",
      "driver.back()",
      "time.sleep(1)",
      // Holds "find_element" but calls no lookup: a step as before.
      "x = find_elementary()",
      "#el = driver.find_element(By.ID, 'a')",
  })));
}

TEST(LookupForms, AnUnreadFormNamesItsLineAndTheReadForms) {
  const char* unread[] = {
      "el2 = driver.find_element(By.ID, 'pkg:id/a')",
      "el2 = driver.find_elements(By.ID, 'pkg:id/a')[0]",
      "el2 = driver.find_element (AppiumBy.ACCESSIBILITY_ID, 'Save')",
      "el = driver.find_element_by_xpath('//a')",
      "el = driver.find_element_by_android_uiautomator('new UiSelector().text(\"A\")')",
      "els = driver.find_elements_by_xpath('//a')",
  };
  for (const char* line : unread) {
    std::string message;
    try {
      requireReadLookupForms(casesOf({"driver.back()", line, "el = driver.find_element(By.ID, 'later')"}));
    } catch (const ValueError& e) {
      message = e.what();
    }
    SCOPED_TRACE(line);
    // The first unread line, by its number and its text as a literal.
    EXPECT_EQ(message.rfind("line 11: " + reprStr(line) + " ", 0), 0u) << message;
    EXPECT_EQ(message.find("later"), std::string::npos) << message;
    EXPECT_NE(message.find("find_element_by_id('...')"), std::string::npos) << message;
    EXPECT_NE(message.find("find_elements_by_class_name('...')[n]"), std::string::npos) << message;
    // The whole listing of the read forms, as the refusal has always put it.
    const std::string listing =
        " calls a lookup in a form that is not read; the lookups read are "
        "find_element_by_id('...'), find_element_by_accessibility_id('...'), "
        "find_element_by_class_name('...'), find_elements_by_id('...')[n], "
        "find_elements_by_accessibility_id('...')[n] and find_elements_by_class_name('...')[n]";
    ASSERT_GE(message.size(), listing.size());
    EXPECT_EQ(message.substr(message.size() - listing.size()), listing);
  }
}

// Each phase's way of telling a device step apart, asked of the one
// classifier: the call itself; the tokens anywhere (the candidate search);
// the tokens anywhere with the key code's loose spelling (the repair run).
TEST(LineKind, DeviceStepsAsEachPhaseTellsThemApart) {
  using K = StepLineKind;
  struct Case {
    const char* line;
    K classified, tokenAnywhere, looseKeyCode;
  };
  const Case cases[] = {
      {"driver.back()", K::Back, K::Back, K::Back},
      {"driver.press_keycode(4)", K::KeyCode, K::KeyCode, K::KeyCode},
      {"driver.swipe(1, 2, 3, 4, 5)", K::Swipe, K::Swipe, K::Swipe},
      {"driver.tap([(1, 2)])", K::Tap, K::Tap, K::Tap},
      // The tokens count without their call, but never in a comment or a
      // text.
      {"#driver.back()", K::Other, K::Other, K::Other},
      {"x = 'driver.swipe'", K::Other, K::Other, K::Other},
      {"x = driver.swipe", K::Other, K::Swipe, K::Swipe},
      {"el = driver.find_element_by_id('a')  # then driver.back()", K::Other, K::Other, K::Other},
      {"el = driver.find_element_by_id('a')  # not driver.press_keycode", K::Other, K::Other, K::Other},
      {"#driver.tap([(1, 2)])", K::Other, K::Other, K::Other},
      // Only the run takes the loose spelling of a key code.
      {"driver.press(4)", K::Other, K::Other, K::KeyCode},
      // The back token is tested first; a lookup or a wait is no device step.
      {"driver.back(); driver.swipe(1, 2, 3, 4, 5)", K::Back, K::Back, K::Back},
      {"el = driver.find_element_by_id('a')", K::Other, K::Other, K::Other},
      {"time.sleep(1)", K::Other, K::Other, K::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(deviceStepOf(c.line, DeviceStepTest::Classified), c.classified);
    EXPECT_EQ(deviceStepOf(c.line, DeviceStepTest::TokenAnywhere), c.tokenAnywhere);
    EXPECT_EQ(deviceStepOf(c.line, DeviceStepTest::TokenAnywhereLooseKeyCode), c.looseKeyCode);
  }
}

}  // namespace
}  // namespace brannic
