#include "parsing/script_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/python_source.h"
#include "parsing/script_layout.h"
#include "parsing/script_shapes.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

namespace {

using pysource::BlockKind;
using scriptshape::Cursor;
using scriptshape::LookupShape;
using scriptshape::ReadAction;
using scriptshape::ScriptStatements;
using scriptshape::Statement;
using scriptshape::Token;
using scriptshape::TokenKind;
using R = ScriptRule;

ScriptCompiler& installedCompiler() {
  static ScriptCompiler compiler;
  return compiler;
}

std::string lineText(std::int64_t number) { return "line " + std::to_string(number); }

bool startsIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// The form a step's arguments are read in, for the refusal of others.
std::string argumentsForm(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return "`time.sleep(n)`, n a number of seconds written out";
    case StepLineKind::KeyCode: return "`driver.press_keycode(n)`, n a whole number written out, without a meta state";
    case StepLineKind::Swipe:
      return "`driver.swipe(x1, y1, x2, y2)` or `driver.swipe(x1, y1, x2, y2, ms)`, each a whole number written out";
    case StepLineKind::Tap: return "`driver.tap([(x, y)])`, one point of whole numbers written out and no duration";
    case StepLineKind::Back:
    case StepLineKind::Lookup:
    case StepLineKind::Other: return formOf(kind);
  }
  return formOf(kind);
}

// The functions the script's head defines (top-level `def`s before the
// first driver line), and which of them a test case calls by name: Python
// runs the body of those only.
struct HeadFunctions {
  std::size_t firstDriverLine = 0;       // 0-based
  std::map<std::size_t, std::string> named;  // header statement -> its name
  std::set<std::size_t> called;          // header statements a test case calls
  bool isHead(std::size_t header) const { return named.count(header) != 0; }
};

std::string whereText(const Statement& header) {
  return "`" + std::string(pysource::keywordOf(*header.header)) + "` (line " + std::to_string(header.firstLine + 1) +
         ")";
}

// The compound statement an `else` belongs to: the nearest header before it
// at its indentation that is no `else` itself.
const Statement* elseOwner(const pysource::Source& source, std::size_t elseHeader) {
  const Statement& e = source.statements[elseHeader];
  for (std::size_t k = elseHeader; k-- > 0;) {
    const Statement& h = source.statements[k];
    if (h.indent < e.indent && h.firstLine < e.firstLine && !h.header) continue;
    if (h.indent != e.indent || !h.header || h.enclosing != e.enclosing) continue;
    if (*h.header == BlockKind::Else) continue;
    return &h;
  }
  return nullptr;
}

// Why the job cannot perform a step where it stands: the first compound
// statement around it that runs its body conditionally, repeatedly, not at
// all, or under a context that may skip it. A `try` with only `finally`
// runs its body once.
struct Conditional {
  ScriptRule rule;
  RuleFields fields;
};
std::optional<Conditional> conditionalContext(const pysource::Source& source, const Statement& st,
                                              const HeadFunctions& heads, const std::string& kind) {
  for (std::size_t k = 0; k < st.enclosing.size(); ++k) {
    const std::size_t h = st.enclosing[k];
    const Statement& header = source.statements[h];
    const BlockKind block = *header.header;
    if (block == BlockKind::Finally) continue;
    if (block == BlockKind::Try && !header.tryHasHandler) continue;
    const std::string where = whereText(header);
    if (block == BlockKind::With) return Conditional{R::InsideWith, {{"where", where}}};
    if (block == BlockKind::Class) {
      // A method's steps are the method's: its `def` decides.
      if (k + 1 < st.enclosing.size() && *source.statements[st.enclosing[k + 1]].header == BlockKind::Def) continue;
      return Conditional{R::InsideClassBody, {{"where", where}}};
    }
    if (block == BlockKind::Def) {
      if (heads.isHead(h) && !heads.called.count(h))
        return Conditional{R::StepInUncalledFunction, {{"kind", kind}, {"where", where}}};
      return Conditional{R::InsideFunction, {{"where", where}}};
    }
    if (block == BlockKind::Try) return Conditional{R::InsideHandler, {{"where", where + " that has an `except`"}}};
    if (block == BlockKind::Except) return Conditional{R::InsideHandler, {{"where", where}}};
    if (block == BlockKind::Else) {
      const Statement* owner = elseOwner(source, h);
      if (owner == nullptr || *owner->header == BlockKind::Try || *owner->header == BlockKind::Except)
        return Conditional{R::InsideHandler, {{"where", where}}};
      const bool loop = *owner->header == BlockKind::For || *owner->header == BlockKind::While;
      return Conditional{R::InsideElse,
                         {{"where", where + " of " + whereText(*owner)},
                          {"when", loop ? "when the loop ends without `break`" : "when the condition is false"}}};
    }
    return Conditional{R::InsideConditionOrLoop, {{"where", where}}};
  }
  return std::nullopt;
}

// Refuses a statement that runs conditionally; whether it did. `kind` names
// what it is ("a lookup", "the action of a step").
bool refuseConditional(const ScriptStatements& script, const Statement& st, std::int64_t number,
                       const HeadFunctions& heads, ScriptRefusals& refusals, const std::string& kind = "a step") {
  std::optional<Conditional> why = conditionalContext(script.source(), st, heads, kind);
  if (!why) return false;
  refusals.add(number, why->rule, std::move(why->fields));
  return true;
}

// Whether the tokens call `name` (a name of its own, then "(").
bool callsName(const std::vector<Token>& t, std::string_view name) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i].isName(name) && t[i + 1].is("(") && (i == 0 || !t[i - 1].is("."))) return true;
  return false;
}

// The head's functions and which of them the test cases (or a function they
// call) call.
HeadFunctions headFunctions(const ScriptStatements& script, std::size_t firstDriverLine) {
  HeadFunctions heads;
  heads.firstDriverLine = firstDriverLine;
  const std::vector<Statement>& all = script.statements();
  for (std::size_t s = 0; s < all.size(); ++s) {
    const Statement& st = all[s];
    if (!st.header || *st.header != BlockKind::Def || !st.enclosing.empty() || st.firstLine >= firstDriverLine) continue;
    if (st.tokens.size() >= 2 && st.tokens[1].kind == TokenKind::Name) heads.named[s] = st.tokens[1].text;
  }
  // Calls from the test cases, then from the functions they call, until
  // nothing new is reached.
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [header, name] : heads.named) {
      if (heads.called.count(header)) continue;
      for (std::size_t s = 0; s < all.size(); ++s) {
        const Statement& st = all[s];
        bool reached = st.firstLine >= firstDriverLine;
        for (const std::size_t e : st.enclosing) reached = reached || heads.called.count(e) != 0;
        if (reached && callsName(st.tokens, name)) {
          heads.called.insert(header);
          grew = true;
          break;
        }
      }
    }
  }
  return heads;
}

// What the step pass learns of the test cases, for the passes after it.
struct StepIndex {
  std::int64_t firstDriver = 0;  // the first driver line's number
  // The lookups that bind each step variable, by line.
  std::map<std::string, std::vector<std::int64_t>> lookupsOf;
  std::map<std::int64_t, const Dict*> lookupAt;
  std::map<std::int64_t, const Dict*> actionOfStep;  // action line -> its step
  std::set<std::int64_t> stepLines;
};

// What the action pass learns: the statements performed as a step's
// action, and the lookups whose next statement acts on their element.
struct ActionIndex {
  std::set<std::size_t> performed;
  std::set<std::int64_t> actedOn;
};

// A name made another name for the driver, an element or `time` (`d =
// driver`, `el1 = el2`): by line, the name it copies.
struct Alias {
  std::int64_t line = 0;
  std::string target, source;
};

