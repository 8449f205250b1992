#include "parsing/line_kind.h"

#include "parsing/python_source.h"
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

namespace {
// Whether the line holds what makes a step of `kind`: a wait, a key code
// and a swipe by their call, a back by its empty call, a tap and a lookup
// by their token alone; every line is Other.
bool holdsStepOfKind(std::string_view line, StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return holdsCall(line, token(StepToken::Wait));
    case StepLineKind::Back: return holdsEmptyCall(line, token(StepToken::Back));
    case StepLineKind::KeyCode: return holdsCall(line, token(StepToken::KeyCode));
    case StepLineKind::Swipe: return holdsCall(line, token(StepToken::Swipe));
    case StepLineKind::Tap: return has(line, StepToken::Tap);
    case StepLineKind::Lookup: return has(line, StepToken::Lookup);
    case StepLineKind::Other: return true;
  }
  return false;
}

// Every kind, in the order of the enumeration (Other is its last).
template <class Visit>
void forEachKind(Visit visit) {
  for (int k = 0; k <= static_cast<int>(StepLineKind::Other); ++k) visit(static_cast<StepLineKind>(k));
}
}  // namespace

namespace {
// The kind of a line's code (its token line).
StepLineKind kindOfCode(std::string_view code) {
  for (int k = 0;; ++k) {
    const auto kind = static_cast<StepLineKind>(k);
    if (holdsStepOfKind(code, kind)) return kind;
  }
}
}  // namespace

StepLineKind classifyStepLine(std::string_view line) {
  if (isCommentedLine(line)) return StepLineKind::Other;
  return kindOfCode(pysource::tokenLine(line));
}

ScriptLineRoles scriptLineRoles(std::string_view line) { return scriptLineRoles(line, pysource::tokenLine(line)); }

ScriptLineRoles scriptLineRoles(std::string_view line, std::string_view code) {
  ScriptLineRoles roles;
  roles.testCaseMarker = has(line, StepToken::TestCaseMarker);
  if (isCommentedLine(line)) return roles;
  roles.driverCreation = has(code, StepToken::DriverCreation);
  roles.tapStep = holdsStepOfKind(code, StepLineKind::Tap);
  // Every device step but the tap is numbered with the lookups.
  forEachKind([&](StepLineKind kind) {
    if ((kind == StepLineKind::Lookup || (isDeviceStep(kind) && kind != StepLineKind::Tap)) &&
        holdsStepOfKind(code, kind))
      roles.numberedStep = true;
  });
  roles.waitStep = has(code, StepToken::Wait);
  roles.kind = kindOfCode(code);
  return roles;
}

std::vector<ScriptLineRoles> scriptLinesRoles(const std::vector<std::string>& lines, const pysource::Source& source) {
  const std::vector<std::string> code = pysource::tokenLines(source, lines.size());
  std::vector<ScriptLineRoles> roles;
  roles.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ScriptLineRoles line = scriptLineRoles(lines[i], code[i]);
    // Its marker would be words of the text.
    if (i < source.insideString.size() && source.insideString[i]) line.testCaseMarker = false;
    roles.push_back(line);
  }
  return roles;
}

StepLineKind deviceStepOf(std::string_view line, DeviceStepTest test) {
  if (isCommentedLine(line)) return StepLineKind::Other;
  const std::string code = pysource::tokenLine(line);
  StepLineKind found = StepLineKind::Other;
  forEachKind([&](StepLineKind kind) {
    if (found != StepLineKind::Other) return;
    if (const std::optional<StepToken> t = deviceStepToken(kind, test); t && has(code, *t)) found = kind;
  });
  if (found != StepLineKind::Other) return found;
  const StepLineKind kind = kindOfCode(code);
  return isDeviceStep(kind) ? kind : StepLineKind::Other;
}

bool isUnnumberedScreenStep(std::string_view handle) {
  if (isCommentedLine(handle)) return false;
  const std::string code = pysource::tokenLine(handle);
  return has(code, StepToken::EventMonitor) || has(code, StepToken::Wait);
}

}  // namespace brannic
