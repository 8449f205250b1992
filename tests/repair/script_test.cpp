// The repaired script's head and bodies, and that the result is Python that
// runs what it should and nothing else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/text_file.h"
#include "repair/writer.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

// The header is exactly the three imports and an empty map.
TEST(ScriptHead, HeaderAndOneLinePerCapabilityInKeyOrder) {
  EXPECT_EQ(scriptHeader(),
            "import time\nfrom appium import webdriver\n"
            "from appium.webdriver.common.touch_action import TouchAction\ndesired_caps = {}\n");
  // The Android map's lines come from the shared support helper, so this test and the others agree
  // on that text.
  EXPECT_EQ(capabilityLines(devtest::androidCaps("/tmp/apps/notes-v2.apk")),
            devtest::androidCapabilityLines("/tmp/apps/notes-v2.apk"));

  // The keys are given out of any sorted order on purpose. The expected lines keep this insertion
  // order (platformName, bundleId, udid, newCommandTimeout, app), write the integer 120 bare and
  // quote the strings.
  Dict ios{{"platformName", "iOS"}, {"bundleId", "org.brannic.notes"}, {"udid", "0000-11"},
           {"newCommandTimeout", 120}, {"app", "/a.ipa"}};
  EXPECT_EQ(capabilityLines(ios),
            "desired_caps['platformName'] = 'iOS'\n"
            "desired_caps['bundleId'] = 'org.brannic.notes'\n"
            "desired_caps['udid'] = '0000-11'\n"
            "desired_caps['newCommandTimeout'] = 120\n"
            "desired_caps['app'] = '/a.ipa'\n");
}

// Worked example: the value C:\apps\new.apk becomes the Python literal 'C:\\apps\\new.apk', with
// each backslash doubled. The value it's becomes 'it\'s'.
TEST(ScriptHead, BackslashesAndQuotesInValuesAreEscapedAndTheMapIsLeftAlone) {
  Dict caps{{"platformName", "Android"}, {"app", "C:\\apps\\new.apk"}, {"appActivity", "it's"}};
  EXPECT_EQ(capabilityLines(caps),
            "desired_caps['platformName'] = 'Android'\n"
            "desired_caps['app'] = 'C:\\\\apps\\\\new.apk'\n"
            "desired_caps['appActivity'] = 'it\\'s'\n");
  // Escaping happens only in the written text; the Dict still holds the unescaped value
  // afterwards.
  EXPECT_EQ(caps.at("app").asStr(), "C:\\apps\\new.apk");
}

// Each case gives a step's handle and the line after it. That line is written only when it belongs
// to the step: an action on the element, an assertion, or a commented line. A following lookup,
// wait, quit or new driver line, or any line after a device step such as back, key code, swipe or
// tap, is dropped.
TEST(ScriptBody, ActionsAreWrittenOnlyWhenTheyAreTheStepsOwnLine) {
  struct Case {
    const char* name;
    Dict step;
    const char* written;
  } cases[] = {
      {"wait: empty action", waitStep("time.sleep(1)", 3), "time.sleep(1)\n\n"},
      {"lone line end", lookupStep("el1 = driver.find_element_by_id('a')", "\n", 4),
       "el1 = driver.find_element_by_id('a')\n\n"},
      {"own action line", lookupStep("el1 = driver.find_element_by_id('a')", "el1.click()\n", 4),
       "el1 = driver.find_element_by_id('a')\nel1.click()\n\n"},
      {"an assertion on the element",
       lookupStep("el6 = driver.find_element_by_id('a')", "assert el6.text == 'x'\n", 4),
       "el6 = driver.find_element_by_id('a')\nassert el6.text == 'x'\n\n"},
      {"back: the next step's line", lookupStep("driver.back()", "el3 = driver.find_element_by_id('b')\n", 5),
       "driver.back()\n\n"},
      {"key code", lookupStep("driver.press_keycode(4)", "driver.tap([(540, 780)])\n", 5),
       "driver.press_keycode(4)\n\n"},
      {"swipe", lookupStep("driver.swipe(540, 1500, 540, 500, 800)", "el5 = driver.find_element_by_id('c')\n", 5),
       "driver.swipe(540, 1500, 540, 500, 800)\n\n"},
      {"tap", lookupStep("driver.tap([(540, 780)])", "el6 = driver.find_element_by_id('d')\n", 5),
       "driver.tap([(540, 780)])\n\n"},
      {"lookup followed by a lookup",
       lookupStep("el1 = driver.find_element_by_id('a')", "el2 = driver.find_element_by_id('b')\n", 5),
       "el1 = driver.find_element_by_id('a')\n\n"},
      {"lookup followed by a wait", lookupStep("el1 = driver.find_element_by_id('a')", "time.sleep(2)\n", 5),
       "el1 = driver.find_element_by_id('a')\n\n"},
      {"lookup followed by the quit", lookupStep("el1 = driver.find_element_by_id('a')", "driver.quit()\n", 5),
       "el1 = driver.find_element_by_id('a')\n\n"},
      {"lookup followed by the quit with a comment",
       lookupStep("el1 = driver.find_element_by_id('a')", "driver.quit( )  # done\n", 5),
       "el1 = driver.find_element_by_id('a')\n\n"},
      // A string or a comment naming the quit is no quit: the line is the
      // step's own, written with it.
      {"a string naming the quit",
       lookupStep("el1 = driver.find_element_by_id('a')", "msg = 'then driver.quit() is called'\n", 5),
       "el1 = driver.find_element_by_id('a')\nmsg = 'then driver.quit() is called'\n\n"},
      {"a comment naming the quit", lookupStep("el1 = driver.find_element_by_id('a')", "x = 1  # driver.quit() later\n", 5),
       "el1 = driver.find_element_by_id('a')\nx = 1  # driver.quit() later\n\n"},
      {"lookup followed by the next test case",
       lookupStep("el1 = driver.find_element_by_id('a')", "driver = webdriver.Remote(endpoint, desired_caps)\n", 5),
       "el1 = driver.find_element_by_id('a')\n\n"},
      {"commented next line", lookupStep("el1 = driver.find_element_by_id('a')", "#el1.click()\n", 5),
       "el1 = driver.find_element_by_id('a')\n#el1.click()\n\n"},
  };
  // Every block wraps the written lines between the driver line, followed by a blank line, and the
  // quit line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testCaseBlock(List{c.step}, "http://127.0.0.1:4723/wd/hub"),
              std::string("driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n\n") +
                  c.written + "driver.quit()\n");
  }
  // An empty step list still yields the driver line and the quit.
  EXPECT_EQ(testCaseBlock(List(), "http://127.0.0.1:4723/wd/hub"),
            "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n\ndriver.quit()\n");
}

