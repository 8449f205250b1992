// Process 1: replays the test script on the old app, one session per test
// case, and records before every step that is not a wait the screenshot, the
// hierarchy dump and the rectangle of the widget the step acts on, plus the
// screen after each test case's last step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "parsing/parsed_step.h"
#include "platform/values/value.h"
#include "platform/services/webdriver/webdriver.h"

namespace brannic {

class RecordScreenAndWidget {
 public:
  // Points the capabilities' `app` at `apkPath` (in the caller's map) and
  // keeps the list and the map themselves, not copies.
  RecordScreenAndWidget(const std::string& apkPath, List testCaseList, Dict desired_caps);

  // Removes the installed app with adb, then replays every test case and
  // fills the step records in place (`xml`, `widget`, `nextXml`).
  void instrumentDriver();

  // Writes `xml` to `path` as UTF-8 in one piece (replacing what was there);
  // an empty path writes nothing.
  static void get_xml_as_file(const std::string& xml, const std::string& path);

  // Carries out one step that is not a wait on the device and records its
  // widget; `parsed` is the step's line as read. `el` is the element kept
  // from the last step that located one; returns the element to keep and
  // whether the step was a swipe.
  std::pair<std::optional<webdriver::Element>, bool> replayStep(webdriver::Session& driver, Dict testStep,
                                                                const ParsedStep& parsed,
                                                                std::optional<webdriver::Element> el);

  List testCaseList;
  Dict desired_caps;
  // The script line (`line`) of the step being replayed; nothing between
  // steps. An error that ends the run leaves it on the step it came from.
  std::optional<std::int64_t> lineInProgress;

 private:
  void uninstallExistingApp();
  void runTestCase(std::size_t testIndex, const List& steps, std::optional<webdriver::Element>& el);
};

}  // namespace brannic
