#include "hierarchy/prepared_page.h"

#include <utility>

#include "hierarchy/match_engine.h"
#include "hierarchy/xml_process.h"
#include "platform/values/errors.h"
#include "platform/os/logger.h"

namespace brannic {

// ---------------------------------------------------------------- PreparedPage

PreparedPage::PreparedPage(std::string_view xmlText) {
  // A fresh matcher: its counting maps start empty, as in a comparison.
  XmlProcess matcher;
  root_ = matcher.getRoot(xmlText);
  boundsFaults_ = matcher.denoteCurrentXmlIndexQuietly(root_);
  matcher.initIDDic();
  matcher.getChildNodeList(root_);
  leaves_ = std::move(matcher.childNodeRes);
  matcher.getParentNodeList(root_);
  containers_ = std::move(matcher.parentNodeRes);
}

void PreparedPage::logBoundsFaults() const {
  for (std::size_t n = boundsFaults_; n > 0; --n) veskoLogger().info("bounds of elements should be examined.");
}

// ---------------------------------------------------------------- PreparedPageCache

// A prepared page with what the bound needs to know of it: its leaves' pair
// rule keys (ids from the cache's interner, so equal texts of different
// pages have equal ids) and its leaves grouped by the cues of the rule.
class PreparedPageCache::Page {
 public:
  const std::string* text = nullptr;  // the cache's key
  std::unique_ptr<PreparedPage> page;
  std::unique_ptr<PreparedPage> twin;  // made when the text meets itself
  // The matcher's snapshot of every element of `page` (and of `twin`),
  // texts as ids of the cache's interner.
  std::vector<hier::Facts> facts, twinFacts;
  // Per candidate leaf, in leaf order: its position in the page, its key.
  std::vector<ElementIndex> leafPos;
  std::vector<hier::RuleKey> keys;

  // Leaves per `resource-id` (the empty id not counted, a missing one is a
  // value of its own), as the repeated-id maps count them.
  std::unordered_map<int, std::size_t> idCount;
  // Ids whose leaves (two or more) climb to a root without finding their
  // item containers: a comparison where they repeat raises.
  std::vector<int> climbFails;

  // The leaves (positions in `keys`) grouped by the cues of the pair rule.
  hier::CueGroups cues;

  std::size_t countOf(int id) const {
    auto it = idCount.find(id);
    return it == idCount.end() ? 0 : it->second;
  }
};

namespace {

std::vector<hier::Facts> snapshot(const PreparedPage& page, hier::Interner& interner) {
  UiPage& p = page.root()->page();
  std::vector<hier::Facts> out;
  out.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) out.push_back(hier::factsOf(p.node(i), interner));
  return out;
}

}  // namespace

PreparedPageCache::PreparedPageCache() : interner_(std::make_unique<hier::Interner>()) {}
PreparedPageCache::~PreparedPageCache() = default;

PreparedPageCache::Page& PreparedPageCache::page(const std::string& text) {
  auto found = entries_.find(text);
  if (found != entries_.end()) return *found->second;

  auto e = std::make_unique<Page>();
  e->page = std::make_unique<PreparedPage>(text);  // a parse error keeps nothing
  ++counts_.prepared;

  e->facts = snapshot(*e->page, *interner_);
  const NodeList& leaves = e->page->leaves();
  e->keys.reserve(leaves.size());
  hier::CueGroups::Groups groups;  // id -> its leaves (positions in the page)
  std::vector<int> idOrder;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto at = static_cast<hier::Position>(i);
    e->leafPos.push_back(static_cast<ElementIndex>(leaves[i]->indexInPage()));
    const hier::RuleKey key = e->facts[leaves[i]->indexInPage()].key;
    e->keys.push_back(key);
    if (key.rid != hier::kEmpty) {
      auto& group = groups[key.rid];
      if (group.empty()) idOrder.push_back(key.rid);
      group.push_back(e->leafPos.back());
      ++e->idCount[key.rid];
    }
    e->cues.add(at, key);
  }

  // Whether each repeated id's climb fails is a property of this page alone:
  // the climb goes up through this page's parents. Find out with the
  // matcher's own climb, on a list where the id repeats more than twice.
  bool anyGroup = false;
  for (int id : idOrder) anyGroup = anyGroup || groups[id].size() >= 2;
  if (anyGroup) {
    hier::MatchContext ctx;
    ctx.addPageFacts(e->page->root()->page(), e->facts);
    for (int id : idOrder) {
      const std::vector<ElementIndex>& items = groups[id];
      if (items.size() < 2) continue;
      std::vector<ElementIndex> extra;
      if (items.size() == 2) extra.push_back(items[0]);  // a third count; a single item does not climb
      try {
        hier::repeatedIdContainers(ctx, items, extra);
      } catch (const RuntimeError&) {
        e->climbFails.push_back(id);
      }
    }
  }

  auto placed = entries_.emplace(text, std::move(e)).first;
  placed->second->text = &placed->first;
  return *placed->second;
}