// The lookup of `name` last before `line`, written to bind `target`
// instead; nothing when there is none to give.
std::optional<std::string> lookupBinding(const ScriptStatements& script, const StepIndex& steps,
                                         const std::string& name, std::int64_t line, const std::string& target) {
  const auto bound = steps.lookupsOf.find(name);
  if (bound == steps.lookupsOf.end()) return std::nullopt;
  std::optional<std::int64_t> last;
  for (const std::int64_t l : bound->second)
    if (l < line) last = l;
  if (!last) return std::nullopt;
  const Statement* st = script.onlyAt(static_cast<std::size_t>(*last - 1));
  if (st == nullptr || st->tokens.empty()) return std::nullopt;
  const std::optional<std::string> text = script.textOf(*st);
  if (!text) return std::nullopt;
  return target + text->substr(st->tokens.front().width());
}

// ------------------------------------------------------------ the driver lines

// Test cases start at top-level driver lines: without one there is nothing
// of the script to name line by line. The first driver line's index.
std::size_t requireTopLevelDriverLine(const std::vector<std::string>& lines,
                                      const std::vector<ScriptLineRoles>& roles, const ScriptRefusals& refusals) {
  std::optional<std::size_t> firstDriver;
  bool topLevelDriver = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!roles[i].driverCreation) continue;
    if (!firstDriver) firstDriver = i;
    if (!startsIndented(lines[i])) topLevelDriver = true;
  }
  if (topLevelDriver) return *firstDriver;
  // A driver made in another spelling is named rather than missed.
  refusals.raise();
  if (!firstDriver) throw ValueError(ruleText(R::NoDriverLine, {}));
  const ScriptRefusals quoting(lines);
  const auto number = static_cast<std::int64_t>(*firstDriver) + 1;
  throw ValueError(
      ruleText(R::DriverLineIndented, {{"driver", lineText(number) + ": " + quoting.quoted(number)}}));
}

// Every driver line: `driver = webdriver.Remote(...)` at the top level,
// alone and on one line (the writer puts its own in its place).
void checkDriverLines(const ScriptStatements& script, const std::vector<ScriptLineRoles>& roles,
                      ScriptRefusals& refusals) {
  for (std::size_t i = 0; i < script.lines().size(); ++i) {
    if (!roles[i].driverCreation) continue;
    const Statement* st = script.onlyAt(i);
    if (st == nullptr || st->sharesLine || !scriptshape::isDriverLine(st->tokens) || st->lastLine != st->firstLine ||
        st->indent != 0 || !st->enclosing.empty())
      refusals.add(static_cast<std::int64_t>(i) + 1, R::DriverLineForm);
  }
}

// What the job reads only in its plain spelling: a test case starts at
// `webdriver.Remote(...)` and a wait is `time.sleep(...)`, each found by its
// words. The same call reached through another import (`from
// appium.webdriver import Remote`, `from time import sleep`, `import time
// as t`) would start no test case or wait for nothing, so it is refused.
struct PlainSpelling {
  std::string_view path;   // what the imports reach
  std::string_view plain;  // how the job reads it ("" for never)
  ScriptRule rule;
};
const PlainSpelling kPlainSpellings[] = {
    {"appium.webdriver.Remote", "webdriver.Remote", R::DriverMadeOtherwise},
    {"appium.webdriver.webdriver.WebDriver", "", R::DriverMadeOtherwise},
    {"time.sleep", "time.sleep", R::WaitSpelledOtherwise},
};

void refuseOtherSpellings(const ScriptStatements& script, ScriptRefusals& refusals) {
  std::vector<std::string_view> paths;
  for (const PlainSpelling& p : kPlainSpellings) paths.push_back(p.path);
  const scriptshape::ImportedNames imports = scriptshape::importedNames(script.source(), paths);
  if (imports.empty()) return;
  for (const Statement& st : script.statements())
    for (const PlainSpelling& p : kPlainSpellings)
      if (const std::optional<std::string> written = scriptshape::reachedOtherwise(st, imports, p.path, p.plain)) {
        refusals.add(static_cast<std::int64_t>(st.firstLine) + 1, p.rule, {{"written", "`" + *written + "`"}});
        break;
      }
}

// ------------------------------------------------------------ the step lines

// A singular lookup with an index after it (`find_element_by_id('a')[0]`):
// Python fails there (a WebElement is no sequence), the job would not.
bool refuseIndexedSingular(const ScriptStatements& script, const Statement& st, std::int64_t number,
                           ScriptRefusals& refusals) {
  const std::vector<Token>& t = st.tokens;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) {
    if (!t[i - 1].is(".") || t[i].kind != TokenKind::Name || !t[i + 1].is("(")) continue;
    const std::string& method = t[i].text;
    const std::string singular = std::string(stepName(StepName::Lookup)) + "_";
    if (method.compare(0, singular.size(), singular) != 0) continue;
    const std::optional<std::size_t> close = pysource::closingBracket(t, i + 1);
    if (!close || *close + 1 >= t.size() || !t[*close + 1].is("[")) return false;
    const std::optional<std::size_t> end = pysource::closingBracket(t, *close + 1);
    std::string index;
    if (end)
      for (std::size_t k = *close + 2; k < *end; ++k) index += t[k].text;
    const std::optional<std::string> text = script.textOf(st);
    std::string instead = "elN = driver.find_elements_" + method.substr(singular.size()) + "('...')[" + index + "]";
    if (text) {
      const std::size_t at = text->find(t[i].asWritten());
      if (at != std::string::npos)
        instead = text->substr(0, at) + "find_elements_" + method.substr(singular.size()) +
                  text->substr(at + t[i].asWritten().size());
    }
    refusals.add(number, R::IndexOnSingularLookup, {{"method", method}, {"index", index}, {"instead", instead}});
    return true;
  }
  return false;
}

// A step's line: the statement it is, as Python runs it, must be the step
// the job takes it for, alone on its line, on one line, performed once
// where it stands.
void requireStepStatement(const ScriptStatements& script, const std::string& handle, std::int64_t number,
                          const HeadFunctions& heads, ScriptRefusals& refusals) {
  const StepLineKind kind = classifyStepLine(handle);
  const auto index = static_cast<std::size_t>(number - 1);
  if (index >= script.lines().size()) return;
  const std::vector<std::size_t>& here = script.startingAt(index);
  const RuleFields kindAndForm = {{"kind", kindWord(kind)}, {"form", formOf(kind)}};
  if (here.empty()) {
    refusals.add(number, R::StepNotAStatement, kindAndForm);
    return;
  }
  // Every statement of the line counts: the step may be any of them.
  bool held = false;
  for (const std::size_t s : here) held = held || scriptshape::holdsStepCall(script.statements()[s].tokens, kind);
  if (!held) {
    // The call's words as code, kept without a call (`pause = time.sleep`).
    for (const std::size_t s : here) {
      const std::vector<Token>& t = script.statements()[s].tokens;
      for (std::size_t i = 0; i + 2 < t.size(); ++i) {
        if (!t[i + 1].is(".") || (i > 0 && t[i - 1].is(".")) || (i + 3 < t.size() && t[i + 3].is("("))) continue;
        const bool wait = t[i].isName(stepName(StepName::Time)) && t[i + 2].isName(stepName(StepName::Sleep));
        const bool device = t[i].isName(stepName(StepName::Driver)) && isDeviceStepMethod(t[i + 2].text);
        if (!wait && !device) continue;
        refusals.add(number, R::BoundMethodKept, {{"name", t[i].text}, {"member", t[i + 2].text}});
        return;
      }
    }
    refusals.add(number, R::StepCallNotRun, kindAndForm);
    return;
  }
  const Statement& st = script.statements()[here.front()];
  if (st.sharesLine || here.size() > 1) {
    refusals.add(number, R::StepSharesLine);
    return;
  }
  if (st.lastLine != st.firstLine) {
    refusals.add(number, R::StepOverLines,
                 {{"kind", kindWord(kind)}, {"count", std::to_string(st.lastLine - st.firstLine + 1)}});
    return;
  }
  if (refuseConditional(script, st, number, heads, refusals, kindWord(kind))) return;
  if (kind == StepLineKind::Lookup && refuseIndexedSingular(script, st, number, refusals)) return;
  if (scriptshape::hasStepForm(st.tokens, kind)) return;
  if (kind == StepLineKind::Lookup) {
    const std::optional<LookupShape> shape = scriptshape::lookupShape(st.tokens);
    Cursor after(st.tokens, shape ? shape->afterCall : 0);
    std::string method;
    if (shape && after.op(".") && after.anyName(&method) && isElementActionMethod(method)) {
      refusals.add(number, R::ActionChainedOnLookup,
                   {{"method", method}, {"name", shape->variable.empty() ? "el" : shape->variable}});
      return;
    }
    // A lookup of its own in a form that is not read is refused for that;
    // one inside an expression first for where it stands.
    if (!shape && !callsReadLookupForm(handle) && scriptshape::isLookupOfItsOwn(st.tokens)) return;
    refusals.add(number, R::LookupNotAlone, {{"form", formOf(kind)}});
    return;
  }
  refusals.add(number, R::StepNotInItsForm, kindAndForm);
}

