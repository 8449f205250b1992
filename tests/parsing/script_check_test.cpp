// What a job refuses of its test script before it touches anything, the
// error each refusal gives and the lines it names (every one at once); the
// forms it reads as Python runs them; and errors of a step's work that name
// its line, keeping their kind.
#include "parsing/script_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "parsing/python_source.h"
#include "parsing/script_parser.h"
#include "parsing/script_rules.h"
#include "parsing/step_lines.h"
#include "platform/os/file_bytes.h"
#include "platform/values/errors.h"
#include "platform/values/value_json.h"
#include "support/device_servers.h"
#include "support/script_lines.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const char* const kHead =
    "from appium import webdriver\n"
    "import time\n"
    "desired_caps = {}\n";

// Runs the two checks a job makes, in order. It splits the script into lines, builds the test
// cases from those lines (with "out" and "app" passed as they stand), then checks the whole script
// against those cases. A refusal from either call escapes as the exception it was thrown as, and
// errorOf catches it.
void checked(const std::string& script) {
  const std::vector<std::string> lines = splitScriptLines(script);
  checkJobScript(lines, walkTestCases(lines, "out", "app"));
}

// The error of `f`, as its host type name and text.
std::pair<std::string, std::string> errorOf(const std::function<void()>& f) {
  // Catches only the Error family. An exception of any other type leaves the test as a failure
  // instead of being reported as an accepted script.
  try {
    f();
  } catch (const Error& e) {
    // The host type name lets a case tell a ValueError from an OverflowError or IndexError, not
    // only match the text.
    return {e.hostType(), e.what()};
  }
  // An empty pair means `f` returned normally. The tests compare the type against "" to mean the
  // script was accepted.
  return {"", ""};
}

// Each case appends its body to kHead and expects one exact host type plus a fragment of the text
// that includes the named line. A wait of 1e9 seconds is the one case here that expects
// OverflowError instead of ValueError.
TEST(ScriptCheck, RefusesWhatTheJobWouldMisreadNamingTheLine) {
  struct Case {
    const char* what;
    std::string body;  // after the four head lines (lines 1-3)
    std::string type;
    std::string words;
  };
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";
  const Case cases[] = {
      {"a wait whose number is no number", driver + "time.sleep(two)  # let the editor open\n", "ValueError",
       "line 5: 'time.sleep(two)  # let the editor open': the seconds are read only as a number written out"},
      {"a key code that is no number", driver + "driver.press_keycode(BACK)\ndriver.quit()\n", "ValueError",
       "line 5: 'driver.press_keycode(BACK)': the key code is read only as a whole number written out; the job "
       "performs a key code step as Python does only when written `driver.press_keycode(n)`"},
      {"a swipe without five numbers", driver + "driver.swipe(1, 2, 3)\ndriver.quit()\n", "ValueError",
       "line 5: 'driver.swipe(1, 2, 3)': driver.swipe takes four numbers and an optional duration; here it is "
       "given 3 arguments; the job performs a swipe step as Python does only when written"},
      {"a wait too long", driver + "time.sleep(1e9)\n", "OverflowError", "line 5: sleep length too large"},
      {"an index that is no number", driver + "el = driver.find_elements_by_id('a')[i]\nel.click()\n",
       "ValueError", "line 5: \"el = driver.find_elements_by_id('a')[i]\": the index [i] is not a whole number"},
      {"a locator that is no literal", driver + "el = driver.find_element_by_id(RID)\nel.click()\n",
       "ValueError", "line 5: 'el = driver.find_element_by_id(RID)': a lookup takes one quoted locator"},
      {"typed text that is a name", driver + "el2 = driver.find_element_by_id('t')\nel2.send_keys(TITLE)\n",
       "ValueError", "line 6: 'el2.send_keys(TITLE)': send_keys takes one string literal"},
      {"typed text that is an f-string", driver + "el2 = driver.find_element_by_id('t')\nel2.send_keys(f'{n}')\n",
       "ValueError", "line 6: \"el2.send_keys(f'{n}')\": send_keys takes one string literal"},
      {"typed text after a device step", driver + "driver.back()\nel2.send_keys('a' + b)\n", "ValueError",
       "line 6: \"el2.send_keys('a' + b)\": send_keys takes one string literal"},
      {"a step before the first driver line",
       "def login():\n    el = driver.find_element_by_id('login')\n    el.click()\n" + driver, "ValueError",
       "line 5: \"    el = driver.find_element_by_id('login')\" is before the first test case's driver line "
       "(line 7); test cases are flat"},
      {"test cases in a unittest class",
       "class T(unittest.TestCase):\n    def setUp(self):\n        self.driver = webdriver.Remote('u', {})\n"
       "    def test_a(self):\n        el = self.driver.find_element_by_id('a')\n        el.click()\n",
       "ValueError",
       "the script has no top-level driver line: test cases are flat and start at a top-level "
       "`driver = webdriver.Remote(...)` line (line 6: \"        self.driver = webdriver.Remote('u', {})\" is "
       "indented)"},
      {"no driver line at all", "print('hello')\n", "ValueError", "the script has no top-level driver line"},
      {"a lookup form that is not read", driver + "el = driver.find_element(By.ID, 'a')\nel.click()\n",
       "ValueError", "line 5: \"el = driver.find_element(By.ID, 'a')\" calls a lookup in a form that is not read"},
  };
  // The type must match exactly. The text only has to contain the words, so a refusal may say more
  // than the case lists.
  for (const Case& c : cases) {
    // The lambda captures `c` by reference. That is fine here because errorOf calls it before the
    // loop moves on.
    const auto [type, text] = errorOf([&] { checked(kHead + c.body); });
    EXPECT_EQ(type, c.type) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what;
  }
}

// Comments after statements, a '#' inside a typed literal, a plural lookup taken by index, a wait,
// a key code, a five-number swipe and a one-point tap together make one accepted test case.
TEST(ScriptCheck, TheFormsReadTodayAndTheirCommentedFormsPass) {
  const std::string script = std::string(kHead) +
                             "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)  # case 1\n"
                             "el1 = driver.find_element_by_id('pkg:id/add')  # the add button\n"
                             "el1.click()  # open the editor\n"
                             "el2 = driver.find_elements_by_class_name('android.widget.EditText')[0]\n"
                             "el2.send_keys('Call #1 (mum)')  # a literal with a hash\n"
                             "time.sleep(2)  # let the editor open\n"
                             "driver.press_keycode(4)  # back\n"
                             "driver.swipe(540, 1500, 540, 500, 800)  # up\n"
                             "driver.tap([(540, 780)])  # the row\n"
                             "driver.quit()\n";
  // Any refusal at all fails this test, so every form here must stay read as it is written.
  EXPECT_NO_THROW(checked(script));
}

