// The repairer of process 2.
//
// The entry operation makes one `RepairV5` per job, after process 1 has
// recorded the old version, and calls `repair()`. The repairer replays every
// test case on the new app version; for every step it captures the live
// screen, finds this try's candidate for the recorded widget (a sure or
// possible partner from the hierarchy match, a global candidate, or a screen
// region found by vision), performs the step on it, validates a global
// candidate against the recorded next screen and retries with an app
// restart when the validation fails. It then writes a report for every test
// case whose replay ran to its end, rewrites the locator lines of the
// repaired steps, writes the repaired script and stores the repaired test
// cases.
//
// It is a façade over three parts, each testable on its own: the
// candidate search (repair/search/candidate_search.h: pages and screenshots
// in, candidates out, no device), the step runner (repair/run/
// step_runner.h: the Appium session, the actions, the validation and the
// restart) and the script writer (repair/writer.h: the repaired
// script's text and the reports as functions of the test cases). The
// repairer keeps the job's state under the names the system gives it and
// hands each operation to the part that does it.
//
// Values. Step records, test cases and the capabilities are the job's own
// shared objects (never copied). Inside the repairer a candidate is a
// `Candidate` (repair/candidate.h); outside it (step records, the store,
// the host, the log) it is the value `candidateValue` gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"
#include "parsing/python_source.h"
#include "parsing/script_text.h"
#include "platform/os/logger.h"
#include "platform/values/value.h"
#include "platform/services/webdriver/webdriver.h"
#include "repair/candidate.h"
#include "repair/run/step_runner.h"
#include "repair/search/candidate_search.h"
#include "repair/writer.h"

namespace brannic {

class RepairV5 {
 public:
  static constexpr int candidatesUpperBound = kCandidatesUpperBound;

  // ------------------------------------------------------------ state
  // Keeps the list and the map themselves (shared, not copied) and opens
  // <output>/<appName>/main.log for appending (OSError when the folder is
  // missing). No other file is made. `inputScript` is the test script as
  // the job read it once: each test case's block of the repaired script
  // then keeps the test case's own other lines (the implicit wait, the
  // assertions, comments, other statements) in their places, and the
  // script is written with the input's own line end. A repairer a script
  // host makes has none: the blocks hold the steps alone.
  RepairV5(List testCaseList, std::string repairScriptPath, Dict sBridge, std::string appName,
           std::string output, Dict desired_caps, bool enableHeuristic, ScriptText inputScript = ScriptText());
  // The parts refer to the repairer's own state.
  RepairV5(const RepairV5&) = delete;
  RepairV5& operator=(const RepairV5&) = delete;

  // The job's test cases: the caller's list itself.
  const List& testCaseList() const { return testCaseList_; }
  // The repaired script's path, and the paths derived from the output
  // folder: the repaired store and the reports ("repaired.txt" with the
  // test case's number in its name).
  const std::string& repairedScript() const { return repairedScript_; }
  const std::string& repairedDB() const { return repairedDB_; }
  const std::string& generatedScriptPath() const { return generatedScriptPath_; }
  // {"globalTextUpdateList": {screen number text: [attribute maps]}}: the
  // map itself, shared with every search.
  const Dict& repair_detail() const { return repair_detail_; }
  Logger& mainLogger() { return mainLogger_; }
  // The threshold every search hands to the page comparison.
  double givenThreshold() const { return givenThreshold_; }
  void setGivenThreshold(double threshold) { givenThreshold_ = threshold; }
  // Kept as given; no operation reads them.
  const Dict& sBridge() const { return sBridge_; }
  const std::string& appName() const { return appName_; }
  bool enableHeuristic() const { return enableHeuristic_; }

  // The test script the repair keeps the lines of (empty when none was
  // given).
  const ScriptText& inputScript() const { return inputScript_; }
  // The repaired script's head (its imports, the input script's own head
  // lines and the capabilities) once the repair has written it.
  const std::string& scriptHead() const { return scriptHead_; }

