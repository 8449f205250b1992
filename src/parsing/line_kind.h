// The one place that decides what kind of step a script line is. The
// parser, the recorder and the repairer all ask here, so that a line is the
// same kind of step in every phase of a job.
#pragma once

#include <string_view>

namespace brannic {

enum class StepLineKind {
  Wait,     // a `time.sleep(...)` call
  Back,     // driver.back()
  KeyCode,  // driver.press_keycode(...)
  Swipe,    // driver.swipe(...)
  Tap,      // driver.tap(...)
  Lookup,   // a find_element... / find_elements... call
  Other,
};

// Whether the line's very first character is "#" (a "#" after indentation
// does not comment a line).
bool isCommentedLine(std::string_view line);

// The kind of a step's line, tested in the order of the enumeration; a
// commented line is Other.
StepLineKind classifyStepLine(std::string_view line);

// Device steps act on the device, not on a located element.
inline bool isDeviceStep(StepLineKind k) {
  return k == StepLineKind::Back || k == StepLineKind::KeyCode || k == StepLineKind::Swipe ||
         k == StepLineKind::Tap;
}

}  // namespace brannic