// Whether a lookup line holds a replayed form; a refusal otherwise.
bool requireReadLookupForm(const Dict& step, ScriptRefusals& refusals) {
  const std::string handle = step.at(stepkey::handle).asStr();
  if (isCommentedLine(handle) || !callsLookup(handle) || callsReadLookupForm(handle)) return true;
  refusals.add(step.at(stepkey::line).asInt(), R::LookupFormNotRead,
               {{"quoted", reprStr(handle)}, {"forms", replayedFormsText()}});
  return false;
}

// A typed text over several lines: the action's statement as Python reads
// it, and the line to write instead when its text is a tripled literal
// holding a line break (the literal written back on one line, with "\n").
void refuseTypedTextOverLines(const Statement& st, std::int64_t number, ScriptRefusals& refusals) {
  const std::string count = std::to_string(st.lastLine - st.firstLine + 1);
  const std::optional<ReadAction> action = scriptshape::performedAction(st.tokens);
  const Token* literal = nullptr;
  for (const Token& t : st.tokens)
    if (t.kind == TokenKind::String) literal = &t;
  if (action && action->action == StepAction::SendKeys && literal != nullptr && literal->endLine > literal->line) {
    // Python reads every line end in its source as "\n".
    std::string written = pyReplace(pyReplace(literal->text, "\r\n", "\n"), "\r", "\n");
    const std::optional<pysource::StringLiteral> read = pysource::stringLiteralAt(written, 0);
    if (read && read->triple && read->closed) {
      try {
        const std::string text = pysource::decodeString(*read);
        refusals.add(number, R::TripledTextOverLines,
                     {{"count", count},
                      {"instead", action->variable + "." + std::string(stepName(StepName::SendKeys)) + "(" +
                                      reprStr(text) + ")"}});
        return;
      } catch (const ValueError&) {
        // A bytes or formatted literal: no text to write back.
      }
    }
  }
  refusals.add(number, R::TypedTextOverLines, {{"count", count}});
}

// A step line that does not read as its kind; the action of a step whose
// action line the recorder performs is checked for its typed text.
void requireReadableStep(const ScriptStatements& script, const Dict& step, ScriptRefusals& refusals) {
  const std::string handle = step.at(stepkey::handle).asStr();
  const std::int64_t number = step.at(stepkey::line).asInt();
  const ParsedStep parsed = parseStep(handle);
  const auto unreadable = [&](const std::string& what, const std::exception& e, const std::string& form) {
    const std::string why = e.what();
    refusals.add(number, R::StepUnreadable,
                 {{"what", what}, {"why", why.empty() ? "" : ": " + why}, {"form", form}});
  };
  // A device step or wait whose arguments the job does not perform as
  // Python would: what to write instead. The readers say why in their own
  // words (a ValueError); any other error is no reason to show the user.
  const auto notRead = [&](const Error& e) {
    const bool own = dynamic_cast<const ValueError*>(&e) != nullptr && *e.what() != '\0';
    refusals.add(number, R::StepArgumentsNotRead,
                 {{"why", own ? std::string(e.what()) : "its arguments cannot be read"},
                  {"kind", kindWord(parsed.kind)},
                  {"form", argumentsForm(parsed.kind)}});
  };
  switch (parsed.kind) {
    case StepLineKind::Lookup: {
      std::optional<LookupCall> call;
      try {
        call = parsed.lookup.get();
      } catch (const AssertionError&) {
        refusals.add(number, R::LocatorNotQuoted);
        return;
      } catch (const Error& e) {
        unreadable("the locator", e,
                   "the locator out as one literal Python reads, `find_element_by_id('package:id/name')`");
        return;
      }
      if (call && call->plural() && !call->index) refusals.add(number, R::IndexNotWhole, {{"index", call->indexText}});
      if (call && call->plural() && call->index && *call->index < 0)
        refusals.add(number, R::IndexFromTheEnd, {{"index", call->indexText}});
      break;
    }
    case StepLineKind::Wait:
      try {
        parsed.waitSeconds.get();
        parsed.waitSecondsOfTrimmedLine.get();
      } catch (const OverflowError&) {
        refusals.add(number, R::WaitTooLong,
                     {{"quoted", reprStr(pyStrip(handle))},
                      {"most", std::to_string(static_cast<long>(kMaxWaitSeconds))}});
      } catch (const Error& e) {
        notRead(e);
      }
      break;
    case StepLineKind::KeyCode:
      try {
        parsed.keyCode.get();
        parsed.keyCodeOfTrimmedLine.get();
      } catch (const Error& e) {
        notRead(e);
      }
      break;
    case StepLineKind::Swipe:
      try {
        parsed.swipe.get();
      } catch (const Error& e) {
        notRead(e);
      }
      break;
    case StepLineKind::Back:
    case StepLineKind::Tap:
    case StepLineKind::Other: break;
  }
  // The recorder performs the action line of every step that takes one;
  // text entry types the literal, so it must be one, on the action's line.
  if (actionLineOf(parsed.kind) == ActionLine::None) return;
  const Value* actionValue = step.find(stepkey::action);
  if (actionValue == nullptr || !actionValue->isStr()) return;
  const std::string& action = actionValue->asStr();
  if (actionOf(action) != StepAction::SendKeys) return;
  if (const Statement* st = script.onlyAt(static_cast<std::size_t>(number)); st != nullptr && st->lastLine > st->firstLine) {
    refuseTypedTextOverLines(*st, number + 1, refusals);
    return;
  }
  bool one = false;
  std::string why;
  try {
    one = typesOneLiteral(action);
  } catch (const Error& e) {
    why = std::string(": ") + e.what();
  }
  if (!one) refusals.add(number + 1, R::TypedTextNotOneLiteral, {{"why", why}});
}

// A wait or a device step in a function of the script's head (a helper
// called between steps): the job performs it nowhere, so the user is told
// to write it in the test case; whether it was refused.
bool refuseStepInHeadFunction(const ScriptStatements& script, StepLineKind kind, std::int64_t number,
                              const HeadFunctions& heads, ScriptRefusals& refusals) {
  if (kind != StepLineKind::Wait && kind != StepLineKind::Lookup && !isDeviceStep(kind)) return false;
  const Statement* st = script.onlyAt(static_cast<std::size_t>(number - 1));
  if (st == nullptr) return false;
  // The innermost function: a method names its `def`, not its class.
  for (auto it = st->enclosing.rbegin(); it != st->enclosing.rend(); ++it) {
    const Statement& header = script.statements()[*it];
    if (*header.header != BlockKind::Def && *header.header != BlockKind::Class) continue;
    if (heads.isHead(*it) && !heads.called.count(*it)) {
      refusals.add(number, R::StepInUncalledFunction, {{"kind", kindWord(kind)}, {"where", whereText(header)}});
      return true;
    }
    const std::optional<std::string> text = script.textOf(*st);
    refusals.add(number, R::StepInHeadFunction,
                 {{"kind", kindWord(kind)},
                  {"where", "`" + std::string(pysource::keywordOf(*header.header)) + "` (line " +
                                std::to_string(header.firstLine + 1) + ")"},
                  {"form", text && scriptshape::hasStepForm(st->tokens, kind) ? "`" + *text + "`" : formOf(kind)}});
    return true;
  }
  return false;
}

