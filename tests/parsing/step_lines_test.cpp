/*
 * Tests the readers that take arguments out of one recorded step line. readLookup gives a lookup's
 * form, locator and optional index; readSwipe, readKeyCode, readTypedText and readWaitSeconds give
 * a device step's numbers or typed text; assignedVariable gives the name a line assigns to.
 * argumentsOf and indexTextAt find a call's bracket and a subscript by the line's tokens. A line
 * whose form has no row gives an empty optional, while a row whose call cannot be read throws; the
 * exception type differs by reader and case.
 */
#include "parsing/step_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/values/errors.h"

namespace brannic {
namespace {

// Each case pairs a handle line with the form it must be read as, the locator literal's value and
// the index (empty for singular forms). The index may be negative, and blanks inside the brackets
// or around the line do not change what is read.
TEST(StepLines, LookupFormsGiveLocatorAndIndex) {
  struct Case {
    std::string handle;
    std::string method;
    std::string locator;
    std::optional<std::int64_t> index;
  };
  const Case cases[] = {
      {"el1 = driver.find_element_by_id('pkg.demo:id/ok')", "find_element_by_id", "pkg.demo:id/ok", {}},
      {"el2 = driver.find_element_by_accessibility_id('Next')", "find_element_by_accessibility_id", "Next", {}},
      {"el3 = driver.find_element_by_class_name('android.widget.EditText')", "find_element_by_class_name",
       "android.widget.EditText", {}},
      {"el4 = driver.find_elements_by_id('pkg.demo:id/item')[2]", "find_elements_by_id", "pkg.demo:id/item", 2},
      {"el5 = driver.find_elements_by_accessibility_id('More')[0]", "find_elements_by_accessibility_id", "More", 0},
      {"el6 = driver.find_elements_by_class_name('android.widget.Button')[1]", "find_elements_by_class_name",
       "android.widget.Button", 1},
      {"  el = driver.find_elements_by_id(\"a\")[-1]  \n", "find_elements_by_id", "a", -1},
      {"el = driver.find_elements_by_id('a')[ 3 ]", "find_elements_by_id", "a", 3},
      // Ids and variable names holding "_id" or "_name" stay whole.
      {"el1 = driver.find_element_by_id('pkg.demo:id/user_id')", "find_element_by_id", "pkg.demo:id/user_id", {}},
      {"user_id = driver.find_element_by_id('pkg:id/x')", "find_element_by_id", "pkg:id/x", {}},
      {"el = driver.find_element_by_class_name('my_name.View')", "find_element_by_class_name", "my_name.View", {}},
      {"el = driver.find_element_by_accessibility_id('it\\'s')", "find_element_by_accessibility_id", "it's", {}},
      // Both a lookup and another form: the lookup wins.
      {"el = driver.find_element_by_id('x'); driver.back()", "find_element_by_id", "x", {}},
  };
  for (const auto& c : cases) {
    auto call = readLookup(c.handle);
    ASSERT_TRUE(call.has_value()) << c.handle;
    EXPECT_EQ(call->form->method, c.method) << c.handle;
    // plural() is checked against the method's "find_elements" prefix, so every singular case must
    // come back with no index.
    EXPECT_EQ(call->plural(), c.method.find("find_elements") == 0) << c.handle;
    EXPECT_EQ(call->locator, c.locator) << c.handle;
    EXPECT_EQ(call->index, c.index) << c.handle;
  }
}

// The locator is the value of the call's adjacent literals joined as Python joins them, so
// 'org.a:id/' 'location' gives "org.a:id/location". A form name inside a trailing comment or
// inside the literal itself is not taken for the call.
TEST(StepLines, TheLocatorIsTheCallsLiteralsAsPythonJoinsThem) {
  struct Case {
    const char* handle;
    const char* method;
    const char* locator;
  };
  const Case cases[] = {
      {"el = driver.find_element_by_id('org.a:id/' 'location')", "find_element_by_id", "org.a:id/location"},
      {"el = driver.find_element_by_id('a')  # as find_elements_by_id('b')[0]", "find_element_by_id", "a"},
      {"el = driver.find_element_by_class_name('find_element_by_id')", "find_element_by_class_name",
       "find_element_by_id"},
  };
  for (const Case& c : cases) {
    const auto call = readLookup(c.handle);
    ASSERT_TRUE(call.has_value()) << c.handle;
    EXPECT_EQ(call->form->method, c.method) << c.handle;
    EXPECT_EQ(call->locator, c.locator) << c.handle;
  }
  // A locator built with % or .format, or given as a bytes literal, is no plain string literal and
  // throws AssertionError instead of being read.
  for (const char* bad : {"el = driver.find_element_by_id('%s:id/a' % PKG)",
                          "el = driver.find_element_by_id('{}:id/a'.format(PKG))",
                          "el = driver.find_element_by_id(b'a')"})
    EXPECT_THROW(readLookup(bad), AssertionError) << bad;
  const auto last = readLookup("el = driver.find_elements_by_id('row')[-1]");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->index, -1);
  // The xpath form has no row, so nothing is read. A row's form named in the comment after it does
  // not count, because comments are not read.
  EXPECT_FALSE(readLookup("el = driver.find_element_by_xpath('//a')  # find_element_by_id('a')").has_value());
}

// Two outcomes are checked here. A line without a row gives an empty optional. A row whose call is
// broken (an empty literal, a name, a plural form without a subscript, no call at all, or empty
// brackets) throws AssertionError.
TEST(StepLines, LinesWithoutARowOrWithBrokenCalls) {
  EXPECT_FALSE(readLookup("el = driver.find_element_by_xpath('//a')").has_value());
  EXPECT_FALSE(readLookup("driver.back()").has_value());
  for (const char* bad : {"el = driver.find_element_by_id('')", "el = driver.find_element_by_id(name)",
                          "el = driver.find_elements_by_id('a')", "el = driver.find_element_by_id",
                          "el = driver.find_elements_by_id('a')[]"}) {
    EXPECT_THROW(readLookup(bad), AssertionError) << bad;
  }
  // A subscript that is no integer is kept as text in indexText with index left empty; it is not
  // refused.
  auto call = readLookup("el = driver.find_elements_by_class_name('a')[x]");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->indexText, "x");
  EXPECT_FALSE(call->index.has_value());
}

