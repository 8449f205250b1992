#include "hierarchy/match_engine.h"

#include <algorithm>
#include <tuple>

#include "platform/checked_math.h"
#include "platform/errors.h"

namespace brannic {
namespace hier {

// ---------------------------------------------------------------- Interner

Interner::Interner() { ids_.emplace(std::string_view(), kEmpty); }

int Interner::id(std::string_view s) {
  auto it = ids_.find(s);
  if (it != ids_.end()) return it->second;
  int next = static_cast<int>(ids_.size());
  ids_.emplace(s, next);
  return next;
}

std::string_view Interner::own(std::string s) {
  owned_.push_back(std::move(s));
  return owned_.back();
}

// ---------------------------------------------------------------- snapshot

namespace {

bool lowerContainsImage(std::string_view s) {
  static constexpr std::string_view kImage = "image";
  if (s.size() < kImage.size()) return false;
  for (std::size_t i = 0; i + kImage.size() <= s.size(); ++i) {
    std::size_t k = 0;
    while (k < kImage.size()) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kImage[k]) break;
      ++k;
    }
    if (k == kImage.size()) return true;
  }
  return false;
}

}  // namespace

std::uint64_t byteSet(std::string_view s) {
  std::uint64_t bits = 0;
  for (char c : s) bits |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63u);
  return bits;
}

Facts factsOf(const UiNode& n, Interner& interner) {
  auto textId = [&interner](const AttrValue& v, std::string_view* view) {
    std::string_view s = v.isText() ? v.text : interner.own(v.toValue().str());
    if (view) *view = s;
    return interner.id(s);
  };
  Facts f;
  f.node = const_cast<UiNode*>(&n);
  bool hasX = false, hasY = false;
  auto take = [&](std::string_view k, const AttrValue& v) {
    switch (k.size()) {
      case 1:
        if (!v.isInt()) break;
        if (k[0] == 'x') {
          f.x = v.number;
          hasX = true;
        } else if (k[0] == 'y') {
          f.y = v.number;
          hasY = true;
        } else if (k[0] == 'w') {
          f.w = v.number;
          f.hasW = true;
        } else if (k[0] == 'h') {
          f.h = v.number;
          f.hasH = true;
        }
        break;
      case 4:
        if (k == "text") f.key.text = textId(v, &f.key.textView);
        break;
      case 5:
        if (k == "class") {
          f.key.hasClass = true;
          f.classHasImage = v.isText() && lowerContainsImage(v.text);
        }
        break;
      case 6:
        if (k == "bounds") {
          f.bounds = v.isText() ? textId(v, nullptr) : kOtherValue;
        } else if (k == "parent" && v.kind == AttrValue::Kind::Node) {
          f.parent = v.node;
        }
        break;
      case 11:
        if (k == "resource-id") f.key.rid = textId(v, nullptr);
        break;
      case 12:
        if (k == "content-desc") f.key.desc = textId(v, nullptr);
        break;
      default:
        break;
    }
  };
  if (n.hasAttribMap()) {
    n.forEachAttr(take);
  } else {
    // The compact form finds each entry by its key directly, with the value
    // a walk over all entries would give (keys there are unique); only the
    // entries read above are asked for, and absent ones are skipped as the
    // walk would skip them.
    static constexpr std::string_view kRead[] = {"x", "y", "w", "h", "text", "class", "bounds", "parent",
                                                 "resource-id", "content-desc"};
    for (std::string_view k : kRead)
      if (AttrValue v = n.get(k); v.present()) take(k, v);
  }
  f.hasRect = hasX && hasY && f.hasW && f.hasH;
  f.key.textBytes = byteSet(f.key.textView);
  return f;
}

void Interner::reserve(std::size_t n) { ids_.reserve(n); }

void MatchContext::addPage(UiPage& page) {
  int base = static_cast<int>(facts_.size());
  // Up to four texts per element (text, id, description, bounds).
  interner_.reserve(facts_.size() * 4 + page.size() * 4);
  pages_.emplace_back(page.shared_from_this(), base);
  for (std::size_t i = 0; i < page.size(); ++i) {
    facts_.push_back(factsOf(page.node(i), interner_));
    facts_.back().pageSlot = static_cast<std::uint32_t>(pages_.size() - 1);
    // A parent in another page must outlive the snapshot.
    UiNode* p = facts_.back().parent;
    if (p && &p->page() != &page) keepAlive_.push_back(p->self());
  }
}

