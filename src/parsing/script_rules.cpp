/*
 * Holds the table of script rules, each with its name, the kind of error it raises and a message
 * template. scriptRule finds a rule's row, and ruleText fills the template's {field} places from
 * the caller's fields. ScriptRefusals gathers at most one refusal per line, each text led by "line
 * N: ". raise then throws one error for all of them: the refusal's own error kind when there is
 * one, or a single ValueError listing them when there are several.
 */
#include "parsing/script_rules.h"

#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {

// The text that every {flat} in a message is replaced with, whatever fields the caller gives.
const char* const kFlatScriptRule =
    "test cases are flat and start at a top-level `driver = webdriver.Remote(...)` line";

namespace {

using R = ScriptRule;
using E = RefusalError;

// A message's words after the line they name are the rule; the line's
// number comes first ("line 12: ").
const std::vector<ScriptRuleRow>& table() {
  // Built on the first call and kept from then on. Each message is a template in which {name}
  // marks a field that ruleText fills, and the error kind decides what a lone refusal throws in
  // raise. scriptRule finds a row at once when its place in this list equals its rule's enum
  // value, and by a scan otherwise.
  static const std::vector<ScriptRuleRow> rows = {
      {R::NoDriverLine, "NoDriverLine", E::Value, "the script has no top-level driver line: {flat}"},
      {R::DriverLineIndented, "DriverLineIndented", E::Value,
       "the script has no top-level driver line: {flat} ({driver} is indented)"},
      {R::DriverLineForm, "DriverLineForm", E::Value,
       "{quoted}: a test case starts at a driver line of the form `driver = webdriver.Remote(...)`, alone on one "
       "line at the top level (not indented); {flat}"},
      {R::DriverMadeOtherwise, "DriverMadeOtherwise", E::Value,
       "{quoted}: {written} makes a new driver, and the job starts a test case only at a driver line written "
       "`driver = webdriver.Remote(...)` (with `from appium import webdriver`), alone on one line at the top "
       "level: write the line so"},
      {R::StepBeforeDriverLine, "StepBeforeDriverLine", E::Value,
       "{quoted} is before the first test case's driver line (line {first}); {flat}"},
      {R::LookupFormNotRead, "LookupFormNotRead", E::Value,
       "{quoted} calls a lookup in a form that is not read; the lookups read are {forms}"},
      {R::StepNotAStatement, "StepNotAStatement", E::Value,
       "{quoted}: the job takes this line for {kind}, but Python runs no such statement here (the words stand in a "
       "comment, a text or a statement of an earlier line); write {form} on a line of its own, or reword the line"},
      {R::StepCallNotRun, "StepCallNotRun", E::Value,
       "{quoted}: the job takes this line for {kind}, but Python runs no such call here (the words stand in a "
       "comment or a text); write {form} on a line of its own, or reword the line"},
      {R::StepSharesLine, "StepSharesLine", E::Value,
       "{quoted}: a step in a line of several statements: the job performs one step per line; write each "
       "statement on a line of its own"},
      {R::StepOverLines, "StepOverLines", E::Value,
       "{quoted}: {kind} continued over {count} lines: the job reads a step from its line alone; write it on one "
       "line"},
      {R::InsideFunction, "InsideFunction", E::Value,
       "{quoted}: it is inside {where}, which Python runs only when called; the job performs every step where it "
       "stands: write the steps in the test case itself"},
      {R::InsideHandler, "InsideHandler", E::Value,
       "{quoted}: it is inside {where}: the job performs every step once, in order, and cannot follow a handler "
       "that skips the rest of a block; write the test case without `try`/`except` (a `try` with only `finally`, "
       "and `with`, are read)"},
      {R::InsideConditionOrLoop, "InsideConditionOrLoop", E::Value,
       "{quoted}: it is inside {where}: the job performs every step once, in order, and does not evaluate "
       "conditions or loops; write the test case without it (one test case per path, each step written out)"},
      {R::ActionChainedOnLookup, "ActionChainedOnLookup", E::Value,
       "{quoted}: an action chained on its lookup: the job looks the element up and records it, but does not "
       "perform .{method}(...) on it; write the lookup alone (`{name} = driver.find_element_by_...('...')`) and "
       "the action on the next line (`{name}.{method}(...)`)"},
      {R::LookupNotAlone, "LookupNotAlone", E::Value,
       "{quoted}: a lookup is read only as a statement of its own, {form} or the call alone (a plural form with "
       "its [n]); an element looked up in any other form (a (By..., '...') locator, an expected condition, "
       "WebDriverWait, a find_element... call inside an expression) is neither recorded nor repaired: write the "
       "lookup as a step of its own and read what you need from the name on the lines after it; to wait for an "
       "element, `driver.implicitly_wait(n)` after the driver line makes every lookup wait up to n seconds"},
      {R::StepNotInItsForm, "StepNotInItsForm", E::Value, "{quoted}: {kind} is read only as {form}, alone on its line"},
      {R::LocatorNotQuoted, "LocatorNotQuoted", E::Value,
       "{quoted}: a lookup takes one quoted locator that is not empty, and a find_elements_by_...(...) lookup an "
       "index in brackets after it; a name, a `%` or `.format(...)` text or a call is not read: write the locator "
       "out as one literal, `find_element_by_id('package:id/name')`"},
      {R::StepUnreadable, "StepUnreadable", E::Value, "{quoted}: {what} cannot be read{why}; write {form}"},
      {R::IndexNotWhole, "IndexNotWhole", E::Value, "{quoted}: the index [{index}] is not a whole number"},
      {R::IndexFromTheEnd, "IndexFromTheEnd", E::Value,
       "{quoted}: the index [{index}] counts from the end of the list, and the job records and writes back an index "
       "counted from its start: write [n], n the element's place among the matches counted from 0"},
      {R::StepArgumentsNotRead, "StepArgumentsNotRead", E::Value,
       "{quoted}: {why}; the job performs {kind} as Python does only when written {form}: write it so"},
      {R::WaitTooLong, "WaitTooLong", E::Overflow,
       "sleep length too large (more than {most} seconds) in line {quoted}: the job waits at most a day in one step; "
       "write `time.sleep(n)` with n at most {most}"},
      {R::TypedTextNotOneLiteral, "TypedTextNotOneLiteral", E::Value,
       "{quoted}: send_keys takes one string literal, the text to type ('...' or \"...\"); a name, a call, a "
       "concatenation, an f-string or a bytes literal is not read{why}"},
      {R::TypedTextOverLines, "TypedTextOverLines", E::Value,
       "{quoted}: the step's statement continues over {count} lines: the job reads the text to type from the "
       "action's line alone; write the statement on one line"},
      {R::TripledTextOverLines, "TripledTextOverLines", E::Value,
       "{quoted}: the step's statement continues over {count} lines (its tripled literal holds a line break): the "
       "job reads the text to type from the action's line alone; write it on one line, with \\n for each line "
       "break: `{instead}`"},
      {R::ActionAfterDeviceStep, "ActionAfterDeviceStep", E::Value,
       "{quoted}: the job would take this line as {job} on the element of an earlier step (the line before is a "
       "device step): a step's action is the line right after its lookup"},
      {R::ActionOverLines, "ActionOverLines", E::Value,
       "{quoted}: a step's action is read from its line alone: write it as one statement on one line"},
      {R::ActionOtherThanPython, "ActionOtherThanPython", E::Value,
       "{quoted}: the job reads this line as {job} while Python performs {python}; write the action alone, without "
       "the other action's words in it"},
      {R::ActionNotPerformed, "ActionNotPerformed", E::Value,
       "{quoted}: the job reads this line as {job} on the element of the line before, but performs a step's action "
       "only written as a statement of its own in one of its forms; write the action as `{name}.click()`, "
       "`{name}.clear()`, `{name}.send_keys('...')` or `TouchAction(driver).long_press({name}).perform()`"},
      {R::ActionOnAnotherElement, "ActionOnAnotherElement", E::Value,
       "{quoted}: acts on {variable}, but the lookup on line {lookup} {binds}: a step's action acts on the element "
       "its lookup binds"},
      {R::DeviceCallNotAStep, "DeviceCallNotAStep", E::Value,
       "{quoted}: driver.{member}(...) here is not read as a step; write it alone on its line as a step is written "
       "(`driver.back()`, `driver.press_keycode(n)`, `driver.swipe(x1, y1, x2, y2, ms)`, `driver.tap([(x, y)])`)"},
      {R::DriverCallNotPerformed, "DriverCallNotPerformed", E::Value,
       "{quoted}: driver.{member}{use} is not performed by the job: it replays lookups, element actions, "
       "driver.back(), driver.press_keycode(), driver.swipe(), driver.tap() and time.sleep(); remove the line or "
       "write what it does with those"},
      {R::ActionOnUnboundName, "ActionOnUnboundName", E::Value,
       "{quoted}: acts on {name}, which no step's lookup binds: the job finds, records and acts on an element only "
       "through a step, `{name} = driver.find_element_by_id('...')` with its action on the next line"},
      {R::ActionApartFromLookup, "ActionApartFromLookup", E::Value,
       "{quoted}: {name}.{member}(...) is not performed: a step's action is the statement right after its lookup "
       "(line {lookup}); move it there, with no blank line, comment or other line between"},
      {R::SecondActionOnElement, "SecondActionOnElement", E::Value,
       "{quoted}: a second action on the element the lookup on line {lookup} found: the job performs one action "
       "per lookup, the statement right after it; look the element up again before each action: write "
       "`{lookupLine}` on the line before, then `{action}`"},
      {R::TouchActionNotPerformed, "TouchActionNotPerformed", E::Value,
       "{quoted}: a touch action the job does not perform: the job performs "
       "`TouchAction(driver).long_press(name).perform()` right after the lookup that binds name, and taps by "
       "`driver.tap([(x, y)])`"},
      {R::ActionOnUnnamedElement, "ActionOnUnnamedElement", E::Value,
       "{quoted}: an element action on an element no step's lookup binds by name: write the lookup as a step "
       "(`el = driver.find_element_by_id('...')`) and act on el on the next line"},
      {R::ElementActionNotPerformed, "ElementActionNotPerformed", E::Value,
       "{quoted}: {name}.{member}(...) is an element action the job does not perform: on a step's element it "
       "performs click(), clear(), send_keys('...') and a touch action's long press, written as the statement "
       "right after the lookup (line {lookup}); write {instead}"},
      {R::TouchActionFormNotRead, "TouchActionFormNotRead", E::Value,
       "{quoted}: the job does not perform a touch action written in this form: on a step's element it performs "
       "`TouchAction(driver).long_press({name}).perform()` (a duration as `long_press({name}, duration=ms)`; "
       "`.wait(ms)` and `.release()` before `.perform()`), and a tap as `{name}.click()`, written as the statement "
       "right after the lookup; write `{instead}`"},
      {R::StepInHeadFunction, "StepInHeadFunction", E::Value,
       "{quoted}: {kind} inside {where} is not performed by the job: it performs waits and device steps only as "
       "statements of a test case, where they stand, never inside a function; write {form} in the test case as a "
       "statement of its own where the function is called"},
      {R::StepOnLastLine, "StepOnLastLine", E::Index,
       "{quoted}: the step is on the script's last line and has no next line to take as its action; end the test "
       "case on the line after it, with `driver.quit()`"},
      {R::WaitSpelledOtherwise, "WaitSpelledOtherwise", E::Value,
       "{quoted}: {written} is time.sleep, and the job waits only at a wait written `time.sleep(n)` (with "
       "`import time`), alone on its line: write the wait so"},
      {R::CapabilityFormNotRead, "CapabilityFormNotRead", E::Value,
       "{quoted}: the script sets {capability} in a form the job does not read: the job starts every test case in "
       "the package read from the app package, at its launch activity, and writes its own capabilities; it reads "
       "the script's {capability} only as one string literal, `desired_caps['{capability}'] = '...'` or "
       "`'{capability}': '...'` in a dict literal: write it so, or remove the line"},
      {R::CapabilityNameNotRead, "CapabilityNameNotRead", E::Value,
       "{quoted}: the script sets {capability} in a form the job does not read: it reads a name as the value, "
       "here {name}, only when the script binds it once, at the top level and before this line, to one string "
       "literal ({why}); write `desired_caps['{capability}'] = '...'` with the text itself, or bind {name} so"},
      {R::CapabilityTouchNotRead, "CapabilityTouchNotRead", E::Value,
       "{quoted}: {touch}, and so it may set appActivity or appPackage where the job does not read them: the job "
       "starts every test case in the package read from the app package, at its launch activity, and reads the "
       "script's capabilities only with each key one string literal, as `desired_caps['appActivity'] = '...'`, "
       "`'appActivity': '...'` in a dict literal, or `desired_caps.update(...)` with keywords or one such dict "
       "literal: write each capability so, or remove the line"},
      {R::AppPackageElsewhere, "AppPackageElsewhere", E::Value,
       "{quoted}: the script sets appPackage to {value}, but the job starts every test case in the package read "
       "from the app package, {package}, at its launch activity {activity}, and writes its own capabilities: "
       "remove the line"},
      {R::AppActivityElsewhere, "AppActivityElsewhere", E::Value,
       "{quoted}: the script sets appActivity to {value} (that is {resolved}), but the job starts every test case at the "
       "launch activity read from the app package, {activity}, and writes its own capabilities: remove the line "
       "(or set the launch activity) and reach that screen by steps in each test case"},
  };
  // The same vector is returned on every call, so references to its rows stay valid.
  return rows;
}

// Field names are made of ASCII letters, digits and underscores; any other character ends the
// name.
bool isFieldChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Exposes the whole table, in its listed order.
const std::vector<ScriptRuleRow>& scriptRules() { return table(); }

const ScriptRuleRow& scriptRule(ScriptRule rule) {
  const std::vector<ScriptRuleRow>& rows = table();
  // The enum value is tried as an index first. If the row there holds another rule, every row is
  // scanned.
  const auto index = static_cast<std::size_t>(rule);
  if (index < rows.size() && rows[index].rule == rule) return rows[index];
  for (const ScriptRuleRow& row : rows)
    if (row.rule == rule) return row;
  // A rule with no row is an error in the table, not in the script.
  throw RuntimeError("a script rule without a row");
}

std::string ruleText(ScriptRule rule, const RuleFields& fields) {
  // The template is read from the rule's row, and its placeholders are filled one by one from the
  // left.
  const std::string_view message = scriptRule(rule).message;
  std::string out;
  out.reserve(message.size() + 64);
  std::size_t i = 0;
  while (i < message.size()) {
    // A `{` opens a placeholder only when one or more field characters follow it and then a `}`.
    if (message[i] == '{') {
      std::size_t end = i + 1;
      while (end < message.size() && isFieldChar(message[end])) ++end;
      // Example: "{quoted}" is replaced, while "{}" or "{a b}" fails this test and its `{` is
      // copied as it stands.
      if (end < message.size() && message[end] == '}' && end > i + 1) {
        const std::string_view field = message.substr(i + 1, end - i - 1);
        // {flat} comes from kFlatScriptRule and never from the caller's fields.
        if (field == "flat") {
          out += kFlatScriptRule;
        } else {
          const auto found = fields.find(field);
          // A placeholder with no field given throws RuntimeError naming the rule and the field.
          // Fields given but unused are ignored.
          if (found == fields.end())
            throw RuntimeError("the script rule " + std::string(scriptRule(rule).name) + " lacks its field " +
                               std::string(field));
          out += found->second;
        }
        // The scan resumes after the `}`. Filled-in text is never scanned again, so braces inside
        // a quoted script line are kept as written.
        i = end + 1;
        continue;
      }
    }
    // Any other character, including a `{` that opens no placeholder, is copied as it is.
    out += message[i++];
  }
  return out;
}

std::string ScriptRefusals::quoted(std::int64_t line) const {
  // The line is counted from 1. A number outside the script quotes an empty text.
  const std::string text = line >= 1 && static_cast<std::size_t>(line) <= lines_.size()
                               ? lines_[static_cast<std::size_t>(line - 1)]
                               : std::string();
  // Line ends are stripped before quoting, so the quote shows the line's text alone.
  return reprStr(pyStrip(text, "\r\n"));
}

void ScriptRefusals::add(std::int64_t line, ScriptRule rule, RuleFields fields) {
  // When has(line) holds, the new refusal is dropped and the line keeps the one added first.
  if (has(line)) return;
  // A caller's own quoted field is kept; otherwise the line's stored text is quoted.
  if (fields.find("quoted") == fields.end()) fields.emplace("quoted", quoted(line));
  // The error kind is taken from the rule's row and kept with the text so that raise can throw it.
  byLine_.emplace(line, Refusal{scriptRule(rule).error, "line " + std::to_string(line) + ": " + ruleText(rule, fields)});
}

void ScriptRefusals::raise() const {
  // With nothing gathered, raise returns without throwing.
  if (byLine_.empty()) return;
  // A single refusal is thrown as its own error kind: OverflowError, IndexError, or ValueError for
  // every other kind.
  if (byLine_.size() == 1) {
    const Refusal& only = byLine_.begin()->second;
    if (only.error == RefusalError::Overflow) throw OverflowError(only.text);
    if (only.error == RefusalError::Index) throw IndexError(only.text);
    throw ValueError(only.text);
  }
  // Several refusals always give one ValueError, whatever their kinds, listed in byLine_'s order,
  // at most 30 of them.
  constexpr std::size_t kMaxNamed = 30;
  std::string text = "the job cannot run " + std::to_string(byLine_.size()) +
                     " lines of the script as Python runs them; nothing was touched:";
  std::size_t shown = 0;
  for (const auto& entry : byLine_) {
    // Example: 35 refusals list 30 texts and then "... and 5 more lines".
    if (shown == kMaxNamed) {
      text += "\n  ... and " + std::to_string(byLine_.size() - shown) + " more lines";
      break;
    }
    text += "\n  " + entry.second.text;
    ++shown;
  }
  throw ValueError(text);
}

}  // namespace brannic