TEST(StepLines, SwipeKeyCodeTextAndWait) {
  EXPECT_THAT(readSwipe("driver.swipe(500, 1600, 500, 400, 800)"), ::testing::ElementsAre(500, 1600, 500, 400, 800));
  // Read by the call's arguments, as Python reads them.
  EXPECT_THAT(readSwipe("driver.swipe(1, 2, 3, 4)  # (9, 9, 9, 9, 9)"), ::testing::ElementsAre(1, 2, 3, 4, 0));
  // Where four arguments get a trailing 0 for the fifth, six arguments, a bare name without a call
  // and a keyword argument each throw ValueError.
  EXPECT_THROW(readSwipe("driver.swipe( 1,2,3,4,5,6)"), ValueError);
  EXPECT_THROW(readSwipe("driver.swipe"), ValueError);
  EXPECT_THROW(readSwipe("driver.swipe(1, 2, 3, 4, duration=5)"), ValueError);

  // Blanks around the number and after the bracket are allowed. A second argument or a hex literal
  // throws ValueError.
  EXPECT_EQ(readKeyCode("driver.press_keycode(4)"), 4);
  EXPECT_EQ(readKeyCode("driver.press_keycode( 82 ) "), 82);
  EXPECT_THROW(readKeyCode("driver.press_keycode(82, 0)"), ValueError);
  EXPECT_THROW(readKeyCode("driver.press_keycode(0x52)"), ValueError);
  // One argument: the commas and brackets inside it, in its own brackets or
  // a text, part nothing.
  try {
    // The comma sits inside the argument's own brackets and the ')' inside a string, so neither
    // splits nor ends the argument. The single argument is then no decimal number, and the checked
    // message is the one for that error.
    readKeyCode("driver.press_keycode(k[0, ')'])");
    ADD_FAILURE() << "read a key code";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "the key code is read only as a whole number written out");
  }

  // The typed text is the literal's value with its escapes resolved, and a bracket inside the
  // literal does not end the call.
  EXPECT_EQ(readTypedText("        el1.send_keys('hello')\n"), "hello");
  EXPECT_EQ(readTypedText("el1.send_keys('a(b)')"), "a(b)");
  EXPECT_EQ(readTypedText("el1.send_keys(\"say \\\"hi\\\"\")"), "say \"hi\"");
  EXPECT_EQ(readTypedText("el1.send_keys(name)"), "am");  // not a quoted text: the plain cut

  // Seconds may be whole or fractional, and blanks, a trailing semicolon or a comment are ignored.
  // A missing or unclosed call throws AssertionError, while a name, two arguments or a negative
  // number throws ValueError.
  EXPECT_EQ(readWaitSeconds("time.sleep(5)"), 5.0);
  EXPECT_EQ(readWaitSeconds("    time.sleep( 5 )\n"), 5.0);
  EXPECT_EQ(readWaitSeconds("time.sleep(0.5)"), 0.5);
  EXPECT_THROW(readWaitSeconds("time.sleep"), AssertionError);
  EXPECT_THROW(readWaitSeconds("time.sleep("), AssertionError);
  EXPECT_EQ(readWaitSeconds("time.sleep(5) "), 5.0);
  EXPECT_EQ(readWaitSeconds("time.sleep(1);"), 1.0);
  EXPECT_EQ(readWaitSeconds("time.sleep(2)  # not time.sleep(9)"), 2.0);
  EXPECT_THROW(readWaitSeconds("time.sleep(n)"), ValueError);
  EXPECT_THROW(readWaitSeconds("time.sleep(1, 2)"), ValueError);
  EXPECT_THROW(readWaitSeconds("time.sleep(-1)"), ValueError);
}

