// The step action interpreter: one recorded step turned into one call of the
// device session.
#include <optional>
#include <utility>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "recording/replay.h"
#include "repair/candidate.h"
#include "repair/run/step_runner.h"

namespace brannic {

namespace {

// What a step acts on: a live element, a point of the screen (a vision
// candidate's centre), or nothing (device steps).
struct Target {
  const std::optional<webdriver::Element>* el = nullptr;
  std::optional<std::pair<long long, long long>> point;
};

const webdriver::Element& elementOf(const Target& t, const std::string& handle) {
  if (t.el == nullptr || !t.el->has_value())
    throw RuntimeError("the step acts on an element but has none to act on: " + handle);
  return **t.el;
}

// The text a send_keys action types; a line whose text cannot be read ends
// the try with an error naming the line, of the kind the cut raised (an
// index error for a line without "(").
std::string typedTextOf(const std::string& action) {
  try {
    return readTypedText(action);
  } catch (const IndexError& e) {
    throw IndexError("cannot read the text typed by the action line " + reprStr(action) + ": " + e.what());
  } catch (const Error& e) {
    throw ValueError("cannot read the text typed by the action line " + reprStr(action) + ": " + e.what());
  }
}

// One device call per step, and only one: a click, a clear or a text entry
// that the action line asks for is performed on the step's element or point
// (by the one performer of element actions), and the handle's device step,
// if any, is then not performed; otherwise a device step is performed as
// what it is; otherwise the action line's other action (a long press, or
// none) on the element or point.
void perform(StepRunner& r, const Dict& testStep, const Target& target) {
  const std::string handle = testStep.at(stepkey::handle).asStr();
  const std::string action = testStep.at(stepkey::action).asStr();
  const ParsedStep parsed = parseStep(handle);
  const StepLineKind kind = parsed.kind;
  // A commented action line is no action: no row reads it. Neither is the
  // line after a device step (ActionLine in the grammar) when the run holds
  // nothing to act on: that line is a step of its own, and the device step
  // is performed as what it is.
  const bool actsOnNothing = !target.point && (target.el == nullptr || !target.el->has_value());
  const bool actionActive = !(isDeviceStep(kind) && actsOnNothing);
  const StepAction asked = actionActive ? actionOf(action) : StepAction::None;

  const auto session = [&r]() -> webdriver::Session& { return r.session(); };
  replay::ActionTarget on;
  on.element = [&]() -> const webdriver::Element& { return elementOf(target, handle); };
  on.point = target.point;
  const auto typed = [&] { return typedTextOf(action); };
  if (asked == StepAction::Click || asked == StepAction::Clear || asked == StepAction::SendKeys) {
    replay::performElementAction(session, asked, on, typed, DeviceStepCaller::RepairRun);
  } else if (isDeviceStep(kind)) {
    replay::performDeviceStep(session, handle, parsed, testStep, DeviceStepCaller::RepairRun);
  } else {
    replay::performElementAction(session, asked, on, typed, DeviceStepCaller::RepairRun);
  }
}

}  // namespace

void StepRunner::performTestAction(const Dict& testStep, const std::optional<webdriver::Element>& el) {
  Target target;
  target.el = &el;
  perform(*this, testStep, target);
}

bool StepRunner::performsAction(const Dict& testStep) {
  const std::string handle = testStep.at(stepkey::handle).asStr();
  const std::string action = testStep.at(stepkey::action).asStr();
  return actionOf(action) != StepAction::None || isDeviceStep(parseStep(handle).kind);
}

void StepRunner::performTestActionAtRegion(const Dict& testStep, const Dict& region) {
  Target target;
  target.point = regionCentre(region);
  perform(*this, testStep, target);
}

}  // namespace brannic
