#include "parsing/script_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

namespace {

ScriptCompiler& installedCompiler() {
  static ScriptCompiler compiler;
  return compiler;
}

std::string lineText(std::int64_t number) { return "line " + std::to_string(number); }

// "line 12: 'el1 = ...'" for the messages.
std::string named(std::int64_t number, const std::string& line) {
  return lineText(number) + ": " + reprStr(pyStrip(line, "\r\n"));
}

bool startsIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

bool isIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t skipBlanks(const std::string& s, std::size_t pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos;
}

// The plain names the code acts on with `.click()`, `.clear()` or
// `.send_keys(` (blanks allowed around the parentheses), in line order. A
// name reached through an attribute (`self.el.click()`) is none.
std::vector<std::string> actedOnNames(const std::string& code) {
  struct Act {
    std::string_view method;
    bool closes;  // takes no argument: "()" follows
  };
  const Act acts[] = {{"click", true}, {"clear", true}, {"send_keys", false}};
  std::vector<std::pair<std::size_t, std::string>> found;
  for (const Act& act : acts) {
    const std::string dotted = "." + std::string(act.method);
    for (std::size_t at = code.find(dotted); at != std::string::npos; at = code.find(dotted, at + 1)) {
      std::size_t pos = at + dotted.size();
      if (pos < code.size() && isIdentChar(code[pos])) continue;
      pos = skipBlanks(code, pos);
      if (pos >= code.size() || code[pos] != '(') continue;
      if (act.closes) {
        pos = skipBlanks(code, pos + 1);
        if (pos >= code.size() || code[pos] != ')') continue;
      }
      std::size_t start = at;
      while (start > 0 && isIdentChar(code[start - 1])) --start;
      if (start == at || (code[start] >= '0' && code[start] <= '9')) continue;
      if (start > 0 && code[start - 1] == '.') continue;
      found.emplace_back(start, code.substr(start, at - start));
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [start, name] : found) names.push_back(std::move(name));
  return names;
}

// Refuses a step line that does not read as its kind; the action of a
// step whose action the recorder performs is checked for its typed text.
void requireReadableStep(const Dict& step) {
  const std::string handle = step.at(stepkey::handle).asStr();
  const std::int64_t number = step.at(stepkey::line).asInt();
  const ParsedStep parsed = parseStep(handle);
  const auto unreadable = [&](const std::string& what, const std::exception& e) {
    const std::string why = e.what();
    return ValueError(named(number, handle) + ": " + what + " cannot be read" + (why.empty() ? "" : ": " + why));
  };
  switch (parsed.kind) {
    case StepLineKind::Lookup: {
      std::optional<LookupCall> call;
      try {
        call = parsed.lookup.get();
      } catch (const AssertionError&) {
        throw AssertionError(named(number, handle) +
                             ": a lookup takes one quoted locator that is not empty, and a "
                             "find_elements_by_...(...) lookup an index in brackets after it");
      }
      if (call && call->plural() && !call->index)
        throw ValueError(named(number, handle) + ": the index [" + call->indexText + "] is not a whole number");
      break;
    }
    case StepLineKind::Wait:
      try {
        parsed.waitSeconds.get();
        parsed.waitSecondsOfTrimmedLine.get();
      } catch (OverflowError& e) {
        e.place(lineText(number) + ": ");
        throw;
      } catch (const Error& e) {
        throw unreadable("the seconds of the wait", e);
      }
      break;
    case StepLineKind::KeyCode:
      try {
        parsed.keyCode.get();
        parsed.keyCodeOfTrimmedLine.get();
      } catch (const Error& e) {
        throw unreadable("the key code", e);
      }
      break;
    case StepLineKind::Swipe:
      try {
        parsed.swipe.get();
      } catch (const Error& e) {
        throw unreadable("the five numbers of the swipe", e);
      }
      break;
    case StepLineKind::Back:
    case StepLineKind::Tap:
    case StepLineKind::Other: break;
  }
  // The recorder performs the action line of every step but waits and
  // swipes; text entry types the literal, so it must be one.
  if (parsed.kind == StepLineKind::Wait || parsed.kind == StepLineKind::Swipe) return;
  const Value* actionValue = step.find(stepkey::action);
  if (actionValue == nullptr || !actionValue->isStr()) return;
  const std::string& action = actionValue->asStr();
  if (actionOf(action) == StepAction::SendKeys && !typesOneLiteral(action))
    throw ValueError(named(number + 1, action) +
                     ": send_keys takes one string literal, the text to type ('...' or \"...\"); a name, a "
                     "call, a concatenation or an f-string is not read");
}

}  // namespace

const char* const kFlatScriptRule =
    "test cases are flat and start at a top-level `driver = webdriver.Remote(...)` line";

void setScriptCompiler(ScriptCompiler compiler) { installedCompiler() = std::move(compiler); }

void compileWithHost(const std::string& source, const std::string& path) {
  if (installedCompiler()) installedCompiler()(source, path);
}

void placeAtLine(Error& error, std::optional<std::int64_t> line) {
  if (!line || *line <= 0) return;
  if (dynamic_cast<const KeyError*>(&error) != nullptr || dynamic_cast<const AttributeError*>(&error) != nullptr)
    return;
  const std::string where = lineText(*line) + ": ";
  if (std::string_view(error.what()).substr(0, where.size()) == where) return;
  error.place(where);
}

std::vector<std::string> checkJobScript(const std::vector<std::string>& fileLines, const List& testCaseList) {
  // 1. Test cases start at top-level driver lines.
  std::optional<std::size_t> firstDriver;
  bool topLevelDriver = false;
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    if (!scriptLineRoles(fileLines[i]).driverCreation) continue;
    if (!firstDriver) firstDriver = i;
    if (!startsIndented(fileLines[i])) topLevelDriver = true;
  }
  if (!topLevelDriver) {
    std::string text = std::string("the script has no top-level driver line: ") + kFlatScriptRule;
    if (firstDriver)
      text += " (" + named(static_cast<std::int64_t>(*firstDriver) + 1, fileLines[*firstDriver]) + " is indented)";
    throw ValueError(text);
  }