int MatchContext::addPageFacts(UiPage& page, const std::vector<Facts>& facts) {
  int base = static_cast<int>(facts_.size());
  pages_.emplace_back(page.shared_from_this(), base);
  const auto slot = static_cast<std::uint32_t>(pages_.size() - 1);
  for (const Facts& f : facts) {
    facts_.push_back(f);
    facts_.back().pageSlot = slot;
  }
  return base;
}

int MatchContext::indexOf(const UiNode& n) {
  for (const auto& [page, base] : pages_)
    if (page.get() == &n.page()) return base + static_cast<int>(n.indexInPage());
  int base = static_cast<int>(facts_.size());
  addPage(n.page());
  return base + static_cast<int>(n.indexInPage());
}

int MatchContext::indexOf(const NodeRef& n) {
  if (!n) throw TypeError("expected an element, got None");
  return indexOf(*n);
}

std::vector<int> MatchContext::indexesOf(const NodeList& list) {
  std::vector<int> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(indexOf(n));
  return out;
}

NodeRef MatchContext::ref(int i) const {
  const Facts& f = at(i);
  return NodeRef(pages_[f.pageSlot].first, f.node);
}

int MatchContext::parentOf(int i) {
  UiNode* p = at(i).parent;
  return p ? indexOf(*p) : -1;
}

// ---------------------------------------------------------------- pair rule

bool sameBounds(const Facts& a, const Facts& b) {
  if (a.bounds != kOtherValue && b.bounds != kOtherValue) return a.bounds == b.bounds;
  if (a.bounds == kAbsent || b.bounds == kAbsent) return false;
  return a.node->get("bounds").toValue() == b.node->get("bounds").toValue();
}

bool oneTextInOther(const RuleKey& a, const RuleKey& b) {
  // Byte containment of UTF-8 texts is containment of the texts. A text of
  // equal length inside another would be the same text, and a byte of the
  // shorter one missing from the longer one rules containment out without a
  // search.
  const RuleKey& shorter = a.textView.size() < b.textView.size() ? a : b;
  const RuleKey& longer = &shorter == &a ? b : a;
  if (shorter.textView.size() == longer.textView.size()) return false;
  if (shorter.textBytes & ~longer.textBytes) return false;
  return longer.textView.find(shorter.textView) != std::string_view::npos;
}

// ---------------------------------------------------------------- overlap

