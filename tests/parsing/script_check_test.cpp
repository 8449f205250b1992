// What a job refuses of its test script before it touches anything, the
// error each refusal gives and the line it names; the warnings for lines
// that act on a step's variable and are performed by no step; and errors of
// a step's work that name its line, keeping their kind.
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

std::vector<std::string> checked(const std::string& script) {
  const std::vector<std::string> lines = splitScriptLines(script);
  return checkJobScript(lines, walkTestCases(lines, "out", "app"));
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
       "AssertionError", "line 5: 'el = driver.find_element_by_id(RID)': a lookup takes one quoted locator"},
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
  EXPECT_TRUE(checked(script).empty());
}

TEST(ScriptCheck, WarnsOfEveryActionOnAStepVariableThatNoStepPerforms) {
  const std::string script = std::string(kHead) +
                             "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n"  // 4
                             "el4 = driver.find_elements_by_id('pkg:id/title')[2]\n"                      // 5
                             "assert el4.text == 'Travel plans'\n"                                         // 6
                             "el4.click()  # open it\n"                                                    // 7
                             "el5 = driver.find_element_by_id('pkg:id/body')\n"                            // 8
                             "el5.clear()\n"                                                               // 9
                             "# type the body\n"                                                           // 10
                             "el5.send_keys('x')\n"                                                        // 11
                             "other.click()\n"                                                             // 12
                             "el5 = driver.find_element_by_id('pkg:id/save')\n"                            // 13
                             "time.sleep(1)\n"                                                             // 14
                             "el5.click()\n"                                                               // 15
                             "# el5.click()\n"                                                             // 16
                             "driver.quit()\n";
  EXPECT_EQ(checked(script),
            (std::vector<std::string>{
                "line 7: el4.click() is not performed: a step's action is the line right after its lookup (line 5)",
                "line 11: el5.send_keys('x') is not performed: a step's action is the line right after its lookup "
                "(line 8)",
                "line 15: el5.click() is not performed: a step's action is the line right after its lookup "
                "(line 13)"}));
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