// Each form Python runs otherwise than the job would, refused with what to
// write instead; the line named is the one that is run otherwise.
TEST(ScriptCheck, RefusesEveryFormTheJobWouldRunOtherwiseThanPython) {
  struct Case {
    const char* what;
    std::string body;  // lines 5 on
    std::int64_t line;
    std::string words;
  };
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";  // 4
  const std::string quit = "driver.quit()\n";
  const Case cases[] = {
      {"a click chained on its lookup", "driver.find_element_by_accessibility_id('Settings').click()\n" + quit, 5,
       "an action chained on its lookup"},
      {"typing chained on its lookup",
       "driver.find_element_by_accessibility_id('Search query').send_keys('pancakes')\n" + quit, 5,
       "an action chained on its lookup"},
      {"two statements on a line", "search = driver.find_element_by_id('s'); search.click()\n" + quit, 5,
       "a step in a line of several statements"},
      {"an action on a name no step binds",
       "go = WebDriverWait(driver, 10).until(EC.element_to_be_clickable((By.ID, 'go')))\ngo.click()\n" + quit, 6,
       "acts on go, which no step's lookup binds"},
      {"a touch action's tap as a step's action",
       "search = driver.find_element_by_id('s')\nTouchAction(driver).tap(search).perform()\n" + quit, 6,
       "the job does not perform a touch action written in this form"},
      {"a step under an if", "if False:\n    el = driver.find_element_by_id('a')\n    el.click()\n" + quit, 6,
       "it is inside `if` (line 5)"},
      {"the optional popup guard",
       "try:\n    close = driver.find_element_by_id('close')\n    close.click()\n"
       "except NoSuchElementException:\n    pass\n" + quit,
       6, "inside `try` (line 5) that has an `except`"},
      {"a loop around a toggle",
       "for attempt in range(2):\n    el = driver.find_element_by_id('t')\n    el.click()\n" + quit, 6,
       "does not evaluate conditions or loops"},
      {"a blank line before the action", "el = driver.find_element_by_id('a')\n\nel.click()\n" + quit, 7,
       "el.click(...) is not performed: a step's action is the statement right after its lookup (line 5)"},
      {"a comment before the action", "el = driver.find_element_by_id('a')\n# now tap it\nel.click()\n" + quit, 7,
       "right after its lookup (line 5)"},
      {"a print before the action", "el = driver.find_element_by_id('a')\nprint(el.text)\nel.click()\n" + quit, 7,
       "right after its lookup (line 5)"},
      {"a device call the job does not perform", "driver.hide_keyboard()\n" + quit, 5,
       "driver.hide_keyboard(...) is not performed by the job"},
      {"an action on another step's element",
       "el1 = driver.find_element_by_id('a')\nel1.click()\nel2 = driver.find_element_by_id('b')\nel1.click()\n" +
           quit,
       8, "acts on el1, but the lookup on line 7 binds el2"},
      {"a lookup continued over lines", "el = driver.find_element_by_id(\n    'a')\nel.click()\n" + quit, 5,
       "a lookup continued over 2 lines"},
      {"a lookup joined to a blank line by a backslash",
       "el = driver.find_element_by_id('a') \\\n\nel.click()\n" + quit, 5, "a lookup continued over 2 lines"},
      {"an action joined to a blank line by a backslash",
       "el = driver.find_element_by_id('a')\nel.click() \\\n\n" + quit, 6,
       "a step's action is read from its line alone: write it as one statement on one line"},
      {"a driver line in a try", "try:\n    driver = webdriver.Remote('u', desired_caps)\nfinally:\n    pass\n", 6,
       "a test case starts at a driver line of the form"},
      {"a step inside a function after the driver line",
       "def go():\n    el = driver.find_element_by_id('a')\n    el.click()\n" + quit, 6,
       "which Python runs only when called"},
      // A lookup outside a step keeps its old locator in the repaired script.
      {"a wait for a clickable element before its step",
       "WebDriverWait(driver, 3).until(EC.element_to_be_clickable((By.ID, 'pkg:id/save')))\n"
       "el = driver.find_element_by_id('pkg:id/save')\nel.click()\n" + quit,
       5, "write the lookup as a step of its own"},
      {"the same wait through expected_conditions",
       "WebDriverWait(driver, 3).until(expected_conditions.presence_of_element_located(('id', 'a')))\n" + quit, 5,
       "`driver.implicitly_wait(n)` after the driver line makes every lookup wait"},
      {"a (By.ID, ...) locator passed to a helper", "check((By.ID, 'pkg:id/save'))\n" + quit, 5,
       "a lookup is read only as a statement of its own"},
      {"a locator of the Appium client's own names", "loc = (AppiumBy.ACCESSIBILITY_ID, 'Settings')\n" + quit, 5,
       "write the lookup as a step of its own"},
      {"a lookup inside an expression", "n = len(driver.find_elements(By.ID, 'pkg:id/row'))\n" + quit, 5,
       "a lookup is read only as a statement of its own"},
      {"a lookup on an element", "el = driver.find_element_by_id('list')\nel.click()\nprint(el.find_element(By.ID, 'a'))\n" + quit, 7,
       "`driver.implicitly_wait(n)`"},
  };
  // The driver line is prepended here, so a case body holds only what follows it.
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { checked(std::string(kHead) + driver + c.body); });
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what << ": " << text;
  }
}

// Words of a step in a comment or a text are no step and no action: the
// line is read as Python runs it.
TEST(ScriptCheck, CommentsAndTextsAreReadAsPythonReadsThem) {
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";
  // Each body holds step words where Python never runs them: in a string, a comment, or an
  // indented comment. Other bodies hold forms that only look unusual: a space inside `click( )`, a
  // trailing space or semicolon, a four-number swipe, or a locator of two joined literals. Every
  // body must be accepted.
  const char* bodies[] = {
      "print('driver.find_element_by_id(\"a\")')\nx = 1\n",
      "x = 1  # then time.sleep(2)\n",
      "el = driver.find_element_by_id('a')\nel.clear()  # not .click()\n",
      "driver.back()\nel = driver.find_element_by_id('a')  # no .clear() here\nel.click()\n",
      "el = driver.find_element_by_id('a')  # as driver.back()\nel.click()  # then driver.swipe(1, 2, 3, 4)\n",
      "el = driver.find_element_by_class_name('b')  # as find_element_by_id('a')\nel.click()\n",
      "el = driver.find_element_by_id('a')\n    # el.click()\n",
      "el = driver.find_element_by_id('a')\nel.click( )\n",
      "time.sleep(1) \ntime.sleep(1);\ndriver.press_keycode(82) \ndriver.swipe(540, 1500, 540, 500)\n",
      "el = driver.find_element_by_id('org.example.agenda:id/' 'location_input')\nel.click()\n",
      "x = 1  # WebDriverWait(driver, 3).until(EC.element_to_be_clickable((By.ID, 'a')))\n",
      "print(\"WebDriverWait(driver, 3) By.ID EC.visibility_of find_element(By.ID, 'a')\")\n",
      "from selenium.webdriver.common.by import By\nfrom selenium.webdriver.support import expected_conditions as "
      "EC\nfrom selenium.webdriver.support.ui import WebDriverWait\nimport selenium.webdriver.support.expected_conditions\n",
  };
  // Each body is closed with driver.quit(), so a lookup on the body's last line still has a next
  // line.
  for (const char* body : bodies) {
    const auto [type, text] = errorOf([&] { checked(std::string(kHead) + driver + body + "driver.quit()\n"); });
    // An empty type means nothing was thrown. The body is printed so a failing case can be found.
    EXPECT_EQ(type, "") << body << ": " << text;
  }
}

