// A step line read once: its kind and the parts of that kind, and errors
// that wait until the part is asked for, keeping their kind.
#include "parsing/parsed_step.h"

#include <gtest/gtest.h>

#include "platform/values/errors.h"

namespace brannic {
namespace {

TEST(ParsedStep, EachKindGivesItsParts) {
  const ParsedStep lookup = parseStep("    el4 = driver.find_elements_by_id('pkg:id/item')[2]");
  EXPECT_EQ(lookup.kind, StepLineKind::Lookup);
  EXPECT_EQ(lookup.variable, "el4");
  ASSERT_TRUE(lookup.lookup.get().has_value());
  EXPECT_EQ(lookup.lookup.get()->locator, "pkg:id/item");
  EXPECT_EQ(lookup.lookup.get()->index, 2);
  EXPECT_EQ(lookup.lookup.get()->attribute(), LocatorAttribute::ResourceId);

  // A lookup in a form that is only compared, never replayed.
  const ParsedStep xpath = parseStep("driver.find_element_by_xpath('//a').click()");
  EXPECT_EQ(xpath.kind, StepLineKind::Lookup);
  EXPECT_EQ(xpath.variable, "");
  EXPECT_FALSE(xpath.lookup.get().has_value());

  const ParsedStep swipe = parseStep("driver.swipe(1, 2, 3, 4, 500)");
  EXPECT_EQ(swipe.kind, StepLineKind::Swipe);
  EXPECT_EQ(swipe.swipe.get(), (std::vector<std::int64_t>{1, 2, 3, 4, 500}));

  const ParsedStep key = parseStep("driver.press_keycode (66)");
  EXPECT_EQ(key.kind, StepLineKind::KeyCode);
  EXPECT_EQ(key.keyCode.get(), 66);
  EXPECT_EQ(key.keyCodeOfTrimmedLine.get(), 66);

  const ParsedStep wait = parseStep("time.sleep(0.5)");
  EXPECT_EQ(wait.kind, StepLineKind::Wait);
  EXPECT_EQ(wait.waitSeconds.get(), 0.5);
  EXPECT_EQ(wait.waitSecondsOfTrimmedLine.get(), 0.5);

  EXPECT_EQ(parseStep("driver.back()").kind, StepLineKind::Back);
  EXPECT_EQ(parseStep("driver.tap([(10, 20)])").kind, StepLineKind::Tap);
  EXPECT_EQ(parseStep("# driver.back()").kind, StepLineKind::Other);
}

TEST(ParsedStep, TheLineAsKeptAndTrimmedDifferOnlyByTheBlanksAtItsEnds) {
  // The arguments are read by their tokens: a blank after the call is no
  // part of the number, as kept or trimmed.
  const ParsedStep key = parseStep("driver.press_keycode(4) ");
  EXPECT_EQ(key.keyCode.get(), 4);
  EXPECT_EQ(key.keyCodeOfTrimmedLine.get(), 4);
  const ParsedStep wait = parseStep("time.sleep(2)\r");
  EXPECT_EQ(wait.waitSeconds.get(), 2);
  EXPECT_EQ(wait.waitSecondsOfTrimmedLine.get(), 2);
}

TEST(ParsedStep, ErrorsWaitForTheirPartAndKeepTheirKind) {
  ParsedStep step;
  ASSERT_NO_THROW(step = parseStep("driver.swipe(1, 2, 3)"));
  EXPECT_THROW(step.swipe.get(), ValueError);
  ASSERT_NO_THROW(step = parseStep("driver.swipe(1, 2, 3, x, 5)"));
  EXPECT_THROW(step.swipe.get(), ValueError);
  ASSERT_NO_THROW(step = parseStep("el = driver.find_element_by_id('')"));
  EXPECT_THROW(step.lookup.get(), AssertionError);
  ASSERT_NO_THROW(step = parseStep("time.sleep(1e300)"));
  EXPECT_THROW(step.waitSeconds.get(), OverflowError);
  // The same error each time it is asked for.
  EXPECT_THROW(step.waitSeconds.get(), OverflowError);
  // A part of another kind of line was never read.
  EXPECT_THROW(step.swipe.get(), AssertionError);
  EXPECT_THROW(parseStep("driver.back()").keyCode.get(), AssertionError);
}

}  // namespace
}  // namespace brannic
