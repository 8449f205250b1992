// What a job refuses of a test script, one named rule each: the rule's
// name, the error it raises and its message, which says what to write
// instead. The checks (parsing/script_check.h) decide which rule a line
// breaks; the words are all here, so that one rule is worded once.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brannic {

enum class ScriptRule {
  // The script as a whole (no line to name).
  NoDriverLine,
  DriverLineIndented,
  // The driver lines.
  DriverLineForm,
  DriverMadeOtherwise,
  // Step lines.
  StepBeforeDriverLine,
  LookupFormNotRead,
  StepNotAStatement,
  StepCallNotRun,
  StepSharesLine,
  StepOverLines,
  InsideFunction,
  InsideHandler,
  InsideConditionOrLoop,
  ActionChainedOnLookup,
  LookupNotAlone,
  StepNotInItsForm,
  LocatorNotQuoted,
  StepUnreadable,
  IndexNotWhole,
  IndexFromTheEnd,
  StepArgumentsNotRead,
  WaitTooLong,
  TypedTextNotOneLiteral,
  TypedTextOverLines,
  TripledTextOverLines,
  // Action lines.
  ActionAfterDeviceStep,
  ActionOverLines,
  ActionOtherThanPython,
  ActionNotPerformed,
  ActionOnAnotherElement,
  // Every other statement.
  DeviceCallNotAStep,
  DriverCallNotPerformed,
  ActionOnUnboundName,
  ActionApartFromLookup,
  SecondActionOnElement,
  TouchActionNotPerformed,
  ActionOnUnnamedElement,
  // Element and touch actions the job does not perform, and steps written
  // in a function of the script's head.
  ElementActionNotPerformed,
  TouchActionFormNotRead,
  StepInHeadFunction,
  StepOnLastLine,
  WaitSpelledOtherwise,
  // The script's own capabilities.
  CapabilityFormNotRead,
  CapabilityNameNotRead,
  CapabilityTouchNotRead,
  AppPackageElsewhere,
  AppActivityElsewhere,
};

// The error a rule raises, shaped as the host's.
enum class RefusalError { Value, Overflow, Index };

struct ScriptRuleRow {
  ScriptRule rule;
  std::string_view name;  // how the rule is spoken of ("SecondActionOnElement")
  RefusalError error;
  // The message: what follows "line N: " for a rule of a line, the whole
  // text for a rule of the script. `{field}` stands for a field the check
  // gives; `{quoted}` is the line as a Python text, `{flat}` how a job
  // reads test cases.
  std::string_view message;
};

// Every rule, in the order of the enumeration.
const std::vector<ScriptRuleRow>& scriptRules();
const ScriptRuleRow& scriptRule(ScriptRule rule);

// The fields of a message, by name.
using RuleFields = std::map<std::string, std::string, std::less<>>;

// The rule's message with its fields put in. A field the message names and
// `fields` lacks is a fault of the check (RuntimeError).
std::string ruleText(ScriptRule rule, const RuleFields& fields);

// The text that says how a job reads test cases, for the refusals.
extern const char* const kFlatScriptRule;

// The refusals of a script, at most one per line (the first found), raised
// in line order once all are found.
class ScriptRefusals {
 public:
  // The script's lines, as the parser keeps them (for the quoted lines).
  explicit ScriptRefusals(const std::vector<std::string>& lines) : lines_(lines) {}

  bool has(std::int64_t line) const { return byLine_.count(line) != 0; }
  bool empty() const { return byLine_.empty(); }

  // Line `line` (from 1) breaks `rule`: "line N: <message>", the message's
  // `{quoted}` being the line unless `fields` gives another.
  void add(std::int64_t line, ScriptRule rule, RuleFields fields = {});

  // Raises the refusals: one alone as its rule's error, several as one
  // ValueError naming them all (past a few dozen, a count of the rest).
  void raise() const;

  // The line as the messages quote it: a Python text, without its line end.
  std::string quoted(std::int64_t line) const;

 private:
  struct Refusal {
    RefusalError error;
    std::string text;
  };
  const std::vector<std::string>& lines_;
  std::map<std::int64_t, Refusal> byLine_;
};

}  // namespace brannic