// The name a lookup step binds, as Python reads it (`el１` is `el1`): from
// its statement, else from its line's text.
std::string lookupVariable(const ScriptStatements& script, std::int64_t number, const std::string& handle) {
  if (const Statement* st = script.onlyAt(static_cast<std::size_t>(number - 1)); st != nullptr) {
    const std::optional<LookupShape> shape = scriptshape::lookupShape(st->tokens);
    if (shape) return shape->variable;
  }
  return assignedVariable(handle);
}

// A plural lookup kept whole in a name (`fares =
// driver.find_elements_by_id('...')`) and indexed on a later line
// (`fares[1].click()`): the job records one element per lookup, so the
// index goes on the lookup and the action on the name. Both lines are
// refused with the lines to write; whether the lookup was.
bool refusePluralKeptInName(const ScriptStatements& script, std::int64_t number, ScriptRefusals& refusals) {
  const Statement* st = script.onlyAt(static_cast<std::size_t>(number - 1));
  if (st == nullptr) return false;
  const std::optional<LookupShape> shape = scriptshape::lookupShape(st->tokens);
  if (!shape || shape->variable.empty() || shape->afterCall != st->tokens.size() || st->tokens.back().is("]"))
    return false;
  const std::string& name = shape->variable;
  const std::optional<std::string> text = script.textOf(*st);
  if (!text) return false;
  const std::vector<Statement>& all = script.statements();
  for (std::size_t s = 0; s < all.size(); ++s) {
    const Statement& later = all[s];
    if (later.firstLine <= st->firstLine) continue;
    if (pysource::bindsName(later, name)) break;
    const std::vector<Token>& t = later.tokens;
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
      if (!t[i].isName(name) || (i > 0 && t[i - 1].is(".")) || !t[i + 1].is("[") ||
          t[i + 2].kind != TokenKind::Number || !t[i + 3].is("]"))
        continue;
      const std::string index = t[i + 2].text;
      const std::string instead = *text + "[" + index + "]";
      std::string action = name + "." + std::string(stepName(StepName::Click)) + "()";
      if (const std::optional<std::string> use = script.textOf(later); use && i == 0) {
        const std::size_t past = use->find(']');
        if (past != std::string::npos) action = name + use->substr(past + 1);
      }
      const auto useLine = static_cast<std::int64_t>(later.firstLine) + 1;
      refusals.add(number, R::PluralLookupKeptInName,
                   {{"name", name}, {"use", std::to_string(useLine)}, {"instead", instead}, {"action", action}});
      refusals.add(useLine, R::PluralElementUse,
                   {{"name", name},
                    {"index", index},
                    {"lookup", std::to_string(number)},
                    {"instead", instead},
                    {"action", action}});
      return true;
    }
  }
  return false;
}

// Every step of the test cases: where it stands, that Python runs it as
// the step the job takes it for, and that the job can read it.
StepIndex checkStepLines(const ScriptStatements& script, const List& testCaseList, std::size_t firstDriver,
                         const HeadFunctions& heads, ScriptRefusals& refusals) {
  StepIndex steps;
  steps.firstDriver = static_cast<std::int64_t>(firstDriver) + 1;
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict& step = stepValue.asDict();
      const std::int64_t number = step.at(stepkey::line).asInt();
      const std::string handle = step.at(stepkey::handle).asStr();
      steps.stepLines.insert(number);
      // Its name is bound whatever else is refused of it: the line that acts
      // on it is no second fault.
      const StepLineKind kind = classifyStepLine(handle);
      if (actionLineOf(kind) != ActionLine::None) steps.actionOfStep[number + 1] = &step;
      if (kind == StepLineKind::Lookup) {
        steps.lookupAt[number] = &step;
        const std::string variable = lookupVariable(script, number, handle);
        if (!variable.empty()) steps.lookupsOf[variable].push_back(number);
      }
      if (number < steps.firstDriver) {
        if (refuseStepInHeadFunction(script, kind, number, heads, refusals)) continue;
        refusals.add(number, R::StepBeforeDriverLine,
                     {{"quoted", reprStr(pyStrip(handle, "\r\n"))}, {"first", std::to_string(steps.firstDriver)}});
        continue;
      }
      requireStepStatement(script, handle, number, heads, refusals);
      if (kind == StepLineKind::Lookup && refusePluralKeptInName(script, number, refusals)) continue;
      if (!requireReadLookupForm(step, refusals)) continue;
      requireReadableStep(script, step, refusals);
    }
  }
  return steps;
}

// ------------------------------------------------------------ the action lines

// The name a message writes an action on: the step's own, or "el" for a
// lookup that binds none.
std::string nameOr(const std::string& variable) { return variable.empty() ? "el" : variable; }

// Whether the statement is a touch action chain of the Appium client
// (`TouchAction(driver)...`, `MultiAction(...)`, `ActionChains(...)`).
bool isTouchAction(const std::vector<Token>& t) {
  return !t.empty() && (t.front().isName(stepName(StepName::TouchAction)) ||
                        t.front().isName(stepName(StepName::MultiAction)) ||
                        t.front().isName(stepName(StepName::ActionChains)));
}

// The statement to write in place of a touch action the job does not read:
// a tap of the element is its click, a tap at a point (`tap(x=..., y=...)`)
// the driver's tap there; anything else a long press, with the duration the
// statement gives as a number written out.
std::string touchActionInstead(const std::vector<Token>& t, const std::string& name) {
  std::string duration, x = "x", y = "y";
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (!t[i + 1].is("=") || t[i + 2].kind != TokenKind::Number) continue;
    if (t[i].isName("duration")) duration = ", duration=" + t[i + 2].text;
    if (t[i].isName("x")) x = t[i + 2].text;
    if (t[i].isName("y")) y = t[i + 2].text;
  }
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (!t[i].is(".") || !t[i + 1].isName("tap") || !duration.empty()) continue;
    if (x != "x" || y != "y") return "driver.tap([(" + x + ", " + y + ")])";
    return name + "." + std::string(stepName(StepName::Click)) + "()";
  }
  return std::string(stepName(StepName::TouchAction)) + "(driver)." + std::string(stepName(StepName::LongPress)) +
         "(" + name + duration + ")." + std::string(stepName(StepName::Perform)) + "()";
}

