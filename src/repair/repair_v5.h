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
// Values. Step records, test cases and the capabilities are the job's own
// shared objects (never copied). A candidate travels as a `Value`:
//   * a live-page element: an `ObjectRef` to a `UiNode` (`nodeValue`);
//   * a list of elements: a `List` of such references;
//   * a global candidate: a 2-item `List` [screen number text, attribute map]
//     whose map is the store's own object;
//   * a vision candidate: a `ScreenRegion` `Dict` (x, y, w, h, ...);
//   * "no element needed" (back, key code, swipe, tap): an empty `Dict`;
//   * the vision road's "no region": an empty `List`;
//   * no candidate: None.
// Only None means "no candidate".
//
// The operations are grouped as the system uses them: the candidate search
// (repair/search), the run, the actions, the validation, the path replay and
// the writers (repair/run).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"
#include "platform/logger.h"
#include "platform/value.h"
#include "platform/webdriver/webdriver.h"
#include "repair/candidate.h"

namespace brannic {

// A `UiNode` as a value (the reference keeps its page alive).
Value nodeValue(const NodeRef& node);
// The node a value refers to, or nullptr when it holds none.
NodeRef valueNode(const Value& v);

// The candidate search's answer for one step and try.
struct StepMatchResult {
  bool isMatched = false;
  bool isXmlFail = false;
  Candidate candidateThisTime = candidate::None{};
  std::string matchedType;
  double givenThreshold = 0.5;
};

// An exact search's answer (leaf or container search).
struct OldNodeMatch {
  bool isLeaf = false;
  NodeRef oldNode;
  // "isSureMatch", "isPossibleMatch", "noneMatch", or None.
  Value matchedType;
  // The partner element, the list of partners, or None.
  Value partner;
};

// The recorded widget lookup's answer.
struct WidgetLookup {
  NodeRef oldNode;
  std::string matchedType;
  // The partner element (sure), or a list of elements.
  Value candidates;
};

// The live element, whether the recorded locator already designates it,
// and the locator text in the `self.e` dialect.
struct LocatorRepair {
  webdriver::Element el_repair;
  bool notNeedRepair = false;
  std::string repairHandleStr;
};

class RepairV5 {
 public:
  // How many candidates a possible or a global step offers at most, and the
  // bound of a step's global tries.
  static constexpr int candidatesUpperBound = 5;

  // ------------------------------------------------------------ state
  // Keeps the list and the map themselves (shared, not copied) and opens
  // <output>/<appName>/main.log for appending (OSError when the folder is
  // missing). No other file is made.
  RepairV5(List testCaseList, std::string repairScriptPath, Dict sBridge, std::string appName,
           std::string output, Dict desired_caps, bool enableHeuristic);

  List testCaseList;
  std::string repairedScript;
  Dict desired_caps;
  std::string repairedDB;
  // {"globalTextUpdateList": {screen number text: [attribute maps]}}
  Dict repair_detail;
  Logger mainLogger;
  double givenThreshold = 0.5;
  std::string generatedScriptPath;
  // The current Appium session; absent until the run opens the first one.
  std::optional<webdriver::Session> driver;
  Dict sBridge;
  std::string appName;
  bool enableHeuristic = true;
  // The input script's lines as the parser read them (each with its "\n"),
  // when the job knows them: each test case's block of the repaired script
  // then keeps the test case's own other lines (the implicit wait, the
  // assertions, comments, other statements) in their places. Empty for a
  // repairer a script host made: the blocks hold the steps alone.
  std::vector<std::string> inputScriptLines;

  // Where the latest run of a test case stopped short of its end, and why:
  // the run writes it at every false result, and the step it is on while it
  // goes, so that an error can be placed too. `step` is -1 before the first
  // step.
  struct RunStop {
    std::int64_t step = -1;
    std::string why;
  };
  RunStop lastRunStop;

  // The session in `driver`; AttributeError when the run has opened none.
  webdriver::Session& session();

