// What replaying a test script on a device needs, shared by the recording
// of the old version and the repair run on the new one: opening a session,
// removing the installed app, capturing a screen (screenshot, page source,
// hierarchy file) and finding an element by a locator form and an index.
// Both phases call these, so that a step is located, captured and replayed
// the same way in each.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parsing/parsed_step.h"
#include "parsing/step_grammar.h"
#include "parsing/step_lines.h"
#include "platform/values/value.h"
#include "platform/services/webdriver/webdriver.h"

namespace brannic {
namespace replay {

// How long element lookups of a replay session wait for their element.
inline constexpr double kImplicitWaitSeconds = 20;

// A new session on the app of `desiredCaps` at the Appium endpoint, its
// implicit wait set to kImplicitWaitSeconds. When the wait cannot be set,
// the session is quit and the error passes on.
webdriver::Session openSession(const Dict& desiredCaps);

// Removes `appPackage` from the device through adb (argument vectors, never
// a shell): lists the installed packages and uninstalls the package once per
// listing line that contains it; the exit status of neither command is
// tested. A listing line that is not UTF-8 raises UnicodeDecodeError. An adb
// that cannot be started is reported on standard error and removes nothing,
// as the shell would report a missing command.
void uninstallApp(const std::string& appPackage);

// Writes `xml` to `path` in one piece, replacing what was there; an empty
// path writes nothing. The OSError of the cause naming the file when it
// cannot be written (no file cut short stays at the path).
void writeHierarchyFile(const std::string& xml, const std::string& path);

// Saves a screenshot to `path` (an empty path saves nothing). The OSError
// of the cause naming the file when it cannot be written (no file cut
// short stays at the path).
void saveScreenshot(webdriver::Session& driver, const std::string& path);

// The screen before a step: the screenshot to `screenshotPath`, then the
// page source, written to `xmlPath`. Returns the page source.
std::string captureScreen(webdriver::Session& driver, const std::string& screenshotPath,
                          const std::string& xmlPath);

// The first element whose `attribute` is `value` ("no such element" when
// none), looked up by the attribute's WebDriver strategy.
webdriver::Element findOne(webdriver::Session& driver, LocatorAttribute attribute, const std::string& value);
// Every element whose `attribute` is `value`, in page order.
std::vector<webdriver::Element> findAll(webdriver::Session& driver, LocatorAttribute attribute,
                                        const std::string& value);
// The element at `index` of a list of found elements, with the host's
// indexing (a negative index counts from the end); IndexError
// "list index out of range" outside.
const webdriver::Element& pick(const std::vector<webdriver::Element>& found, std::int64_t index);
// The element at `index` among every element whose `attribute` is `value`.
webdriver::Element findNth(webdriver::Session& driver, LocatorAttribute attribute, const std::string& value,
                           std::int64_t index);

// The element a lookup call of a script line designates: the singular
// lookup, or the plural one and the element at its index. A plural index
// text that is not an integer raises its conversion error (ValueError).
webdriver::Element locate(webdriver::Session& driver, const LookupCall& call);

// Performs a device step (back, key code, swipe or tap) on the session as
// `caller` performs it; the grammar names where the callers differ (the
// pause after each step, how a key code is read, whether an unreadable line
// is named in the error). A swipe's line (`handle`) is printed before the
// swipe; the key code and the swipe's numbers are read from `parsed`, the
// tap's point from the step's `tapX` and `tapY` (KeyError when it has
// none). A step of any other kind performs nothing. The session is asked
// for only when the step is performed on it, after the line is read and
// printed, so that a caller that has none fails at that point.
void performDeviceStep(const std::function<webdriver::Session&()>& session, const std::string& handle,
                       const ParsedStep& parsed, const Dict& testStep, DeviceStepCaller caller);
void performDeviceStep(webdriver::Session& driver, const std::string& handle, const ParsedStep& parsed,
                       const Dict& testStep, DeviceStepCaller caller);

// What an element action acts on: the element a step looked up, asked for
// only when the action needs it (the caller raises its own error when it
// has none), or a point of the screen, tapped first (a widget the repair run
// found on the screenshots alone).
struct ActionTarget {
  std::function<const webdriver::Element&()> element;
  std::optional<std::pair<long long, long long>> point;
};

// Performs the element action of a step's action line as `caller` performs
// it, after the pause the grammar names: a click, a clear or a text entry
// on the element (at a point: a tap there, then the focused field), or a
// long press of ten seconds; nothing for no action. `typedText` reads the
// text a text entry types, when it is performed.
void performElementAction(const std::function<webdriver::Session&()>& session, StepAction action,
                          const ActionTarget& target, const std::function<std::string()>& typedText,
                          DeviceStepCaller caller);

}  // namespace replay
}  // namespace brannic