  // 2. No step before the first of them.
  const auto firstDriverNumber = static_cast<std::int64_t>(*firstDriver) + 1;
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict& step = stepValue.asDict();
      const std::int64_t number = step.at(stepkey::line).asInt();
      if (number < firstDriverNumber)
        throw ValueError(named(number, step.at(stepkey::handle).asStr()) +
                         " is before the first test case's driver line (line " + std::to_string(firstDriverNumber) +
                         "); " + kFlatScriptRule);
    }
  }

  // 3. Lookups in the forms that are replayed.
  requireReadLookupForms(testCaseList);

  // 4. Every step reads as its kind.
  for (const Value& testCase : testCaseList)
    for (const Value& stepValue : testCase.asList()) requireReadableStep(stepValue.asDict());

  // The lines read as a step's action, and the lookups that give each step
  // variable (by line number).
  std::set<std::int64_t> actionLines;
  std::map<std::int64_t, std::string> lookupVariables;
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict& step = stepValue.asDict();
      const std::int64_t number = step.at(stepkey::line).asInt();
      const StepLineKind kind = classifyStepLine(step.at(stepkey::handle).asStr());
      if (kind != StepLineKind::Wait && kind != StepLineKind::Swipe) actionLines.insert(number + 1);
      if (kind == StepLineKind::Lookup) {
        const std::string variable = assignedVariable(step.at(stepkey::handle).asStr());
        if (!variable.empty()) lookupVariables[number] = variable;
      }
    }
  }

  std::vector<std::string> warnings;
  std::map<std::string, std::int64_t> lookupOf;  // variable -> its latest lookup line
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    const auto number = static_cast<std::int64_t>(i) + 1;
    const std::string& line = fileLines[i];
    if (!isCommentedLine(line) && actionLines.count(number) == 0) {
      const std::string code = lineCode(line);
      for (const std::string& name : actedOnNames(code)) {
        const auto lookup = lookupOf.find(name);
        if (lookup == lookupOf.end()) continue;
        warnings.push_back(lineText(number) + ": " + pyStrip(code) +
                           " is not performed: a step's action is the line right after its lookup (line " +
                           std::to_string(lookup->second) + ")");
        break;
      }
    }
    const auto variable = lookupVariables.find(number);
    if (variable != lookupVariables.end()) lookupOf[variable->second] = number;
  }
  return warnings;
}

}  // namespace brannic