bool covered(const Facts& a, const Facts& b, bool firstNotSmaller) {
  if (!a.hasRect || !b.hasRect) return false;
  if (firstNotSmaller && compareProducts(a.w, a.h, b.w, b.h) < 0) return false;
  // The centres are closer than half the sizes' sum on both axes: for
  // integers that is exactly "each starts before the other ends" (sums
  // taken exactly, whatever the magnitudes).
  if (lessThanSum(b.x, a.x, a.w) && lessThanSum(a.x, b.x, b.w) && lessThanSum(b.y, a.y, a.h) &&
      lessThanSum(a.y, b.y, b.h))
    return true;
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

namespace {

struct Rect {
  std::int64_t x, y, w, h;
};

bool rectsOverlap(const Rect& a, const Rect& b) {
  return lessThanSum(b.x, a.x, a.w) && lessThanSum(a.x, b.x, b.w) && lessThanSum(b.y, a.y, a.h) &&
         lessThanSum(a.y, b.y, b.h);
}

// Number of pairs a sweep along one axis would look at.
std::size_t sweepCost(std::vector<Rect>& rs, bool alongX) {
  auto lo = [alongX](const Rect& r) { return alongX ? r.x : r.y; };
  auto len = [alongX](const Rect& r) { return alongX ? r.w : r.h; };
  std::sort(rs.begin(), rs.end(), [&](const Rect& a, const Rect& b) { return lo(a) < lo(b); });
  std::vector<std::int64_t> starts;
  starts.reserve(rs.size());
  for (const auto& r : rs) starts.push_back(lo(r));
  std::size_t cost = 0;
  for (std::size_t i = 0; i < rs.size(); ++i) {
    // The rectangles that start before this one ends (the end taken exactly).
    const std::int64_t start = lo(rs[i]), length = len(rs[i]);
    std::size_t below = static_cast<std::size_t>(
        std::partition_point(starts.begin(), starts.end(),
                             [&](std::int64_t s) { return lessThanSum(s, start, length); }) -
        starts.begin());
    if (below > i + 1) cost += below - i - 1;
  }
  return cost;
}

bool sweepFindsOverlap(std::vector<Rect>& rs, bool alongX) {
  auto lo = [alongX](const Rect& r) { return alongX ? r.x : r.y; };
  auto len = [alongX](const Rect& r) { return alongX ? r.w : r.h; };
  std::sort(rs.begin(), rs.end(), [&](const Rect& a, const Rect& b) { return lo(a) < lo(b); });
  for (std::size_t i = 0; i < rs.size(); ++i) {
    const std::int64_t start = lo(rs[i]), length = len(rs[i]);
    // Sorted by start, so once a start reaches this rectangle's end no later
    // rectangle can overlap it on this axis.
    for (std::size_t j = i + 1; j < rs.size() && lessThanSum(lo(rs[j]), start, length); ++j)
      if (rectsOverlap(rs[i], rs[j])) return true;
  }
  return false;
}

}  // namespace

bool anyTwoCovered(const MatchContext& ctx, const std::vector<int>& list) {
  std::vector<Rect> rs;
  rs.reserve(list.size());
  for (int i : list) {
    const Facts& f = ctx.at(i);
    if (f.hasRect) rs.push_back({f.x, f.y, f.w, f.h});
  }
  if (rs.size() < 2) return false;
  if (rs.size() <= 16) {
    for (std::size_t i = 0; i < rs.size(); ++i)
      for (std::size_t j = i + 1; j < rs.size(); ++j) {
        const Rect &a = rs[i], &b = rs[j];
        if (rectsOverlap(a, b) || (a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h)) return true;
      }
    return false;
  }
  // Identical rectangles overlap even without area (the same element listed
  // twice is the common case).
  std::sort(rs.begin(), rs.end(), [](const Rect& a, const Rect& b) {
    return std::tie(a.x, a.y, a.w, a.h) < std::tie(b.x, b.y, b.w, b.h);
  });
  for (std::size_t i = 1; i < rs.size(); ++i) {
    const Rect &a = rs[i - 1], &b = rs[i];
    if (a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h) return true;
  }
  // Sweep along the axis on which the rectangles spread more: a vertical
  // list shares one x range but its items follow each other in y.
  std::size_t costX = sweepCost(rs, true);
  std::size_t costY = sweepCost(rs, false);
  return sweepFindsOverlap(rs, costX <= costY);
}

// ---------------------------------------------------------------- ordered maps

void IndexPairs::set(int k, int v) {
  auto it = pos.find(k);
  if (it != pos.end()) {
    entries[it->second].second = v;
  } else {
    pos.emplace(k, entries.size());
    entries.emplace_back(k, v);
  }
}

const int* IndexPairs::find(int k) const {
  auto it = pos.find(k);
  return it == pos.end() ? nullptr : &entries[it->second].second;
}

void IndexCandidates::set(int k, std::vector<int> v) {
  auto it = pos.find(k);
  if (it != pos.end()) {
    entries[it->second].second = std::move(v);
  } else {
    pos.emplace(k, entries.size());
    entries.emplace_back(k, std::move(v));
  }
}

// ---------------------------------------------------------------- repeated ids

std::pair<IndexPairs, IndexPairs> repeatedIdContainers(MatchContext& ctx, const std::vector<int>& oldLeaves,
                                                       const std::vector<int>& newLeaves) {
  // Count the ids over both pages; a missing id counts as one value of its
  // own, the empty id never.
  std::unordered_map<int, std::size_t> count;
  std::vector<int> order;
  std::unordered_map<int, std::vector<int>> oldById, newById;
  auto tally = [&](const std::vector<int>& leaves, std::unordered_map<int, std::vector<int>>& byId) {
    for (int leaf : leaves) {
      int rid = ctx.at(leaf).key.rid;
      if (rid == kEmpty) continue;
      if (count[rid]++ == 0) order.push_back(rid);
      byId[rid].push_back(leaf);
    }
  };
  tally(oldLeaves, oldById);
  tally(newLeaves, newById);

  std::pair<IndexPairs, IndexPairs> out;
  auto climb = [&ctx](const std::vector<int>& items, IndexPairs& into) {
    if (items.empty()) return;
    if (items.size() == 1) {
      into.set(items[0], items[0]);
      return;
    }
    std::vector<int> level = items, parents(items.size());
    for (;;) {
      for (std::size_t k = 0; k < level.size(); ++k) {
        int p = ctx.parentOf(level[k]);
        if (p < 0) throw RuntimeError("no parent node exists, check the method of define areas");
        parents[k] = p;
      }
      if (anyTwoCovered(ctx, parents)) break;
      level.swap(parents);
    }
    for (std::size_t k = 0; k < items.size(); ++k) into.set(items[k], level[k]);
  };
  static const std::vector<int> kNone;
  for (int rid : order) {
    if (count[rid] <= 2) continue;
    auto o = oldById.find(rid);
    climb(o == oldById.end() ? kNone : o->second, out.first);
    auto n = newById.find(rid);
    climb(n == newById.end() ? kNone : n->second, out.second);
  }
  return out;
}

// ---------------------------------------------------------------- propagation

Propagator::Propagator(const MatchContext& ctx, const IndexPairs& oldC2P, const IndexPairs& newC2P,
                       const std::vector<int>& newList)
    : ctx_(ctx), oldC2P_(oldC2P), newC2P_(newC2P), newList_(newList) {}

const std::vector<int>& Propagator::groupOf(const IndexPairs& c2p,
                                            std::unordered_map<int, std::vector<int>>& groups, int container) {
  if (groups.empty() && !c2p.entries.empty())
    for (const auto& [leaf, item] : c2p.entries) groups[item].push_back(leaf);
  return groups[container];
}

namespace {

// The propagation's own cue: equal values, the second not the empty text
// (two missing values are equal and not empty).
bool sameNotEmpty(int a, int b) { return a == b && b != kEmpty; }

}  // namespace

bool Propagator::run(int oldNode, int newNode, IndexPairs& recorded,
                     const std::vector<std::pair<int, int>>*& proposals, const std::vector<int>*& shouldUse) {
  const int* oldItem = oldC2P_.find(oldNode);
  const int* newItem = newC2P_.find(newNode);
  if (!oldItem || !newItem) return false;
  int oP = *oldItem, nP = *newItem;
  recorded.set(oP, nP);

  auto cov = covering_.find(nP);
  if (cov == covering_.end()) {
    std::vector<int> over;
    const Facts& item = ctx_.at(nP);
    for (int leaf : newList_)
      if (covered(ctx_.at(leaf), item)) over.push_back(leaf);
    cov = covering_.emplace(nP, std::move(over)).first;
  }
  shouldUse = &cov->second;

  std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(oP)) << 32) |
                      static_cast<std::uint32_t>(nP);
  auto prop = proposals_.find(key);
  if (prop == proposals_.end()) {
    const std::vector<int>& oldThis = groupOf(oldC2P_, oldGroups_, oP);
    const std::vector<int>& newThis = groupOf(newC2P_, newGroups_, nP);
    std::vector<std::pair<int, int>> out;
    out.reserve(oldThis.size());
    for (int os : oldThis) {
      const RuleKey& a = ctx_.at(os).key;
      int found = -1;
      for (int ns : newThis) {
        const RuleKey& b = ctx_.at(ns).key;
        int cues = sameNotEmpty(a.rid, b.rid) + sameNotEmpty(a.desc, b.desc) + sameNotEmpty(a.text, b.text);
        if (cues >= 2) found = ns;  // the last qualifying sibling wins
      }
      out.emplace_back(os, found >= 0 ? found : nP);
    }
    prop = proposals_.emplace(key, std::move(out)).first;
  }
  proposals = &prop->second;
  return true;
}

