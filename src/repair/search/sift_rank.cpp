// Ranking candidates by where the old widget's keypoints reappear on the new
// screenshot (matched points per pixel of each candidate), then by text
// shared with the old element.
#include <algorithm>
#include <vector>

#include "platform/values/errors.h"
#include "repair/candidate.h"
#include "repair/search/candidate_search.h"
#include "vision/image_util.h"

namespace brannic {

namespace {

struct Placed {
  Value candidate;  // the element, or the pair's map
  double density;
};

std::int64_t rectEntry(const Value& candidate, const char* key) {
  Value v = entryOf(candidate, key);
  if (!v.isNumber())
    throw TypeError(std::string("a candidate's '") + key + "' must be a number, not '" + v.typeName() + "'");
  return v.asInt();
}

std::string textOf(const Value& v) { return v.isStr() ? v.asStr() : std::string(); }

}  // namespace

List CandidateSearch::rankCandidateBySift(const NodeRef& oldNode, const Dict& oldwidget, const std::string& oldClass,
                                   const std::string& oldPic, const std::string& newPic, const List& candidates,
                                   const ScreenshotOrigins& origins) {
  const std::vector<MatchPoint> similarPoints = ImageUtil::getSiftBase64(oldPic, newPic, oldwidget, 0.8, origins);

  std::vector<Placed> ranked;
  ranked.reserve(candidates.size());
  Value sIndex(-1);
  bool pairForm = false;
  for (const Value& item : candidates) {
    Value candidate = item;
    if (item.isList()) {
      sIndex = item.asList().at(0);
      candidate = item.asList().at(1);
      pairForm = true;
    }
    const std::int64_t x = rectEntry(candidate, "x"), y = rectEntry(candidate, "y");
    const std::int64_t w = rectEntry(candidate, "w"), h = rectEntry(candidate, "h");
    std::int64_t count = 0;
    for (const MatchPoint& p : similarPoints)
      if (p.x > x && p.x < x + w && p.y > y && p.y < y + h) ++count;
    // A candidate without area can hold no point (the test above is strict):
    // it gets density 0 and ranks with the others that hold none.
    const double density = (w == 0 || h == 0) ? 0.0 : static_cast<double>(count) * 1.0 / static_cast<double>(h) /
                                                          static_cast<double>(w);
    const bool ofOldClass = entryOf(candidate, "class") == Value(oldClass);

    // Before the first entry of lower density; on equal density before the
    // entry only for a candidate of the old element's class.
    std::size_t at = ranked.size();
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      if (density > ranked[i].density || (density == ranked[i].density && ofOldClass)) {
        at = i;
        break;
      }
    }
    ranked.insert(ranked.begin() + static_cast<std::ptrdiff_t>(at), Placed{candidate, density});
  }

  if (!ranked.empty()) {
    const std::string oldText = textOf(attr(oldNode, "text"));
    std::vector<std::pair<bool, Value>> keyed;
    keyed.reserve(ranked.size());
    for (Placed& p : ranked)
      keyed.emplace_back(ImageUtil::isTwoTextSimilar(oldText, textOf(entryOf(p.candidate, "text"))),
                         std::move(p.candidate));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first && !b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) ranked[i].candidate = std::move(keyed[i].second);
  }

  List out;
  out.items().reserve(ranked.size());
  for (const Placed& p : ranked) {
    if (pairForm)
      out.append(Value(List{sIndex, p.candidate}));
    else
      out.append(p.candidate);
  }
  return out;
}

}  // namespace brannic