// The lines the job reads as a step's action: the job performs there what
// Python performs, on the element the step looked up.
ActionIndex checkActionLines(const ScriptStatements& script, const StepIndex& steps, const HeadFunctions& heads,
                             ScriptRefusals& refusals) {
  ActionIndex actions;
  for (const auto& [number, step] : steps.actionOfStep) {
    const auto index = static_cast<std::size_t>(number - 1);
    if (index >= script.lines().size()) continue;
    const StepAction jobAction = actionOf(script.lines()[index]);
    const auto lookup = steps.lookupAt.find(number - 1);
    const Statement* st = script.onlyAt(index);
    std::optional<ReadAction> python;
    if (st != nullptr) python = scriptshape::performedAction(st->tokens);
    const RuleFields job = {{"job", std::string(actionName(jobAction))}};
    if (lookup == steps.lookupAt.end()) {
      // After a device step the recorder would act on the element of the
      // step before.
      if (jobAction != StepAction::None && !steps.stepLines.count(number))
        refusals.add(number, R::ActionAfterDeviceStep, job);
      continue;
    }
    if (jobAction == StepAction::None && !python) continue;
    const std::string variable = lookupVariable(script, number - 1, lookup->second->at(stepkey::handle).asStr());
    if (st == nullptr || st->sharesLine) {
      bool acts = jobAction != StepAction::None;
      for (const std::size_t s : script.startingAt(index))
        acts = acts || scriptshape::performedAction(script.statements()[s].tokens).has_value();
      if (acts) refusals.add(number, R::ActionSharesLine);
      continue;
    }
    if (st->lastLine != st->firstLine) {
      // Read whole, the statement acts (`el1.click(` then `)`): the job
      // reads its line alone.
      if (jobAction != StepAction::None || python) refusals.add(number, R::ActionOverLines);
      continue;
    }
    if (!python || python->action != jobAction) {
      if (python)
        refusals.add(number, R::ActionOtherThanPython,
                     {{"job", std::string(actionName(jobAction))}, {"python", std::string(actionName(python->action))}});
      else if (isTouchAction(st->tokens))
        refusals.add(number, R::TouchActionFormNotRead,
                     {{"name", nameOr(variable)}, {"instead", touchActionInstead(st->tokens, nameOr(variable))}});
      else if (!st->tokens.empty())
        refusals.add(number, R::ActionNotPerformed,
                     {{"job", std::string(actionName(jobAction))}, {"name", nameOr(variable)}});
      continue;
    }
    if (python->variable != variable) {
      refusals.add(number, R::ActionOnAnotherElement,
                   {{"variable", python->variable},
                    {"lookup", std::to_string(number - 1)},
                    {"binds", variable.empty() ? std::string("binds no name") : "binds " + variable}});
      continue;
    }
    actions.actedOn.insert(number - 1);
    if (refuseConditional(script, *st, number, heads, refusals, "the action of a step")) continue;
    actions.performed.insert(script.startingAt(index).front());
  }
  return actions;
}

// ------------------------------------------------------------ every other statement

// What to write in place of `name.<member>(...)`, an element action the
// job does not perform: a text set otherwise is typed by send_keys with the
// same arguments, a submit is the Enter key.
std::string elementActionInstead(const ScriptStatements& script, const Statement& st, const std::string& name,
                                 const std::string& member, bool leads) {
  const std::string typed = name + "." + std::string(stepName(StepName::SendKeys));
  if (member == "set_value" || member == "set_text" || member == "replace_value") {
    const std::optional<std::string> text = script.textOf(st);
    const std::string call = name + "." + member;
    if (leads && text && text->compare(0, call.size(), call) == 0 && text->size() > call.size() &&
        (*text)[call.size()] == '(')
      return "`" + typed + text->substr(call.size()) + "` in its place";
    return "`" + typed + "('...')` in its place";
  }
  if (member == "submit")
    return "`driver.press_keycode(66)` (the Enter key) in its place, or a step that clicks the form's button";
  return "`" + name + ".click()`, `" + name + ".clear()` or `" + typed + "('...')` in its place, or remove the line";
}

// An element action `name.<member>(...)` the job does not perform: on a
// name no step binds, a second action on a step's element, or an action
// away from its lookup.
void refuseNamedElementAction(const ScriptStatements& script, const StepIndex& steps, const ActionIndex& actions,
                              const HeadFunctions& heads, const std::vector<Alias>& aliases, const Statement& st,
                              const std::string& name, const std::string& member, bool leads, std::int64_t number,
                              ScriptRefusals& refusals) {
  // The name copies another element: the job would act on another element
  // than Python does.
  for (auto it = aliases.rbegin(); it != aliases.rend(); ++it) {
    if (it->target != name || it->line >= number) continue;
    const std::optional<std::string> instead = lookupBinding(script, steps, it->source, it->line, name);
    if (!instead) break;
    refusals.add(number, R::AliasedElementAction,
                 {{"name", name}, {"alias", std::to_string(it->line)}, {"other", it->source}, {"instead", *instead}});
    return;
  }
  // Where it stands decides first: the block is the cause.
  if (refuseConditional(script, st, number, heads, refusals, "an action")) return;
  const auto bound = steps.lookupsOf.find(name);
  if (bound == steps.lookupsOf.end()) {
    refusals.add(number, R::ActionOnUnboundName, {{"name", name}});
    return;
  }
  std::int64_t last = bound->second.front();
  bool earlier = false;
  for (const std::int64_t l : bound->second)
    if (l < number) {
      last = l;
      earlier = true;
    }
  // The element's step already has its action: a second action of a step
  // (`name.click()`, `name.clear()`, `name.send_keys(...)` as its own
  // statement) needs a lookup of its own, the step's lookup written again.
  const bool stepAction = member == stepName(StepName::Click) || member == stepName(StepName::Clear) ||
                          member == stepName(StepName::SendKeys);
  if (!stepAction) {
    refusals.add(number, R::ElementActionNotPerformed,
                 {{"name", name},
                  {"member", member},
                  {"lookup", std::to_string(last)},
                  {"instead", elementActionInstead(script, st, name, member, leads)}});
    return;
  }
  if (earlier && actions.actedOn.count(last) && stepAction && leads) {
    const std::optional<std::string> action = script.textOf(st);
    const Statement* lookup = script.onlyAt(static_cast<std::size_t>(last - 1));
    std::optional<std::string> lookupLine;
    if (lookup != nullptr) lookupLine = script.textOf(*lookup);
    if (!lookupLine) lookupLine = pyStrip(lineCode(steps.lookupAt.at(last)->at(stepkey::handle).asStr()));
    if (action) {
      refusals.add(number, R::SecondActionOnElement,
                   {{"lookup", std::to_string(last)}, {"lookupLine", *lookupLine}, {"action", *action}});
      return;
    }
  }
  refusals.add(number, R::ActionApartFromLookup,
               {{"name", name}, {"member", member}, {"lookup", std::to_string(last)}});
}

// Every statement the passes before did not take: no element action, no
// device call the job does not perform.
void checkOtherStatements(const ScriptStatements& script, const StepIndex& steps, const ActionIndex& actions,
                          const HeadFunctions& heads, const std::vector<Alias>& aliases, ScriptRefusals& refusals) {
  for (std::size_t s = 0; s < script.statements().size(); ++s) {
    if (actions.performed.count(s)) continue;
    const Statement& st = script.statements()[s];
    const auto number = static_cast<std::int64_t>(st.firstLine) + 1;
    if (refusals.has(number)) continue;
    // An element looked up outside a step is never recorded, so never
    // repaired: the statement would keep the old locator in the repaired
    // script while the job reports the test case repaired.
    if (steps.stepLines.count(number) == 0 && scriptshape::looksUpElement(st.tokens)) {
      refusals.add(number, R::LookupNotAlone, {{"form", formOf(StepLineKind::Lookup)}});
      continue;
    }
    const std::vector<Token>& t = st.tokens;
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
      if (!t[i + 1].is(".") || t[i + 2].kind != TokenKind::Name) continue;
      const std::string& member = t[i + 2].text;
      if (t[i].kind == TokenKind::Name && scriptshape::isDriverAt(t, i)) {
        if (member.compare(0, stepName(StepName::Lookup).size(), stepName(StepName::Lookup)) == 0) continue;
        if (isDeviceStepMethod(member)) {
          if (i + 3 >= t.size() || !t[i + 3].is("("))
            refusals.add(number, R::BoundMethodKept, {{"name", t[i].text}, {"member", member}});
          else if (steps.stepLines.count(number) == 0)
            refusals.add(number, R::DeviceCallNotAStep, {{"member", member}});
          break;
        }
        const bool assigned = i + 3 < t.size() && t[i + 3].is("=");
        if (isSessionMember(member) && !assigned) continue;
        refusals.add(number, R::DriverCallNotPerformed, {{"member", member}, {"use", assigned ? " = ..." : "(...)"}});
        break;
      }
      if (!isElementActionMethod(member) || i + 3 >= t.size() || !t[i + 3].is("(")) continue;
      // An element action this statement performs and the job does not.
      if (t[i].kind == TokenKind::Name) {
        refuseNamedElementAction(script, steps, actions, heads, aliases, st, t[i].text, member, i == 0, number,
                                 refusals);
      } else if (st.tokens.front().isName(stepName(StepName::TouchAction)) ||
                 st.tokens.front().isName(stepName(StepName::MultiAction)) ||
                 st.tokens.front().isName(stepName(StepName::ActionChains))) {
        refusals.add(number, R::TouchActionNotPerformed);
      } else {
        refusals.add(number, R::ActionOnUnnamedElement);
      }
      break;
    }
  }
}

