// A trailing comment is no part of a line's arguments, as Python reads the
// line: every reader of a step line's numbers, locator or typed text reads
// the line without it, and a "#" inside a string literal is no comment.
#include <gtest/gtest.h>

#include "parsing/parsed_step.h"
#include "parsing/script_parser.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"

namespace brannic {
namespace {

TEST(TrailingComment, IsFoundOutsideStringLiteralsOnly) {
  struct Case {
    std::string line;
    std::string code;     // lineCode
    std::string comment;  // trailingComment
  };
  const Case cases[] = {
      {"time.sleep(2)  # let the editor open", "time.sleep(2)", "  # let the editor open"},
      {"el1.click()\t# go\n", "el1.click()\n", "\t# go"},
      {"el1.click()#go", "el1.click()", "#go"},
      // A "#" inside a literal of either quote, escaped quotes included.
      {"el = driver.find_element_by_accessibility_id('Item #2')", "el = driver.find_element_by_accessibility_id('Item #2')",
       ""},
      {"el.send_keys(\"a#b\")  # typed", "el.send_keys(\"a#b\")", "  # typed"},
      {"el.send_keys('it\\'s #1')  # c", "el.send_keys('it\\'s #1')", "  # c"},
      {"x = '''it's # here'''  # real", "x = '''it's # here'''", "  # real"},
      {"x = r'\\'#'  # raw", "x = r'\\'#'", "  # raw"},
      // No comment: the line stays as it is, blanks and all.
      {"driver.press_keycode(4) ", "driver.press_keycode(4) ", ""},
      // A commented line is no line with a comment; an open literal hides
      // the rest of the line.
      {"    # el1.click()", "    # el1.click()", ""},
      {"# test case 1", "# test case 1", ""},
      {"x = 'open # not closed", "x = 'open # not closed", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lineCode(c.line), c.code) << c.line;
    EXPECT_EQ(trailingComment(c.line), c.comment) << c.line;
  }
}

TEST(TrailingComment, EveryReaderReadsTheLineWithoutIt) {
  EXPECT_EQ(readWaitSeconds("time.sleep(2)  # let the editor open"), 2);
  EXPECT_EQ(readWaitSeconds("time.sleep(0.5) # (short)"), 0.5);
  EXPECT_EQ(readKeyCode("driver.press_keycode(4)  # back"), 4);
  EXPECT_EQ(readSwipe("driver.swipe(540, 1500, 540, 500, 800)  # up (fast)"),
            (std::vector<std::int64_t>{540, 1500, 540, 500, 800}));
  EXPECT_EQ(readTapPoint("driver.tap([(540, 780)])  # the row, (2nd)", 1), (std::pair<std::int64_t, std::int64_t>(540, 780)));
  const std::optional<LookupCall> call = readLookup("el3 = driver.find_elements_by_id('pkg:id/t')[1]  # [2] in v2");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->locator, "pkg:id/t");
  EXPECT_EQ(call->index, 1);
  EXPECT_EQ(readTypedText("el2.send_keys(name)  # typed\n"), "am");  // the plain cut, without the comment
  EXPECT_EQ(readTypedText("el2.send_keys('Groceries')  # 'x'"), "Groceries");
  // The step as read keeps the comment for a line written in its place.
  EXPECT_EQ(parseStep("el4 = driver.find_element_by_id('pkg:id/save')  # the save button").comment,
            "  # the save button");
  EXPECT_EQ(parseStep("el4 = driver.find_element_by_id('pkg:id/save')").comment, "");
  // A number that still is no number stays an error of its reader.
  EXPECT_THROW(readWaitSeconds("time.sleep(two)  # wait"), ValueError);
}

TEST(TypedText, OneStringLiteralIsTheTextAndNothingElseIs) {
  struct Case {
    std::string action;
    bool oneLiteral;
  };
  const Case cases[] = {
      {"el2.send_keys('Groceries')", true},
      {"    el2.send_keys( \"Call mum\" )\n", true},
      {"el2.send_keys(u'Caf\\u00e9')", true},
      {"el2.send_keys('a(b)')  # comment", true},
      {"el2.send_keys(TITLE)", false},
      {"el2.send_keys(title())", false},
      {"el2.send_keys('a' + b)", false},
      {"el2.send_keys('a' 'b')", false},
      {"el2.send_keys(f'{n} items')", false},
      {"el2.send_keys('a', 'b')", false},
      {"el2.send_keys('open", false},
  };
  for (const Case& c : cases) EXPECT_EQ(typesOneLiteral(c.action), c.oneLiteral) << c.action;
  EXPECT_EQ(readTypedText("el2.send_keys(u'plain')"), "plain");
}

}  // namespace
}  // namespace brannic
