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
#include "repair/run/step_runner.h"
#include "repair/run/run_support.h"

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

void tapAt(StepRunner& r, const std::pair<long long, long long>& p) { r.session().tap({{p.first, p.second}}); }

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

// One chain of tests; the first that holds decides and nothing else runs.
// Every pause of an action lasts one second; a device step pauses as the
// grammar says.
void perform(StepRunner& r, const Dict& testStep, const Target& target) {
  const std::string handle = testStep.at(stepkey::handle).asStr();
  const std::string action = testStep.at(stepkey::action).asStr();
  const ParsedStep parsed = parseStep(handle);
  const StepLineKind kind = parsed.kind;
  // A commented action line is no action: no row reads it. Neither is the
  // line after a device step (back, key code, swipe, tap) that has nothing
  // to act on: that line is a step of its own (a one-line
  // `find_element...(...).click()`, say), and the device step is performed
  // as what it is.
  const bool actsOnNothing = !target.point && (target.el == nullptr || !target.el->has_value());
  const bool actionActive = !(isDeviceStep(kind) && actsOnNothing);
  const StepAction asked = actionActive ? actionOf(action) : StepAction::None;

  if (asked == StepAction::Click) {
    sleepSeconds(1);
    if (target.point)
      tapAt(r, *target.point);
    else
      elementOf(target, handle).click();
  } else if (asked == StepAction::Clear) {
    sleepSeconds(1);
    if (target.point) {
      tapAt(r, *target.point);
      r.session().active_element().clear();
    } else {
      elementOf(target, handle).clear();
    }
  } else if (asked == StepAction::SendKeys) {
    sleepSeconds(1);
    const std::string text = typedTextOf(action);
    if (target.point) {
      tapAt(r, *target.point);
      r.session().active_element().send_keys(text);
    } else {
      elementOf(target, handle).send_keys(text);
    }
  } else if (isDeviceStep(kind)) {
    replay::performDeviceStep([&r]() -> webdriver::Session& { return r.session(); }, handle, parsed, testStep,
                              DeviceStepCaller::RepairRun);
  } else if (asked == StepAction::LongPress) {
    sleepSeconds(1);
    if (target.point)
      webdriver::TouchAction(r.session()).long_press(target.point->first, target.point->second).wait(10000).perform();
    else
      r.session().long_press(elementOf(target, handle), 10000);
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
  target.point = run::regionCentre(region);
  perform(*this, testStep, target);
}

}  // namespace brannic