// ------------------------------------------------------------ where a test case ends

// Whether a header runs its body once, in order (a `try` with only
// `finally`, and `finally`).
bool runsOnce(const pysource::Source& source, const Statement& st) {
  for (const std::size_t h : st.enclosing) {
    const Statement& header = source.statements[h];
    if (*header.header == BlockKind::Finally) continue;
    if (*header.header == BlockKind::Try && !header.tryHasHandler) continue;
    return false;
  }
  return true;
}

// How a statement ends the whole run (`sys.exit(0)`, `raise SystemExit`,
// `os._exit(0)`, a bare `raise`, `exit()`); nothing when it does not.
std::optional<std::string> endsTheRun(const std::vector<Token>& t) {
  if (t.empty()) return std::nullopt;
  if (t.front().isName("raise")) {
    if (t.size() == 1) return std::string("a bare `raise`");
    if (t[1].isName("SystemExit") || t[1].isName("KeyboardInterrupt")) return "`raise " + t[1].text + "`";
    return std::nullopt;
  }
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (i + 3 < t.size() && t[i + 1].is(".") && t[i + 3].is("(") && (i == 0 || !t[i - 1].is(".")) &&
        ((t[i].isName("sys") && t[i + 2].isName("exit")) || (t[i].isName("os") && t[i + 2].isName("_exit")) ||
         (t[i].isName("os") && t[i + 2].isName("abort"))))
      return "`" + t[i].text + "." + t[i + 2].text + "(...)`";
    if ((t[i].isName("exit") || t[i].isName("quit")) && t[i + 1].is("(") && (i == 0 || !t[i - 1].is(".")))
      return "`" + t[i].text + "(...)`";
  }
  return std::nullopt;
}

// Every test case from its driver line to the next: nothing after the
// statement that ends its session, and nothing that ends the run before
// its last step.
void checkTestCaseEnds(const ScriptStatements& script, const ScriptLayout& layout, const List& testCaseList,
                       ScriptRefusals& refusals) {
  // What a statement after the session's end may not touch: the driver and
  // the elements the steps look up (a step itself is one of those).
  std::set<std::int64_t> stepLines;
  std::set<std::string> sessionNames = {std::string(stepName(StepName::Driver))};
  for (const Value& testCase : testCaseList)
    for (const Value& step : testCase.asList()) {
      stepLines.insert(step.asDict().at(stepkey::line).asInt());
      const std::string variable = assignedVariable(step.asDict().at(stepkey::handle).asStr());
      if (!variable.empty()) sessionNames.insert(variable);
    }
  const std::vector<std::size_t>& drivers = layout.driverLines();
  const std::vector<Statement>& all = script.statements();
  for (std::size_t k = 0; k < drivers.size(); ++k) {
    const std::size_t from = drivers[k] + 1;
    const std::size_t to = k + 1 < drivers.size() ? drivers[k + 1] : script.lines().size();
    // The run ended before the test case's last step.
    std::optional<std::int64_t> lastStep;
    for (const std::int64_t l : stepLines)
      if (l >= static_cast<std::int64_t>(from) + 1 && l <= static_cast<std::int64_t>(to)) lastStep = l;
    for (const Statement& st : all) {
      const auto number = static_cast<std::int64_t>(st.firstLine) + 1;
      if (st.firstLine < from || st.firstLine >= to || !lastStep || number >= *lastStep) continue;
      const std::optional<std::string> how = endsTheRun(st.tokens);
      if (!how) continue;
      const auto next = stepLines.upper_bound(number);
      refusals.add(number, R::EndsBeforeLastStep, {{"how", *how}, {"step", std::to_string(*next)}});
    }
    // The session's end, where Python surely reaches it.
    std::optional<std::size_t> end;
    for (std::size_t line = from; line < to; ++line) {
      for (const std::size_t s : layout.statementsStartingAt(line))
        if (layout.endsSession(s) && runsOnce(script.source(), all[s])) {
          end = s;
          break;
        }
      if (end) break;
    }
    if (!end) continue;
    const Statement& quit = all[*end];
    const std::optional<std::string> text = script.textOf(quit);
    for (std::size_t s = *end + 1; s < all.size(); ++s) {
      const Statement& st = all[s];
      if (st.firstLine <= quit.lastLine && st.logicalLine == quit.logicalLine) continue;
      if (st.firstLine >= to) break;
      const auto number = static_cast<std::int64_t>(st.firstLine) + 1;
      bool touches = stepLines.count(number) != 0;
      for (const std::string& name : sessionNames) touches = touches || pysource::readsName(st, name);
      // `driver = None` after the quit touches nothing.
      if (!touches) continue;
      refusals.add(static_cast<std::int64_t>(st.firstLine) + 1, R::AfterSessionEnd,
                   {{"end", std::to_string(quit.firstLine + 1)}, {"ends", text ? "`" + *text + "`" : "its quit"}});
    }
  }
}

// ------------------------------------------------------------ the closed world

// What a name of a test case holds, for the forms the job reads of it.
enum class Held { Driver, Element, Time, Module, Dynamic, Param };

// The names that run code or reach names made at run time.
constexpr std::string_view kDynamicNames[] = {"getattr", "setattr", "delattr", "exec",   "eval",
                                              "compile", "__import__", "globals", "locals", "vars"};

std::string heldWhat(Held held, const std::string& name) {
  switch (held) {
    case Held::Driver: return "the driver";
    case Held::Element: return "the element " + name + " looked up";
    case Held::Time: return "the time module";
    case Held::Module: return "the maker of a driver";
    case Held::Dynamic: return "a builtin";
    case Held::Param: return "what " + name + " is given";
  }
  return name;
}

std::string readsOf(Held held, const std::string& name) {
  switch (held) {
    case Held::Element: return readFormsText(ReadReceiver::Element, name);
    case Held::Time: return "`time.sleep(n)` as a step, and " + readFormsText(ReadReceiver::Time, "time");
    case Held::Param:
      return readFormsText(ReadReceiver::Element, name) + " and the driver's reads (`" + name + ".page_source`, ...)";
    case Held::Driver:
    case Held::Module:
    case Held::Dynamic:
      break;
  }
  return "its steps, `driver.implicitly_wait(n)`, `driver.page_source`, `driver.current_activity`, "
         "`driver.current_package`, `driver.get_window_size()` and the session's other reads";
}

// How the job takes one use of a tracked name.
enum class Verdict { Read, Left, Refused };
struct Judgement {
  Verdict verdict = Verdict::Read;
  ScriptRule rule = R::SessionUseNotRead;
  RuleFields fields;
  std::string cause;  // the use, in a field's words
};

struct World {
  const ScriptStatements* script = nullptr;
  const HeadFunctions* heads = nullptr;
  std::set<std::string> calledHeads;  // names
  std::map<std::string, Held> names;
};

Judgement refused(ScriptRule rule, RuleFields fields, std::string cause) {
  return Judgement{Verdict::Refused, rule, std::move(fields), std::move(cause)};
}