// Calls whose arguments the job would perform otherwise than Python: each
// refused naming its line and saying what to write.
TEST(ScriptCheck, StepArgumentsThePythonRunDiffersFromAreRefused) {
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";
  struct Case {
    const char* body;
    const char* words;
  };
  // Each call is valid Python, but the job would drop or misread part of it. Examples are a tap's
  // duration, a second finger, a sixth swipe argument, a meta state, a locator built by % or
  // format, and an index counted from the end.
  const Case cases[] = {
      {"driver.tap([(540, 460)], 500)\nx = 1\n", "a tap with a duration"},
      {"driver.tap([(540, 460), (540, 1000)])\nx = 1\n", "touches with as many fingers"},
      {"driver.swipe(540, 1500, 540, 500, 800, 1)\n", "here it is given 6 arguments"},
      {"driver.press_keycode(82, 0)\n", "a meta state or flags are not sent"},
      {"el = driver.find_element_by_id('%s:id/save' % PKG)\nel.click()\n", "write the locator out as one literal"},
      {"el = driver.find_element_by_id('{}:id/a'.format(PKG))\nel.click()\n", "write the locator out"},
      {"el = driver.find_elements_by_id('a')[-1]\nel.click()\n", "counts from the end of the list"},
  };
  // A trailing driver.quit() is appended so the two-line lookup cases still end their test case.
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { checked(std::string(kHead) + driver + c.body + "driver.quit()\n"); });
    EXPECT_EQ(type, "ValueError") << c.body << ": " << text;
    EXPECT_THAT(text, HasSubstr("line 5: ")) << c.body;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.body;
    // Rules out a number-conversion message leaking through. The refusal must be in the check's
    // own words.
    EXPECT_THAT(text, ::testing::Not(HasSubstr("invalid literal"))) << c.body;
  }
}

// A driver or a wait reached through another import than the one the job
// reads them by starts no test case or waits for nothing: refused naming
// the line and saying what to write; an import left unused, and the forms
// read, pass.
TEST(ScriptCheck, ADriverOrAWaitSpelledThroughAnotherImportIsRefused) {
  struct Case {
    const char* what;
    std::string imports;  // line 4 on, before the driver line
    std::string body;     // after the driver line
    std::string words;    // "" for accepted
  };
  // The driver line the job reads. The refused forms in the bodies make a second driver after
  // driver.quit().
  const std::string driver = "driver = webdriver.Remote('u', desired_caps)\n";
  // The shared tail of each refusal of a driver made another way. It is appended after the callee
  // as quoted, e.g. "`Remote`" + madeBy.
  const std::string madeBy = " makes a new driver, and the job starts a test case only at a driver line written "
                             "`driver = webdriver.Remote(...)` (with `from appium import webdriver`), alone on one "
                             "line at the top level: write the line so";
  // The tail of each refusal of a wait reached through another import, appended after the quoted
  // callee.
  const std::string waitsBy = " is time.sleep, and the job waits only at a wait written `time.sleep(n)` (with "
                              "`import time`), alone on its line: write the wait so";
  const Case cases[] = {
      {"Remote imported from appium.webdriver", "from appium.webdriver import Remote\n",
       "driver.quit()\ndriver = Remote('u', desired_caps)\n", "line 7: \"driver = Remote('u', desired_caps)\": `Remote`" + madeBy},
      {"webdriver imported under another name", "from appium import webdriver as wd\n",
       "driver.quit()\ndriver = wd.Remote('u', desired_caps)\n", "line 7: \"driver = wd.Remote('u', desired_caps)\": `wd.Remote`" + madeBy},
      {"the module imported whole under a name", "import appium.webdriver as aw\n",
       "driver.quit()\ndriver = aw.Remote('u', {})\n", "line 7: \"driver = aw.Remote('u', {})\": `aw.Remote`"},
      {"the WebDriver class", "from appium.webdriver.webdriver import WebDriver as W\n",
       "driver.quit()\ndriver = W('u', {})\n", "line 7: \"driver = W('u', {})\": `W`" + madeBy},
      {"Remote by a star import", "from appium.webdriver import *\n", "driver.quit()\nd = Remote('u', {})\n",
       "line 7: \"d = Remote('u', {})\": `Remote`"},
      {"sleep imported from time", "from time import sleep\n", "sleep(2)\n", "line 6: 'sleep(2)': `sleep`" + waitsBy},
      {"time imported under another name", "import time as t\n", "t.sleep(2)  # a while\n",
       "line 6: 't.sleep(2)  # a while': `t.sleep`" + waitsBy},
      {"sleep under another name", "from time import (time as now, sleep as pause)\n", "pause(now() % 1)\n",
       "line 6: 'pause(now() % 1)': `pause`"},
      {"sleep by a star import", "from time import *\n", "sleep(1)\n", "line 6: 'sleep(1)': `sleep`"},
      {"sleep kept in a name", "import time as t\n", "wait = t.sleep\nwait(1)\n", "line 6: 'wait = t.sleep': `t.sleep`"},
      // Accepted.
      {"imports left unused", "from time import sleep\nfrom appium.webdriver import Remote\n",
       "time.sleep(1)\ndriver.quit()\n", ""},
      {"other members of time", "from time import time as now\nimport time as clock\n",
       "start = now()\nprint(clock.time() - start)\ntime.sleep(1)\n", ""},
      {"the names as keywords and texts", "from time import sleep\n", "print('sleep(1)', dict(sleep=1))\n", ""},
  };
  // The script is imports, then driver line, then body, with nothing appended, so a body ends its
  // own test case.
  for (const Case& c : cases) {
    const std::string script = std::string(kHead) + c.imports + driver + c.body;
    const auto [type, text] = errorOf([&] { checked(script); });
    // An empty `words` marks an accepted script. Only the type is checked, and it must be "".
    if (c.words.empty()) {
      EXPECT_EQ(type, "") << c.what << ": " << text;
      continue;
    }
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what;
  }
  // A script whose only driver is made otherwise: that line is named, not
  // a missing driver line.
  const auto only = errorOf([&] {
    checked(std::string(kHead) + "from appium.webdriver import Remote\ndriver = Remote('u', {})\n"
            "el = driver.find_element_by_id('a')\nel.click()\n");
  });
  EXPECT_EQ(only.first, "ValueError");
  EXPECT_THAT(only.second, HasSubstr("line 5: \"driver = Remote('u', {})\": `Remote` makes a new driver"));
  EXPECT_THAT(only.second, Not(HasSubstr("no top-level driver line")));
}

// A module docstring that shows a driver line and steps is a text: the
// script is read as if it were not there (one test case, its steps those
// of the code).
TEST(ScriptCheck, ADocstringShowingADriverLineIsNoCode) {
  const std::string script =
      "\"\"\"How a test case reads:\n"
      "# test case 1\n"
      "driver = webdriver.Remote(endpoint, desired_caps)\n"
      "el1 = driver.find_element_by_id('pkg:id/shown')\n"
      "el1.click()\n"
      "time.sleep(3)\n"
      "\"\"\"\n" +
      std::string(kHead) +
      "driver = webdriver.Remote('u', desired_caps)\n"     // 11
      "el1 = driver.find_element_by_id('pkg:id/add')\n"  // 12
      "el1.click()\n"
      "driver.quit()\n";
  const std::vector<std::string> lines = splitScriptLines(script);
  // A List of test cases, each itself a list of step dicts. This script must give exactly one case
  // with one step.
  const List cases = walkTestCases(lines, "out", "app");
  ASSERT_EQ(cases.size(), 1u);
  ASSERT_EQ(cases.at(0).asList().size(), 1u);
  // A step's "handle" is its lookup line as written in the script, not the locator inside the
  // docstring.
  EXPECT_EQ(cases.at(0).asList().at(0).asDict().at("handle").asStr(), "el1 = driver.find_element_by_id('pkg:id/add')");
  // The cases built above are passed straight in, so the check runs against the same walk the
  // assertions inspected.
  EXPECT_NO_THROW(checkJobScript(lines, cases));
}

