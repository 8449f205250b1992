/*
 * Holds the constant tables and switches behind the step grammar's vocabulary: one row per locator
 * attribute, the ordered lookup forms, the spelling of each token and name, and small rules that
 * differ by phase. No state changes at run time. Every lookup is either a linear scan of a table
 * or a switch on an enum. The order of kForms is the order in which LookupForms yields the forms,
 * so it decides which form a line is taken for first. The per-caller functions hold each
 * difference between the recorder, the repair run and the path replay in one place.
 */
#include "parsing/step_grammar.h"

#include <initializer_list>
#include <iterator>

#include "parsing/python_source.h"

namespace brannic {

namespace {

// Each row gives its fields in the order LocatorAttributeInfo declares them. XPath has no value
// key, ordinal key or self call, and the UiSelector row has no self call.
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

// The singular forms come before the plural ones. XPath and the uiautomator selector have only a
// singular form, and neither is replayed, so they are only compared against a candidate.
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

// Scans the table linearly. A value with no row, which only an out-of-range enum value could be,
// gets the resource-id row instead of an error.
const LocatorAttributeInfo& locatorAttribute(LocatorAttribute attribute) {
  for (const LocatorAttributeInfo& row : kAttributes)
    if (row.attribute == attribute) return row;
  return kAttributes[0];
}

// Exposes kForms as a range, so a range-for over kLookupForms walks the array in its declared
// order.
const LookupForm* LookupForms::begin() const { return std::begin(kForms); }
const LookupForm* LookupForms::end() const { return std::end(kForms); }

// Several spellings overlap. "driver.press" begins "driver.press_keycode", "find_element" begins
// both plural and by-forms, and "driver.tap" begins TapPoint. A line that holds the longer token
// therefore also holds the shorter one.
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

// Lookup is only the shared start of every lookup method's name, not a whole method name.
std::string_view stepName(StepName n) {
  switch (n) {
    case StepName::Driver: return "driver";
    case StepName::WebDriver: return "webdriver";
    case StepName::Remote: return "Remote";
    case StepName::Time: return "time";
    case StepName::Sleep: return "sleep";
    case StepName::Lookup: return "find_element";
    case StepName::Click: return "click";
    case StepName::Clear: return "clear";
    case StepName::SendKeys: return "send_keys";
    case StepName::TouchAction: return "TouchAction";
    case StepName::LongPress: return "long_press";
    case StepName::Wait: return "wait";
    case StepName::Release: return "release";
    case StepName::Perform: return "perform";
    case StepName::MultiAction: return "MultiAction";
    case StepName::ActionChains: return "ActionChains";
  }
  return "";
}

std::string kindWord(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return "a wait";
    case StepLineKind::Back: return "a back step";
    case StepLineKind::KeyCode: return "a key code step";
    case StepLineKind::Swipe: return "a swipe step";
    case StepLineKind::Tap: return "a tap step";
    case StepLineKind::Lookup: return "a lookup";
    case StepLineKind::Other: return "a step";
  }
  return "a step";
}

// For a lookup, only the by-id spelling is shown, although other lookup forms are accepted.
std::string formOf(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return "`time.sleep(n)`";
    case StepLineKind::Back: return "`driver.back()`";
    case StepLineKind::KeyCode: return "`driver.press_keycode(n)`";
    case StepLineKind::Swipe: return "`driver.swipe(x1, y1, x2, y2, ms)`";
    case StepLineKind::Tap: return "`driver.tap([(x, y)])`";
    case StepLineKind::Lookup: return "`name = driver.find_element_by_id('...')`";
    case StepLineKind::Other: return "a step";
  }
  return "a step";
}

// Returns a non-empty name for exactly the four kinds that isDeviceStep accepts.
std::string_view deviceStepMethod(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Back: return "back";
    case StepLineKind::KeyCode: return "press_keycode";
    case StepLineKind::Swipe: return "swipe";
    case StepLineKind::Tap: return "tap";
    case StepLineKind::Wait:
    case StepLineKind::Lookup:
    case StepLineKind::Other: return "";
  }
  return "";
}

// Because each of the four kinds tested returns a non-empty name, an empty member never matches.
bool isDeviceStepMethod(std::string_view member) {
  for (const StepLineKind kind : {StepLineKind::Back, StepLineKind::KeyCode, StepLineKind::Swipe, StepLineKind::Tap})
    if (member == deviceStepMethod(kind)) return true;
  return false;
}

namespace {
// A plain equality scan, with no case folding or prefix matching.
bool listed(std::string_view word, std::initializer_list<std::string_view> words) {
  for (const std::string_view w : words)
    if (word == w) return true;
  return false;
}
}  // namespace

