/*
 * Builds a script's layout once from its lines and their statement reading. The constructor
 * records each line's roles and whether it is blank, the driver lines, and where the head ends. It
 * then indexes statements by their first line and marks which statements end a session. That
 * marking needs the head's end, so the order of those steps matters. The queries then answer from
 * these tables alone, and the free functions read a single line on its own.
 */
#include "parsing/script_layout.h"

#include <algorithm>
#include <set>

#include "parsing/step_grammar.h"

namespace brannic {

namespace {

using pysource::Statement;
using pysource::Token;
using pysource::TokenKind;

bool isOperator(const Token& t, std::string_view op) { return t.kind == TokenKind::Operator && t.text == op; }

// The name a top-level `def` binds, when the statement is one.
std::optional<std::string> definedFunction(const Statement& st) {
  // Only a `def` header with no enclosing statement counts, so a method or a nested function binds
  // nothing here. An optional leading `async` is skipped before `def`.
  if (!st.header || *st.header != pysource::BlockKind::Def || !st.enclosing.empty()) return std::nullopt;
  const std::vector<Token>& t = st.tokens;
  std::size_t i = 0;
  if (i < t.size() && t[i].isName("async")) ++i;
  if (i + 1 < t.size() && t[i].isName("def") && t[i + 1].kind == TokenKind::Name) return t[i + 1].text;
  return std::nullopt;
}

// Whether the statement is a call of `name` alone: `name(...)`.
bool isCallOf(const Statement& st, const std::set<std::string, std::less<>>& names) {
  const std::vector<Token>& t = st.tokens;
  // Needs at least the three tokens `name ( )`, the name in `names`, and a statement that opens no
  // block.
  if (st.header || t.size() < 3 || t[0].kind != TokenKind::Name || !names.count(t[0].text) || !isOperator(t[1], "("))
    return false;
  const std::optional<std::size_t> close = pysource::closingBracket(st, 1);
  // The call's closing bracket must be the statement's last token, so `teardown()` counts while
  // `teardown().x` or `x = teardown()` do not.
  return close && *close + 1 == t.size();
}

bool isBlank(const std::string& line) {
  // Only CR and LF count as blank: a line holding a space or a tab is not blank, and an empty
  // string is.
  return line.find_first_not_of("\r\n") == std::string::npos;
}

}  // namespace

bool isQuitStatement(const Statement& st) {
  const std::vector<Token>& t = st.tokens;
  // Exactly five tokens, so `driver.quit(1)`, `x = driver.quit()` or a chained call on it all fail
  // the test.
  return !st.header && t.size() == 5 && t[0].isName(stepName(StepName::Driver)) && isOperator(t[1], ".") &&
         t[2].isName("quit") && isOperator(t[3], "(") && isOperator(t[4], ")");
}

bool holdsQuitStatement(std::string_view line) {
  // The line is read apart from the script, so a statement that only starts or ends on this line
  // is read from this line's text alone.
  for (const Statement& st : pysource::readText(line).statements)
    if (isQuitStatement(st)) return true;
  return false;
}

bool isStepOrFrameLineAlone(std::string_view line) {
  const ScriptLineRoles roles = scriptLineRoles(line);
  return roles.numberedStep || roles.tapStep || roles.waitStep || roles.driverCreation || holdsQuitStatement(line);
}

ScriptLayout::ScriptLayout(const std::vector<std::string>& lines, const pysource::Source& source)
    : roles_(scriptLinesRoles(lines, source)), startingAt_(lines.size()), blank_(lines.size()) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    blank_[i] = isBlank(lines[i]);
    if (roles_[i].driverCreation) drivers_.push_back(i);
  }
  // Example: a driver line at 5 and a step's line at 3 give a head end of 3. With no driver line
  // and no step, the head runs to the script's end.
  headEnd_ = drivers_.empty() ? lines.size() : drivers_.front();
  for (std::size_t i = 0; i < headEnd_; ++i)
    if (isStepLine(i)) {
      headEnd_ = i;
      break;
    }
  const std::vector<Statement>& statements = source.statements;
  for (std::size_t s = 0; s < statements.size(); ++s)
    if (statements[s].firstLine < startingAt_.size()) startingAt_[statements[s].firstLine].push_back(s);

  // The head's functions that end the session: a quit anywhere in a
  // top-level function defined before the first test case.
  std::set<std::string, std::less<>> quitting;
  for (std::size_t s = 0; s < statements.size(); ++s) {
    // Only statements that start before the head's end are scanned for top-level function
    // definitions.
    if (statements[s].firstLine >= headEnd_) break;
    const std::optional<std::string> name = definedFunction(statements[s]);
    if (!name) continue;
    // The function's body is the run of statements right after the `def` whose enclosing list
    // holds it. The scan stops at the first statement outside it, and a quit at any depth within
    // the body marks the function.
    for (std::size_t b = s + 1; b < statements.size(); ++b) {
      const std::vector<std::size_t>& around = statements[b].enclosing;
      if (std::find(around.begin(), around.end(), s) == around.end()) break;
      if (isQuitStatement(statements[b])) {
        quitting.insert(*name);
        break;
      }
    }
  }
  endsSession_.resize(statements.size());
  // Example: a head `def teardown():` holding `driver.quit()` makes a top-level `teardown()` after
  // the head's end a session end. The same call inside the head or inside a block does not count.
  for (std::size_t s = 0; s < statements.size(); ++s)
    endsSession_[s] = isQuitStatement(statements[s]) ||
                      (!quitting.empty() && statements[s].firstLine >= headEnd_ && statements[s].enclosing.empty() &&
                       isCallOf(statements[s], quitting));
}

const ScriptLineRoles& ScriptLayout::rolesOf(std::size_t line) const {
  // One shared empty roles value answers any line past the end, so callers always get a reference.
  static const ScriptLineRoles kNone;
  return line < roles_.size() ? roles_[line] : kNone;
}

bool ScriptLayout::isStepLine(std::size_t line) const {
  const ScriptLineRoles& r = rolesOf(line);
  return r.numberedStep || r.tapStep || r.waitStep;
}

bool ScriptLayout::isStepOrFrameLine(std::size_t line) const {
  if (isStepLine(line) || rolesOf(line).driverCreation) return true;
  // A line is frame by a session end only when such a statement starts on it; a line continuing
  // one does not count.
  for (const std::size_t s : statementsStartingAt(line))
    if (endsSession_[s]) return true;
  return false;
}

bool ScriptLayout::ownActionAfter(std::size_t line) const {
  if (line + 1 >= roles_.size()) return false;
  if (actionLineOf(roles_[line].kind) != ActionLine::Own) return false;
  // A blank next line ends the step with no action of its own, whatever follows it.
  if (blank_[line + 1]) return false;
  return !isStepOrFrameLine(line + 1);
}

const std::vector<std::size_t>& ScriptLayout::statementsStartingAt(std::size_t line) const {
  static const std::vector<std::size_t> kNone;
  return line < startingAt_.size() ? startingAt_[line] : kNone;
}

bool ScriptLayout::endsSession(std::size_t statement) const {
  return statement < endsSession_.size() && endsSession_[statement];
}

std::optional<std::size_t> ScriptLayout::firstSessionEndIn(std::size_t from, std::size_t to) const {
  // The scan is also bounded by the line count. The answer is the line, not the statement's index.
  for (std::size_t line = from; line < to && line < startingAt_.size(); ++line)
    for (const std::size_t s : startingAt_[line])
      if (endsSession_[s]) return line;
  return std::nullopt;
}

}  // namespace brannic