// A UTF-8 byte order mark, a CR LF line end, an identifier with a non-ASCII letter, steps inside
// try/finally and a with block, a raw string and escapes in typed text, and a long press chain
// must all be read. An assert, a fractional wait and an `if` holding only a print are accepted
// too.
TEST(ScriptCheck, ReadsTheFormsPythonRunsAsTheJobDoes) {
  const std::string script =
      std::string("\xEF\xBB\xBF") + kHead +
      "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\r\n"
      "driver.implicitly_wait(20)\n"
      "try:\n"
      "    \xC3\xA9" "1 = driver.find_element_by_id('old')\n"
      "    \xC3\xA9" "1.click()\n"
      "    with open('x') as f:\n"
      "        el2 = driver.find_element_by_id('q')\n"
      "        el2.send_keys(r'a\\nb')\n"
      "    el3 = driver.find_elements_by_id('row')[1]\n"
      "    TouchAction(driver).long_press(el3).wait(1000).release().perform()\n"
      "    el4 = driver.find_element_by_id('q')\n"
      "    el4.send_keys('cr\\u00eapes \\x41')\n"
      "    assert el4.text == 'x'\n"
      "    time.sleep(0.5)\n"
      "    print(driver.page_source[:10], driver.current_activity)\n"
      "    if el4.text != 'x':\n"
      "        print('unexpected')\n"
      "finally:\n"
      "    driver.quit()\n";
  // Accepting steps inside `try` here depends on that try having only a `finally`. A try with an
  // `except` around a step is refused in the test above.
  EXPECT_NO_THROW(checked(script));
}

TEST(ScriptCheck, NamesEveryBadLineInOneError) {
  const std::string script = std::string(kHead) +
                             "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n"  // 4
                             "driver.find_element_by_id('a').click()\n"                                   // 5
                             "time.sleep(DELAY)\n"                                                        // 6
                             "driver.hide_keyboard()\n"                                                   // 7
                             "el = driver.find_element_by_id('b'); el.click()\n"                          // 8
                             "go.click()\n"                                                               // 9
                             "driver.quit()\n";
  // A chained click, a wait in a name, an unperformed device call, two statements on a line, and
  // an action on a name no lookup bound.
  const auto [type, text] = errorOf([&] { checked(script); });
  EXPECT_EQ(type, "ValueError");
  EXPECT_THAT(text, HasSubstr("the job cannot run 5 lines of the script as Python runs them"));
  std::size_t previous = 0;
  for (const int line : {5, 6, 7, 8, 9}) {
    // The "\n  " prefix matches only the list entries, not a line number quoted inside another
    // entry's text.
    const std::size_t at = text.find("\n  line " + std::to_string(line) + ": ");
    EXPECT_NE(at, std::string::npos) << line << ": " << text;
    EXPECT_GT(at, previous) << "in line order";
    previous = at;
  }

  // Past a few dozen, the rest is counted.
  std::string many = std::string(kHead) + "driver = webdriver.Remote('u', desired_caps)\n";
  for (int i = 0; i < 40; ++i) many += "driver.hide_keyboard()\n";
  const auto [manyType, manyText] = errorOf([&] { checked(many); });
  EXPECT_EQ(manyType, "ValueError");
  // All 40 are counted in the heading. The expected "... and 10 more lines" means 40 - 10 = 30
  // entries are listed in full.
  EXPECT_THAT(manyText, HasSubstr("the job cannot run 40 lines"));
  EXPECT_THAT(manyText, HasSubstr("... and 10 more lines"));
}

// The texts between backticks in a message, in order.
std::vector<std::string> quotedCode(const std::string& text) {
  // Backticks pair up in order. A last unmatched backtick is ignored, and a text with none gives
  // an empty list.
  std::vector<std::string> out;
  // For "write `a` then `b`", the loop first finds the backticks around a and takes "a". It
  // searches for the next opening backtick after that closing one and takes "b", then finds no
  // more backticks.
  for (std::size_t at = text.find('`'); at != std::string::npos;) {
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(text.substr(at + 1, end - at - 1));
    at = text.find('`', end + 1);
  }
  return out;
}

// The lines of a script with line `number` (from 1) replaced by `with`
// (each given without its line end, indented as the line it replaces).
std::string replacedLine(const std::string& script, std::int64_t number, const std::vector<std::string>& with) {
  // `number` counts from 1 and must be at most the line count. It is used as an index with no
  // check of its own, so callers assert it first.
  const std::vector<std::string> lines = splitScriptLines(script);
  const std::string& old = lines[static_cast<std::size_t>(number - 1)];
  // Only leading spaces are copied, so a replacement takes the indent of the line it replaces
  // inside a with block or other block.
  const std::string indent = old.substr(0, old.find_first_not_of(' '));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (static_cast<std::int64_t>(i) + 1 != number) {
      // Unchanged lines are appended as split, with nothing added. Each replacement line gets its
      // own "\n", so the joined text keeps one line per element.
      out += lines[i];
      continue;
    }
    // Several replacement texts turn one line into several, which moves every later line down by
    // the count added.
    for (const std::string& l : with) out += indent + l + "\n";
  }
  return out;
}

