// The vocabulary table: every lookup form is read as its row says, the rows
// are tested in an order where no form hides another, and the action tokens
// are tested in the interpreter's order.
#include "parsing/step_grammar.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "parsing/line_kind.h"
#include "parsing/step_lines.h"

namespace brannic {
namespace {

TEST(StepGrammar, EveryReplayedFormIsReadAsItsRowSays) {
  int replayed = 0;
  for (const LookupForm& form : kLookupForms) {
    const std::string line = "el = driver." + std::string(form.method) + "('v')" + (form.plural ? "[2]" : "");
    EXPECT_EQ(classifyStepLine(line), StepLineKind::Lookup) << line;
    const std::optional<LookupCall> call = readLookup(line);
    if (!form.replayed) {
      EXPECT_FALSE(call.has_value()) << line;
      continue;
    }
    ++replayed;
    ASSERT_TRUE(call.has_value()) << line;
    EXPECT_EQ(call->form, &form) << line;
    EXPECT_EQ(call->attribute(), form.attribute) << line;
    EXPECT_EQ(call->locator, "v") << line;
    EXPECT_EQ(call->index, form.plural ? std::optional<std::int64_t>(2) : std::nullopt) << line;
  }
  EXPECT_EQ(replayed, 6);
}

TEST(StepGrammar, FormsAndAttributesAgree) {
  std::set<std::string_view> methods;
  for (const LookupForm& form : kLookupForms) {
    EXPECT_TRUE(methods.insert(form.method).second) << form.method;
    const LocatorAttributeInfo& row = locatorAttribute(form.attribute);
    EXPECT_EQ(row.attribute, form.attribute);
    // The form is the attribute's own singular or plural method, so that a
    // lookup written back reads as the same form.
    EXPECT_EQ(form.method, form.plural ? row.pluralMethod : row.singularMethod);
    // No form tested earlier is a part of a later one's name: the first
    // form a line holds is the one it calls.
    for (const LookupForm& earlier : kLookupForms) {
      if (&earlier == &form) break;
      EXPECT_EQ(form.method.find(earlier.method), std::string_view::npos) << earlier.method << " in " << form.method;
    }
  }
  // The replayed attributes carry what the writer and the `self.e`
  // dialect need.
  for (LocatorAttribute a : {LocatorAttribute::ResourceId, LocatorAttribute::AccessibilityId,
                             LocatorAttribute::ClassName}) {
    const LocatorAttributeInfo& row = locatorAttribute(a);
    EXPECT_FALSE(row.valueKey.empty());
    EXPECT_FALSE(row.ordinalKey.empty());
    EXPECT_FALSE(row.selfCall.empty());
    EXPECT_FALSE(row.strategy.empty());
  }
}

TEST(StepGrammar, ActionsInTheInterpretersOrder) {
  struct Case {
    const char* line;
    StepAction action;
  };
  const Case cases[] = {
      {"el.click()", StepAction::Click},
      {"    el.clear()", StepAction::Clear},
      {"el.send_keys('a')", StepAction::SendKeys},
      {"TouchAction(driver).long_press(el).perform()", StepAction::LongPress},
      // Click is tested first, a long press last.
      {"el.send_keys('x'); el.click()", StepAction::Click},
      {"TouchAction(driver).long_press(el); el.clear()", StepAction::Clear},
      // A comment or a text asks for nothing, wherever it stands.
      {"#el.click()", StepAction::None},
      {"  #el.click()", StepAction::None},
      {"el.send_keys('a')  # no .click() here", StepAction::SendKeys},
      {"el.clear()  # then .send_keys", StepAction::Clear},
      {"el.send_keys('.click()')", StepAction::SendKeys},
      {"x = 'TouchAction(driver)'  # el.clear()", StepAction::None},
      // Blanks inside the call, as Python reads them.
      {"el.click( )", StepAction::Click},
      {"el.click", StepAction::None},
      {"", StepAction::None},
  };
  for (const Case& c : cases) EXPECT_EQ(actionOf(c.line), c.action) << c.line;
}

TEST(StepGrammar, TheLooseKeyCodeSpellingIsAPrefixOfTheCall) {
  // The repair run's device-step test takes any "driver.press..." line.
  EXPECT_EQ(token(StepToken::KeyCode).find(token(StepToken::KeyCodeLoose)), 0u);
  EXPECT_TRUE(holdsToken("driver.press_keycode(4)", StepToken::KeyCodeLoose));
  EXPECT_TRUE(holdsToken("driver.press(4)", StepToken::KeyCodeLoose));
  EXPECT_FALSE(holdsToken("driver.press(4)", StepToken::KeyCode));
}

// Where the phases deliberately perform device steps differently.
TEST(StepGrammar, EachPhasePausesAfterADeviceStepAsItAlwaysHas) {
  using K = StepLineKind;
  using C = DeviceStepCaller;
  struct Case {
    K kind;
    double recorder, repairRun, pathReplay;
  };
  const Case cases[] = {
      {K::Back, 0, 1, 0},  {K::KeyCode, 0, 0, 0}, {K::Swipe, 1, 1, 1},  {K::Tap, 0, 1, 1},
      {K::Wait, 0, 0, 0},  {K::Lookup, 0, 0, 0},  {K::Other, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(pauseAfterDeviceStep(c.kind, C::Recorder), c.recorder);
    EXPECT_EQ(pauseAfterDeviceStep(c.kind, C::RepairRun), c.repairRun);
    EXPECT_EQ(pauseAfterDeviceStep(c.kind, C::PathReplay), c.pathReplay);
  }
  for (C caller : {C::Recorder, C::RepairRun, C::PathReplay}) {
    const bool run = caller == C::RepairRun;
    EXPECT_EQ(readsKeyCodeOfTrimmedLine(caller), run);
    EXPECT_EQ(namesUnreadableDeviceLine(caller), run);
    EXPECT_EQ(tapsAfterTheAction(caller), caller == C::Recorder);
  }
}

// The names the checks match in a statement spell the tokens the
// classifier finds in a line, so that a line the classifier takes for a
// step is matched by the checks as that step.
TEST(StepGrammar, TheStatementNamesSpellTheLineTokens) {
  const auto call = [](StepName object, std::string_view method) {
    return std::string(stepName(object)) + "." + std::string(method);
  };
  for (const StepLineKind kind : {StepLineKind::Back, StepLineKind::KeyCode, StepLineKind::Swipe, StepLineKind::Tap}) {
    const std::string line = call(StepName::Driver, deviceStepMethod(kind)) + (kind == StepLineKind::Tap ? "([(1, 2)])" : "()");
    EXPECT_EQ(classifyStepLine(line), kind) << line;
    EXPECT_TRUE(isDeviceStepMethod(deviceStepMethod(kind))) << line;
    // A device step is never a read of the session the checks let pass.
    EXPECT_FALSE(isSessionMember(deviceStepMethod(kind))) << line;
  }
  EXPECT_EQ(deviceStepMethod(StepLineKind::Wait), "");
  EXPECT_FALSE(isDeviceStepMethod(""));
  EXPECT_EQ(call(StepName::Time, stepName(StepName::Sleep)), token(StepToken::Wait));
  EXPECT_EQ(call(StepName::WebDriver, stepName(StepName::Remote)), token(StepToken::DriverCreation));
  EXPECT_EQ(stepName(StepName::Lookup), token(StepToken::Lookup));
  for (const LookupForm& form : kLookupForms) EXPECT_EQ(form.method.find(stepName(StepName::Lookup)), 0u);
  EXPECT_EQ("." + std::string(stepName(StepName::Click)) + "()", token(StepToken::Click));
  EXPECT_EQ("." + std::string(stepName(StepName::Clear)) + "()", token(StepToken::Clear));
  EXPECT_EQ(stepName(StepName::SendKeys), token(StepToken::SendKeysCall));
  EXPECT_EQ(std::string(stepName(StepName::TouchAction)) + "(" + std::string(stepName(StepName::Driver)) + ")",
            token(StepToken::LongPress));
  // Every action a step performs is an element action; no element action is
  // a read of the session.
  for (const StepName action : {StepName::Click, StepName::Clear, StepName::SendKeys, StepName::LongPress}) {
    EXPECT_TRUE(isElementActionMethod(stepName(action))) << stepName(action);
    EXPECT_FALSE(isSessionMember(stepName(action))) << stepName(action);
  }
  EXPECT_TRUE(isSessionMember("implicitly_wait"));
  EXPECT_FALSE(isElementActionMethod("text"));
}

TEST(StepGrammar, TheWrittenDeviceLinesAreReadBackAsTheirKind) {
  EXPECT_EQ(backLine(), "driver.back()");
  EXPECT_EQ(tapLine(540, -7), "driver.tap([(540, -7)])");
  EXPECT_EQ(classifyStepLine(backLine()), StepLineKind::Back);
  EXPECT_EQ(classifyStepLine(tapLine(1, 2)), StepLineKind::Tap);
}

}  // namespace
}  // namespace brannic
