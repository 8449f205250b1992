// The per-step candidate search: which road a step takes (vision when the
// recorded widget's rectangle is missing from the recorded page, else the
// hierarchy), the vision road's regions, and the feeding of the global
// candidate store.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "hierarchy/xml_process.h"
#include "parsing/line_kind.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/os/file_bytes.h"
#include "platform/values/base64.h"
#include "platform/values/text.h"
#include "repair/candidate.h"
#include "repair/search/candidate_search.h"
#include "vision/image_util.h"

namespace brannic {

namespace {

// How many regions of the vision road count towards a step's candidate
// bound.
constexpr std::size_t kVisionCandidateBound = 5;

// Whether two stored attribute maps stand for the same element: the same
// keys with equal values (the host's equality), the `parent` link left out
// on both sides. The store blanks the link of what it keeps and the chosen
// candidate's map has it set to None, so the link tells nothing about which
// element a map describes.
bool sameElementMap(const Dict& a, const Dict& b) {
  if (a.size() != b.size()) return false;
  // The rectangle differs between most elements: compare it first.
  const Value* ba = a.find("bounds");
  const Value* bb = b.find("bounds");
  if ((ba == nullptr) != (bb == nullptr)) return false;
  if (ba && !(*ba == *bb)) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key);
    if (!other) return false;
    if (key == "parent") continue;
    if (!(value == *other)) return false;
  }
  return true;
}

// A hash of what `sameElementMap` compares, so that maps the rule finds the
// same hash alike: every key, and every value but the `parent` link's. A
// number is hashed as the real it compares as (1, 1.0 and True are equal;
// an integer meets a real as a real); a map or list inside by its kind and
// size alone (its contents are left to the full comparison). The entries
// are summed, since the rule ignores their order.
std::uint64_t mixBits(std::uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

std::uint64_t valueHash(const Value& v) {
  switch (v.type()) {
    case Value::Type::None:
      return 0x6e6f6e65ULL;
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::Float: {
      double d = v.asFloat();
      if (d == 0) d = 0;  // -0.0 equals 0.0
      return std::hash<double>()(d);
    }
    case Value::Type::Str:
      return std::hash<std::string>()(v.asStr());
    case Value::Type::Dict:
      return mixBits(0xd1c7ULL + v.asDict().size());
    case Value::Type::List:
      return mixBits(0x1157ULL + v.asList().size());
    case Value::Type::Object:
      return std::hash<const void*>()(v.asObjectRef().raw());
  }
  return 0;
}

std::uint64_t elementKey(const Dict& map) {
  std::uint64_t h = map.size();
  for (const auto& [key, value] : map) {
    std::uint64_t entry = std::hash<std::string>()(key);
    if (key != "parent") entry = entry * 0x9e3779b97f4a7c15ULL + valueHash(value);
    h += mixBits(entry);
  }
  return h;
}

}  // namespace

CandidateSearch::CandidateSearch(Logger log, Dict repair_detail, double givenThreshold)
    : log_(std::move(log)), repair_detail_(std::move(repair_detail)), givenThreshold_(givenThreshold) {}

StepMatchResult CandidateSearch::obtain_candidate_this_time(Dict base_step, std::int64_t /*indexStep*/,
                                                     const std::string& base_xml, const std::string& current_xml,
                                                     bool isConsiderParentNode, bool isSureMatch,
                                                     const Value& /*testCaseList*/, bool isUsedCVModule) {
  // The search goes on with the widget it reads here, even when the lookup
  // degrades the step's widget to a child.
  const Value widgetValue = base_step.at(stepkey::widget);
  const Dict widget = widgetValue.isDict() ? widgetValue.asDict() : Dict();

  // The screenshots (the recorded one, then the live one) are read only on
  // the roads that look at them: the vision road, and the keypoint ranking
  // of possible and global partners. Most steps take neither. Every search
  // still opens both first, so that one that cannot be read fails the
  // search on every road.
  checkFileReadable(base_step.at(stepkey::screenshotPathInit).asStr());
  checkFileReadable(base_step.at(stepkey::screenshotPath).asStr());
  auto screenshot = [&base_step](const char* key) {
    return base64Encode(readFileBytes(base_step.at(key).asStr()));
  };
  // The errors about a screenshot's bytes name its file.
  const ScreenshotOrigins origins{reprStr(base_step.at(stepkey::screenshotPathInit).asStr()),
                                  reprStr(base_step.at(stepkey::screenshotPath).asStr())};

  const bool isXmlFail = detectXmlFail(widget, base_xml);

  if (isXmlFail && isUsedCVModule) {
    const std::string base_image = screenshot(stepkey::screenshotPathInit);
    const std::string current_image = screenshot(stepkey::screenshotPath);
    auto [isMatched, region, matchedType] =
        findMatchedCandidateInCaseXmlFail(base_step, base_image, current_image, origins);
    return {isMatched, isXmlFail, region, matchedType, givenThreshold_};
  }

  XmlProcess xmlProcess;
  PageMatchResult match = xmlProcess.isXmlMatch(base_xml, current_xml, isConsiderParentNode, isSureMatch,
                                                givenThreshold_);
  const bool isMatched = match.isMatchedTwoChildList;

  if (!widgetValue.truthy()) {
    // A device step acts on the device, not on a located element: it needs
    // no candidate.
    if (isDeviceStep(deviceStepOf(base_step.at(stepkey::handle).asStr(), DeviceStepTest::TokenAnywhere)))
      return {isMatched, isXmlFail, candidate::NoElementNeeded{}, MatchType::Sure, givenThreshold_};
    throw RuntimeError("未提供widget变量");
  }

  updateGlobalTextUpdateList(base_step, repair_detail_, match.notMatchedNewNodeList);

  // A screen that does not match the recorded one ends the test case
  // unrepaired; looking the widget up on it could only fail or mislead.
  if (!isMatched) return {false, isXmlFail, candidate::None{}, MatchType::NotFound, givenThreshold_};

  WidgetLookup lookup = getMatchedCandidateThisTime(
      widget, match.matchedChildNodePairList, match.possibleMatchPair, match.notMatchedOldNodeList,
      match.notMatchedNewNodeList, match.matchedParentNodePairListAfterSublingProcess,
      match.possibleParentMatchPairAfterSublingProcess, base_step, widget);

  if (lookup.matchedType != MatchType::Sure && lookup.candidates.elements.empty())
    consolePrint("cannot find candidates!!!!!! ");

  std::string base_image, current_image;
  if (isUsedCVModule && (lookup.matchedType == MatchType::Possible || lookup.matchedType == MatchType::Global)) {
    base_image = screenshot(stepkey::screenshotPathInit);
    current_image = screenshot(stepkey::screenshotPath);
  }
  Candidate answer = getCandidateByMatchType(lookup.oldNode, lookup.matchedType, lookup.candidates, base_step,
                                             isUsedCVModule, base_image, current_image, widget, repair_detail_,
                                             origins);
  return {isMatched, isXmlFail, std::move(answer), lookup.matchedType, givenThreshold_};
}

