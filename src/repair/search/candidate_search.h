// The candidate search: for one step and try, which element of the live page
// (or which region of the live screenshot) stands for the recorded widget.
//
// It reads the recorded step (its widget, its handle, its screenshots'
// paths, its try count), the recorded and the live page, and the two
// screenshots; it writes its choice into the step record and feeds the
// global candidate store. It never touches the device: a test gives it
// pages and screenshots alone. The repairer makes one over its own log,
// store and threshold for every call, so a change to any of them is seen by
// the next search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "hierarchy/ui_node.h"
#include "platform/os/logger.h"
#include "platform/services/screenshot_decode.h"
#include "platform/values/value.h"
#include "repair/candidate.h"
#include "vision/match_type.h"

namespace brannic {

// The candidate search's answer for one step and try.
struct StepMatchResult {
  bool isMatched = false;
  bool isXmlFail = false;
  Candidate candidateThisTime = candidate::None{};
  MatchType matchedType = MatchType::NotFound;
  double givenThreshold = 0.5;
};

// What the page match offers for the recorded element, by match type.
struct Partners {
  // Sure: the partner element.
  NodeRef element;
  // Possible: the possible partners; Global: the new leaves left without a
  // partner.
  NodeList elements;
};

// An exact search's answer (leaf or container search).
struct OldNodeMatch {
  bool isLeaf = false;
  // Null, with NotFound, when no old element has the rectangle.
  NodeRef oldNode;
  MatchType matchedType = MatchType::NotFound;
  Partners partners;
};

// The recorded widget lookup's answer: always an old element with its
// match type (Sure, Possible or Global) and partners.
struct WidgetLookup {
  NodeRef oldNode;
  MatchType matchedType = MatchType::NotFound;
  Partners candidates;
};

class CandidateSearch {
 public:
  // `repair_detail` is the store's holder {"globalTextUpdateList": {screen
  // number text: [attribute maps]}}, shared, not copied.
  CandidateSearch(Logger log, Dict repair_detail, double givenThreshold = 0.5);

  // The global candidate store's holder the search feeds.
  const Dict& repairDetail() const { return repair_detail_; }

  // ------------------------------------------------------------ the search of a step
  StepMatchResult obtain_candidate_this_time(Dict base_step, std::int64_t indexStep, const std::string& base_xml,
                                             const std::string& current_xml, bool isConsiderParentNode,
                                             bool isSureMatch, const Value& testCaseList, bool isUsedCVModule);
  static bool detectXmlFail(const Dict& oldWidget, const std::string& xml);
  // (isMatched, a region or no region, matchedType)
  // `origins`, here and below: where the two screenshots came from, named
  // in the errors about their bytes.
  std::tuple<bool, Candidate, MatchType> findMatchedCandidateInCaseXmlFail(Dict base_step,
                                                                        const std::string& base_image,
                                                                        const std::string& current_image,
                                                                        const ScreenshotOrigins& origins = {});
  // (a region or no region, matchedType)
  std::pair<Candidate, MatchType> getCVTextMatchCandidate(Dict testStep, const std::string& baseImg,
                                                        const std::string& newVerSionImg,
                                                        const ScreenshotOrigins& origins = {});
  static void updateGlobalTextUpdateList(Dict base_step, Dict repair_detail, const NodeList& notMatchedNewNodeList);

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
  // This try's sure, possible or global candidate, or none.
  Candidate getCandidateByMatchType(const NodeRef& oldNode, MatchType matchedType, const Partners& candidates,
                                Dict base_step, bool isUsedCVModule, const std::string& base_image,
                                const std::string& current_image, const Dict& widget, Dict repair_detail,
                                const ScreenshotOrigins& origins = {});
  // (candidatesInThisState, candidatesInOtherState), new lists of
  // [screen number text, map] pairs.
  static std::pair<List, List> rankGlobalCandidate(const NodeRef& oldNode, const Value& currentState,
                                                   const Dict& globalTextUpdateList,
                                                   std::int64_t givenTriedTimes = 5);
  // Element form (a list of node values) or pair form (a list of
  // [screen number text, map] pairs); returns a new list in rank order.
  static List rankCandidateBySift(const NodeRef& oldNode, const Dict& oldwidget, const std::string& oldClass,
                                  const std::string& oldPic, const std::string& newPic, const List& candidates,
                                  const ScreenshotOrigins& origins = {});

  // ------------------------------------------------------------ the recorded locator
  // Whether the step's recorded locator already designates the element.
  static bool isInTargetNode(const Dict& testStep, const Dict& targetElement);

 private:
  Logger log_;
  Dict repair_detail_;
  double givenThreshold_;
};

}  // namespace brannic