void PreparedPageCache::makeTwin(Page& e) {
  if (e.twin) return;
  e.twin = std::make_unique<PreparedPage>(*e.text);
  e.twinFacts = snapshot(*e.twin, *interner_);
  ++counts_.prepared;
}

// The bound. In the leaf pairing an old leaf ends with a partner only
//   (a) through the first pass, which needs a new leaf meeting the sure rule
//       with it, and the sure rule needs a cue: an equal id, an equal
//       description (neither of them empty), no id on either side, or no
//       class on either side; or
//       through its item container, which only leaves whose id repeats more
//       than twice over both pages have; or
//   (b) through the second pass, which needs a new leaf meeting the
//       possible rule with it (without a cue: a non-empty text inside the
//       other non-empty text) that is still free: left over by the first
//       pass, or without any old partner after it.
// A new leaf is surely not free when some old leaf has it as its only sure
// partner: the first pass pairs the two for good. So an old leaf without a
// cue can only count through a text partner that is not taken that way, and
// the share is at most (old leaves - those that cannot count) / old leaves.
namespace {

class Bound {
 public:
  using Page = PreparedPageCache::Page;
  Bound(const Page& oldP, const Page& newP) : old_(oldP), new_(newP), taken_(newP.keys.size(), kUnknown) {}

  // Whether old leaf `o` may find a partner.
  bool mayCount(hier::Position o) {
    const hier::RuleKey& a = old_.keys[o];
    if (a.rid != hier::kEmpty && old_.countOf(a.rid) + new_.countOf(a.rid) > 2) return true;
    if (!a.hasClass) return !new_.cues.noClass.empty();
    if (a.rid == hier::kAbsent && !new_.cues.noId.empty()) return true;
    if (a.rid > hier::kEmpty && new_.cues.byId.count(a.rid)) return true;
    if (a.desc > hier::kEmpty && new_.cues.byDesc.count(a.desc)) return true;
    // No cue: only a text partner that may still be free.
    if (a.text <= hier::kEmpty) return false;
    if (anyFree(hier::CueGroups::in(new_.cues.byText, a.text))) return true;
    for (hier::Position t : new_.cues.textSamples) {
      const hier::RuleKey& b = new_.keys[t];
      if (b.text != a.text && hier::oneTextInOther(a, b) && anyFree(hier::CueGroups::in(new_.cues.byText, b.text)))
        return true;
    }
    return false;
  }

 private:
  enum : std::int8_t { kUnknown, kFree, kTaken };

  bool anyFree(const std::vector<hier::Position>& leaves) {
    for (hier::Position c : leaves)
      if (!taken(c)) return true;
    return false;
  }

  // Whether new leaf `c` is some old leaf's only sure partner.
  bool taken(hier::Position c) {
    std::int8_t& state = taken_[c];
    if (state == kUnknown) state = onlyPartnerOfSome(c) ? kTaken : kFree;
    return state == kTaken;
  }

  bool onlyPartnerOfSome(hier::Position c) {
    const hier::RuleKey& b = new_.keys[c];
    if (!b.hasClass) return false;  // (leaves without class are not looked at)
    auto only = [&](hier::Position o) {
      const hier::RuleKey& a = old_.keys[o];
      return hier::pairRule(a, b, true) && surePartners(a, 2) == 1;
    };
    if (b.rid > hier::kEmpty)
      for (hier::Position o : hier::CueGroups::in(old_.cues.byId, b.rid))
        if (only(o)) return true;
    if (b.rid == hier::kAbsent)
      for (hier::Position o : old_.cues.noId)
        if (only(o)) return true;
    if (b.desc > hier::kEmpty)
      for (hier::Position o : hier::CueGroups::in(old_.cues.byDesc, b.desc))
        if (only(o)) return true;
    return false;
  }