// A second action on one element: the job performs one action per lookup,
// so the message gives the lookup to write again, built from the step's own
// lookup line; the script written so is accepted.
TEST(ScriptCheck, ASecondActionOnOneElementGivesTheLookupToWriteAgain) {
  // `line` is the second action's line. `readOnceWritten` false marks a case whose rewritten
  // script is still refused, for its typed text.
  struct Case {
    const char* what;
    std::string body;  // from line 5 on
    std::int64_t line;
    std::string lookup, action;  // empty: another rule's refusal
    // Whether the script written as the message says is read; a text entry
    // of a name is then refused for its text.
    bool readOnceWritten = true;
  };
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";  // 4
  const std::string quit = "driver.quit()\n";
  const Case cases[] = {
      {"clear, then type",
       "el = driver.find_element_by_id('pkg:id/amount')\nel.clear()\nel.send_keys('25.00')\n" + quit, 7,
       "el = driver.find_element_by_id('pkg:id/amount')", "el.send_keys('25.00')"},
      {"click, then type, the lookup with a comment",
       "name = driver.find_elements_by_id('pkg:id/name')[1]  # the second\nname.click()\nname.send_keys('Bob')\n" +
           quit,
       7, "name = driver.find_elements_by_id('pkg:id/name')[1]", "name.send_keys('Bob')"},
      {"a blank line and a comment before the second action, in a with block",
       "with open('x') as f:\n    el = driver.find_element_by_accessibility_id('Search')\n    el.click()\n\n"
       "    # type the query\n    el.send_keys('pancakes')  # then search\n" + quit,
       10, "el = driver.find_element_by_accessibility_id('Search')", "el.send_keys('pancakes')"},
      {"a second action typing a name",
       "el = driver.find_element_by_id('pkg:id/q')\nel.click()\nel.send_keys(QUERY)\n" + quit, 7,
       "el = driver.find_element_by_id('pkg:id/q')", "el.send_keys(QUERY)", false},
      {"a long press after a click",
       "el = driver.find_element_by_id('row')\nel.click()\nTouchAction(driver).long_press(el).perform()\n" + quit, 7,
       "", ""},
  };
  // The script has no trailing text after c.body, which already ends with driver.quit().
  for (const Case& c : cases) {
    const std::string script = std::string(kHead) + driver + c.body;
    const auto [type, text] = errorOf([&] { checked(script); });
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what;
    // An empty lookup marks the long press case. It is refused by the touch action rule, not the
    // second-action rule, and no rewrite is tried.
    if (c.lookup.empty()) {
      // A touch action keeps its own refusal, which says what is performed.
      EXPECT_THAT(text, HasSubstr("a touch action the job does not perform")) << c.what;
      continue;
    }
    // The refusal must give both texts in backticks in this order: lookup, then action. The
    // rewrite below depends on that order.
    EXPECT_THAT(text, HasSubstr("look the element up again before each action: write `" + c.lookup +
                                "` on the line before, then `" + c.action + "`"))
        << c.what << ": " << text;
    // The refusal must not tell the user to move the action.
    EXPECT_THAT(text, Not(HasSubstr("move it there"))) << c.what;
    // Written as the message says, the script is read.
    const std::vector<std::string> code = quotedCode(text);
    ASSERT_GE(code.size(), 2u) << text;
    // The last two backticked texts are the lookup and the action. The named line becomes those
    // two lines, so the lookup takes line `c.line` and the action moves to `c.line + 1`.
    const std::string fixed = replacedLine(script, c.line, {code[code.size() - 2], code.back()});
    if (c.readOnceWritten) {
      EXPECT_NO_THROW(checked(fixed)) << c.what << ":\n" << fixed;
      continue;
    }
    // For the QUERY case the rewritten script is expected to fail again, this time on the moved
    // send_keys for its typed name.
    const auto [fixedType, fixedText] = errorOf([&] { checked(fixed); });
    // The moved action now sits one line lower, hence `c.line + 1` in the expected text.
    EXPECT_THAT(fixedText, HasSubstr("line " + std::to_string(c.line + 1) + ": 'el.send_keys(QUERY)': send_keys takes "
                                     "one string literal"))
        << c.what;
  }
}

// Every refusal of a step or an action names its line and gives the form
// to write, never a C++ or Python internal text; where it gives the very
// line to write, the script written so is accepted.
TEST(ScriptCheck, EveryRefusalSaysWhatToWrite) {
  struct Case {
    const char* what;
    std::string head;  // lines 4 on, before the driver line
    std::string body;  // after the driver line
    std::int64_t line;
    std::vector<std::string> words;
    bool fixedIsRead = false;  // the last `...` of the message, put in the line's place, is read
    // Most refusals are ValueError. The overlong wait and the step with no next line override the
    // type.
    std::string type = "ValueError";
  };
  const std::string driver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";
  const std::string quit = "driver.quit()\n";
  const Case cases[] = {
      {"set_value right after its lookup", "", "el2 = driver.find_element_by_id('t')\nel2.set_value('Milk')\n" + quit,
       6,
       {"el2.set_value(...) is an element action the job does not perform: on a step's element it performs click(), "
        "clear(), send_keys('...') and a touch action's long press",
        "right after the lookup (line 5); write `el2.send_keys('Milk')` in its place"},
       true},
      {"submit right after its lookup", "", "el = driver.find_element_by_id('form')\nel.submit()\n" + quit, 6,
       {"el.submit(...) is an element action the job does not perform", "write `driver.press_keycode(66)`"}, true},
      {"another element method, apart from its lookup", "",
       "el = driver.find_element_by_id('a')\nel.click()\nel.double_click()\n" + quit, 7,
       {"el.double_click(...) is an element action the job does not perform", "(line 5)",
        "`el.click()`, `el.clear()` or `el.send_keys('...')` in its place"}},
      {"a long press by keywords", "",
       "row = driver.find_element_by_id('row')\nTouchAction(driver).long_press(el=row, duration=800).perform()\n" +
           quit,
       6,
       {"the job does not perform a touch action written in this form",
        "write `TouchAction(driver).long_press(row, duration=800).perform()`"},
       true},
      {"a touch action's tap on a step's element", "",
       "el1 = driver.find_element_by_accessibility_id('Settings')\nTouchAction(driver).tap(el1).perform()\n" + quit,
       6, {"the job does not perform a touch action written in this form", "a tap as `el1.click()`", "write `el1.click()`"},
       true},
      {"a touch action's tap at a point", "",
       "el1 = driver.find_element_by_id('list')\nTouchAction(driver).tap(x=540, y=780).perform()\n" + quit, 6,
       {"the job does not perform a touch action written in this form", "write `driver.tap([(540, 780)])`"}, true},
      {"an action the job reads that is no statement of its form", "",
       "el = driver.find_element_by_id('a')\nok = el.click()\n" + quit, 6,
       {"the job reads this line as a click on the element of the line before", "write the action as `el.click()`"}},
      {"a wait in a function of the head", "def pause():\n    time.sleep(0.5)\n",
       "el = driver.find_element_by_id('a')\nel.click()\npause()\n" + quit, 5,
       {"'    time.sleep(0.5)': a wait inside `def` (line 4) is not performed by the job",
        "write `time.sleep(0.5)` in the test case as a statement of its own"}},
      {"a back in a method of the head", "class Nav:\n    def up(self):\n        driver.back()\n",
       "Nav().up()\n" + quit, 6,
       {"a back step inside `def` (line 5) is not performed by the job", "write `driver.back()` in the test case"}},
      {"an xpath lookup with a comment naming a read form", "",
       "el = driver.find_element_by_xpath('//a')  # was find_element_by_id('a')\nel.click()\n" + quit, 5,
       {"calls a lookup in a form that is not read; the lookups read are find_element_by_id('...')"}},
      {"a plural xpath lookup alone, its comment naming a read form", "",
       "driver.find_elements_by_xpath('//a')[0]  # find_elements_by_id('a')[0]\nx = 1\n" + quit, 5,
       {"calls a lookup in a form that is not read; the lookups read are find_element_by_id('...')"}},
      {"a By lookup, its comment naming a read form", "",
       "el = driver.find_element(By.XPATH, '//a')  # find_element_by_id('a')\nel.click()\n" + quit, 5,
       {"calls a lookup in a form that is not read"}},
      {"a swipe by keywords", "",
       "driver.swipe(start_x=540, start_y=1500, end_x=540, end_y=500, duration=800)\n" + quit, 5,
       {"each argument of driver.swipe is read only as a whole number written out",
        "`driver.swipe(x1, y1, x2, y2, ms)`"}},
      {"a swipe computed from the window size", "",
       "size = driver.get_window_size()\ndriver.swipe(size['width'] // 2, 1500, size['width'] // 2, 500)\n" + quit, 6,
       {"`driver.swipe(x1, y1, x2, y2)`"}},
      {"a negative wait", "", "time.sleep(-1)\n" + quit, 5,
       {"the seconds are negative, a wait Python refuses", "`time.sleep(n)`"}},
      {"a wait too long", "", "time.sleep(1e9)\n" + quit, 5,
       {"sleep length too large (more than 86400 seconds) in line 'time.sleep(1e9)'", "write `time.sleep(n)` with n "
        "at most 86400"},
       false, "OverflowError"},
      {"a key code by name", "", "driver.press_keycode(KEYCODE_ENTER)\n" + quit, 5, {"`driver.press_keycode(n)`"}},
      {"a step on the script's last line", "", "el = driver.find_element_by_id('a')", 5,
       {"has no next line to take as its action; end the test case on the line after it, with `driver.quit()`"},
       false, "IndexError"},
      {"a tap of points by name", "", "driver.tap(points)\n" + quit, 5, {"`driver.tap([(x, y)])`"}},
      {"a locator escape that cannot be read", "", "el = driver.find_element_by_id('\\N{NO SUCH NAME}')\nel.click()\n" + quit, 5,
       {"the locator cannot be read", "`find_element_by_id('package:id/name')`"}},
  };
  for (const Case& c : cases) {
    // Unlike other tests, nothing is appended here. Each body supplies its own ending, which is
    // what lets the last-line case exist.
    const std::string script = std::string(kHead) + c.head + driver + c.body;
    const auto [type, text] = errorOf([&] { checked(script); });
    EXPECT_EQ(type, c.type) << c.what << ": " << text;
    const std::vector<std::string> lines = splitScriptLines(script);
    // Guards the index used by `quoted` below against a case whose line is past the script's end.
    ASSERT_LE(static_cast<std::size_t>(c.line), lines.size()) << c.what;
    // The named line is quoted the way the refusal writer quotes it, so the test does not
    // hard-code which quote marks a given line gets.
    const std::string quotedLine = ScriptRefusals(lines).quoted(c.line);
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(quotedLine)) << c.what << ": " << text;
    for (const std::string& w : c.words) EXPECT_THAT(text, HasSubstr(w)) << c.what << ": " << text;
    // The form to write: code between backticks, or the lookup forms read.
    EXPECT_TRUE(!quotedCode(text).empty() || text.find("the lookups read are " + replayedFormsText()) != std::string::npos)
        << c.what << ": no form to write in " << text;
    // None of these cases' refusals may carry a conversion or indexing text, or the wording of
    // other rules' refusals.
    for (const char* internal : {"invalid literal", "index out of range", "could not convert", "move it there",
                                 "Python performs no such action", "read only as a statement of its own"})
      EXPECT_THAT(text, Not(HasSubstr(internal))) << c.what << ": " << text;
    if (!c.fixedIsRead) continue;
    // Only the last backticked text is used, put in place of the named line with that line's
    // indent. Cases whose advice is not a whole line keep fixedIsRead false.
    const std::string fixed = replacedLine(script, c.line, {quotedCode(text).back()});
    EXPECT_NO_THROW(checked(fixed)) << c.what << ":\n" << fixed;
  }
}

