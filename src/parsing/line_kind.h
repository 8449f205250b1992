// The one place that decides what kind of step a script line is. The
// parser, the recorder and the repairer all ask here, so that a line is the
// same kind of step in every phase of a job; where a phase deliberately
// tells device steps apart in another way, it names that way
// (DeviceStepTest, in the grammar) and still asks here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/step_grammar.h"

namespace brannic {

// Whether the line calls `name`: the name followed by "(", with blanks
// allowed between them as Python allows ("time.sleep (1)").
bool holdsCall(std::string_view line, std::string_view name);

// The kind of a step's line, tested in the order of the enumeration on the
// line's code (pysource::tokenLine: its comment and the insides of its
// string literals are never code); a commented line is Other. Blanks
// around a call's parentheses do not change the kind.
StepLineKind classifyStepLine(std::string_view line);

// How the script parser reads one line of a test script. Unlike
// classifyStepLine, the roles are independent of each other: one line may
// make a numbered step, a tap step and a wait step at once, and a wait is
// any uncommented line whose code holds "time.sleep". The roles are read
// from the line's code (its token line), the test-case marker alone from
// the line as written.
struct ScriptLineRoles {
  bool testCaseMarker = false;  // "# test case" (counted even when commented)
  bool driverCreation = false;  // "webdriver.Remote": starts a test case
  bool numberedStep = false;    // a lookup or a back, key-code or swipe call
  bool tapStep = false;         // "driver.tap"
  bool waitStep = false;        // "time.sleep"
  // The kind of step the line's code makes, as classifyStepLine tells it.
  StepLineKind kind = StepLineKind::Other;
};
ScriptLineRoles scriptLineRoles(std::string_view line);
// The same with the line's code given: the token line the whole script's
// reading gives it (pysource::tokenLines), so that a line inside a tripled
// text holds no code.
ScriptLineRoles scriptLineRoles(std::string_view line, std::string_view code);
// The roles of every line of a script, each read from its code in the whole
// script's reading: a line inside a text that spans lines (a module
// docstring that shows a driver line or a step) holds no code but what
// follows the text's end, and no test-case marker, as if the text were not
// there.
std::vector<ScriptLineRoles> scriptLinesRoles(const std::vector<std::string>& lines, const pysource::Source& source);

// Whether a recorded step has no screen of its own to number (waits and the
// event monitor's lines), by the handle's code.
bool isUnnumberedScreenStep(std::string_view handle);

// The device step a line is as `test` tells them apart, by the line's code
// (never its comment or its texts): one of the device kinds, or Other when
// the line is no device step. Every phase that asks
// whether a line is a device step asks here.
StepLineKind deviceStepOf(std::string_view line, DeviceStepTest test);

}  // namespace brannic
