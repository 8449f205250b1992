#include "parsing/line_kind.h"

#include "parsing/step_grammar.h"

namespace brannic {

namespace {
bool has(std::string_view line, StepToken t) { return holdsToken(line, t); }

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
  if (holdsCall(line, token(StepToken::Wait))) return StepLineKind::Wait;
  if (holdsEmptyCall(line, token(StepToken::Back))) return StepLineKind::Back;
  if (holdsCall(line, token(StepToken::KeyCode))) return StepLineKind::KeyCode;
  if (holdsCall(line, token(StepToken::Swipe))) return StepLineKind::Swipe;
  if (has(line, StepToken::Tap)) return StepLineKind::Tap;
  if (has(line, StepToken::Lookup)) return StepLineKind::Lookup;
  return StepLineKind::Other;
}

ScriptLineRoles scriptLineRoles(std::string_view line) {
  ScriptLineRoles roles;
  roles.testCaseMarker = has(line, StepToken::TestCaseMarker);
  if (isCommentedLine(line)) return roles;
  roles.driverCreation = has(line, StepToken::DriverCreation);
  roles.numberedStep = has(line, StepToken::Lookup) || holdsEmptyCall(line, token(StepToken::Back)) ||
                       holdsCall(line, token(StepToken::KeyCode)) || holdsCall(line, token(StepToken::Swipe));
  roles.tapStep = has(line, StepToken::Tap);
  roles.waitStep = has(line, StepToken::Wait);
  return roles;
}

bool isUnnumberedScreenStep(std::string_view handle) {
  return has(handle, StepToken::EventMonitor) || has(handle, StepToken::Wait);
}

}  // namespace brannic
