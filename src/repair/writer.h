// The script writer: the repaired script's text and the repair reports as
// functions of the repaired test cases. It touches no file and no device;
// the repairer (`RepairV5::geneRepairedScript`, `RepairV5::repair`) writes
// what it returns.
//
// The repaired script has to run: a rewritten lookup assigns to the
// variable the original line assigned to, every text between quotes is a
// proper Python literal, a step's `action` is written only when it is that
// step's own action line, transitions the run performed to reach a
// candidate's screen are written before the step, and a widget found on the
// screenshots alone is acted on by coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parsing/script_text.h"
#include "platform/values/value.h"
#include "repair/script_head.h"

namespace brannic {

// The lookup call chosen for a target element: the method, the located
// value and, for the methods that return every match, the element's ordinal.
struct LocatorCall {
  std::string method;
  std::string value;
  std::optional<std::int64_t> ordinal;

  // `method("value")`, then `[n]` for the plural methods; the value is a
  // double-quoted Python literal.
  std::string text() const;
};

// The attribute map of a step's `targetNode`: the map itself, or the map of
// the element it holds; nothing for any other value.
std::optional<Dict> targetMapOf(const Value& targetNode);

// The first locator rule that applies to the target map: description
// (ordinal 0: singular method, else plural), then resource id, then class.
// An empty description counts as absent.
std::optional<LocatorCall> locatorRuleFor(const Dict& target);

// Whether `action` is the step's own action line: a non-empty line after a
// lookup that is neither another step's line nor a line of the script's
// frame (driver creation, quit). Device and wait steps have none.
bool isOwnActionLine(const std::string& handle, const std::string& action);

// The lines that act on a screen region in place of a lookup and its
// action, chosen by the action line as the run chooses its action: a tap at
// the region's centre for a click, a tap and then the focused field for a
// clear or a text entry, a long press there for a touch action. Given the
// variable the lookup assigned to, the focused field is bound to it (`el1 =
// driver.switch_to.active_element`) and acted on through it, so that the
// lines after the step read the field as they read the element.
std::vector<std::string> coordinateLines(const Dict& region, const std::string& action,
                                         const std::string& indent, const std::string& variable = "");

// Whether a step written by coordinates keeps its own action line in its
// place among the test case's other lines: the step is done by a tap (or
// nothing) and its action line performs nothing (an assertion, a read), so
// the line is no part of what the coordinates stand for.
bool keepsActionLineInPlace(const Dict& step);

// The key of a step record holding the lines written for the step in the
// repaired script in place of its handle and action, when they are not
// those two alone (transitions before it, or acting by coordinates).
inline constexpr const char* kScriptLinesKey = "scriptLines";

// How one step of a test case whose run reached its end is written.
struct StepRendering {
  // Whether the step gets a report block (has `targetNode`, needs repair).
  bool reported = false;
  // The lookup call, when a locator rule applies.
  std::optional<LocatorCall> rule;
  // The new handle (a lookup, or the first coordinate line), when changed.
  std::optional<std::string> newHandle;
  // Lines acting by coordinates, when the target is a screen region.
  std::vector<std::string> coordinates;
  // Lines of the transitions performed before the step.
  std::vector<std::string> transitions;
  // Every line written for the step, when not the handle and its action.
  std::optional<std::vector<std::string>> scriptLines;
  // False when the step needs repair and nothing runnable stands for it
  // (no rule, no coordinates, or a transition that cannot be written).
  bool runnable = true;
  std::string whyNotRunnable;
  // The variable the step's lookup assigned to that its lines no longer
  // bind (a tap by coordinates gives no element), with why.
  std::optional<std::string> unboundVariable;
  std::string whyUnbound;
};

StepRendering renderRepairedStep(const Dict& step);

// Every step of a test case rendered once, by its index (nothing for an
// entry that is no step record), for the functions below that take them:
// what is made of one test case reads one rendering per step.
using StepRenderings = std::vector<std::optional<StepRendering>>;
StepRenderings renderSteps(const List& testCase);

// For a test case whose run reached its end: (index, reason) of each step
// that needs repair and got no runnable replacement.
std::vector<std::pair<std::size_t, std::string>> stepsWithoutReplacement(const List& testCase);
std::vector<std::pair<std::size_t, std::string>> stepsWithoutReplacement(const StepRenderings& rendered);

// What a test case's block says about what was not repaired: a comment
// "# not repaired: <text>" right above a step (by its index in the test
// case), or at the block's top (a test case that was not tried).
struct BlockNotes {
  std::vector<std::pair<std::size_t, std::string>> aboveStep;
  std::optional<std::string> atTop;
  // Right above one of the test case's own lines, by its 0-based index in
  // the input script.
  std::vector<std::pair<std::size_t, std::string>> aboveLine;
};

// The comment line "# not repaired: <text>", the text kept on one line.
std::string notRepairedComment(const std::string& text, const std::string& indent = "");

// Where test case k's own lines lie in the input script: from the line after
// its driver line (or its first step, when that comes earlier) up to the
// line of its `driver.quit()` statement (the first after its steps; a
// string or a comment naming it is none), not included; without a quit,
// up to its last step's lines. Indices are 0-based into the script's lines. Nothing when the
// test case's steps do not fit the script (a step line out of place).
struct ScriptSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  // Where the lines after its quit line end: the next test case's driver
  // line, or the script's end. They stay after the quit as they stand (the
  // next test case's heading comment, say).
  std::size_t after = 0;
  // Whether the span ends at the test case's own quit line.
  bool quits = false;
};
std::optional<ScriptSpan> testCaseSpan(const ScriptText& script, std::size_t k, const List& testCase);