  // The number of new leaves meeting the sure rule with an old leaf with
  // class, counted up to `limit`. Each has a cue with it, so each is in one
  // of the three lists below (counted once).
  std::size_t surePartners(const hier::RuleKey& a, std::size_t limit) const {
    std::size_t n = 0;
    auto count = [&](const std::vector<hier::Position>& leaves, bool skipListed) {
      for (hier::Position c : leaves) {
        const hier::RuleKey& b = new_.keys[c];
        if (skipListed && ((a.rid > hier::kEmpty && b.rid == a.rid) || (a.rid == hier::kAbsent && b.rid == a.rid)))
          continue;
        if (hier::pairRule(a, b, true) && ++n >= limit) return true;
      }
      return false;
    };
    if (a.rid > hier::kEmpty && count(hier::CueGroups::in(new_.cues.byId, a.rid), false)) return n;
    if (a.rid == hier::kAbsent && count(new_.cues.noId, false)) return n;
    if (a.desc > hier::kEmpty && count(hier::CueGroups::in(new_.cues.byDesc, a.desc), true)) return n;
    return n;
  }

  const Page& old_;
  const Page& new_;
  std::vector<std::int8_t> taken_;
};

}  // namespace

bool PreparedPageCache::ruledOut(const Page& oldE, const Page& newE, bool isSureMatch, double givenThreshold) const {
  // A climb that fails raises in the comparison: leave it to the comparison.
  for (int id : oldE.climbFails)
    if (oldE.countOf(id) + newE.countOf(id) > 2) return false;
  for (int id : newE.climbFails)
    if (oldE.countOf(id) + newE.countOf(id) > 2) return false;
  const std::size_t n = oldE.keys.size();
  if (n == 0) return false;
  // (The share of leaves with one partner, the other verdict's measure, is
  // never above the share bounded here.)
  const double threshold = isSureMatch ? givenThreshold - 0.1 : givenThreshold;
  const double total = static_cast<double>(n);
  Bound bound(oldE, newE);
  std::size_t cannot = 0;
  for (std::size_t o = 0; o < n; ++o) {
    if (bound.mayCount(static_cast<hier::Position>(o))) continue;
    ++cannot;
    if (static_cast<double>(n - cannot) / total < threshold) return true;
  }
  return false;
}

bool PreparedPageCache::isMatch(const std::string& oldText, const std::string& newText, bool isSureLevelMatch,
                                bool isSureMatch, double givenThreshold) {
  Page& oldE = page(oldText);
  return isMatch(oldE, page(newText), isSureLevelMatch, isSureMatch, givenThreshold);
}

bool PreparedPageCache::isMatch(Page& oldE, Page& newE, bool isSureLevelMatch, bool isSureMatch,
                                double givenThreshold) {
  ++counts_.comparisons;
  const bool self = &oldE == &newE;
  if (self) makeTwin(newE);
  const PreparedPage& oldPage = *oldE.page;
  const PreparedPage& newPage = self ? *newE.twin : *newE.page;
  oldPage.logBoundsFaults();
  newPage.logBoundsFaults();
  if (ruledOut(oldE, newE, isSureMatch, givenThreshold)) {
    ++counts_.settledByBound;
    return false;
  }

  // The comparison's leaf pairing on the snapshots taken at preparation;
  // the containers' pairing does not touch the verdict.
  hier::MatchContext ctx;
  const ElementIndex oldBase = ctx.addPageFacts(oldPage.root()->page(), oldE.facts);
  const ElementIndex newBase = ctx.addPageFacts(newPage.root()->page(), self ? newE.twinFacts : newE.facts);
  std::vector<ElementIndex> oldLeaves(oldE.leafPos), newLeaves(newE.leafPos);
  for (ElementIndex& i : oldLeaves) i += oldBase;
  for (ElementIndex& i : newLeaves) i += newBase;
  auto [oldC2P, newC2P] = hier::repeatedIdContainers(ctx, oldLeaves, newLeaves);
  const hier::IndexLeafResult leaves =
      hier::pairElements(ctx, oldLeaves, newLeaves, oldC2P, newC2P, MatchOptions().directPairLimit);
  return hier::pageVerdict(oldLeaves.size(), newLeaves.size(), leaves, isSureLevelMatch, isSureMatch,
                           givenThreshold)
      .matched;
}

}  // namespace brannic