// ---------------------------------------------------------------- pairing

bool offerFilter(const Facts& f) {
  // An element whose size is unknown (no class, or a rectangle that could
  // not be read) is not offered: nothing tells whether it is usable.
  if (!f.hasW || f.w == 0) return false;
  if (!f.hasH) return false;
  if (!(static_cast<double>(f.h) / static_cast<double>(f.w) > 0.1)) return false;
  return f.classHasImage || f.key.text != kEmpty || f.key.rid != kEmpty || f.key.desc != kEmpty;
}

IndexLeafResult pairElements(MatchContext& ctx, const std::vector<int>& oldList, const std::vector<int>& newList,
                             const IndexPairs& oldC2P, const IndexPairs& newC2P) {
  const std::size_t n = ctx.size();
  IndexLeafResult res;
  std::vector<char> oldSure(n), newSure(n), oldPossible(n), newPossible(n);
  std::vector<int> partnerCount(n);  // how often an element is a value of the pair map

  auto setPair = [&](int o, int p) {
    if (const int* cur = res.pairs.find(o)) --partnerCount[static_cast<std::size_t>(*cur)];
    res.pairs.set(o, p);
    ++partnerCount[static_cast<std::size_t>(p)];
  };

  std::vector<RuleKey> newKeys;
  newKeys.reserve(newList.size());
  for (int j : newList) newKeys.push_back(ctx.at(j).key);

  // First pass: the sure rule, every old element against every new one.
  Propagator propagator(ctx, oldC2P, newC2P, newList);
  std::vector<int> similar;
  for (int o : oldList) {
    const RuleKey oldKey = ctx.at(o).key;
    similar.clear();
    for (std::size_t j = 0; j < newKeys.size(); ++j)
      if (pairRule(oldKey, newKeys[j], true)) similar.push_back(newList[j]);

    if (similar.size() == 1) {
      int partner = similar[0];
      setPair(o, partner);
      oldSure[static_cast<std::size_t>(o)] = 1;
      newSure[static_cast<std::size_t>(partner)] = 1;
      const std::vector<std::pair<int, int>>* proposals = nullptr;
      const std::vector<int>* shouldUse = nullptr;
      if (propagator.run(o, partner, res.recorded, proposals, shouldUse)) {
        for (const auto& [sibling, proposed] : *proposals) {
          if (res.pairs.contains(sibling)) continue;
          setPair(sibling, proposed);
          oldSure[static_cast<std::size_t>(sibling)] = 1;
          newSure[static_cast<std::size_t>(proposed)] = 1;
        }
        for (int used : *shouldUse) newSure[static_cast<std::size_t>(used)] = 1;
      }
    } else if (similar.size() > 1) {
      const Facts& oldFacts = ctx.at(o);
      int nearest = -1;
      // Two bounds texts (or absences) compare by their ids; only a bounds
      // entry of another kind needs the general comparison.
      const bool oldPlain = oldFacts.bounds != kOtherValue;
      for (int c : similar)
        if (const Facts& cf = ctx.at(c);
            oldPlain && cf.bounds != kOtherValue ? cf.bounds == oldFacts.bounds : sameBounds(cf, oldFacts)) {
          nearest = c;
          break;
        }
      if (nearest >= 0 && !res.pairs.contains(o)) {
        setPair(o, nearest);
        oldSure[static_cast<std::size_t>(o)] = 1;
        newSure[static_cast<std::size_t>(nearest)] = 1;
      }
    }
  }

  // Leftovers of the first pass.
  std::vector<int> oldLeft, newLeft;
  for (int o : oldList)
    if (!oldSure[static_cast<std::size_t>(o)]) oldLeft.push_back(o);
  for (int j : newList)
    if (!newSure[static_cast<std::size_t>(j)]) newLeft.push_back(j);

  // Second pass: the possible rule on the leftovers.
  std::vector<int> candidates;
  for (int o : oldLeft) {
    const RuleKey oldKey = ctx.at(o).key;
    candidates.clear();
    for (int j : newLeft)
      if (pairRule(oldKey, ctx.at(j).key, false)) candidates.push_back(j);
    std::size_t countAll = 0;
    int target = -1;
    for (std::size_t j = 0; j < newKeys.size(); ++j) {
      int c = newList[j];
      if (partnerCount[static_cast<std::size_t>(c)] == 0 && pairRule(oldKey, newKeys[j], false)) {
        ++countAll;
        target = c;
      }
    }
    if (candidates.size() == 1) {
      int c = candidates[0];
      setPair(o, c);
      oldPossible[static_cast<std::size_t>(o)] = 1;
      newPossible[static_cast<std::size_t>(c)] = 1;
      newLeft.erase(std::find(newLeft.begin(), newLeft.end(), c));
    } else if (countAll == 1) {
      setPair(o, target);
      oldPossible[static_cast<std::size_t>(o)] = 1;
      newPossible[static_cast<std::size_t>(target)] = 1;
    } else if (candidates.size() > 1) {
      for (int c : candidates) newPossible[static_cast<std::size_t>(c)] = 1;
      oldPossible[static_cast<std::size_t>(o)] = 1;
      res.possible.set(o, candidates);
    }
  }

  for (int o : oldList)
    if (!oldPossible[static_cast<std::size_t>(o)] && !oldSure[static_cast<std::size_t>(o)])
      res.notMatchedOld.push_back(o);
  for (int j : newList)
    if (!newPossible[static_cast<std::size_t>(j)] && !newSure[static_cast<std::size_t>(j)] && offerFilter(ctx.at(j)))
      res.notMatchedNew.push_back(j);
  return res;
}

// ---------------------------------------------------------------- promotion

std::pair<IndexPairs, IndexCandidates> promoteContainers(const MatchContext& ctx, const IndexCandidates& possible,
                                                         const IndexPairs& recorded) {
  std::pair<IndexPairs, IndexCandidates> out;
  for (const auto& [oldParent, newParents] : possible.entries) {
    int promoted = -1;
    for (int np : newParents) {
      for (const auto& [tOld, tNew] : recorded.entries) {
        if (covered(ctx.at(tOld), ctx.at(oldParent), true) && covered(ctx.at(tNew), ctx.at(np), true)) {
          promoted = np;
          break;
        }
      }
      if (promoted >= 0) break;
    }
    if (promoted >= 0)
      out.first.set(oldParent, promoted);
    else
      out.second.set(oldParent, newParents);
  }
  return out;
}

}  // namespace hier
}  // namespace brannic