// A line of test case k, kept in its block, that reads a step's variable
// the step's written lines no longer bind: the script would fail there
// with a NameError (or read another element).
struct UnboundRead {
  std::size_t line = 0;  // 0-based index in the input script
  std::size_t step = 0;  // the step whose variable it reads
  std::string variable;
  std::string why;       // "reads el2, but line 24 ..."
};
// For a test case whose run reached its end, before its steps' lines are
// rewritten: every kept line after a step with an unbound variable where a
// statement reads it (`pysource::readsName`), up to a statement that binds
// the name again. The statements are the script's reading; the steps are
// read as `rendered` renders them.
std::vector<UnboundRead> unboundReads(const List& testCase, const ScriptText& script, std::size_t k,
                                      const StepRenderings& rendered);

// One test case's block: driver line at `endpoint`, then the steps, the
// quit. Given the input script, the test case's own other lines
// (between its driver line and its quit) stay in their places among the
// steps, unchanged, and a step's line is replaced by its lines (its own
// action line written once); its quit line and the lines after it up to the
// next test case stay as they stand (a quit inside `finally:` keeps its
// indentation). A test case without a quit gets one after the last line of
// its last statement, so never inside a literal or a bracket. Without the
// script's lines (an empty ScriptText), each step is followed by an empty
// line.
std::string testCaseBlock(const List& testCase, const std::string& endpoint, const ScriptText& script = ScriptText(),
                          std::size_t k = 0, const BlockNotes& notes = {});

// A test case's repair report and what writing it changes in its steps.
struct RepairReport {
  // The report's text: one block per step that needs repair or cannot be
  // written runnably.
  std::string text;
  // Lines for standard output and for the repairer's log, in order.
  std::vector<std::string> consoleLines;
  std::vector<std::string> logLines;
  // A step's new handle (its rewritten lookup, or its first coordinate
  // line) and every line written for it, when not its handle and action.
  struct StepRewrite {
    std::size_t index = 0;
    std::optional<std::string> handle;
    std::optional<std::vector<std::string>> scriptLines;
  };
  std::vector<StepRewrite> rewrites;
};

// The report of a test case whose run reached its end.
RepairReport repairReport(const List& testCase);
RepairReport repairReport(const List& testCase, const StepRenderings& rendered);

// Rewrites the steps of `testCase` as the report says: each rewritten
// step's handle and the lines written for it.
void applyRewrites(const List& testCase, const std::vector<RepairReport::StepRewrite>& rewrites);

// The text with every "\n" written as the script's own line end.
std::string withLineEnds(const std::string& text, const ScriptText& script);

// <folder of generatedScriptPath>/repaired<k>.txt
std::string reportPath(const std::string& generatedScriptPath, std::int64_t k);

}  // namespace brannic