// The name of the call whose arguments hold token `i`, dotted (`print`,
// `helper.check`); "" when it stands in none.
std::string enclosingCall(const std::vector<Token>& t, std::size_t i) {
  int depth = 0;
  for (std::size_t k = i; k-- > 0;) {
    if (t[k].is(")") || t[k].is("]") || t[k].is("}")) ++depth;
    if (t[k].is("(") || t[k].is("[") || t[k].is("{")) {
      if (depth > 0) {
        --depth;
        continue;
      }
      if (!t[k].is("(") || k == 0 || t[k - 1].kind != TokenKind::Name) return "";
      std::string callee = t[k - 1].text;
      for (std::size_t j = k - 1; j >= 2 && t[j - 1].is(".") && t[j - 2].kind == TokenKind::Name; j -= 2)
        callee = t[j - 2].text + "." + callee;
      return callee;
    }
  }
  return "";
}

bool isKeyword(const Token& token) {
  static const std::set<std::string, std::less<>> kKeywords = {
      "and", "or", "not", "in", "is", "if", "else", "return", "yield", "assert", "print", "await", "lambda", "del",
      "elif", "while", "for", "with", "as", "raise", "from"};
  return token.kind == TokenKind::Name && kKeywords.count(token.text) != 0 && token.text != "print";
}

Judgement judge(const World& world, const Statement* st, const std::vector<Token>& t, std::size_t i, Held held) {
  const std::string& name = t[i].text;
  const Token* next = i + 1 < t.size() ? &t[i + 1] : nullptr;
  const std::string what = heldWhat(held, name);
  if (held == Held::Dynamic)
    return refused(R::DynamicAccess, {{"name", name}}, "calls `" + name + "`");
  // `(driver).back()`: a receiver in brackets.
  const bool bracketed = i > 0 && t[i - 1].is("(") && next != nullptr && next->is(")") &&
                         !(i > 1 && ((t[i - 2].kind == TokenKind::Name && !isKeyword(t[i - 2])) || t[i - 2].is(")") ||
                                     t[i - 2].is("]")));
  if (bracketed && i + 3 < t.size() && t[i + 2].is(".") && t[i + 3].kind == TokenKind::Name) {
    const std::string member = t[i + 3].text;
    std::string instead = name + "." + member + "(...)";
    if (st != nullptr)
      if (const std::optional<std::string> text = world.script->textOf(*st)) {
        const std::string inBrackets = "(" + std::string(t[i].asWritten()) + ")";
        const std::size_t at = text->find(inBrackets);
        if (at != std::string::npos)
          instead = text->substr(0, at) + std::string(t[i].asWritten()) + text->substr(at + inBrackets.size());
      }
    return refused(R::ReceiverInBrackets, {{"name", name}, {"member", member}, {"instead", instead}},
                   "writes " + name + " in brackets");
  }
  if (next != nullptr && next->is(".") && i + 2 < t.size() && t[i + 2].kind == TokenKind::Name) {
    const std::string member = t[i + 2].text;
    const bool called = i + 3 < t.size() && t[i + 3].is("(");
    const std::string use = "calls `" + name + "." + member + "(...)`";
    const RuleFields memberFields = {{"name", name}, {"member", member}, {"what", what}, {"reads", readsOf(held, name)}};
    switch (held) {
      case Held::Driver:
        if (readForm(ReadReceiver::Driver, member) != nullptr && member != "quit") return {};
        return Judgement{Verdict::Left, R::SessionUseNotRead, {}, use};
      case Held::Element:
        if (readForm(ReadReceiver::Element, member) != nullptr) return {};
        if (member.compare(0, stepName(StepName::Lookup).size(), stepName(StepName::Lookup)) == 0)
          return Judgement{Verdict::Left, R::SessionUseNotRead, {}, use};
        if (isElementActionMethod(member)) {
          if (called) return Judgement{Verdict::Left, R::SessionUseNotRead, {}, use};
          return refused(R::BoundMethodKept, {{"name", name}, {"member", member}}, "keeps `" + name + "." + member + "`");
        }
        return refused(R::MemberNotRead, memberFields, "reads `" + name + "." + member + "`");
      case Held::Time:
        if (member == stepName(StepName::Sleep)) {
          if (called) return Judgement{Verdict::Left, R::SessionUseNotRead, {}, use};
          return refused(R::BoundMethodKept, {{"name", name}, {"member", member}}, "keeps `time.sleep`");
        }
        if (readForm(ReadReceiver::Time, member) != nullptr) return {};
        return refused(R::MemberNotRead, memberFields, "reads `" + name + "." + member + "`");
      case Held::Param:
        if (readForm(ReadReceiver::Element, member) != nullptr ||
            (readForm(ReadReceiver::Driver, member) != nullptr && member != "quit"))
          return {};
        return refused(R::MemberNotRead, memberFields, use);
      case Held::Module:
      case Held::Dynamic: break;
    }
  }
  // A copy under another name: `d = driver`, `el1 = el2`.
  if (i == 2 && t.size() == 3 && t[1].is("=") && t[0].kind == TokenKind::Name) {
    std::string advice = "use " + name + " itself, and remove the line";
    if (held == Held::Element && st != nullptr) {
      // The lookup that binds the element, written for the other name.
      const Statement* lookup = nullptr;
      for (const Statement& earlier : world.script->statements()) {
        if (earlier.firstLine >= st->firstLine) break;
        const std::optional<LookupShape> shape = scriptshape::lookupShape(earlier.tokens);
        if (shape && shape->variable == name) lookup = &earlier;
      }
      if (lookup != nullptr)
        if (const std::optional<std::string> text = world.script->textOf(*lookup))
          advice = "write the lookup that binds " + t[0].text + " itself: `" + t[0].text +
                   text->substr(lookup->tokens.front().width()) + "`";
    }
    return refused(R::AliasOfSession, {{"target", t[0].text}, {"name", name}, {"what", what}, {"advice", advice}},
                   "copies " + name);
  }
  const std::string callee = enclosingCall(t, i);
  if (!callee.empty()) {
    if (world.calledHeads.count(callee)) return {};
    if (held == Held::Driver && (callee == stepName(StepName::TouchAction) || callee == "WebDriverWait" ||
                                 callee == stepName(StepName::MultiAction) || callee == stepName(StepName::ActionChains)))
      return Judgement{Verdict::Left, R::SessionUseNotRead, {}, "gives the driver to " + callee};
    return refused(R::PassedToFunction, {{"name", name}, {"callee", "`" + callee + "`"}, {"reads", readsOf(held, name)}},
                   "gives " + name + " to `" + callee + "`");
  }
  std::string written = name;
  if (next != nullptr) written += next->text;
  return refused(R::SessionUseNotRead,
                 {{"name", name}, {"written", written + (next != nullptr ? "..." : "")}, {"what", what},
                  {"reads", readsOf(held, name)}},
                 "uses `" + written + "`");
}

// The replacement fields of an f-string literal's text, each as written.
std::vector<std::string> formattedFields(const Token& token) {
  std::vector<std::string> fields;
  const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(token.text, 0);
  if (!literal || !literal->formatted()) return fields;
  const std::string& body = literal->body;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '{' && i + 1 < body.size() && body[i + 1] == '{') {
      ++i;
      continue;
    }
    if (body[i] != '{') continue;
    int depth = 1;
    std::size_t k = i + 1;
    char quote = 0;
    for (; k < body.size() && depth > 0; ++k) {
      const char c = body[k];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '\'' || c == '"') quote = c;
      else if (c == '{' || c == '[' || c == '(') ++depth;
      else if (c == '}' || c == ']' || c == ')') --depth;
    }
    fields.push_back(body.substr(i + 1, k - i - 2));
    i = k - 1;
  }
  return fields;
}

std::optional<std::string> fieldCause(const World& world, const std::vector<Token>& tokens, int nesting);

// What a statement's tokens do with the tracked names that the job does not
// read, as a field's cause; nothing when all is read.
std::optional<std::string> tokensCause(const World& world, const std::vector<Token>& t, int nesting) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == TokenKind::String) {
      if (nesting < 8)
        if (std::optional<std::string> inner = fieldCause(world, {t[i]}, nesting + 1)) return inner;
      continue;
    }
    if (t[i].kind != TokenKind::Name || (i > 0 && t[i - 1].is("."))) continue;
    const auto found = world.names.find(t[i].text);
    if (found == world.names.end()) continue;
    const Judgement j = judge(world, nullptr, t, i, found->second);
    if (j.verdict != Verdict::Read) return j.cause;
  }
  return std::nullopt;
}

