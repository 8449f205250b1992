// What a job refuses of its test script before it touches anything, the
// error each refusal gives and the lines it names (every one at once); the
// forms it reads as Python runs them; and errors of a step's work that name
// its line, keeping their kind.
#include "parsing/script_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "parsing/script_parser.h"
#include "platform/values/errors.h"

namespace brannic {
namespace {

using ::testing::HasSubstr;

const char* const kHead =
    "from appium import webdriver\n"
    "import time\n"
    "desired_caps = {}\n";

void checked(const std::string& script) {
  const std::vector<std::string> lines = splitScriptLines(script);
  checkJobScript(lines, walkTestCases(lines, "out", "app"));
}

// The error of `f`, as its host type name and text.
std::pair<std::string, std::string> errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.hostType(), e.what()};
  }
  return {"", ""};
}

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
       "line 5: 'time.sleep(two)  # let the editor open': the seconds of the wait cannot be read"},
      {"a key code that is no number", driver + "driver.press_keycode(BACK)\ndriver.quit()\n", "ValueError",
       "line 5: 'driver.press_keycode(BACK)': the key code cannot be read"},
      {"a swipe without five numbers", driver + "driver.swipe(1, 2, 3)\ndriver.quit()\n", "ValueError",
       "line 5: 'driver.swipe(1, 2, 3)': the five numbers of the swipe cannot be read"},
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
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { checked(kHead + c.body); });
    EXPECT_EQ(type, c.type) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what;
  }
}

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
       "Python performs no such action here"},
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
      {"a lookup's words in a text", "print('driver.find_element_by_id(\"a\")')\nx = 1\n" + quit, 5,
       "Python runs no such call here"},
      {"a wait in a comment of a kept line", "x = 1  # then time.sleep(2)\n" + quit, 5,
       "the job takes this line for a wait"},
      {"a driver line in a try", "try:\n    driver = webdriver.Remote('u', desired_caps)\nfinally:\n    pass\n", 6,
       "a test case starts at a driver line of the form"},
      {"the job's action word in a comment", "el = driver.find_element_by_id('a')\nel.clear()  # not .click()\n" + quit,
       6, "the job reads this line as a click while Python performs a clear"},
      {"a step inside a function after the driver line",
       "def go():\n    el = driver.find_element_by_id('a')\n    el.click()\n" + quit, 6,
       "which Python runs only when called"},
  };
  for (const Case& c : cases) {
    const auto [type, text] = errorOf([&] { checked(std::string(kHead) + driver + c.body); });
    EXPECT_EQ(type, "ValueError") << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << c.what << ": " << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << c.what << ": " << text;
  }
}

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
  const auto [type, text] = errorOf([&] { checked(script); });
  EXPECT_EQ(type, "ValueError");
  EXPECT_THAT(text, HasSubstr("the job cannot run 5 lines of the script as Python runs them"));
  std::size_t previous = 0;
  for (const int line : {5, 6, 7, 8, 9}) {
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
  EXPECT_THAT(manyText, HasSubstr("the job cannot run 40 lines"));
  EXPECT_THAT(manyText, HasSubstr("... and 10 more lines"));
}

TEST(PlaceAtLine, NamesTheLineAndKeepsTheKindAndItsParts) {
  ValueError value("could not convert string to float: 'x'");
  placeAtLine(value, 12);
  EXPECT_STREQ(value.what(), "line 12: could not convert string to float: 'x'");
  // Already named: once only.
  placeAtLine(value, 12);
  EXPECT_STREQ(value.what(), "line 12: could not convert string to float: 'x'");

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

TEST(ScriptCompiler, IsTheInstalledOneAndNoneWithoutIt) {
  // The core's own callers run without a host: nothing is compiled.
  EXPECT_NO_THROW(compileWithHost("el2.send_keys('Call mum'\n", "t.py"));
  std::string seen;
  setScriptCompiler([&](const std::string& source, const std::string& path) {
    seen = path + ":" + source;
    throw ValueError("refused");
  });
  EXPECT_THROW(compileWithHost("x = (\n", "t.py"), ValueError);
  EXPECT_EQ(seen, "t.py:x = (\n");
  setScriptCompiler(nullptr);
  EXPECT_NO_THROW(compileWithHost("x = (\n", "t.py"));
}

}  // namespace
}  // namespace brannic
