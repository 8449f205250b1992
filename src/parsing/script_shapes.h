// The shapes of the statements a job's script checks look for, matched on
// the tokens Python reads (parsing/python_source.h) with the names of the
// step grammar: a lookup, a device step, a wait, the driver line, an
// element action the job performs. Shared by the checks of the script's
// steps (script_check.cpp) and of its capabilities (script_capabilities.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/step_grammar.h"

namespace brannic {
namespace scriptshape {

using pysource::Statement;
using pysource::Token;
using pysource::TokenKind;

// A cursor over a statement's tokens that matches the shapes of the forms
// the job reads.
class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& tokens, std::size_t at = 0) : t_(&tokens), i_(at) {}
  std::size_t at() const { return i_; }
  bool end() const { return i_ >= t_->size(); }
  const Token* peek(std::size_t ahead = 0) const { return i_ + ahead < t_->size() ? &(*t_)[i_ + ahead] : nullptr; }
  bool op(std::string_view o) { return take(TokenKind::Operator, o); }
  bool name(std::string_view n) { return take(TokenKind::Name, n); }
  bool name(StepName n) { return name(stepName(n)); }
  bool anyName(std::string* out = nullptr);
  bool anyString();
  // Past a bracketed group that opens here ("(...)", "[...]").
  bool group(std::string_view open);

 private:
  bool take(TokenKind kind, std::string_view text);
  const std::vector<Token>* t_;
  std::size_t i_;
};

// Whether the token at `i` is the name `driver` itself (not an attribute
// of something else).
bool isDriverAt(const std::vector<Token>& t, std::size_t i);

// A lookup statement as the job reads it: `name = driver.<form>('...')`,
// with `[n]` after a plural form, or the call alone. Where the tokens after
// the call begin; nothing when the statement is no such lookup.
struct LookupShape {
  std::string variable;  // "" for the call alone
  std::size_t afterCall = 0;
};
std::optional<LookupShape> lookupShape(const std::vector<Token>& tokens);

// Whether the statement is a lookup of any form standing alone: `name =
// driver.find_element...(...)`, `[...]` after it, or the call alone.
bool isLookupOfItsOwn(const std::vector<Token>& tokens);

// Whether the statement is exactly `driver = webdriver.Remote(...)`.
bool isDriverLine(const std::vector<Token>& tokens);

// Whether the statement calls `webdriver.Remote` anywhere: it opens a
// session, as a driver line does.
bool opensSession(const std::vector<Token>& tokens);

// Whether the statement is the step form of its kind.
bool hasStepForm(const std::vector<Token>& tokens, StepLineKind kind);

// Whether the statement calls what makes a step of `kind` at all (outside
// its texts and its comment).
bool holdsStepCall(const std::vector<Token>& tokens, StepLineKind kind);

// Whether the statement looks up an element in a form other than a step:
// a locator (`By.ID`, `MobileBy...`, `AppiumBy...`), an expected condition
// (`EC.`, `expected_conditions.`), `WebDriverWait(...)` or a lookup method
// anywhere in it. An import of those names looks nothing up.
bool looksUpElement(const std::vector<Token>& tokens);

// What the script's imports bind: each name to the dotted path of what it
// stands for (`import time as t` binds t to "time", `from time import
// sleep` binds sleep to "time.sleep", `import appium.webdriver` binds
// appium to "appium"). A star import binds, of `paths`, those that are
// members of its module. Relative imports bind nothing read here.
using ImportedNames = std::map<std::string, std::string, std::less<>>;
ImportedNames importedNames(const pysource::Source& source, const std::vector<std::string_view>& paths);

// Where a statement reaches `path` through the script's imports by another
// spelling than `plain` (`t.sleep` or `sleep` for "time.sleep" spelled
// "time.sleep"): the spelling it uses. An import names nothing here.
std::optional<std::string> reachedOtherwise(const Statement& st, const ImportedNames& imports,
                                            std::string_view path, std::string_view plain);

// An element action statement the job performs, as Python runs it: the
// action and the name it acts on.
struct ReadAction {
  StepAction action = StepAction::None;
  std::string variable;
};
std::optional<ReadAction> performedAction(const std::vector<Token>& tokens);

// The script as statements, by the physical line each starts on. The
// statement reading is the caller's when it has one, else made here.
class ScriptStatements {
 public:
  explicit ScriptStatements(const std::vector<std::string>& lines);
  ScriptStatements(const std::vector<std::string>& lines, const pysource::Source& source);
  ScriptStatements(const ScriptStatements&) = delete;
  ScriptStatements& operator=(const ScriptStatements&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  const pysource::Source& source() const { return source_; }
  const std::vector<Statement>& statements() const { return source_.statements; }
  // The statements that start on a 0-based line (none past the last).
  const std::vector<std::size_t>& startingAt(std::size_t line) const;
  // The one statement that starts on the line, when exactly one does.
  const Statement* onlyAt(std::size_t line) const;
  // A statement on one line as written, without its comment and the blanks
  // around it; nothing for a statement over several lines.
  std::optional<std::string> textOf(const Statement& st) const;

 private:
  void index();
  const std::vector<std::string>& lines_;
  std::optional<pysource::Source> owned_;
  const pysource::Source& source_;
  std::vector<std::vector<std::size_t>> startingAt_;  // by 0-based line
};

}  // namespace scriptshape
}  // namespace brannic