// A typed text over several lines is refused for that, not as "not one
// string literal": a tripled literal holding a line break is given back
// on one line, with "\n", and the script written so is accepted.
TEST(ScriptCheck, ATypedTextOverSeveralLinesIsRefusedForThat) {
  // `instead` is empty when the refusal gives no one-line form.
  struct Case {
    const char* what;
    std::string action;  // line 6 on
    std::string words;
    std::string instead;  // the line to write, when one is given
  };
  const Case cases[] = {
      {"a tripled literal over two lines", "el.send_keys('''Rent March\nflat 2''')\n",
       "the step's statement continues over 2 lines (its tripled literal holds a line break)",
       "el.send_keys('Rent March\\nflat 2')"},
      {"double quotes, CR LF line ends, an escape and three lines",
       "el.send_keys(\"\"\"Rent \\u00e9\r\nflat 2\r\n\"\"\")  # the note\r\n",
       "continues over 3 lines (its tripled literal holds a line break)",
       "el.send_keys('Rent \xC3\xA9\\nflat 2\\n')"},
      {"a literal on the line after the call", "el.send_keys(\n    'Rent March')\n",
       "the step's statement continues over 2 lines: the job reads the text to type from the action's line alone",
       ""},
  };
  const std::string head = std::string(kHead) + "driver = webdriver.Remote('u', desired_caps)\n" +
                           "el = driver.find_element_by_id('pkg:id/note')\n";  // 4, 5
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { checked(head + c.action + "driver.quit()\n"); });
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr("line 6: ")) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what << ": " << text;
    // A text over several lines must get this refusal, not the generic refusal of a typed text
    // that is not one literal.
    EXPECT_THAT(text, Not(HasSubstr("send_keys takes one string literal"))) << c.what;
    if (c.instead.empty()) continue;
    // The "\\n" in the C++ source is a backslash and an n in the message, as the user must type
    // them.
    EXPECT_THAT(text, HasSubstr("write it on one line, with \\n for each line break: `" + c.instead + "`"))
        << c.what << ": " << text;
    // The line given in its place is read.
    const std::string fixed = head + c.instead + "\ndriver.quit()\n";
    EXPECT_NO_THROW(checked(fixed)) << fixed;
  }
}

// The checker can be given a Source the caller already read from the lines. It must then refuse
// exactly as it does when it reads the lines itself.
TEST(ScriptCheck, TakesTheStatementReadingTheCallerMade) {
  const std::string script = std::string(kHead) + "driver = webdriver.Remote('u', desired_caps)\n" +
                             "el = driver.find_element_by_id('a')\nel.click()\nel.click()\ndriver.quit()\n";
  const std::vector<std::string> lines = splitScriptLines(script);
  // The same walk as in `checked`, done here so that both calls below get the same cases.
  const List cases = walkTestCases(lines, "out", "app");
  const pysource::Source source = pysource::readSource(lines);
  const auto given = errorOf([&] { checkJobScript(lines, source, cases); });
  EXPECT_EQ(given.first, "ValueError");
  EXPECT_THAT(given.second, HasSubstr("line 7: 'el.click()': a second action"));
  // Both the type and the text must match between the two overloads.
  EXPECT_EQ(errorOf([&] { checkJobScript(lines, cases); }), given);
}

// The rule table is indexed by the enum: row i has rule i and its own name. scriptRule returns a
// reference into that same table, not a copy, which the address comparison proves.
TEST(ScriptRules, OneRowPerRuleEachFilledFromItsFields) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < scriptRules().size(); ++i) {
    const ScriptRuleRow& row = scriptRules()[i];
    EXPECT_EQ(static_cast<std::size_t>(row.rule), i) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_EQ(&scriptRule(row.rule), &row);
  }
  // AppActivityElsewhere must stay the last enum value. Adding a rule after it would make this
  // assertion fail.
  EXPECT_EQ(scriptRules().back().rule, ScriptRule::AppActivityElsewhere);
  // {flat} is the rule of flat test cases; a field the check does not give
  // is a fault of the check, not a message with a hole.
  EXPECT_EQ(ruleText(ScriptRule::NoDriverLine, {}),
            std::string("the script has no top-level driver line: ") + kFlatScriptRule);
  EXPECT_EQ(ruleText(ScriptRule::IndexNotWhole, {{"quoted", "'x'"}, {"index", "i"}}),
            "'x': the index [i] is not a whole number");
  // A placeholder with no field given throws RuntimeError instead of leaving the braces in the
  // message.
  EXPECT_THROW(ruleText(ScriptRule::IndexNotWhole, {{"quoted", "'x'"}}), RuntimeError);
  // A field's own text is put in as it is, braces and all.
  EXPECT_EQ(ruleText(ScriptRule::IndexNotWhole, {{"quoted", "'{index}'"}, {"index", "{"}}),
            "'{index}': the index [{] is not a whole number");
}

