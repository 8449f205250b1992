// The step runner: everything of the repair that talks to the device. It
// owns the Appium session and replays a test case on the new app version
// step by step: it captures the live screen, asks the candidate search for
// this try's candidate, turns the candidate into a live element, performs
// the step, validates a global candidate against the recorded next screen
// and restarts the app for the next try.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/logger.h"
#include "platform/values/value.h"
#include "platform/services/webdriver/webdriver.h"
#include "repair/search/candidate_search.h"

namespace brannic {

// The live element, whether the recorded locator already designates it,
// and the locator text in the `self.e` dialect.
struct LocatorRepair {
  webdriver::Element el_repair;
  bool notNeedRepair = false;
  std::string repairHandleStr;
};

// Where the latest run of a test case stopped short of its end, and why:
// the run writes it at every false result, and the step it is on while it
// goes, so that an error can be placed too. `step` is -1 before the first
// step.
struct RunStop {
  std::int64_t step = -1;
  std::string why;
};

class StepRunner {
 public:
  // `desired_caps` is the caller's map (shared, not copied): every session
  // the runner opens is made from it as it stands then.
  StepRunner(Dict desired_caps, Logger log);

  // The current Appium session; absent until the run opens the first one.
  const std::optional<webdriver::Session>& driver() const { return driver_; }
  // Hands the runner a session to go on with (a script's own), or takes
  // the current one away.
  void setDriver(std::optional<webdriver::Session> session) { driver_ = std::move(session); }
  // The capabilities every session is made from: the caller's map itself.
  const Dict& desired_caps() const { return desired_caps_; }
  // Where the latest run stopped short of its end.
  const RunStop& lastRunStop() const { return lastRunStop_; }
  void setLastRunStop(RunStop stop) { lastRunStop_ = std::move(stop); }

  // The session in `driver()`; AttributeError when none was opened.
  webdriver::Session& session();

  // ------------------------------------------------------------ the run of a test case
  // Replays test case `testCaseIndex` of `testCaseList` on a fresh install
  // of the new app, searching with `search`; true when it reached its end.
  bool instrumentDriver(const List& testCaseList, std::int64_t testCaseIndex, CandidateSearch& search);
  static void get_xml_as_file(const std::string& xml, const std::string& path);

  // ------------------------------------------------------------ the live element
  LocatorRepair getCandidateThisTime(const Value& targetNode, Dict testStep);

  // ------------------------------------------------------------ validation and restart
  // (the found step's targetNode or None, the found step or None)
  static std::pair<Value, Value> queryModel(const List& testCaseList, const Value& sStart, const Value& sEnd);
  static std::string loadLayout(const List& testCase, std::int64_t stepIndex);
  bool validateFix(const List& testCase, std::int64_t oldActionPointer);
  void restartApp();

  // ------------------------------------------------------------ actions
  // Performs one step on the device: on `el` for the element rows (none for
  // back, key-code, swipe and tap steps), the device rows on the session.
  void performTestAction(const Dict& testStep, const std::optional<webdriver::Element>& el);
  // The same step done by coordinates at the centre of a screen region (a
  // vision candidate, which has no attributes to look an element up by): a
  // click taps there, a long press presses there, text entry taps there and
  // types into the focused field, clearing taps there and empties it.
  void performTestActionAtRegion(const Dict& testStep, const Dict& region);
  // Whether performing the step on an element does anything: an action of
  // the chain above, or a device step. An assertion, a read or a comment
  // after a lookup acts on nothing and changes no screen.
  static bool performsAction(const Dict& testStep);

  // ------------------------------------------------------------ recorded path search and replay
  static List findPendedPath(const List& testCaseList, const Value& currentState,
                             const Value& globalRepairCandidateState, std::int64_t upperStep = 5);
  void instrumentGivenTestPath(const Value& pendedPath);

 private:
  // The pieces of a test case's run: the fresh install and session it
  // starts with; a candidate taken as found (a sure or possible partner, a
  // region, a device step's empty map) and its step performed; the screen
  // of a global candidate seen on another screen reached (false when it
  // cannot be); a global candidate's try (true when the screen after it is
  // the recorded one).
  void startRun();
  void takeCandidate(Dict& step, const StepMatchResult& found, const std::string& handle);
  bool reachScreen(Dict& step, const List& testCaseList, const List& testCase, std::int64_t pointer,
                   std::int64_t globalLabel);
  bool tryCandidate(Dict& step, const Value& candidate, const List& testCase, std::int64_t pointer,
                    const std::string& handle);

  std::optional<webdriver::Session> driver_;
  Dict desired_caps_;
  RunStop lastRunStop_;
  Logger log_;
};

}  // namespace brannic
