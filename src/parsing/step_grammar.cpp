#include "parsing/step_grammar.h"

#include <initializer_list>
#include <iterator>

#include "parsing/python_source.h"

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

bool isDeviceStepMethod(std::string_view member) {
  for (const StepLineKind kind : {StepLineKind::Back, StepLineKind::KeyCode, StepLineKind::Swipe, StepLineKind::Tap})
    if (member == deviceStepMethod(kind)) return true;
  return false;
}

namespace {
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

namespace {
// What a test case may read of the driver and of an element besides its
// steps: nothing here changes what the device shows. A script's use of the
// driver or of an element in any other form is refused.
constexpr ReadForm kReadFormRows[] = {
    {ReadReceiver::Element, "text", false},
    {ReadReceiver::Element, "get_attribute", true},
    {ReadReceiver::Element, "is_selected", true},
    {ReadReceiver::Element, "is_displayed", true},
    {ReadReceiver::Element, "is_enabled", true},
    {ReadReceiver::Element, "location", false},
    {ReadReceiver::Element, "size", false},
    {ReadReceiver::Element, "rect", false},
    {ReadReceiver::Element, "tag_name", false},
    {ReadReceiver::Element, "id", false},
    {ReadReceiver::Driver, "implicitly_wait", true},
    {ReadReceiver::Driver, "set_page_load_timeout", true},
    {ReadReceiver::Driver, "set_script_timeout", true},
    {ReadReceiver::Driver, "page_source", false},
    {ReadReceiver::Driver, "current_activity", false},
    {ReadReceiver::Driver, "current_package", false},
    {ReadReceiver::Driver, "current_context", false},
    {ReadReceiver::Driver, "contexts", false},
    {ReadReceiver::Driver, "context", false},
    {ReadReceiver::Driver, "get_window_size", true},
    {ReadReceiver::Driver, "get_window_rect", true},
    {ReadReceiver::Driver, "get_window_position", true},
    {ReadReceiver::Driver, "get_screenshot_as_file", true},
    {ReadReceiver::Driver, "get_screenshot_as_png", true},
    {ReadReceiver::Driver, "get_screenshot_as_base64", true},
    {ReadReceiver::Driver, "save_screenshot", true},
    {ReadReceiver::Driver, "get_log", true},
    {ReadReceiver::Driver, "log_types", false},
    {ReadReceiver::Driver, "capabilities", false},
    {ReadReceiver::Driver, "desired_capabilities", false},
    {ReadReceiver::Driver, "session_id", false},
    {ReadReceiver::Driver, "is_app_installed", true},
    {ReadReceiver::Driver, "query_app_state", true},
    {ReadReceiver::Driver, "get_settings", true},
    {ReadReceiver::Driver, "network_connection", false},
    {ReadReceiver::Driver, "device_time", false},
    {ReadReceiver::Driver, "get_device_time", true},
    {ReadReceiver::Driver, "battery_info", false},
    {ReadReceiver::Driver, "get_clipboard", true},
    {ReadReceiver::Driver, "get_clipboard_text", true},
    {ReadReceiver::Driver, "is_keyboard_shown", true},
    {ReadReceiver::Driver, "is_locked", true},
    {ReadReceiver::Driver, "get_display_density", true},
    {ReadReceiver::Driver, "get_system_bars", true},
    {ReadReceiver::Driver, "available_ime_engines", false},
    {ReadReceiver::Driver, "active_ime_engine", false},
    {ReadReceiver::Driver, "is_ime_active", true},
    {ReadReceiver::Driver, "current_url", false},
    {ReadReceiver::Driver, "title", false},
    {ReadReceiver::Driver, "window_handles", false},
    {ReadReceiver::Driver, "current_window_handle", false},
    {ReadReceiver::Driver, "wait_activity", true},
    {ReadReceiver::Driver, "orientation", false},
    {ReadReceiver::Driver, "location", false},
    {ReadReceiver::Driver, "get_performance_data", true},
    {ReadReceiver::Driver, "get_performance_data_types", true},
    {ReadReceiver::Driver, "switch_to", false},
    {ReadReceiver::Driver, "quit", true},
    {ReadReceiver::Time, "time", true},
    {ReadReceiver::Time, "monotonic", true},
    {ReadReceiver::Time, "perf_counter", true},
    {ReadReceiver::Time, "strftime", true},
    {ReadReceiver::Time, "localtime", true},
    {ReadReceiver::Time, "gmtime", true},
};
}  // namespace

const ReadForm* ReadForms::begin() const { return std::begin(kReadFormRows); }
const ReadForm* ReadForms::end() const { return std::end(kReadFormRows); }

const ReadForm* readForm(ReadReceiver receiver, std::string_view member) {
  for (const ReadForm& form : kReadForms)
    if (form.receiver == receiver && form.member == member) return &form;
  return nullptr;
}

std::string readFormsText(ReadReceiver receiver, std::string_view name) {
  std::string out;
  for (const ReadForm& form : kReadForms) {
    if (form.receiver != receiver) continue;
    out += std::string(out.empty() ? "" : ", ") + "`" + std::string(name) + "." + std::string(form.member) +
           (form.call ? "(...)`" : "`");
  }
  return out;
}

bool isSessionMember(std::string_view member) { return readForm(ReadReceiver::Driver, member) != nullptr; }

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
