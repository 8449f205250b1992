// The vocabulary of test script lines in one table: every locator form a
// step line may hold (its method, whether it answers every match, the
// attribute it reads and how that attribute is written back in each
// dialect) and every token by which a line is a device step, a wait or an
// action. Every phase of a job names its forms and tokens from here; the few
// places that deliberately test another spelling than the classifier name
// that spelling here too, so that no reader types a token of its own.
#pragma once

#include <cstddef>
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

// The tokens of step lines. Where a reader deliberately tests a looser or
// other spelling than the classifier, that spelling is a token of its own.
enum class StepToken {
  Wait,            // "time.sleep"
  Back,            // "driver.back"
  KeyCode,         // "driver.press_keycode"
  KeyCodeLoose,    // "driver.press": the repair run's device-step test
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

// The actions an action line may ask for, in the order in which its
// tokens are tested.
enum class StepAction { None, Click, Clear, SendKeys, LongPress };

// The action a line asks for: the first of click, clear, send_keys and
// touch action whose token it holds (a commented line asks for none).
StepAction actionOf(std::string_view actionLine);

}  // namespace brannic
