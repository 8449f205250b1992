/*
 * Replays every recorded test case on the device and, for each step that is not a wait, records
 * the screen and hierarchy before the step, the located element's box, and the screen after a test
 * case's last step. `instrumentDriver` uninstalls the app and then runs the test cases in order,
 * sharing one optional located element across all of them. `runTestCase` opens a new session for
 * each case and hands each non-wait step to `replayStep`, which locates, acts and returns the
 * element to keep. Steps are `Dict` handles, so every `set` on a step changes the stored list
 * itself.
 */
#include "recording/record_screen_and_widget.h"

#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "recording/replay.h"

namespace brannic {

namespace {

// Replaces only the first "{}". For example, fmt("step {} start", "3") gives "step 3 start"; a
// pattern without "{}" comes back unchanged.
std::string fmt(const char* pattern, const std::string& a) {
  std::string s(pattern);
  std::size_t at = s.find("{}");
  if (at != std::string::npos) s.replace(at, 2, a);
  return s;
}

// Fills `a` first and then the next "{}" in the result, so a "{}" inside `a` itself would receive
// `b`.
std::string fmt(const char* pattern, const std::string& a, const std::string& b) {
  return fmt(fmt(pattern, a).c_str(), b);
}

// Gives "" both for an absent key and for a non-text value, so a missing path reads as an empty
// path.
std::string textOf(const Dict& step, const char* key) {
  const Value* v = step.find(key);
  return v && v->isStr() ? v->asStr() : std::string();
}

constexpr DeviceStepCaller kCaller = DeviceStepCaller::Recorder;

bool isWait(const std::string& line) { return classifyStepLine(line) == StepLineKind::Wait; }

// The element survives across test cases, so a step may act on an element that was located in an
// earlier case.
const webdriver::Element& needElement(const std::optional<webdriver::Element>& el, const std::string& handle) {
  if (!el) throw RuntimeError("no element has been located yet in this run, needed by the step: " + handle);
  return *el;
}

}  // namespace

RecordScreenAndWidget::RecordScreenAndWidget(const std::string& apkPath, List testCaseList_, Dict desired_caps_)
    : testCaseList(std::move(testCaseList_)), desired_caps(std::move(desired_caps_)) {
  // Overwrites any existing "app" key in place.
  desired_caps.set("app", apkPath);
}

void RecordScreenAndWidget::get_xml_as_file(const std::string& xml, const std::string& path) {
  replay::writeHierarchyFile(xml, path);
}

void RecordScreenAndWidget::uninstallExistingApp() {
  consolePrint("\nuninstall the existing app...\n");
  replay::uninstallApp(desired_caps.get("appPackage").str());
  consolePrint("\nprocess 1----record screenshot and element in the old version n\n");
}

void RecordScreenAndWidget::instrumentDriver() {
  uninstallExistingApp();
  // One element slot for the whole run, threaded through every `runTestCase` call.
  std::optional<webdriver::Element> el;
  for (std::size_t testIndex = 0; testIndex < testCaseList.size(); ++testIndex)
    runTestCase(testIndex, testCaseList[testIndex].asList(), el);
}

void RecordScreenAndWidget::runTestCase(std::size_t testIndex, const List& steps,
                                        std::optional<webdriver::Element>& el) {
  std::string k = std::to_string(testIndex);
  consolePrint(fmt("==========test case {} start===========", k));
  webdriver::Session driver = replay::openSession(desired_caps);
  try {
    consolePrint("\nwaiting...\n");
    sleepSeconds(10);
    const std::size_t n = steps.size();
    for (std::size_t indexStep = 0; indexStep < n; ++indexStep) {
      Dict testStep = steps[indexStep].asDict();
      const Value* line = testStep.find(stepkey::line);
      // Only an integer `line` is tracked; any other value leaves no line in progress.
      lineInProgress = line != nullptr && line->isInt() ? std::optional<std::int64_t>(line->asInt()) : std::nullopt;
      std::string number = std::to_string(indexStep + 1);
      consolePrint("\n" + std::string(84, '=') + "\n");
      consolePrint(fmt("test step {} start", number));
      std::string handle = textOf(testStep, stepkey::handle);

      const ParsedStep parsed = parseStep(handle);
      if (parsed.kind == StepLineKind::Wait) {
        sleepSeconds(parsed.waitSeconds.get());
        // A test case that ends in waits gets its closing screen on the
        // step before the last wait(s).
        bool lastStep = indexStep + 1 == n;
        // For example, with n = 5, step index 3 is second to last when step index 4 is a wait, and
        // the capture then goes on step index 2.
        bool secondToLast = indexStep + 2 == n && isWait(steps[n - 1].asDict().get(stepkey::handle).str());
        if (lastStep || secondToLast) {
          // A wait as the first step has no earlier step to take the capture, so it only sleeps.
          if (indexStep != 0) {
            Dict before = steps[indexStep - 1].asDict();
            std::string nextXml = driver.page_source();
            before.set(stepkey::nextXml, nextXml);
            get_xml_as_file(nextXml, textOf(before, stepkey::xmlPathNext));
            replay::saveScreenshot(driver, textOf(before, stepkey::screenshotPathNext));
          }
          sleepSeconds(1);
        }
        continue;
      }

      // The screen before the step.
      sleepSeconds(1);
      std::string xml = replay::captureScreen(driver, textOf(testStep, stepkey::screenshotPathInit),
                                              textOf(testStep, stepkey::xmlPathInit));
      // Stored on the shared step, so the hierarchy is seen by every holder of the test case list.
      testStep.set(stepkey::xml, xml);
      consolePrint(fmt("screen capture before test step {}", number));
      consolePrint(fmt("perform test step {}: {}", number, handle));

      // `replayStep` works on its own copy of the element; the kept one is written back so later
      // steps can use it.
      auto [kept, isSwipe] = replayStep(driver, testStep, parsed, el);
      el = kept;
      // A swipe step skips the after-last-step capture as well.
      if (isSwipe) continue;
      if (indexStep + 1 == n) {
        // The screen after the test case's last step.
        sleepSeconds(2);
        std::string nextXml = driver.page_source();
        testStep.set(stepkey::nextXml, nextXml);
        get_xml_as_file(nextXml, textOf(testStep, stepkey::xmlPathNext));
        replay::saveScreenshot(driver, textOf(testStep, stepkey::screenshotPathNext));
        sleepSeconds(1);
      }
    }
    // Cleared only on success; when a step throws, the failing step's line stays recorded.
    lineInProgress.reset();
  } catch (...) {
    // The session of a failed test case is not left open on the device.
    try {
      // An error from quitting is swallowed so that the step's own exception is the one rethrown.
      driver.quit();
    } catch (...) {
    }
    throw;
  }
  consolePrint(fmt("\n==========test case {} end===========", k));
  driver.quit();
}

std::pair<std::optional<webdriver::Element>, bool> RecordScreenAndWidget::replayStep(
    webdriver::Session& driver, Dict testStep, const ParsedStep& parsed, std::optional<webdriver::Element> el) {
  const std::string handle = textOf(testStep, stepkey::handle);
  const StepLineKind kind = parsed.kind;

  // Only a Lookup step carries a lookup call; every other kind gets none.
  const std::optional<LookupCall> lookup = kind == StepLineKind::Lookup ? parsed.lookup.get() : std::nullopt;
  if (lookup) {
    // Only plural lookups by class name get the detailed report; any other lookup failure
    // propagates unchanged.
    if (!(lookup->plural() && lookup->attribute() == LocatorAttribute::ClassName)) {
      el = replay::locate(driver, *lookup);
    } else {
      try {
        el = replay::locate(driver, *lookup);
      } catch (const std::exception& e) {
        // Reported with the line, the locator and the index as a number,
        // and ending the job (not the host process). An index text that is
        // no integer fails again here, after the first two lines, with
        // its conversion error.
        consolePrint(handle);
        consolePrint(lookup->locator);
        const std::string index = std::to_string(pyInt(lookup->indexText));
        consolePrint(index);
        throw RuntimeError("the lookup of the step failed: " + handle + " (locator " + reprStr(lookup->locator) +
                           ", index " + index + "): " + e.what());
      }
    }
  } else if (isDeviceStep(kind) && !(kind == StepLineKind::Tap && tapsAfterTheAction(kCaller))) {
    // Device steps run before the element action, except a tap when the recorder taps after the
    // action.
    replay::performDeviceStep(driver, handle, parsed, testStep, kCaller);
    // A swipe is all its step does: its action line is not read.
    if (actionLineOf(kind) == ActionLine::None) return {el, true};
  }

  if (kind == StepLineKind::Lookup) {
    const webdriver::Element& e = needElement(el, handle);
    Dict location = e.location();
    Dict size = e.size();
    // The box comes from the element's location and size, recorded under the keys x, y, w and h.
    Dict widget{{"x", location.get("x")}, {"y", location.get("y")}, {"w", size.get("width")},
                {"h", size.get("height")}};
    testStep.set(stepkey::widget, widget);
    consolePrint("record test element x,y,w,h: " + location.get("x").str() + "," + location.get("y").str() + "," +
                 size.get("width").str() + "," + size.get("height").str());
  }

  const std::string action = textOf(testStep, stepkey::action);
  replay::ActionTarget target;
  // Resolved lazily, so the no-element error is raised only when the action actually needs the
  // element.
  target.element = [&]() -> const webdriver::Element& { return needElement(el, handle); };
  replay::performElementAction([&driver]() -> webdriver::Session& { return driver; }, actionOf(action), target,
                               [&] { return readTypedText(action); }, kCaller);

  // In this order the tap comes after the element action instead of before it.
  if (kind == StepLineKind::Tap && tapsAfterTheAction(kCaller))
    replay::performDeviceStep(driver, handle, parsed, testStep, kCaller);
  // The false marks the step as not being a swipe, so the caller goes on to the after-step
  // capture.
  return {el, false};
}

}  // namespace brannic
