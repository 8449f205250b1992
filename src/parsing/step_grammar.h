// The vocabulary of test script lines in one table: every locator form a
// step line may hold (its method, whether it answers every match, the
// attribute it reads and how that attribute is written back in each
// dialect) and every token by which a line is a device step, a wait or an
// action. Every phase of a job names its forms and tokens from here; the few
// places that deliberately test another spelling than the classifier name
// that spelling here too, so that no reader types a token of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brannic {

// The attribute of a page element a locator reads.
enum class LocatorAttribute { ResourceId, AccessibilityId, ClassName, XPath, UiSelectorText };

struct LocatorAttributeInfo {
  LocatorAttribute attribute;
  // How the recorded-locator test calls it ("rid", "description", ...).
  std::string_view recordedName;
  // The keys of its value and of its per-page ordinal in an element's
  // attribute map (empty when the attribute has none).
  std::string_view valueKey;
  std::string_view ordinalKey;
  // The WebDriver strategy that looks an element up by it.
  std::string_view strategy;
  // Written back in the script's dialect: the singular and the plural
  // lookup methods (`driver.<method>("...")`, then `[n]` for the plural).
  std::string_view singularMethod;
  std::string_view pluralMethod;
  // Written back in the `self.e` dialect: `self.e.<name>("...")`, then
  // `.instance(n)` for an element that is not the first (empty when the
  // dialect has no call for it).
  std::string_view selfCall;
};

// The attribute's row.
const LocatorAttributeInfo& locatorAttribute(LocatorAttribute attribute);

// One lookup form of a step line.
struct LookupForm {
  std::string_view method;  // e.g. "find_elements_by_id"
  bool plural;              // answers every match: an index follows the call
  LocatorAttribute attribute;
  // Whether the recorder and the run replay it (look the element up by
  // it); the others are only compared against a candidate.
  bool replayed;
};

// Every lookup form, in the order in which a line is tested for them (the
// first whose method the line holds decides).
struct LookupForms {
  const LookupForm* begin() const;
  const LookupForm* end() const;
};
inline constexpr LookupForms kLookupForms{};

// The kinds of step a script line may be (classifyStepLine, in
// parsing/line_kind.h, decides which). Other stays the last.
enum class StepLineKind {
  Wait,     // a `time.sleep(...)` call
  Back,     // driver.back()
  KeyCode,  // driver.press_keycode(...)
  Swipe,    // driver.swipe(...)
  Tap,      // driver.tap(...)
  Lookup,   // a find_element... / find_elements... call
  Other,
};

// Device steps act on the device, not on a located element.
bool isDeviceStep(StepLineKind kind);

// Whether the line's very first character is "#" (a "#" after indentation
// does not comment a line).
bool isCommentedLine(std::string_view line);

// The tokens of step lines. Where a reader deliberately tests a looser or
// other spelling than the classifier, that spelling is a token of its own.
enum class StepToken {
  Wait,            // "time.sleep"
  Back,            // "driver.back"
  KeyCode,         // "driver.press_keycode"
  KeyCodeLoose,    // "driver.press": the repair run's device-step test (DeviceStepTest)
  Swipe,           // "driver.swipe"
  Tap,             // "driver.tap"
  TapPoint,        // "driver.tap([(": where the tap's numbers begin
  Lookup,          // "find_element"
  LookupPlural,    // "find_elements"
  LookupBy,        // "find_element_by_"
  LookupPluralBy,  // "find_elements_by_"
  DriverCreation,  // "webdriver.Remote"
  Quit,            // "driver.quit("
  TestCaseMarker,  // "# test case"
  EventMonitor,    // "self.at.event_monitor"
  Click,           // ".click()"
  Clear,           // ".clear()"
  SendKeys,        // ".send_keys"
  SendKeysCall,    // "send_keys": the call whose quoted argument is typed
  LongPress,       // "TouchAction(driver)"
};

std::string_view token(StepToken t);

// Whether the line holds the token anywhere.
bool holdsToken(std::string_view line, StepToken t);

// The names a step's statement is made of, as Python's tokenizer reads
// them: the job's checks match statements by these where the classifier
// matches lines by the tokens above (the grammar's tests hold the two
// spellings together: "driver" "." "back" is the Back token).
enum class StepName {
  Driver,        // "driver": the session every step is called on
  WebDriver,     // "webdriver": the module of the driver line's call
  Remote,        // "Remote": `driver = webdriver.Remote(...)` starts a test case
  Time,          // "time"
  Sleep,         // "sleep": `time.sleep(n)` waits
  Lookup,        // "find_element": the start of every lookup method's name
  Click,         // "click"
  Clear,         // "clear"
  SendKeys,      // "send_keys"
  TouchAction,   // "TouchAction": `TouchAction(driver).long_press(el)...perform()`
  LongPress,     // "long_press"
  Wait,          // "wait"
  Release,       // "release"
  Perform,       // "perform"
  MultiAction,   // "MultiAction": touch gestures the job does not perform
  ActionChains,  // "ActionChains"
};

