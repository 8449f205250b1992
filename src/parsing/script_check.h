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

#include "parsing/python_source.h"
#include "parsing/script_rules.h"
#include "parsing/script_text.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

// Compiles a script's source (its bytes as read) under its path, raising
// the host's own error when the host cannot compile it (a SyntaxError with
// the file name and the line). The core has no compiler of its own: the
// extension module installs the host's; without one (the core's own tests)
// nothing is compiled.
// The setter returns the compiler it replaces.
using ScriptCompiler = std::function<void(const std::string& source, const std::string& path)>;
ScriptCompiler setScriptCompiler(ScriptCompiler compiler);
void compileWithHost(const std::string& source, const std::string& path);

// Whether a compiler is installed (the extension module's); the core's own
// tests run without one.
bool hasScriptCompiler();

// What the host's compiler says of a text the job wrote: nothing when it
// compiles (or no compiler is installed), else its complaint with the line
// ("invalid syntax (repairedScript.py, line 12)"). Only a compile error is
// answered; any other error of the host passes on.
using GeneratedSourceCheck =
    std::function<std::optional<std::string>(const std::string& source, const std::string& path)>;
GeneratedSourceCheck setGeneratedSourceCheck(GeneratedSourceCheck check);
std::optional<std::string> compileProblem(const std::string& source, const std::string& path);

// Checks a job's test script (its lines as the parser stores them, and
// their statement reading) and the test cases the parser's walk makes of them
// (`testCaseList`, see walkTestCases). The job performs each step once, in
// order, from its line alone; a script is run only when that is what Python
// does with it. Refused:
//   - a script without a top-level driver line (ValueError at once: test
//     cases are flat and start at a top-level `driver = webdriver.Remote(...)`
//     line);
//   - a driver line that is not `driver = webdriver.Remote(...)` alone on
//     one line at the top level, and a driver made through another import
//     (`Remote(...)` from `from appium.webdriver import Remote`, `wd.Remote`
//     of `from appium import webdriver as wd`, WebDriver of
//     appium.webdriver.webdriver), which would start no test case;
//   - a wait through another import (`sleep(n)` of `from time import
//     sleep`, `t.sleep(n)` of `import time as t`), which would wait for
//     nothing;
//   - a step line before the first driver line;
//   - a lookup in a form that is not replayed, or whose locator, index, a
//     wait's seconds, a key code or a swipe's numbers cannot be read; a
//     `send_keys(...)` whose text is not one string literal, or whose
//     statement goes on over several lines (a tripled literal holding a
//     line break is given back on one line, with "\n");
//   - a step line that is no such statement for Python (the words stand in
//     a comment or a text), that shares its line with another statement,
//     goes on over several lines, or lies in a block that runs
//     conditionally, repeatedly or not at all (`if`, `for`, `while`, a
//     `try` with an `except`, a function...); a lookup with more than the
//     lookup on its line (an action chained on it, say);
//   - an action line the job would perform otherwise than Python: on
//     another name than the lookup's, or as another action;
//   - an element action anywhere else (on a name no step binds, or not
//     right after its step's lookup; a second action on a step's element
//     is given the step's lookup to write again before it), and a
//     `driver.` call that is neither a step nor a read or setting of the
//     session (`hide_keyboard`, ...).
// Every refused line is named at once: one refusal raises its own error
// (ValueError, or OverflowError for a wait too long) with the line's
// number, the line and what to write instead; several raise one ValueError
// naming each. Each refusal is a rule of parsing/script_rules.h.
void checkJobScript(const ScriptText& script, const List& testCaseList);

// Checks the capabilities a job's script sets itself against where the job
// starts the app: the job starts every test case in `appPackage` at
// `launchActivity` (both read from the old app package) with capabilities
// of its own. Only the statements up to the last one that opens a session
// count. Refused (ValueError naming the line, several at once as
// checkJobScript names them):
//   - a statement that sets `appPackage` or `appActivity` (also with the
//     "appium:" prefix) to a text that starts the app elsewhere, in a form
//     the job reads: the key one string literal, in a dict literal
//     (`{'appActivity': '.Settings'}`) or a subscript assignment that is
//     the whole statement (`desired_caps['appActivity'] = '.Settings'`),
//     the value one string literal or a name the script binds once, at the
//     top level and before it, to one string literal (`PKG = 'org.x'`,
//     then `desired_caps['appPackage'] = PKG` reads as 'org.x');
//   - such a capability set in any other form (a value that is a call, in
//     brackets, joined literals or a name bound otherwise; a key in
//     brackets or of joined literals; a tuple target, an annotated or
//     augmented assignment; `caps.update(appActivity=...)`,
//     `dict(appActivity=...)`, `caps.setdefault('appActivity', ...)`);
//   - a touch of a capability map (`desired_caps`, and every name given to
//     `Remote(...)` as its capabilities) that may set any key: a key that
//     is no string literal (`desired_caps[ACTIVITY] = ...`), `update` with
//     anything but keywords or one dict literal of string keys, the map
//     bound to anything but such a dict literal (or `dict(...)` of
//     keywords), given to another name, kept in a container or given to a
//     function other than a session or a builtin that only reads it, and
//     any method but those that read it or take keys out of it.
// Activity names are compared as Android resolves them: one starting with
// "." or holding no "." is the package's (`.Main` is `<package>.Main`),
// another is as written. An empty text (the app package decides) is not
// refused, nor are other capabilities.
void checkScriptCapabilities(const ScriptText& script, const std::string& appPackage,
                             const std::string& launchActivity);

// The activity `activity` names in `appPackage`, as Android resolves it: a
// name starting with "." or holding no "." is the package's, another is as
// written.
std::string resolvedActivity(const std::string& activity, const std::string& appPackage);

// Puts the script line an error of a step arose at in front of its text
// ("line 12: "), the error staying of its kind. Nothing changes without a
// line, for a fault of a step record rather than of the step's work
// (KeyError, AttributeError), or when the text already starts with it.
void placeAtLine(Error& error, std::optional<std::int64_t> line);

}  // namespace brannic
