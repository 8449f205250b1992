// Choosing this try's candidate by match type: the sure partner, the ranked
// possible partners, or the global candidates (elements left without
// partner on the screens searched so far), skipping those already tried.
#include <algorithm>

#include "parsing/step_keys.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/values/base64.h"
#include "platform/values/text.h"
#include "repair/candidate.h"
#include "repair/search/candidate_search.h"

namespace brannic {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The old node's class as a text ("" when it has none).
std::string classOf(const NodeRef& node) {
  Value cls = attr(node, "class");
  return cls.isStr() ? cls.asStr() : std::string();
}

// Walks the candidates in order, skipping as many as the step has tried,
// and returns the position of this try's candidate, or -1.
long long firstUntried(const List& candidates, Dict& step) {
  for (std::size_t position = 0; position < candidates.size(); ++position) {
    if (!step.contains(stepkey::hasTryCandidateNum)) step[stepkey::hasTryCandidateNum] = 0;
    if (static_cast<std::int64_t>(position) < step.at(stepkey::hasTryCandidateNum).asInt()) continue;
    return static_cast<long long>(position);
  }
  return -1;
}

}  // namespace

Candidate CandidateSearch::getCandidateByMatchType(const NodeRef& oldNode, MatchType matchedType,
                                        const Partners& candidates, Dict base_step, bool isUsedCVModule,
                                        const std::string& base_image, const std::string& current_image,
                                        const Dict& widget, Dict repair_detail, const ScreenshotOrigins& origins) {
  consolePrint("getCandidateByMatchType");
  // Iterating an element yields its children; a list yields its items.
  if (const NodeRef& partner = candidates.element) {
    for (std::size_t i = 0; i < partner->childCount(); ++i)
      consolePrint(attr(partner->child(i), "bounds").str());
  } else {
    for (const NodeRef& item : candidates.elements) consolePrint(attr(item, "bounds").str());
  }

  if (matchedType == MatchType::Sure) {
    base_step[stepkey::candidateUpperBound] = 1;
    const NodeRef& partner = candidates.element;
    if (!partner) throw TypeError("a sure match needs its partner element");
    Dict target = partner->attrib();
    target["parent"] = Value();
    base_step[stepkey::targetNode] = target;
    return candidate::Element{partner};
  }

  if (matchedType == MatchType::Possible) {
    List partners;
    for (const NodeRef& element : candidates.elements) partners.append(nodeValue(element));

    base_step[stepkey::candidateUpperBound] = static_cast<std::int64_t>(partners.size());
    if (isUsedCVModule) {
      partners = rankCandidateBySift(oldNode, widget, classOf(oldNode), base64Decode(base_image),
                                     base64Decode(current_image), partners, origins);
    }
    if (contains(lower(classOf(oldNode)), "checkbox")) {
      const Value checked = attr(oldNode, "checked");
      List same, differ;
      for (const Value& c : partners) (entryOf(c, "checked") == checked ? same : differ).append(c);
      same.extend(differ);
      partners = same;
    }
    const std::size_t cut = std::min<std::size_t>(kCandidatesUpperBound, partners.size());
    List offered(std::vector<Value>(partners.begin(), partners.begin() + static_cast<std::ptrdiff_t>(cut)));
    long long chosen = firstUntried(offered, base_step);
    if (chosen < 0) return candidate::None{};
    const Value& choice = offered[static_cast<std::size_t>(chosen)];
    Dict target = attributeMapOf(choice);
    target["parent"] = Value();
    base_step[stepkey::targetNode] = target;
    // The ranking keeps the elements themselves.
    return candidate::Element{valueNode(choice)};
  }

  if (matchedType == MatchType::Global) {
    base_step[stepkey::needRepair] = true;
    auto [inThisState, inOtherState] = rankGlobalCandidate(
        oldNode, base_step.at(stepkey::sIndex), repair_detail.at("globalTextUpdateList").asDict(), 100);
    if (isUsedCVModule) {
      inThisState = rankCandidateBySift(oldNode, widget, classOf(oldNode), base64Decode(base_image),
                                        base64Decode(current_image), inThisState, origins);
    }
    // An EditText widget is most likely replaced by another field of its
    // screen: those go first, each group keeping its order.
    const std::string oldClass = classOf(oldNode);
    if (oldClass == "android.widget.EditText") {
      std::stable_partition(inThisState.begin(), inThisState.end(), [&](const Value& pair) {
        return pair.asList().at(1).asDict().get("class") == Value(oldClass);
      });
    }
    List all = inThisState.copy();
    all.extend(inOtherState);
    const std::size_t cut = std::min<std::size_t>(all.size(), kCandidatesUpperBound);
    List offered(std::vector<Value>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cut)));
    base_step[stepkey::candidateUpperBound] = static_cast<std::int64_t>(offered.size());
    long long chosen = firstUntried(offered, base_step);
    if (chosen < 0) return candidate::None{};
    // The store's pair: [screen number text, attribute map].
    const List pair = offered[static_cast<std::size_t>(chosen)].asList();
    Dict target = pair.at(1).asDict();
    target["parent"] = Value();
    base_step[stepkey::targetNode] = target;
    return candidate::Global{pair.at(0), pair.at(1)};
  }

  return candidate::None{};
}

std::pair<List, List> CandidateSearch::rankGlobalCandidate(const NodeRef& /*oldNode*/, const Value& currentState,
                                                    const Dict& globalTextUpdateList, std::int64_t givenTriedTimes) {
  List inThisState, inOtherState;
  const std::int64_t state = hostInt(currentState);
  std::int64_t num = 0;
  // One quota for both walks, tested before each append: the step's own
  // screen fills it first.
  for (int pass = 0; pass < 2; ++pass) {
    const bool own = pass == 0;
    for (const auto& [key, maps] : globalTextUpdateList) {
      if ((hostInt(Value(key)) == state) != own) continue;
      for (const Value& map : maps.asList()) {
        if (num > givenTriedTimes) break;
        // Only elements are ranked: a screen region has no attributes.
        if (isScreenRegion(map)) continue;
        (own ? inThisState : inOtherState).append(Value(List{Value(key), map}));
        ++num;
      }
    }
  }
  return {inThisState, inOtherState};
}

}  // namespace brannic