std::string_view stepName(StepName n);

// How the job's refusals name a step of `kind` ("a wait", "a tap step",
// "a lookup", ...) and the form it is written in ("`time.sleep(n)`",
// "`driver.tap([(x, y)])`", ...).
std::string kindWord(StepLineKind kind);
std::string formOf(StepLineKind kind);

// The method a device step of `kind` calls on the driver ("back",
// "press_keycode", "swipe", "tap"); empty for a kind that is no device step.
std::string_view deviceStepMethod(StepLineKind kind);

// Whether `member` is the method of a device step.
bool isDeviceStepMethod(std::string_view member);

// Whether `method` is an element action a script may call on an element or
// a touch action: each changes what the device shows ("click", "send_keys",
// "long_press", "drag_and_drop", ...).
bool isElementActionMethod(std::string_view method);

// Whether `member` of the driver only reads the session or sets how it
// waits, changing nothing the device shows ("implicitly_wait",
// "page_source", "current_activity", "quit", ...).
bool isSessionMember(std::string_view member);

// The phases that perform device steps (back, key code, swipe, tap). Each
// performs them as it always has; where they differ, the difference is
// named here, beside the tokens, and nowhere else.
enum class DeviceStepCaller {
  Recorder,    // the recording of the old version
  RepairRun,   // the repair run's action interpreter
  PathReplay,  // the replay of a recorded path between two screens
};

// How a phase tells a device step from a step on an element.
enum class DeviceStepTest {
  // The classifier's kinds: the call itself, in an uncommented line. The
  // recorder, the action interpreter, the path replay and the writer.
  Classified,
  // The candidate search, for a step without a recorded widget: the back,
  // key-code and swipe tokens anywhere in the line's code (never in its
  // comment or its texts), other device steps by their kind.
  TokenAnywhere,
  // The repair run, before it looks an element up: as TokenAnywhere, the
  // key code by its loose spelling ("driver.press").
  TokenAnywhereLooseKeyCode,
};

// The token a line is tested for, anywhere in it, to be a device step of
// `kind` under `test`; nothing when the kind is decided by the classifier
// alone (every kind under Classified, taps under every test, and every kind
// that is no device step).
std::optional<StepToken> deviceStepToken(StepLineKind kind, DeviceStepTest test);

// The seconds a phase pauses after performing a device step of `kind` (0:
// no pause). The recorder pauses only after a swipe, the path replay after
// a swipe and a tap, the action interpreter after all but a key code.
double pauseAfterDeviceStep(StepLineKind kind, DeviceStepCaller caller);

// Whether a phase reads a key code from the line without the blanks at its
// ends (the action interpreter: a blank after the call is no part of the
// number) rather than from the line as kept.
bool readsKeyCodeOfTrimmedLine(DeviceStepCaller caller);

// Whether a swipe or key code that cannot be read raises an error naming
// the line (the action interpreter), rather than the reader's own error.
bool namesUnreadableDeviceLine(DeviceStepCaller caller);

// Whether a phase performs a tap step after the step's action line (the
// recorder) rather than in place of it.
bool tapsAfterTheAction(DeviceStepCaller caller);

// The device lines the script writer writes: a back, and a tap at a point.
std::string backLine();
std::string tapLine(std::int64_t x, std::int64_t y);

// The actions an action line may ask for, in the order in which its
// tokens are tested.
enum class StepAction { None, Click, Clear, SendKeys, LongPress };

// The action a line asks for: the first of click, clear, send_keys and
// touch action whose token its code holds (pysource::tokenLine: a comment
// or a text asks for nothing; a commented line asks for none).
StepAction actionOf(std::string_view actionLine);

// How the job's refusals name an action ("a click", "a text entry", "no
// action", ...).
std::string_view actionName(StepAction a);

// Which line a step of `kind` takes as its action, the one rule every phase
// reads it by:
//   None      waits and swipes: the step is all they do, the next line is
//             never read as their action;
//   Own       a lookup: the line right after it acts on the element found
//             (or on nothing: an assertion, another step);
//   Borrowed  back, key code and tap: the line after them is normally the
//             next step; it is performed as an action only on an element
//             the phase already holds (the recorder holds the element of the
//             step before; the repair run holds none), and the script writer
//             writes it as its own line.
enum class ActionLine { None, Own, Borrowed };
ActionLine actionLineOf(StepLineKind kind);

// The seconds a phase pauses before an element action: a second before
// each, except that the recorder clears a field at once.
double pauseBeforeAction(StepAction action, DeviceStepCaller caller);

// Whether a phase reads the text it types before it takes the element to
// type into (the repair run), rather than after (the recorder); an action
// line that is wrong twice fails with the error of what comes first.
bool readsTypedTextFirst(DeviceStepCaller caller);

}  // namespace brannic
