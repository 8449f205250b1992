// Script lines of any length and content must give a result or a clear
// error, never a crash or a hang: the swipe reader on very long lines,
// waits too long to sleep, and the job's checks of a script on pieces of
// the forms they look for, put together at random.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <variant>
#include <vector>

#include "parsing/script_check.h"
#include "parsing/script_parser.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/values/value.h"
#include "support/script_lines.h"

namespace brannic {
namespace {

// A swipe line whose parentheses enclose `length` characters of numbers,
// optionally without the closing one. ~47,000 characters crashed the
// reader (stack overflow in the regular-expression matcher).
std::string longSwipe(std::size_t length, bool closed) {
  std::string inner = "1, 2, 3, 4, 5";
  while (inner.size() < length) inner += ", 6";
  return "driver.swipe(" + inner + (closed ? ")" : "");
}

TEST(HostileLines, LongSwipeLinesAreReadNotCrashed) {
  for (std::size_t length : {47000u, 200000u, 2000000u}) {
    SCOPED_TRACE(length);
    // More than five arguments is a TypeError in Python: refused, saying so.
    EXPECT_THROW(readSwipe(longSwipe(length, true)), ValueError);
    EXPECT_THROW(readSwipe(longSwipe(length, false)), ValueError);
    // Long text before the parentheses, and a long run of "(" with no ")".
    EXPECT_THAT(readSwipe(std::string(length, ' ') + "driver.swipe(9,8,7,6,5)"),
                ::testing::ElementsAre(9, 8, 7, 6, 5));
    EXPECT_THROW(readSwipe("driver.swipe" + std::string(length, '(')), ValueError);
  }
}

std::variant<std::vector<std::int64_t>, std::string> swipeNow(const std::string& line) {
  try {
    return readSwipe(line);
  } catch (const ValueError&) {
    return std::string("ValueError");
  }
}

TEST(HostileLines, SwipeIsReadByTheCallsArgumentsOnly) {
  using V = std::vector<std::int64_t>;
  const std::vector<std::pair<std::string, std::variant<V, std::string>>> cases = {
      {"driver.swipe(1,2,3,4,5)", V{1, 2, 3, 4, 5}},
      {"driver.swipe(1, 2, 3, 4)", V{1, 2, 3, 4, 0}},
      {"driver.swipe( 1 ,2,\t3,4,5, )  # (9, 9)", V{1, 2, 3, 4, 5}},
      {"x(1,2,3,4,5) and (6,7,8,9,10)", std::string("ValueError")},
      {"driver.swipe(1,2,3,4,5,6)", std::string("ValueError")},
      {"driver.swipe((1,2,3,4,5))", std::string("ValueError")},
      {"driver.swipe(1,2,3,4,x)", std::string("ValueError")},
      {"driver.swipe(1,2,3,4,duration=5)", std::string("ValueError")},
      {"driver.swipe(1,2,3,4", std::string("ValueError")},
      {"", std::string("ValueError")},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(reprStr(line));
    EXPECT_EQ(swipeNow(line), expected);
  }
  // Short lines over the characters that matter: a reading or a ValueError,
  // nothing else.
  const std::string alphabet = "(),1 \n\r";
  std::mt19937 rng(15);
  for (int n = 0; n < 20000; ++n) {
    std::string line = "driver.swipe" + std::string(rng() % 16, ' ');
    for (std::size_t i = 12; i < line.size(); ++i) line[i] = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(reprStr(line));
    ASSERT_NO_FATAL_FAILURE((void)swipeNow(line));
  }
}

TEST(HostileLines, WaitsTooLongToSleepAreOverflowErrorsNamingTheLine) {
  const std::string hugeInteger = "1" + std::string(30, '0');
  for (const std::string& line :
       {std::string("time.sleep(1e300)"), std::string("    time.sleep(1e10)\n"),
        std::string("time.sleep(1e999)"), std::string("time.sleep(86400.5)"),
        "time.sleep(" + hugeInteger + ")", "time.sleep(" + std::string(400, '9') + ")"}) {
    SCOPED_TRACE(reprStr(line));
    try {
      readWaitSeconds(line);
      ADD_FAILURE() << "no error";
    } catch (const OverflowError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("sleep length too large"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr(reprStr(pyStrip(line))));
    }
  }
  // The bound itself is a wait; a NaN stays a bad value, not an overflow.
  EXPECT_EQ(readWaitSeconds("time.sleep(86400)"), kMaxWaitSeconds);
  EXPECT_THROW(readWaitSeconds("time.sleep(nan)"), ValueError);
  EXPECT_THROW(readWaitSeconds("time.sleep(-1e300)"), ValueError);
}

// The script check and the capability check on scripts made of the pieces
// of the forms they match (a literal left open, a bracket never closed, a
// line end inside a tripled literal, a key with no value, bytes that are
// not UTF-8): each answers or refuses with the error of a refusal, never
// another.
TEST(HostileLines, TheScriptChecksOnPiecesOfTheirFormsAnswerOrRefuse) {
  const std::vector<std::string> pieces = {
      "driver = webdriver.Remote('u', c)\n", "el = driver.find_element_by_id('a')\n", "el.click()\n",
      "el.clear()\n", "el.send_keys(", "'''", "'x'", "\"\"\"", "\n", "\r", "    ", "{", "}", "[", "]", ":", ",", "=",
      "'appActivity'", "'appPackage'", "'.Main'", "'org.x'", "c", "(", ")", "#", "\\", "f'", "b'", "if x:\n",
      "try:\n", "TouchAction(driver).long_press(el).perform()\n", "driver.quit()\n", "time.sleep(1)\n", "\xC3\xA9",
      "\xD9", "c = {'appActivity': '.Deep'", "c['appPackage'] = 'com.y'\n", ", 'appActivity': "};
  std::mt19937 rng(43);
  int capabilitiesRefused = 0, scriptsChecked = 0, scriptsRefused = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string script;
    const std::size_t count = rng() % 24;
    for (std::size_t i = 0; i < count; ++i) script += pieces[rng() % pieces.size()];
    SCOPED_TRACE(reprStr(script));
    const std::vector<std::string> lines = splitScriptLines(script);
    try {
      checkScriptCapabilities(lines, "org.x", ".Main");
    } catch (const ValueError&) {
      ++capabilitiesRefused;
    }
    List cases;
    try {
      cases = walkTestCases(lines, "out", "app");
    } catch (const Error&) {
      continue;  // the parser's own refusal: nothing for the check to read
    }
    ++scriptsChecked;
    try {
      checkJobScript(lines, cases);
    } catch (const ValueError&) {
      ++scriptsRefused;
    } catch (const OverflowError&) {
      ++scriptsRefused;
    }
  }
  // The pieces make scripts each check reads to the end and refuses.
  EXPECT_GT(capabilitiesRefused, 20);
  EXPECT_GT(scriptsChecked, 1000);
  EXPECT_GT(scriptsRefused, 500);
  EXPECT_LT(scriptsRefused, scriptsChecked);
}

}  // namespace
}  // namespace brannic
