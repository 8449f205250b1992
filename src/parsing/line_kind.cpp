#include "parsing/line_kind.h"

namespace brannic {

namespace {
bool has(std::string_view line, std::string_view token) { return line.find(token) != std::string_view::npos; }

std::size_t skipBlanks(std::string_view line, std::size_t pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

// Whether `name` stands in the line followed by "()" with nothing but
// blanks around the parenthesis that opens.
bool holdsEmptyCall(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    std::size_t pos = skipBlanks(line, at + name.size());
    if (pos >= line.size() || line[pos] != '(') continue;
    pos = skipBlanks(line, pos + 1);
    if (pos < line.size() && line[pos] == ')') return true;
  }
  return false;
}
}  // namespace

bool holdsCall(std::string_view line, std::string_view name) {
  for (std::size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
    const std::size_t pos = skipBlanks(line, at + name.size());
    if (pos < line.size() && line[pos] == '(') return true;
  }
  return false;
}

bool isCommentedLine(std::string_view line) { return !line.empty() && line.front() == '#'; }

StepLineKind classifyStepLine(std::string_view line) {
  if (isCommentedLine(line)) return StepLineKind::Other;
  if (holdsCall(line, "time.sleep")) return StepLineKind::Wait;
  if (holdsEmptyCall(line, "driver.back")) return StepLineKind::Back;
  if (holdsCall(line, "driver.press_keycode")) return StepLineKind::KeyCode;
  if (holdsCall(line, "driver.swipe")) return StepLineKind::Swipe;
  if (has(line, "driver.tap")) return StepLineKind::Tap;
  if (has(line, "find_element")) return StepLineKind::Lookup;
  return StepLineKind::Other;
}

ScriptLineRoles scriptLineRoles(std::string_view line) {
  ScriptLineRoles roles;
  roles.testCaseMarker = has(line, "# test case");
  if (isCommentedLine(line)) return roles;
  roles.driverCreation = has(line, "webdriver.Remote");
  roles.numberedStep = has(line, "find_element") || holdsEmptyCall(line, "driver.back") ||
                       holdsCall(line, "driver.press_keycode") || holdsCall(line, "driver.swipe");
  roles.tapStep = has(line, "driver.tap");
  roles.waitStep = has(line, "time.sleep");
  return roles;
}

bool isUnnumberedScreenStep(std::string_view handle) {
  return has(handle, "self.at.event_monitor") || has(handle, "time.sleep");
}

}  // namespace brannic