  // ------------------------------------------------------------ candidate search
  StepMatchResult obtain_candidate_this_time(Dict base_step, std::int64_t indexStep, const std::string& base_xml,
                                             const std::string& current_xml, bool isConsiderParentNode,
                                             bool isSureMatch, const Value& testCaseList, bool isUsedCVModule);
  bool detectXmlFail(const Dict& oldWidget, const std::string& xml) const;
  // (isMatched, candidate, matchedType)
  std::tuple<bool, Value, std::string> findMatchedCandidateInCaseXmlFail(Dict base_step,
                                                                        const std::string& base_image,
                                                                        const std::string& current_image);
  // (candidate, matchedType)
  std::pair<Value, std::string> getCVTextMatchCandidate(Dict testStep, const std::string& baseImg,
                                                        const std::string& newVerSionImg);
  void updateGlobalTextUpdateList(Dict base_step, Dict repair_detail, const NodeList& notMatchedNewNodeList);

  // ------------------------------------------------------------ recorded widget lookup
  WidgetLookup getMatchedCandidateThisTime(const Dict& oldWidget, const NodePairs& matchedChildNodePairList,
                                           const NodeCandidates& possibleMatchPair,
                                           const NodeList& notMatchedOldNodeList,
                                           const NodeList& notMatchedNewNodeList,
                                           const NodePairs& matchedParentNodePairList,
                                           const NodeCandidates& possibleParentMatchPair, Dict base_step,
                                           const Dict& widget);
  OldNodeMatch getMatchedChildNodeByOldNode(const Dict& oldWidget, const NodePairs& matchedNodePair,
                                            const NodeCandidates& possibleMatchPair,
                                            const NodeList& notMatchedOldNodeList,
                                            const NodeList& notMatchedNewNodeList,
                                            const NodePairs& matchedParentNodePairList);
  OldNodeMatch getMatchedParentNodeByOldNode(const Dict& oldWidget, const NodePairs& matchedNodePair,
                                             const NodeCandidates& possibleMatchPair,
                                             const NodeList& notMatchedNewNodeList);
  // A new {x, y, w, h} map, or nothing.
  std::optional<Dict> getMaxCoverdChildNodeByParentNode(const Dict& parentWidget, const NodePairs& matchedNodePair,
                                                        const NodeCandidates& possibleMatchPair,
                                                        const NodeList& notMatchedOldNodeList);

  // ------------------------------------------------------------ candidate choice
  Value getCandidateByMatchType(const NodeRef& oldNode, const std::string& matchedType, const Value& candidates,
                                Dict base_step, bool isUsedCVModule, const std::string& base_image,
                                const std::string& current_image, const Dict& widget, Dict repair_detail);
  // (candidatesInThisState, candidatesInOtherState), new lists of
  // [screen number text, map] pairs.
  std::pair<List, List> rankGlobalCandidate(const NodeRef& oldNode, const Value& currentState,
                                            const Dict& globalTextUpdateList, std::int64_t givenTriedTimes = 5);
  // Element form (a list of node values) or pair form (a list of
  // [screen number text, map] pairs); returns a new list in rank order.
  static List rankCandidateBySift(const NodeRef& oldNode, const Dict& oldwidget, const std::string& oldClass,
                                  const std::string& oldPic, const std::string& newPic, const List& candidates);

  // ------------------------------------------------------------ live element and locator
  LocatorRepair getCandidateThisTime(const Value& targetNode, Dict testStep);
  bool isInTargetNode(const Dict& testStep, const Dict& targetElement);

  // ------------------------------------------------------------ repair run
  bool instrumentDriver(std::int64_t testCaseIndex, const Value& repairedScript = Value());
  static void get_xml_as_file(const std::string& xml, const std::string& path);

  // ------------------------------------------------------------ validation and restart
  // (the found step's targetNode or None, the found step or None)
  std::pair<Value, Value> queryModel(const List& testCaseList, const Value& sStart, const Value& sEnd);
  std::string loadLayout(const List& testCase, std::int64_t stepIndex);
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

  // ------------------------------------------------------------ recorded path search and replay
  List findPendedPath(const Value& currentState, const Value& globalRepairCandidateState,
                      std::int64_t upperStep = 5);
  void instrumentGivenTestPath(const Value& pendedPath);

  // ------------------------------------------------------------ job and writers
  void repair();
  void geneRepairedScript(const List& testCase, const std::string& outputPath);
  // Seconds between two calendar times given in microseconds since the
  // epoch, the days of the difference dropped.
  static double getDeltaTime(std::int64_t timeBeforeMicros, std::int64_t timeAfterMicros);
  static void writeToFile(const std::string& file, const std::string& bytes);
};

}  // namespace brannic