TEST(ScriptBody, AHostileDescriptionStaysALiteral) {
  RepairerFixture fx;
  // The text holds double quotes, Python statement syntax, a triple single quote and a trailing
  // backslash, so that any missing escape would break the literal it is written into.
  const std::string hostile = "x\"); import os; os.system(\"touch pwned\"); (\"\n'''\\";
  Dict step = repairedStep("el3 = driver.find_element_by_id('p:id/old')", "el3.send_keys('a\\'b')\n", 7,
                           attrs({{"content-desc", hostile}, {"content-descIndex", 1}}));
  Dict region = repairedStep("el4 = driver.find_element_by_id('p:id/gone')",
                             "el4.send_keys(\"\\\"); os.system('x') #\")\n", 9,
                             attrs({{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}}));
  // The repairer runs over both steps before the script text is built from the same step Dicts.
  fx.repairer().geneRepairedScript(List{step, region}, fx.file("repaired0.txt"));

  Dict caps = devtest::androidCaps("/tmp/apps/notes-v2.apk");
  // The same text goes into a capability value, so the capability lines must keep it literal too.
  caps.set("appActivity", hostile);
  const std::string path = fx.file("repairedScript.py");
  writeTextFile(path, scriptHeader() + capabilityLines(caps) +
                          testCaseBlock(List{step, region}, "http://127.0.0.1:4723/wd/hub"));

  // Exit code 0 means Python parsed the written file.
  auto [rc, statements] = pythonStatements(path);
  ASSERT_EQ(rc, 0) << slurp(path);
  // Header (4), capabilities (9), driver line, the step's two lines, the
  // region's tap, focused field and typed text, the quit: nothing more.
  ASSERT_EQ(statements.size(), 4u + 9u + 1u + 2u + 3u + 1u) << slurp(path);
  int imports = 0;
  // rfind(prefix, 0) == 0 is a prefix test on each statement's text.
  for (const std::string& s : statements)
    if (s.rfind("Import", 0) == 0 || s.rfind("ImportFrom", 0) == 0) ++imports;
  EXPECT_EQ(imports, 3);  // the header's own

  // Python reads the description back as the very text.
  const char* check =
      "import ast, sys\n"
      "tree = ast.parse(open(sys.argv[1], encoding='utf-8').read())\n"
      "calls = [n for n in ast.walk(tree) if isinstance(n, ast.Call) and getattr(n.func, 'attr', '') =="
      " 'find_elements_by_accessibility_id']\n"
      "print(repr(calls[0].args[0].value))\n";
  auto [rc2, out] = runPython(check, path);
  EXPECT_EQ(rc2, 0);
  // Value::repr gives a Python-style repr, so matching it means Python read back exactly the
  // original text.
  EXPECT_EQ(out, Value(hostile).repr() + "\n");
}

}  // namespace
