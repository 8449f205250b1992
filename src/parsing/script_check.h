// What a job checks of its test script before it touches anything (the
// output root, the device): that the host's own compiler takes the script,
// that the script is laid out as test cases the job can replay, and that
// every part of a step line the job will read later can be read. A script
// that passes is replayed exactly as the parser reads it; one that does not
// is refused with an error naming its line, while the results of the
// previous job are still there.
//
// The checks belong to the job: `TestCaseParse` and the recorder, used on
// their own by a script, read the lines they are given as before.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

// Compiles a script's source (its bytes as read) under its path, raising
// the host's own error when the host cannot compile it (a SyntaxError with
// the file name and the line). The core has no compiler of its own: the
// extension module installs the host's; without one (the core's own tests)
// nothing is compiled.
using ScriptCompiler = std::function<void(const std::string& source, const std::string& path)>;
void setScriptCompiler(ScriptCompiler compiler);
void compileWithHost(const std::string& source, const std::string& path);

// The text that says how a job reads test cases, for the refusals.
extern const char* const kFlatScriptRule;

// Checks the lines of a job's test script (`fileLines`, as the parser
// stores them) and the test cases the parser's walk makes of them
// (`testCaseList`, see walkTestCases), in this order:
//   1. some line creates the driver at the top level (no indentation):
//      ValueError otherwise, saying that test cases are flat and start at
//      a top-level `driver = webdriver.Remote(...)` line;
//   2. no step line comes before the first driver line: ValueError naming
//      the first one;
//   3. every lookup is in a form that is replayed (requireReadLookupForms);
//   4. every step's line reads as its kind: a lookup's quoted locator and
//      its index (AssertionError / ValueError), the seconds of a wait, a key
//      code, a swipe's five numbers (ValueError; OverflowError for a wait
//      too long), and the text of every `send_keys(...)` action is one
//      string literal (ValueError naming the action's line).
// Returns one warning per line that acts on a step's variable (`.click()`,
// `.clear()`, `.send_keys(`) but is not read as any step's action:
// "line 25: el4.click() is not performed: a step's action is the line right
// after its lookup (line 23)".
std::vector<std::string> checkJobScript(const std::vector<std::string>& fileLines, const List& testCaseList);

// Puts the script line an error of a step arose at in front of its text
// ("line 12: "), the error staying of its kind. Nothing changes without a
// line, for a fault of a step record rather than of the step's work
// (KeyError, AttributeError), or when the text already starts with it.
void placeAtLine(Error& error, std::optional<std::int64_t> line);

}  // namespace brannic