  // The part that talks to the device, and its state under the names the
  // system gives it: the capabilities of the new app, the current session
  // (absent until the run opens the first one) and where the latest run
  // stopped short of its end.
  StepRunner& runner() { return runner_; }
  const StepRunner& runner() const { return runner_; }
  const Dict& desired_caps() const { return runner_.desired_caps(); }
  const std::optional<webdriver::Session>& driver() const { return runner_.driver(); }
  void setDriver(std::optional<webdriver::Session> session) { runner_.setDriver(std::move(session)); }
  const RunStop& lastRunStop() const { return runner_.lastRunStop(); }
  void setLastRunStop(RunStop stop) { runner_.setLastRunStop(std::move(stop)); }

  // The session in `driver`; AttributeError when the run has opened none.
  webdriver::Session& session() { return runner_.session(); }
  // The candidate search over the repairer's log, store and threshold as
  // they stand now.
  CandidateSearch search() const { return CandidateSearch(mainLogger_, repair_detail_, givenThreshold_); }

  // The parts' operations that the repairer offers under its own name, with
  // the parts' parameters; the rest of the parts is reached through
  // `search()` and `runner()`.

  // ------------------------------------------------------------ candidate search
  StepMatchResult obtain_candidate_this_time(Dict base_step, std::int64_t indexStep, const std::string& base_xml,
                                             const std::string& current_xml, bool isConsiderParentNode,
                                             bool isSureMatch, const Value& testCaseList, bool isUsedCVModule) {
    return search().obtain_candidate_this_time(std::move(base_step), indexStep, base_xml, current_xml,
                                               isConsiderParentNode, isSureMatch, testCaseList, isUsedCVModule);
  }

  // ------------------------------------------------------------ live element and locator
  LocatorRepair getCandidateThisTime(const Value& targetNode, Dict testStep) {
    return runner_.getCandidateThisTime(targetNode, std::move(testStep));
  }

  // ------------------------------------------------------------ repair run
  bool instrumentDriver(std::int64_t testCaseIndex, const Value& /*repairedScript*/ = Value()) {
    CandidateSearch searcher = search();
    return runner_.instrumentDriver(testCaseList_, testCaseIndex, searcher);
  }

  // ------------------------------------------------------------ validation and restart
  // (the found step's targetNode or None, the found step or None)
  static std::pair<Value, Value> queryModel(const List& testCaseList, const Value& sStart, const Value& sEnd) {
    return StepRunner::queryModel(testCaseList, sStart, sEnd);
  }
  static std::string loadLayout(const List& testCase, std::int64_t stepIndex) {
    return StepRunner::loadLayout(testCase, stepIndex);
  }
  bool validateFix(const List& testCase, std::int64_t oldActionPointer) {
    return runner_.validateFix(testCase, oldActionPointer);
  }
  void restartApp() { runner_.restartApp(); }

  // ------------------------------------------------------------ actions
  void performTestAction(const Dict& testStep, const std::optional<webdriver::Element>& el) {
    runner_.performTestAction(testStep, el);
  }
  void performTestActionAtRegion(const Dict& testStep, const Dict& region) {
    runner_.performTestActionAtRegion(testStep, region);
  }

  // ------------------------------------------------------------ recorded path search and replay
  List findPendedPath(const Value& currentState, const Value& globalRepairCandidateState,
                      std::int64_t upperStep = 5) {
    return StepRunner::findPendedPath(testCaseList_, currentState, globalRepairCandidateState, upperStep);
  }
  void instrumentGivenTestPath(const Value& pendedPath) { runner_.instrumentGivenTestPath(pendedPath); }

  // ------------------------------------------------------------ job and writers
  void repair();
  void geneRepairedScript(const List& testCase, const std::string& outputPath);
  // The same with the test case's report already made.
  void writeReport(const List& testCase, const RepairReport& made, const std::string& outputPath);
  // Seconds between two calendar times given in microseconds since the
  // epoch, the days of the difference dropped.
  static double getDeltaTime(std::int64_t timeBeforeMicros, std::int64_t timeAfterMicros);
  static void writeToFile(const std::string& file, const std::string& bytes);

 private:
  List testCaseList_;
  std::string repairedScript_;
  std::string repairedDB_;
  Dict repair_detail_;
  Logger mainLogger_;
  double givenThreshold_ = 0.5;
  std::string generatedScriptPath_;
  Dict sBridge_;
  std::string appName_;
  bool enableHeuristic_ = true;
  ScriptText inputScript_;
  std::string scriptHead_;
  StepRunner runner_;
};

}  // namespace brannic
