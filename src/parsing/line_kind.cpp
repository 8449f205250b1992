#include "parsing/line_kind.h"

namespace brannic {

namespace {
bool has(std::string_view line, std::string_view token) { return line.find(token) != std::string_view::npos; }
}  // namespace

bool isCommentedLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

StepLineKind classifyStepLine(std::string_view line) {
  if (isCommentedLine(line)) return StepLineKind::Other;
  if (has(line, "time.sleep(")) return StepLineKind::Wait;
  if (has(line, "driver.back()")) return StepLineKind::Back;
  if (has(line, "driver.press_keycode(")) return StepLineKind::KeyCode;
  if (has(line, "driver.swipe(")) return StepLineKind::Swipe;
  if (has(line, "driver.tap")) return StepLineKind::Tap;
  if (has(line, "find_element")) return StepLineKind::Lookup;
  return StepLineKind::Other;
}

ScriptLineRoles scriptLineRoles(std::string_view line) {
  ScriptLineRoles roles;
  roles.testCaseMarker = has(line, "# test case");
  if (isCommentedLine(line)) return roles;
  roles.driverCreation = has(line, "webdriver.Remote");
  roles.numberedStep = has(line, "find_element") || has(line, "driver.back()") ||
                       has(line, "driver.press_keycode(") || has(line, "driver.swipe(");
  roles.tapStep = has(line, "driver.tap");
  roles.waitStep = has(line, "time.sleep");
  return roles;
}

bool isUnnumberedScreenStep(std::string_view handle) {
  return has(handle, "self.at.event_monitor") || has(handle, "time.sleep");
}

}  // namespace brannic