std::optional<std::string> fieldCause(const World& world, const std::vector<Token>& tokens, int nesting) {
  for (const Token& token : tokens) {
    if (token.kind != TokenKind::String) continue;
    for (std::string field : formattedFields(token)) {
      // The expression without its conversion and format spec.
      int depth = 0;
      for (std::size_t k = 0; k < field.size(); ++k) {
        const char c = field[k];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth == 0 && ((c == '!' && (k + 1 >= field.size() || field[k + 1] != '=')) || c == ':')) {
          field.resize(k);
          break;
        }
      }
      const pysource::Source read = pysource::readText(field);
      for (const Statement& st : read.statements)
        if (std::optional<std::string> cause = tokensCause(world, st.tokens, nesting)) return cause;
    }
  }
  return std::nullopt;
}

// Every statement of the test cases, and of the head's functions they
// call: each use of the driver, of an element a step looked up, of `time`
// and of the driver's maker is a step or a read the job knows, or the line
// is refused; so is a dynamic builtin, anywhere there.
void checkClosedWorld(const ScriptStatements& script, const ScriptLayout& layout, const StepIndex& steps,
                      const ActionIndex& actions, const HeadFunctions& heads, ScriptRefusals& refusals) {
  World world;
  world.script = &script;
  world.heads = &heads;
  for (const auto& [header, name] : heads.named)
    if (heads.called.count(header)) world.calledHeads.insert(name);
  world.names[std::string(stepName(StepName::Driver))] = Held::Driver;
  world.names[std::string(stepName(StepName::Time))] = Held::Time;
  world.names[std::string(stepName(StepName::WebDriver))] = Held::Module;
  world.names[std::string(stepName(StepName::Remote))] = Held::Module;
  for (const auto& [name, lines] : steps.lookupsOf) world.names[name] = Held::Element;
  for (const std::string_view name : kDynamicNames) world.names[std::string(name)] = Held::Dynamic;
  // The parameters of each called head function, read as what they are
  // given.
  std::map<std::size_t, std::vector<std::string>> params;
  for (const std::size_t header : heads.called) {
    const std::vector<Token>& t = script.statements()[header].tokens;
    for (std::size_t i = 3; i + 1 < t.size(); ++i)
      if (t[i].kind == TokenKind::Name && (t[i - 1].is("(") || t[i - 1].is(",") || t[i - 1].is("*")) &&
          (t[i + 1].is(",") || t[i + 1].is(")") || t[i + 1].is("=") || t[i + 1].is(":")))
        params[header].push_back(t[i].text);
  }
  const std::vector<Statement>& all = script.statements();
  for (std::size_t s = 0; s < all.size(); ++s) {
    const Statement& st = all[s];
    const auto number = static_cast<std::int64_t>(st.firstLine) + 1;
    std::optional<std::size_t> inHead;
    for (const std::size_t e : st.enclosing)
      if (heads.called.count(e)) inHead = e;
    if (st.firstLine < heads.firstDriverLine && !inHead) continue;
    if (refusals.has(number) || actions.performed.count(s) || steps.stepLines.count(number)) continue;
    if (layout.rolesOf(st.firstLine).driverCreation) continue;
    const std::vector<Token>& t = st.tokens;
    if (t.empty() || t.front().isName("import") || t.front().isName("from")) continue;
    if (st.header && (*st.header == BlockKind::Def || *st.header == BlockKind::Class)) continue;
    World here = world;
    if (inHead)
      for (const std::string& p : params[*inHead]) here.names[p] = Held::Param;
    for (std::size_t i = 0; i < t.size() && !refusals.has(number); ++i) {
      if (t[i].kind == TokenKind::String) {
        if (std::optional<std::string> cause = fieldCause(here, {t[i]}, 0))
          refusals.add(number, R::FormattedFieldNotRead,
                       {{"cause", *cause},
                        {"reads", readFormsText(ReadReceiver::Element, "el1") + " and the driver's reads"}});
        continue;
      }
      if (t[i].kind != TokenKind::Name || (i > 0 && t[i - 1].is("."))) continue;
      const auto found = here.names.find(t[i].text);
      if (found == here.names.end()) continue;
      // A target, a keyword argument's name: no use of what it held.
      if (i + 1 < t.size() && t[i + 1].is("=")) continue;
      if (!pysource::readsName(st, t[i].text)) continue;
      const Judgement j = judge(here, &st, t, i, found->second);
      if (j.verdict == Verdict::Refused) refusals.add(number, j.rule, j.fields);
    }
  }
}

// The copies of the driver, of an element or of `time` under another name.
std::vector<Alias> findAliases(const ScriptStatements& script, const StepIndex& steps, std::size_t firstDriverLine) {
  std::vector<Alias> aliases;
  for (const Statement& st : script.statements()) {
    const std::vector<Token>& t = st.tokens;
    if (st.firstLine < firstDriverLine || t.size() != 3 || !t[1].is("=") || t[0].kind != TokenKind::Name ||
        t[2].kind != TokenKind::Name)
      continue;
    if (steps.lookupsOf.count(t[2].text) || t[2].isName(stepName(StepName::Driver)))
      aliases.push_back({static_cast<std::int64_t>(st.firstLine) + 1, t[0].text, t[2].text});
  }
  return aliases;
}

}  // namespace

ScriptCompiler setScriptCompiler(ScriptCompiler compiler) {
  return std::exchange(installedCompiler(), std::move(compiler));
}

void compileWithHost(const std::string& source, const std::string& path) {
  if (installedCompiler()) installedCompiler()(source, path);
}

bool hasScriptCompiler() { return static_cast<bool>(installedCompiler()); }

namespace {
GeneratedSourceCheck& installedSourceCheck() {
  static GeneratedSourceCheck check;
  return check;
}
}  // namespace

GeneratedSourceCheck setGeneratedSourceCheck(GeneratedSourceCheck check) {
  return std::exchange(installedSourceCheck(), std::move(check));
}

std::optional<std::string> compileProblem(const std::string& source, const std::string& path) {
  if (!installedSourceCheck()) return std::nullopt;
  return installedSourceCheck()(source, path);
}

void placeAtLine(Error& error, std::optional<std::int64_t> line) {
  if (!line || *line <= 0) return;
  if (dynamic_cast<const KeyError*>(&error) != nullptr || dynamic_cast<const AttributeError*>(&error) != nullptr)
    return;
  const std::string where = lineText(*line) + ": ";
  if (std::string_view(error.what()).substr(0, where.size()) == where) return;
  error.place(where);
}


void checkJobScript(const ScriptText& scriptText, const List& testCaseList) {
  const std::vector<std::string>& fileLines = scriptText.lines;
  const std::vector<ScriptLineRoles>& roles = scriptText.layout.roles();
  ScriptRefusals refusals(fileLines);
  const ScriptStatements script(fileLines, scriptText.source);
  refuseOtherSpellings(script, refusals);
  const std::size_t firstDriver = requireTopLevelDriverLine(fileLines, roles, refusals);
  checkDriverLines(script, roles, refusals);
  checkTestCaseEnds(script, scriptText.layout, testCaseList, refusals);
  const HeadFunctions heads = headFunctions(script, firstDriver);
  const StepIndex steps = checkStepLines(script, testCaseList, firstDriver, heads, refusals);
  const ActionIndex actions = checkActionLines(script, steps, heads, refusals);
  const std::vector<Alias> aliases = findAliases(script, steps, firstDriver);
  checkOtherStatements(script, steps, actions, heads, aliases, refusals);
  checkClosedWorld(script, scriptText.layout, steps, actions, heads, refusals);
  refusals.raise();
}

}  // namespace brannic