bool isElementActionMethod(std::string_view method) {
  return listed(method, {"click",          "clear",         "send_keys",      "submit",
                         "set_value",      "set_text",      "tap",            "long_press",
                         "press",          "move_to",       "release",        "perform",
                         "double_click",   "context_click", "click_and_hold", "drag_and_drop",
                         "drag_and_drop_by_offset",         "double_tap",     "scroll",
                         "swipe",          "flick",         "zoom",           "pinch",
                         "replace_value",  "send_keys_to_element",            "key_down",
                         "key_up"});
}

bool isSessionMember(std::string_view member) {
  return listed(member,
                {"implicitly_wait", "set_page_load_timeout", "set_script_timeout", "page_source", "current_activity",
                 "current_package", "current_context", "contexts", "context", "get_window_size", "get_window_rect",
                 "get_window_position", "get_screenshot_as_file", "get_screenshot_as_png",
                 "get_screenshot_as_base64", "save_screenshot", "get_log", "log_types", "capabilities",
                 "desired_capabilities", "session_id", "is_app_installed", "query_app_state", "get_settings",
                 "network_connection", "device_time", "get_device_time", "battery_info", "get_clipboard",
                 "get_clipboard_text", "is_keyboard_shown", "is_locked", "get_display_density", "get_system_bars",
                 "available_ime_engines", "active_ime_engine", "is_ime_active", "current_url", "title",
                 "window_handles", "current_window_handle", "wait_activity", "orientation", "location",
                 "get_performance_data", "get_performance_data_types", "switch_to", "quit"});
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

// Only the first byte is tested, so "  # x" does not count as commented.
bool isCommentedLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

// Under Classified every kind yields nothing. A tap yields nothing under every test. For example,
// KeyCode under TokenAnywhereLooseKeyCode yields "driver.press", which a line holding
// "driver.press_keycode(4)" also matches.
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

// Example traces: a back pauses 1 second only in the repair run; a swipe pauses 1 second for every
// caller; a tap pauses 0 for the recorder and 1 for the other two callers; a key code never
// pauses.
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

// True only for the repair run; the recorder and the path replay read the line as kept.
bool readsKeyCodeOfTrimmedLine(DeviceStepCaller caller) { return caller == DeviceStepCaller::RepairRun; }

bool namesUnreadableDeviceLine(DeviceStepCaller caller) { return caller == DeviceStepCaller::RepairRun; }

// True only for the recorder; the other phases perform the tap in place of the action line.
bool tapsAfterTheAction(DeviceStepCaller caller) { return caller == DeviceStepCaller::Recorder; }

// Yields "driver.back()".
std::string backLine() { return std::string(token(StepToken::Back)) + "()"; }

// For example, tapLine(100, 200) yields "driver.tap([(100, 200)])".
std::string tapLine(std::int64_t x, std::int64_t y) {
  return std::string(token(StepToken::TapPoint)) + std::to_string(x) + ", " + std::to_string(y) + ")])";
}

// A plain substring test with no word boundary, so "driver.backup" holds the Back token.
bool holdsToken(std::string_view line, StepToken t) { return line.find(token(t)) != std::string_view::npos; }

// A line commented at column zero asks for nothing before any token test runs. The tokens are then
// searched in click, clear, send_keys, touch-action order on the line's code. For example, a line
// holding both ".click()" and ".send_keys" yields Click.
StepAction actionOf(std::string_view actionLine) {
  if (isCommentedLine(actionLine)) return StepAction::None;
  const std::string code = pysource::tokenLine(actionLine);
  if (holdsToken(code, StepToken::Click)) return StepAction::Click;
  if (holdsToken(code, StepToken::Clear)) return StepAction::Clear;
  if (holdsToken(code, StepToken::SendKeys)) return StepAction::SendKeys;
  if (holdsToken(code, StepToken::LongPress)) return StepAction::LongPress;
  return StepAction::None;
}

std::string_view actionName(StepAction a) {
  switch (a) {
    case StepAction::Click: return "a click";
    case StepAction::Clear: return "a clear";
    case StepAction::SendKeys: return "a text entry";
    case StepAction::LongPress: return "a long press";
    case StepAction::None: return "no action";
  }
  return "no action";
}

// Borrowed kinds are the device steps other than swipe; Own covers a lookup and any unclassified
// line.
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

// Only a clear differs by caller: the recorder pauses 0 seconds and the other callers pause 1. A
// missing action never pauses.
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

// True for both the repair run and the path replay, since only the recorder reads the element
// first.
bool readsTypedTextFirst(DeviceStepCaller caller) { return caller != DeviceStepCaller::Recorder; }

}  // namespace brannic