// A name comes back only when the line, after its blanks, starts with a plain identifier followed
// by a single "=". A comparison, an attribute target, a commented line or a line without an
// assignment gives "".
TEST(StepLines, AssignedVariable) {
  EXPECT_EQ(assignedVariable("el3 = driver.find_element_by_id('a')"), "el3");
  EXPECT_EQ(assignedVariable("  _x9=driver.x"), "_x9");
  EXPECT_EQ(assignedVariable("el3 == driver.x"), "");
  EXPECT_EQ(assignedVariable("driver.find_element_by_id('a').click()"), "");
  EXPECT_EQ(assignedVariable("self.el = driver.x"), "");
  EXPECT_EQ(assignedVariable("# el = driver.x"), "");
  EXPECT_EQ(assignedVariable("r'x' == y"), "");
  // A name that starts with a byte outside ASCII is still returned as written.
  EXPECT_EQ(assignedVariable("\xD9" "1=find_element"), "\xD9" "1");
}

// The line readers find calls and brackets by the line's tokens: a name
// inside a literal or a comment, or inside a longer name, is no call.
TEST(StepLines, ArgumentsAndIndexByTheLinesTokens) {
  // at is the offset just past the call's opening bracket. In "el1.send_keys('a')" the bracket is
  // at 13, so 14; with " (" it is 15. A name in a literal is skipped, so the third case finds the
  // real call at 33. A longer name, a missing bracket or a name glued to a non-ASCII byte gives
  // nothing. A whole-line comment is still searched and gives 20.
  struct Args {
    const char* line;
    const char* method;
    std::optional<std::size_t> at;
  } args[] = {
      {"el1.send_keys('a')", "send_keys", 14},
      {"el1.send_keys ( 'a')", "send_keys", 15},
      {"x = 'send_keys(' + el1.send_keys('a')", "send_keys", 33},
      {"el1.resend_keys('a')  # send_keys(", "send_keys", std::nullopt},
      {"el1.send_keys", "send_keys", std::nullopt},
      {"\xD9send_keys('a')", "send_keys", std::nullopt},
      {"    # el1.send_keys('a')", "send_keys", 20},
  };
  for (const Args& c : args) EXPECT_EQ(argumentsOf(c.line, c.method), c.at) << c.line;

  // pos is the offset of the bracket that closes the lookup call (36, or 39 after "  #"). The
  // result is the text between the "[" that follows, after any blanks, and its matching "]", with
  // nested brackets and literals kept whole. The result is empty when the "]" is missing or hidden
  // by a comment, when there is no subscript, or when something else stands between the call and
  // it.
  struct Index {
    const char* line;
    std::size_t pos;
    std::optional<std::string> text;
  } index[] = {
      {"els = driver.find_elements_by_id('a')[2]", 36, "2"},
      {"els = driver.find_elements_by_id('a') [ 2 ]", 36, " 2 "},
      {"els = driver.find_elements_by_id('a')[i[0]]", 36, "i[0]"},
      {"els = driver.find_elements_by_id('a')[']']", 36, "']'"},
      {"els = driver.find_elements_by_id('a')[len('[')]", 36, "len('[')"},
      {"els = driver.find_elements_by_id('a')[2  # ]", 36, std::nullopt},
      {"els = driver.find_elements_by_id('a')[2", 36, std::nullopt},
      {"els = driver.find_elements_by_id('a')", 36, std::nullopt},
      {"els = driver.find_elements_by_id('a').x[2]", 36, std::nullopt},
      {"  #els = driver.find_elements_by_id('a')[2]", 39, "2"},
  };
  for (const Index& c : index) EXPECT_EQ(indexTextAt(c.line, c.pos), c.text) << c.line;
}

}  // namespace
}  // namespace brannic