// ------------------------------------------------------------ capabilities

void capabilitiesChecked(const std::string& script, const std::string& package, const std::string& activity) {
  // Takes the script as text and splits it here. The overload given a Source is called directly
  // further down.
  checkScriptCapabilities(splitScriptLines(script), package, activity);
}

// A name starting with a dot, or one with no dot at all, is taken relative to the package. A name
// with an inner dot is taken as complete. So ".ui.Main" gives "org.x.ui.Main", but "ui.Main" stays
// "ui.Main".
TEST(ScriptCapabilities, ActivitiesAreComparedAsAndroidResolvesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {".Main", "org.x.Main"},      {"Main", "org.x.Main"},        {"org.x.Main", "org.x.Main"},
      {"com.y.Main", "com.y.Main"}, {".ui.Main", "org.x.ui.Main"}, {"ui.Main", "ui.Main"},
  };
  // Every case resolves against the one package "org.x".
  for (const auto& [name, resolved] : cases) EXPECT_EQ(resolvedActivity(name, "org.x"), resolved) << name;
}

// A capability the script sets to a literal that starts the app elsewhere
// than the job does is refused naming its line, and so is one set in a form
// whose value the job does not read (a name, brackets, joined literals, a
// keyword); what starts it where the job does, what comes after the last
// driver line, a read of it and every other capability are not.
TEST(ScriptCapabilities, RefusesALiteralThatStartsTheAppElsewhere) {
  // A `line` of 0 marks an accepted script, and its `words` are then unused.
  struct Case {
    const char* what;
    std::string script;
    std::int64_t line;  // 0: accepted
    std::string words;
  };
  const std::string head = "from appium import webdriver\n";                    // 1
  const std::string driver = "driver = webdriver.Remote('u', desired_caps)\n";  // a driver line
  const std::string quit = "driver.quit()\n";
  // The shared end of each activity refusal, appended after the value and the full name it
  // resolves to.
  const std::string refusedActivity =
      "but the job starts every test case at the launch activity read from the app package, 'org.x.Main', and "
      "writes its own capabilities: remove the line (or set the launch activity) and reach that screen by steps "
      "in each test case";
  const Case cases[] = {
      {"a deeper screen in the head's dict literal",
       head + "desired_caps = {'platformName': 'Android', 'appActivity': '.Settings'}\n" + driver + quit, 2,
       "line 2: \"desired_caps = {'platformName': 'Android', 'appActivity': '.Settings'}\": the script sets "
       "appActivity to '.Settings' (that is 'org.x.Settings'), " +
           refusedActivity},
      {"a subscript assignment before a later test case",
       head + "desired_caps = {}\n" + driver + quit + "desired_caps['appActivity'] = 'org.x.Settings'\n" + driver +
           quit,
       5, "the script sets appActivity to 'org.x.Settings' (that is 'org.x.Settings'), but the job starts"},
      {"a dict literal over several lines: the key's line",
       head + "desired_caps = {\n    'platformName': 'Android',\n    \"appActivity\": \".Settings\",\n}\n" + driver +
           quit,
       4, "line 4: '    \"appActivity\": \".Settings\",': the script sets appActivity to '.Settings'"},
      {"in the driver line itself", head + "driver = webdriver.Remote('u', {'appActivity': 'Settings'})\n" + quit, 2,
       "appActivity to 'Settings' (that is 'org.x.Settings')"},
      {"with Appium's vendor prefix", head + "caps = {}\ncaps['appium:appActivity'] = '.Settings'\n" + driver + quit,
       3, "the script sets appActivity to '.Settings'"},
      {"another package", head + "desired_caps = {}\ndesired_caps['appPackage'] = 'com.other'\n" + driver + quit, 3,
       "line 3: \"desired_caps['appPackage'] = 'com.other'\": the script sets appPackage to 'com.other', but the job "
       "starts every test case in the package read from the app package, 'org.x', at its launch activity "
       "'org.x.Main', and writes its own capabilities: remove the line"},
      // Set in a form whose value the job does not read, whatever it is:
      // what to write.
      {"a name holding the value", head + "import os\nc = {'appActivity': os.environ['A']}\n" + driver + quit, 3,
       "line 3: \"c = {'appActivity': os.environ['A']}\": the script sets appActivity in a form the job does not "
       "read: the job starts every test case in the package read from the app package, at its launch activity, and "
       "writes its own capabilities; it reads the script's appActivity only as one string literal, "
       "`desired_caps['appActivity'] = '...'` or `'appActivity': '...'` in a dict literal: write it so, or remove "
       "the line"},
      {"a subscript assigned a name", head + "c = {}\nc['appActivity'] = A\n" + driver + quit, 3,
       "sets appActivity in a form the job does not read"},
      {"a formatted package", head + "c = {'appPackage': f'{x}'}\n" + driver + quit, 2,
       "sets appPackage in a form the job does not read"},
      {"the launch activity in brackets", head + "c = {}\nc['appActivity'] = ('.Main')\n" + driver + quit, 3,
       "sets appActivity in a form"},
      {"joined literals as the key", head + "c = {}\nc['app' 'Activity'] = '.Main'\n" + driver + quit, 3,
       "sets appActivity in a form"},
      {"joined literals as the value", head + "c = {'appActivity': '.Ma' 'in'}\n" + driver + quit, 2,
       "sets appActivity in a form"},
      {"update with a keyword", head + "c = {}\nc.update(appActivity='.Settings')\n" + driver + quit, 3,
       "sets appActivity in a form"},
      {"dict with a keyword", head + "c = dict(platformName='Android', appPackage='org.x')\n" + driver + quit, 2,
       "sets appPackage in a form"},
      {"setdefault", head + "c = {}\nc.setdefault('appium:appActivity', '.Main')\n" + driver + quit, 3,
       "sets appActivity in a form"},
      {"augmented", head + "c = {'appActivity': '.'}\nc['appActivity'] += 'Main'\n" + driver + quit, 3,
       "sets appActivity in a form"},
      // Accepted.
      {"the launch activity, relative", head + "desired_caps = {'appActivity': '.Main'}\n" + driver + quit, 0, ""},
      {"the launch activity, without a dot", head + "c = {}\nc['appActivity'] = 'Main'\n" + driver + quit, 0, ""},
      {"the launch activity and package in full",
       head + "c = {'appPackage': 'org.x', 'appActivity': 'org.x.Main'}\n" + driver + quit, 0, ""},
      {"an empty text", head + "c = {'appActivity': '', 'appPackage': ''}\n" + driver + quit, 0, ""},
      {"after the last driver line", head + "c = {}\n" + driver + "c['appActivity'] = '.Settings'\n" + quit, 0, ""},
      {"other capabilities",
       head + "c = {'app': '/tmp/other.apk', 'udid': 'emulator-5554', 'deviceName': '.Settings'}\n" + driver + quit,
       0, ""},
      {"the capability's name as a value, a comment or a text",
       head + "c = {'note': 'appActivity'}\n# c['appActivity'] = '.Settings'\nx = \"c['appActivity'] = '.S'\"\n" +
           driver + quit,
       0, ""},
      {"read, not set", head + "c = {'appActivity': '.Main'}\nprint(c['appActivity'], c.get('x'))\n" + driver + quit,
       0, ""},
      {"a formatted key without a field", head + "c = {f'appActivity': '.Main'}\n" + driver + quit, 0, ""},
      {"no driver line", head + "c = {'appActivity': '.Settings'}\n", 0, ""},
  };
  // The activity is given here in full, so both relative and full script values are compared after
  // resolution.
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { capabilitiesChecked(c.script, "org.x", "org.x.Main"); });
    if (c.line == 0) {
      EXPECT_EQ(type, "") << c.what << ": " << text;
      continue;
    }
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what << ": " << text;
  }

  // The launch activity as the package names it, relative or in full.
  EXPECT_NO_THROW(capabilitiesChecked(head + "c = {'appActivity': 'org.x.Main'}\n" + driver + quit, "org.x", ".Main"));
  // Several lines: one error naming each, with the statement reading given.
  const std::string both =
      head + "c = {'appPackage': 'com.y', 'appActivity': '.A'}\nc['appActivity'] = '.B'\n" + driver + quit;
  const std::vector<std::string> lines = splitScriptLines(both);
  // Passes a Source read from the same lines, through the overload that takes one.
  const auto several =
      errorOf([&] { checkScriptCapabilities(lines, pysource::readSource(lines), "org.x", "org.x.Main"); });
  EXPECT_EQ(several.first, "ValueError");
  // The two refused lines are reported in one error, each on its own indented line.
  EXPECT_THAT(several.second, HasSubstr("the job cannot run 2 lines"));
  EXPECT_THAT(several.second, HasSubstr("\n  line 2: "));
  EXPECT_THAT(several.second, HasSubstr("\n  line 3: "));
}

