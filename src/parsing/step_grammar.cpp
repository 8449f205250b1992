#include "parsing/step_grammar.h"

#include <iterator>

namespace brannic {

namespace {

const LocatorAttributeInfo kAttributes[] = {
    {LocatorAttribute::ResourceId, "rid", "resource-id", "idIndex", "id", "find_element_by_id",
     "find_elements_by_id", "rid"},
    {LocatorAttribute::AccessibilityId, "description", "content-desc", "content-descIndex", "accessibility id",
     "find_element_by_accessibility_id", "find_elements_by_accessibility_id", "desc"},
    {LocatorAttribute::ClassName, "class", "class", "classIndex", "class name", "find_element_by_class_name",
     "find_elements_by_class_name", "cls_name"},
    {LocatorAttribute::XPath, "xpath", "", "", "xpath", "find_element_by_xpath", "find_elements_by_xpath", ""},
    {LocatorAttribute::UiSelectorText, "text", "text", "textIndex", "-android uiautomator",
     "find_element_by_android_uiautomator", "find_elements_by_android_uiautomator", ""},
};

const LookupForm kForms[] = {
    {"find_element_by_id", false, LocatorAttribute::ResourceId, true},
    {"find_element_by_accessibility_id", false, LocatorAttribute::AccessibilityId, true},
    {"find_element_by_class_name", false, LocatorAttribute::ClassName, true},
    {"find_element_by_xpath", false, LocatorAttribute::XPath, false},
    {"find_elements_by_id", true, LocatorAttribute::ResourceId, true},
    {"find_elements_by_accessibility_id", true, LocatorAttribute::AccessibilityId, true},
    {"find_elements_by_class_name", true, LocatorAttribute::ClassName, true},
    {"find_element_by_android_uiautomator", false, LocatorAttribute::UiSelectorText, false},
};

}  // namespace

const LocatorAttributeInfo& locatorAttribute(LocatorAttribute attribute) {
  for (const LocatorAttributeInfo& row : kAttributes)
    if (row.attribute == attribute) return row;
  return kAttributes[0];
}

const LookupForm* LookupForms::begin() const { return std::begin(kForms); }
const LookupForm* LookupForms::end() const { return std::end(kForms); }

std::string_view token(StepToken t) {
  switch (t) {
    case StepToken::Wait: return "time.sleep";
    case StepToken::Back: return "driver.back";
    case StepToken::KeyCode: return "driver.press_keycode";
    case StepToken::KeyCodeLoose: return "driver.press";
    case StepToken::Swipe: return "driver.swipe";
    case StepToken::Tap: return "driver.tap";
    case StepToken::TapPoint: return "driver.tap([(";
    case StepToken::Lookup: return "find_element";
    case StepToken::LookupPlural: return "find_elements";
    case StepToken::LookupBy: return "find_element_by_";
    case StepToken::LookupPluralBy: return "find_elements_by_";
    case StepToken::DriverCreation: return "webdriver.Remote";
    case StepToken::Quit: return "driver.quit(";
    case StepToken::TestCaseMarker: return "# test case";
    case StepToken::EventMonitor: return "self.at.event_monitor";
    case StepToken::Click: return ".click()";
    case StepToken::Clear: return ".clear()";
    case StepToken::SendKeys: return ".send_keys";
    case StepToken::SendKeysCall: return "send_keys";
    case StepToken::LongPress: return "TouchAction(driver)";
  }
  return "";
}

bool isDeviceStep(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Back:
    case StepLineKind::KeyCode:
    case StepLineKind::Swipe:
    case StepLineKind::Tap: return true;
    case StepLineKind::Wait:
    case StepLineKind::Lookup:
    case StepLineKind::Other: return false;
  }
  return false;
}

bool isCommentedLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

std::optional<StepToken> deviceStepToken(StepLineKind kind, DeviceStepTest test) {
  if (test == DeviceStepTest::Classified) return std::nullopt;
  switch (kind) {
    case StepLineKind::Back: return StepToken::Back;
    case StepLineKind::KeyCode:
      return test == DeviceStepTest::TokenAnywhereLooseKeyCode ? StepToken::KeyCodeLoose : StepToken::KeyCode;
    case StepLineKind::Swipe: return StepToken::Swipe;
    case StepLineKind::Tap:
    case StepLineKind::Wait:
    case StepLineKind::Lookup:
    case StepLineKind::Other: return std::nullopt;
  }
  return std::nullopt;
}

double pauseAfterDeviceStep(StepLineKind kind, DeviceStepCaller caller) {
  const bool recorder = caller == DeviceStepCaller::Recorder;
  switch (kind) {
    case StepLineKind::Back: return caller == DeviceStepCaller::RepairRun ? 1 : 0;
    case StepLineKind::KeyCode: return 0;
    case StepLineKind::Swipe: return 1;
    case StepLineKind::Tap: return recorder ? 0 : 1;
    case StepLineKind::Wait:
    case StepLineKind::Lookup:
    case StepLineKind::Other: return 0;
  }
  return 0;
}

bool readsKeyCodeOfTrimmedLine(DeviceStepCaller caller) { return caller == DeviceStepCaller::RepairRun; }

bool namesUnreadableDeviceLine(DeviceStepCaller caller) { return caller == DeviceStepCaller::RepairRun; }

bool tapsAfterTheAction(DeviceStepCaller caller) { return caller == DeviceStepCaller::Recorder; }

std::string backLine() { return std::string(token(StepToken::Back)) + "()"; }

std::string tapLine(std::int64_t x, std::int64_t y) {
  return std::string(token(StepToken::TapPoint)) + std::to_string(x) + ", " + std::to_string(y) + ")])";
}

bool holdsToken(std::string_view line, StepToken t) { return line.find(token(t)) != std::string_view::npos; }

StepAction actionOf(std::string_view actionLine) {
  if (isCommentedLine(actionLine)) return StepAction::None;
  if (holdsToken(actionLine, StepToken::Click)) return StepAction::Click;
  if (holdsToken(actionLine, StepToken::Clear)) return StepAction::Clear;
  if (holdsToken(actionLine, StepToken::SendKeys)) return StepAction::SendKeys;
  if (holdsToken(actionLine, StepToken::LongPress)) return StepAction::LongPress;
  return StepAction::None;
}

ActionLine actionLineOf(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait:
    case StepLineKind::Swipe: return ActionLine::None;
    case StepLineKind::Back:
    case StepLineKind::KeyCode:
    case StepLineKind::Tap: return ActionLine::Borrowed;
    case StepLineKind::Lookup:
    case StepLineKind::Other: return ActionLine::Own;
  }
  return ActionLine::Own;
}

double pauseBeforeAction(StepAction action, DeviceStepCaller caller) {
  switch (action) {
    case StepAction::None: return 0;
    case StepAction::Clear: return caller == DeviceStepCaller::Recorder ? 0 : 1;
    case StepAction::Click:
    case StepAction::SendKeys:
    case StepAction::LongPress: return 1;
  }
  return 0;
}

bool readsTypedTextFirst(DeviceStepCaller caller) { return caller != DeviceStepCaller::Recorder; }

}  // namespace brannic
