#include "parsing/script_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/python_source.h"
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

// Why the job cannot perform a step where it stands: the first compound
// statement around it that runs its body conditionally, repeatedly or not
// at all. A `try` with only `finally`, and `with`, run their body once.
struct Conditional {
  ScriptRule rule;
  std::string where;
};
std::optional<Conditional> conditionalContext(const pysource::Source& source, const Statement& st) {
  for (const std::size_t h : st.enclosing) {
    const Statement& header = source.statements[h];
    const BlockKind kind = *header.header;
    if (kind == BlockKind::Finally || kind == BlockKind::With) continue;
    if (kind == BlockKind::Try && !header.tryHasHandler) continue;
    const std::string where =
        "`" + std::string(pysource::keywordOf(kind)) + "` (line " + std::to_string(header.firstLine + 1) + ")";
    if (kind == BlockKind::Def || kind == BlockKind::Class) return Conditional{R::InsideFunction, where};
    if (kind == BlockKind::Try) return Conditional{R::InsideHandler, where + " that has an `except`"};
    if (kind == BlockKind::Except || kind == BlockKind::Else) return Conditional{R::InsideHandler, where};
    return Conditional{R::InsideConditionOrLoop, where};
  }
  return std::nullopt;
}

// Refuses a statement that runs conditionally; whether it did.
bool refuseConditional(const ScriptStatements& script, const Statement& st, std::int64_t number,
                       ScriptRefusals& refusals) {
  const std::optional<Conditional> why = conditionalContext(script.source(), st);
  if (!why) return false;
  refusals.add(number, why->rule, {{"where", why->where}});
  return true;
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

// A step's line: the statement it is, as Python runs it, must be the step
// the job takes it for, alone on its line, on one line, performed once
// where it stands.
void requireStepStatement(const ScriptStatements& script, const std::string& handle, std::int64_t number,
                          ScriptRefusals& refusals) {
  const StepLineKind kind = classifyStepLine(handle);
  const auto index = static_cast<std::size_t>(number - 1);
  if (index >= script.lines().size()) return;
  const std::vector<std::size_t>& here = script.startingAt(index);
  const RuleFields kindAndForm = {{"kind", kindWord(kind)}, {"form", formOf(kind)}};
  if (here.empty()) {
    refusals.add(number, R::StepNotAStatement, kindAndForm);
    return;
  }
  const Statement& st = script.statements()[here.front()];
  if (!scriptshape::holdsStepCall(st.tokens, kind)) {
    refusals.add(number, R::StepCallNotRun, kindAndForm);
    return;
  }
  if (st.sharesLine) {
    refusals.add(number, R::StepSharesLine);
    return;
  }
  if (st.lastLine != st.firstLine) {
    refusals.add(number, R::StepOverLines,
                 {{"kind", kindWord(kind)}, {"count", std::to_string(st.lastLine - st.firstLine + 1)}});
    return;
  }
  if (refuseConditional(script, st, number, refusals)) return;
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
                              ScriptRefusals& refusals) {
  if (kind != StepLineKind::Wait && !isDeviceStep(kind)) return false;
  const Statement* st = script.onlyAt(static_cast<std::size_t>(number - 1));
  if (st == nullptr) return false;
  // The innermost function: a method names its `def`, not its class.
  for (auto it = st->enclosing.rbegin(); it != st->enclosing.rend(); ++it) {
    const Statement& header = script.statements()[*it];
    if (*header.header != BlockKind::Def && *header.header != BlockKind::Class) continue;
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

// Every step of the test cases: where it stands, that Python runs it as
// the step the job takes it for, and that the job can read it.
StepIndex checkStepLines(const ScriptStatements& script, const List& testCaseList, std::size_t firstDriver,
                         ScriptRefusals& refusals) {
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
        const std::string variable = assignedVariable(handle);
        if (!variable.empty()) steps.lookupsOf[variable].push_back(number);
      }
      if (number < steps.firstDriver) {
        if (refuseStepInHeadFunction(script, kind, number, refusals)) continue;
        refusals.add(number, R::StepBeforeDriverLine,
                     {{"quoted", reprStr(pyStrip(handle, "\r\n"))}, {"first", std::to_string(steps.firstDriver)}});
        continue;
      }
      requireStepStatement(script, handle, number, refusals);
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
ActionIndex checkActionLines(const ScriptStatements& script, const StepIndex& steps, ScriptRefusals& refusals) {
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
    const std::string variable = assignedVariable(lookup->second->at(stepkey::handle).asStr());
    if (st == nullptr || st->sharesLine || st->lastLine != st->firstLine) {
      if (jobAction != StepAction::None) refusals.add(number, R::ActionOverLines);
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
    if (refuseConditional(script, *st, number, refusals)) continue;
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
                              const Statement& st, const std::string& name, const std::string& member,
                              bool leads, std::int64_t number, ScriptRefusals& refusals) {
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
                          ScriptRefusals& refusals) {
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
          if (steps.stepLines.count(number) == 0) refusals.add(number, R::DeviceCallNotAStep, {{"member", member}});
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
        refuseNamedElementAction(script, steps, actions, st, t[i].text, member, i == 0, number, refusals);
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
  const StepIndex steps = checkStepLines(script, testCaseList, firstDriver, refusals);
  const ActionIndex actions = checkActionLines(script, steps, refusals);
  checkOtherStatements(script, steps, actions, refusals);
  refusals.raise();
}

}  // namespace brannic