bool CandidateSearch::detectXmlFail(const Dict& oldWidget, const std::string& xml) {
  if (!oldWidget.contains("x")) return false;
  const std::int64_t x1 = hostInt(oldWidget.at("x"));
  const std::int64_t y1 = hostInt(oldWidget.at("y"));
  const std::int64_t w = hostInt(oldWidget.at("w"));
  const std::int64_t h = hostInt(oldWidget.at("h"));
  const std::string bounds = "[" + std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x1 + w) +
                             "," + std::to_string(y1 + h) + "]";
  return xml.find(bounds) == std::string::npos;
}

std::tuple<bool, Candidate, MatchType> CandidateSearch::findMatchedCandidateInCaseXmlFail(
    Dict base_step, const std::string& base_image, const std::string& current_image,
    const ScreenshotOrigins& origins) {
  auto [region, matchedType] = getCVTextMatchCandidate(base_step, base_image, current_image, origins);
  const bool isMatched = !std::holds_alternative<candidate::NoRegion>(region);
  return {isMatched, region, matchedType};
}

std::pair<Candidate, MatchType> CandidateSearch::getCVTextMatchCandidate(Dict testStep, const std::string& baseImg,
                                                                           const std::string& newVerSionImg,
                                                                           const ScreenshotOrigins& origins) {
  const Value widget = testStep.at(stepkey::widget);
  CVTextMatchResult found =
      ImageUtil::isCVTextMatch(widget.isDict() ? widget.asDict() : Dict(), baseImg, newVerSionImg, origins);
  const List& candidates = found.candidates;
  testStep[stepkey::candidateUpperBound] =
      static_cast<std::int64_t>(std::min(candidates.size(), kVisionCandidateBound));
  // Every region is offered in turn, beyond the bound too: the run decides
  // when to stop trying.
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    if (!testStep.contains(stepkey::hasTryCandidateNum)) testStep[stepkey::hasTryCandidateNum] = 0;
    if (static_cast<std::int64_t>(index) < testStep.at(stepkey::hasTryCandidateNum).asInt()) continue;
    const Value& region = candidates[index];
    testStep[stepkey::needRepair] = true;
    testStep[stepkey::repairHandleStr] = "click: " + region.repr();
    testStep[stepkey::targetNode] = region;
    return {candidate::Region{region.asDict()}, found.matchedType};
  }
  return {candidate::NoRegion{}, MatchType::NotFound};
}

void CandidateSearch::updateGlobalTextUpdateList(Dict base_step, Dict repair_detail,
                                          const NodeList& notMatchedNewNodeList) {
  Dict store = repair_detail.at("globalTextUpdateList").asDict();
  const std::string key = base_step.at(stepkey::sIndex).str();
  if (!store.contains(key)) store[key] = List();
  List screen = store.at(key).asList();
  // The store is fed at every try and replay: an element already kept for
  // this screen is not kept again, so that the retry slots go to elements
  // not tried yet. A page can leave thousands of elements without partner:
  // the kept maps are looked up by their hash, not compared one by one. The
  // index is made afresh from the store as it is now (anyone may have
  // changed a kept map since), which costs one pass over it.
  std::unordered_multimap<std::uint64_t, std::size_t> kept;
  kept.reserve(screen.size() + notMatchedNewNodeList.size());
  for (std::size_t i = 0; i < screen.size(); ++i)
    if (screen[i].isDict()) kept.emplace(elementKey(screen[i].asDict()), i);
  for (const NodeRef& node : notMatchedNewNodeList) {
    Dict map = node->attrib();
    map["parent"] = "";
    const std::uint64_t hash = elementKey(map);
    bool known = false;
    for (auto [at, end] = kept.equal_range(hash); at != end; ++at) {
      const Dict& other = screen[at->second].asDict();
      if (other.is(map) || sameElementMap(other, map)) {
        known = true;
        break;
      }
    }
    if (!known) {
      kept.emplace(hash, screen.size());
      screen.append(Value(map));
    }
  }
}

}  // namespace brannic