// Every sample app's script starts where the job starts it: its package and
// the launch activity of its app model, as the package names it either way.
TEST(ScriptCapabilities, EverySampleAppsScriptIsAccepted) {
  // The sample scripts and their app models live under the source tree's fixtures.
  const std::string apps = devtest::sourceDir() + "/fixtures/apps/";
  // Each script pairs with the model directory whose app-model.json gives the package and activity
  // it is checked against.
  const std::pair<const char*, const char*> samples[] = {
      {"notes/notes_test.py", "notes/v1"},
      {"checklist/checklist_test.py", "checklist/old"},
      {"moved/moved_test.py", "moved/old"},
      {"moved_up/moved_up_test.py", "moved_up/old"},
      {"retry/retry_test.py", "retry/old"},
      {"screen_changed/screen_changed_test.py", "screen_changed/old"},
      {"unchanged/unchanged_test.py", "unchanged/old"},
      {"lookalike/lookalike_test.py", "lookalike/old"},
      {"vision/vision_test.py", "vision/old"},
      {"renamed/renamed_test.py", "renamed/old"},
      {"exhausted/exhausted_test.py", "exhausted/old"},
  };
  for (const auto& [script, model] : samples) {
    const std::string text = readFileBytes(apps + script);
    const Json app = Json::parse(readFileBytes(apps + model + "/app-model.json"));
    const std::string package = app.at("package").get<std::string>();
    const std::string activity = app.at("activity").get<std::string>();
    // The script must be accepted whether the job's activity is given as the model writes it or
    // resolved against the package.
    EXPECT_NO_THROW(capabilitiesChecked(text, package, activity)) << script;
    EXPECT_NO_THROW(capabilitiesChecked(text, package, resolvedActivity(activity, package))) << script;
    // Sent to another screen, the same script is refused at that line.
    const std::string launch = "'.MainActivity'";
    const std::size_t at = text.find(launch);
    ASSERT_NE(at, std::string::npos) << script;
    std::string deeper = text;
    deeper.replace(at, launch.size(), "'.SettingsActivity'");
    const auto refusal = errorOf([&] { capabilitiesChecked(deeper, package, activity); });
    EXPECT_EQ(refusal.first, "ValueError") << script;
    // The named line counts from 1: the number of '\n' before the literal, plus one. CR LF ends
    // count the same way, since each holds one '\n'.
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    EXPECT_THAT(refusal.second, HasSubstr("line " + std::to_string(line) + ": ")) << script;
  }
}

// placeAtLine puts "line N: " before the message without changing the error's kind or its other
// parts. Calling it again with the same line adds nothing.
TEST(PlaceAtLine, NamesTheLineAndKeepsTheKindAndItsParts) {
  ValueError value("could not convert string to float: 'x'");
  placeAtLine(value, 12);
  EXPECT_STREQ(value.what(), "line 12: could not convert string to float: 'x'");
  // Already named: once only.
  placeAtLine(value, 12);
  EXPECT_STREQ(value.what(), "line 12: could not convert string to float: 'x'");

  // This error's text is built from its error, message, command and server. The line is added
  // ahead of that text, while error() and message() stay as given.
  webdriver::WebDriverError device("no such element", "An element could not be located", 404,
                                   "POST /session/1/element", "http://127.0.0.1:4723/wd/hub");
  placeAtLine(device, 7);
  EXPECT_STREQ(device.what(),
               "line 7: no such element: An element could not be located (POST /session/1/element at the Appium "
               "server http://127.0.0.1:4723/wd/hub)");
  EXPECT_EQ(device.error(), "no such element");
  EXPECT_EQ(device.message(), "An element could not be located");

  // The host words an error with a number from its reason.
  OSError os("[Errno 2] No such file or directory: 'a.png'", ENOENT, "No such file or directory", "a.png");
  placeAtLine(os, 3);
  EXPECT_EQ(os.reason(), "line 3: No such file or directory");
  EXPECT_EQ(os.errnum(), ENOENT);
  EXPECT_EQ(os.filename(), std::optional<std::string>("a.png"));

  // Faults of a step record, and errors without a line, stay as they are.
  KeyError key("'xmlPath'");
  placeAtLine(key, 5);
  EXPECT_STREQ(key.what(), "'xmlPath'");
  RuntimeError none("no line");
  placeAtLine(none, std::nullopt);
  EXPECT_STREQ(none.what(), "no line");
}

// With no host service installed, compileWithHost compiles nothing, so even an unclosed call
// passes.
TEST(ScriptCompiler, IsTheInstalledOneAndNoneWithoutIt) {
  // The core's own callers run without a host: nothing is compiled.
  EXPECT_NO_THROW(compileWithHost("el2.send_keys('Call mum'\n", "t.py"));
  std::string seen;
  {
    devtest::ServiceOverride services;
    // The installed compiler receives the source and the path, and its exception reaches the
    // caller unchanged.
    services.compileScript([&](const std::string& source, const std::string& path) {
      seen = path + ":" + source;
      throw ValueError("refused");
    });
    EXPECT_THROW(compileWithHost("x = (\n", "t.py"), ValueError);
    EXPECT_EQ(seen, "t.py:x = (\n");
  }
  EXPECT_NO_THROW(compileWithHost("x = (\n", "t.py"));
}

}  // namespace
}  // namespace brannic
