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

}  // namespace brannic
