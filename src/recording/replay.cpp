/*
 * Carries out the replay helpers shared by recording and repair. A session is opened with its
 * implicit wait set, and adb removes the app package. A screen capture writes the screenshot and
 * then the page source. Element lookups all go through the WebDriver strategy of the locator
 * attribute, and `pick` applies the host's list indexing to the plural lookups. Step execution
 * takes the session as a function, so it is asked for only when a step acts on it; the pauses come
 * from the grammar, per caller.
 */
#include "recording/replay.h"

#include <cstdio>

#include "parsing/step_keys.h"
#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/os/file_bytes.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "platform/values/text.h"
#include "platform/os/text_file.h"

namespace brannic {
namespace replay {

webdriver::Session openSession(const Dict& desiredCaps) {
  webdriver::Session driver(desiredCaps);
  try {
    driver.implicitly_wait(kImplicitWaitSeconds);
  } catch (...) {
    // A session that cannot be set up is not left open on the device.
    try {
      // Any error from quitting is swallowed, so the bare `throw` below rethrows the implicit-wait
      // error rather than the quit's.
      driver.quit();
    } catch (...) {
    }
    throw;
  }
  return driver;
}

void uninstallApp(const std::string& appPackage) {
  std::vector<std::string> listed;
  try {
    runStreaming({"adb", "shell", "pm", "list", "packages"},
                 [&](const std::string& line) { listed.push_back(encodeUtf8(decodeUtf8(line))); });
  } catch (const ProgramNotStarted& e) {
    // As a shell would: the tool is reported missing and its listing is
    // empty, so nothing is removed.
    std::fprintf(stderr, "adb: %s\n", e.what());
  }
  for (const std::string& line : listed) {
    // This is a substring test, and the package is uninstalled once per matching line. For the
    // lines "package:com.x" and "package:com.x.test" with appPackage "com.x", adb uninstall runs
    // twice.
    if (line.find(appPackage) == std::string::npos) continue;
    try {
      runAndWait({"adb", "uninstall", appPackage});
    } catch (const ProgramNotStarted& e) {
      std::fprintf(stderr, "adb: %s\n", e.what());
    }
  }
}

void writeHierarchyFile(const std::string& xml, const std::string& path) {
  if (path.empty()) return;
  writeFileWhole(path, xml);
}

void saveScreenshot(webdriver::Session& driver, const std::string& path) {
  if (path.empty()) return;
  writeFileWhole(path, driver.get_screenshot_as_png());
}

std::string captureScreen(webdriver::Session& driver, const std::string& screenshotPath,
                          const std::string& xmlPath) {
  saveScreenshot(driver, screenshotPath);
  std::string xml = driver.page_source();
  writeHierarchyFile(xml, xmlPath);
  return xml;
}

webdriver::Element findOne(webdriver::Session& driver, LocatorAttribute attribute, const std::string& value) {
  return driver.find_element(std::string(locatorAttribute(attribute).strategy), value);
}

std::vector<webdriver::Element> findAll(webdriver::Session& driver, LocatorAttribute attribute,
                                        const std::string& value) {
  return driver.find_elements(std::string(locatorAttribute(attribute).strategy), value);
}

const webdriver::Element& pick(const std::vector<webdriver::Element>& found, std::int64_t index) {
  const auto n = static_cast<std::int64_t>(found.size());
  // A negative index counts from the end. With three elements, -1 becomes 2, while -4 becomes -1
  // and is rejected, as is 3.
  if (index < 0) index += n;
  if (index < 0 || index >= n) throw IndexError("list index out of range");
  return found[static_cast<std::size_t>(index)];
}

webdriver::Element findNth(webdriver::Session& driver, LocatorAttribute attribute, const std::string& value,
                           std::int64_t index) {
  std::vector<webdriver::Element> found = findAll(driver, attribute, value);
  return pick(found, index);
}

webdriver::Element locate(webdriver::Session& driver, const LookupCall& call) {
  if (!call.plural()) return findOne(driver, call.attribute(), call.locator);
  std::vector<webdriver::Element> found = findAll(driver, call.attribute(), call.locator);
  // An index parsed in advance is used as it is. Otherwise the index text is converted only here,
  // after findAll has already queried the page, so a bad index text fails after the lookup
  // request.
  return pick(found, call.index ? *call.index : pyInt(call.indexText));
}

namespace {

std::vector<std::int64_t> swipeNumbersOf(const ParsedStep& parsed, const std::string& handle, bool namesLine) {
  // When the caller does not name the line, parse errors pass on unchanged; otherwise they are
  // raised again with the line's repr.
  if (!namesLine) return parsed.swipe.get();
  try {
    return parsed.swipe.get();
  } catch (const IndexError&) {
    throw IndexError("the swipe line does not hold five numbers in parentheses: " + reprStr(handle));
  } catch (const ValueError& e) {
    throw ValueError("a number of the swipe line is not an integer: " + reprStr(handle) + ": " + e.what());
  }
}

std::int64_t keyCodeOf(const ParsedStep& parsed, const std::string& handle, DeviceStepCaller caller) {
  // There are three paths: the parsed key code, the trimmed line's key code with its error raised
  // as is, or the trimmed line's key code with its error raised again naming the stripped line.
  if (!readsKeyCodeOfTrimmedLine(caller)) return parsed.keyCode.get();
  if (!namesUnreadableDeviceLine(caller)) return parsed.keyCodeOfTrimmedLine.get();
  try {
    return parsed.keyCodeOfTrimmedLine.get();
  } catch (const IndexError&) {
    throw IndexError("the key-code line holds no \"(\": " + reprStr(pyStrip(handle)));
  } catch (const ValueError& e) {
    throw ValueError("the key code of the line is not an integer: " + reprStr(pyStrip(handle)) + ": " + e.what());
  }
}

}  // namespace

void performDeviceStep(const std::function<webdriver::Session&()>& session, const std::string& handle,
                       const ParsedStep& parsed, const Dict& testStep, DeviceStepCaller caller) {
  switch (parsed.kind) {
    case StepLineKind::Back: session().back(); break;
    case StepLineKind::KeyCode: session().press_keycode(keyCodeOf(parsed, handle, caller)); break;
    case StepLineKind::Swipe: {
      // The line is printed before its numbers are read, so it still shows when reading them
      // fails.
      consolePrint(handle);
      const std::vector<std::int64_t> p = swipeNumbersOf(parsed, handle, namesUnreadableDeviceLine(caller));
      session().swipe(p[0], p[1], p[2], p[3], p[4]);
      break;
    }
    case StepLineKind::Tap: {
      const std::int64_t x = testStep.at(stepkey::tapX).asInt();
      const std::int64_t y = testStep.at(stepkey::tapY).asInt();
      session().tap({{x, y}});
      break;
    }
    case StepLineKind::Wait:
    case StepLineKind::Lookup:
    // These kinds return here, so only a performed step gets the pause below.
    case StepLineKind::Other: return;
  }
  const double pause = pauseAfterDeviceStep(parsed.kind, caller);
  if (pause > 0) sleepSeconds(pause);
}

void performDeviceStep(webdriver::Session& driver, const std::string& handle, const ParsedStep& parsed,
                       const Dict& testStep, DeviceStepCaller caller) {
  // The session is already at hand, so the lambda just hands it back.
  performDeviceStep([&driver]() -> webdriver::Session& { return driver; }, handle, parsed, testStep, caller);
}

void performElementAction(const std::function<webdriver::Session&()>& session, StepAction action,
                          const ActionTarget& target, const std::function<std::string()>& typedText,
                          DeviceStepCaller caller) {
  // The pause is taken before the switch, so StepAction::None also sleeps when the grammar names a
  // positive pause.
  const double pause = pauseBeforeAction(action, caller);
  if (pause > 0) sleepSeconds(pause);
  // This dereferences `target.point`, so it is called only on the branches where a point is set.
  const auto tapThere = [&] { session().tap({{target.point->first, target.point->second}}); };
  switch (action) {
    case StepAction::None: return;
    case StepAction::Click:
      if (target.point)
        tapThere();
      else
        target.element().click();
      return;
    case StepAction::Clear:
      if (target.point) {
        tapThere();
        // After a tap at a point, the clear goes to whatever element has focus.
        session().active_element().clear();
      } else {
        target.element().clear();
      }
      return;
    case StepAction::SendKeys:
      if (target.point) {
        // The text is read before the tap, so an error in reading it leaves the screen untouched.
        const std::string text = typedText();
        tapThere();
        session().active_element().send_keys(text);
      } else if (readsTypedTextFirst(caller)) {
        const std::string text = typedText();
        target.element().send_keys(text);
      } else {
        const webdriver::Element& element = target.element();
        element.send_keys(typedText());
      }
      return;
    case StepAction::LongPress:
      if (target.point)
        webdriver::TouchAction(session()).long_press(target.point->first, target.point->second).wait(10000).perform();
      else
        session().long_press(target.element(), 10000);
      return;
  }
}

}  // namespace replay
}  // namespace brannic
