#include "hierarchy/match_engine.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>

#include "platform/values/checked_math.h"
#include "platform/values/errors.h"

namespace brannic {
namespace hier {

// ---------------------------------------------------------------- Interner

int Interner::id(std::string_view s) {
  if (s.empty()) return kEmpty;
  // A new text takes the next id (the size is read before the insertion).
  return ids_.try_emplace(s, static_cast<int>(ids_.size()) + 1).first->second;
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
          f.bounds = v.isText() ? kBoundsText : kOtherValue;
          if (v.isText()) f.boundsText = v.text;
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

void MatchContext::addPage(UiPage& page) {
  const auto base = static_cast<ElementIndex>(facts_.size());
  // The text table grows as texts come: a page holds far fewer distinct
  // texts than its elements could, and a table sized for the most it could
  // hold would be megabytes of fresh memory for every comparison.
  pages_.emplace_back(page.shared_from_this(), base);
  for (std::size_t i = 0; i < page.size(); ++i) {
    facts_.push_back(factsOf(page.node(i), interner_));
    facts_.back().pageSlot = static_cast<std::uint32_t>(pages_.size() - 1);
    // A parent in another page must outlive the snapshot.
    UiNode* p = facts_.back().parent;
    if (p && &p->page() != &page) keepAlive_.push_back(p->self());
  }
}

ElementIndex MatchContext::addPageFacts(UiPage& page, const std::vector<Facts>& facts) {
  const auto base = static_cast<ElementIndex>(facts_.size());
  pages_.emplace_back(page.shared_from_this(), base);
  const auto slot = static_cast<std::uint32_t>(pages_.size() - 1);
  for (const Facts& f : facts) {
    facts_.push_back(f);
    facts_.back().pageSlot = slot;
  }
  return base;
}

ElementIndex MatchContext::indexOf(const UiNode& n) {
  const auto inPage = static_cast<ElementIndex>(n.indexInPage());
  for (const auto& [page, base] : pages_)
    if (page.get() == &n.page()) return base + inPage;
  const auto base = static_cast<ElementIndex>(facts_.size());
  addPage(n.page());
  return base + inPage;
}

ElementIndex MatchContext::indexOf(const NodeRef& n) {
  if (!n) throw TypeError("expected an element, got None");
  return indexOf(*n);
}

std::vector<ElementIndex> MatchContext::indexesOf(const NodeList& list) {
  std::vector<ElementIndex> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(indexOf(n));
  return out;
}

NodeRef MatchContext::ref(ElementIndex i) const {
  const Facts& f = at(i);
  return NodeRef(pages_[f.pageSlot].first, f.node);
}

ElementIndex MatchContext::parentOf(ElementIndex i) {
  UiNode* p = at(i).parent;
  return p ? indexOf(*p) : kNoElement;
}

// ---------------------------------------------------------------- pair rule

bool sameBounds(const Facts& a, const Facts& b) {
  if (a.bounds != kOtherValue && b.bounds != kOtherValue)
    return a.bounds == b.bounds && (a.bounds != kBoundsText || a.boundsText == b.boundsText);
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

// ---------------------------------------------------------------- cue groups

void CueGroups::add(Position position, const RuleKey& k) {
  if (!k.hasClass) {
    noClass.push_back(position);
    return;
  }
  if (k.rid == kAbsent) noId.push_back(position);
  if (k.rid > kEmpty) byId[k.rid].push_back(position);
  if (k.desc > kEmpty) byDesc[k.desc].push_back(position);
  if (k.text > kEmpty) {
    std::vector<Position>& same = byText[k.text];
    if (same.empty()) textSamples.push_back(position);
    same.push_back(position);
  }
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

bool anyTwoCovered(const MatchContext& ctx, const std::vector<ElementIndex>& list) {
  std::vector<Rect> rs;
  rs.reserve(list.size());
  for (ElementIndex i : list) {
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

// Elements searchable by overlap: which of them can overlap a given
// rectangle, without testing them all.
//
// Along one axis each rectangle is the closed span [lo, hi] with hi the
// larger of its two edges: two rectangles that overlap, or are identical,
// have spans that meet on both axes, so the spans that meet a rectangle's
// span hold every recorded container that can overlap it (the exact test
// follows). The spans are sorted by lo, and a tree of the largest hi over
// ranges of them finds the ones that reach a given point without looking
// at the others.
class SpanIndex {
 public:
  // Indexes the elements of `elements`; queries answer positions in it.
  SpanIndex(const MatchContext& ctx, const std::vector<ElementIndex>& elements) {
    std::vector<Rect> rects;
    for (ElementIndex e : elements) {
      const Facts& f = ctx.at(e);
      if (f.hasRect) rects.push_back({f.x, f.y, f.w, f.h});
    }
    // The axis on which the rectangles overlap less: a vertical list's rows
    // share their x span and follow each other in y.
    alongX_ = sweepCost(rects, true) <= sweepCost(rects, false);
    for (std::size_t r = 0; r < elements.size(); ++r) {
      const Facts& f = ctx.at(elements[r]);
      if (!f.hasRect) continue;  // overlaps nothing
      auto [lo, hi] = span(f);
      spans_.push_back({lo, hi, static_cast<Position>(r)});
    }
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.lo < b.lo; });
    size_ = 1;
    while (size_ < spans_.size()) size_ *= 2;
    maxHi_.assign(2 * size_, std::numeric_limits<std::int64_t>::min());
    for (std::size_t i = 0; i < spans_.size(); ++i) maxHi_[size_ + i] = spans_[i].hi;
    for (std::size_t i = size_ - 1; i >= 1; --i) maxHi_[i] = std::max(maxHi_[2 * i], maxHi_[2 * i + 1]);
  }

  // Appends the positions of the indexed elements whose span meets the
  // rectangle's span, in no particular order: a superset of those that
  // overlap it.
  void meeting(const Facts& f, std::vector<Position>& out) const {
    if (!f.hasRect || spans_.empty()) return;
    auto [lo, hi] = span(f);
    // The spans that start at or before the rectangle's span ends...
    std::size_t end = static_cast<std::size_t>(
        std::upper_bound(spans_.begin(), spans_.end(), hi, [](std::int64_t v, const Span& s) { return v < s.lo; }) -
        spans_.begin());
    // ... and end at or after it starts.
    collect(1, 0, size_, end, lo, out);
  }

 private:
  struct Span {
    std::int64_t lo, hi;
    Position record;
  };

  std::pair<std::int64_t, std::int64_t> span(const Facts& f) const {
    const std::int64_t lo = alongX_ ? f.x : f.y, len = alongX_ ? f.w : f.h;
    if (len <= 0) return {lo, lo};
    // An edge beyond the 64-bit range stands at its end: the span only
    // grows, so nothing that meets it is lost.
    std::optional<std::int64_t> edge = checkedAdd(lo, len);
    return {lo, edge ? *edge : std::numeric_limits<std::int64_t>::max()};
  }

  void collect(std::size_t node, std::size_t from, std::size_t to, std::size_t end, std::int64_t lo,
               std::vector<Position>& out) const {
    if (from >= end || maxHi_[node] < lo) return;
    if (to - from == 1) {
      out.push_back(spans_[from].record);
      return;
    }
    const std::size_t mid = from + (to - from) / 2;
    collect(2 * node, from, mid, end, lo, out);
    collect(2 * node + 1, mid, to, end, lo, out);
  }

  bool alongX_ = false;
  std::vector<Span> spans_;
  std::size_t size_ = 1;
  std::vector<std::int64_t> maxHi_;
};

// ---------------------------------------------------------------- repeated ids

std::pair<IndexPairs, IndexPairs> repeatedIdContainers(MatchContext& ctx, const std::vector<ElementIndex>& oldLeaves,
                                                       const std::vector<ElementIndex>& newLeaves) {
  // Count the ids over both pages; a missing id counts as one value of its
  // own, the empty id never.
  std::unordered_map<int, std::size_t> count;
  std::vector<int> order;
  using ById = std::unordered_map<int, std::vector<ElementIndex>>;
  ById oldById, newById;
  auto tally = [&](const std::vector<ElementIndex>& leaves, ById& byId) {
    for (ElementIndex leaf : leaves) {
      int rid = ctx.at(leaf).key.rid;
      if (rid == kEmpty) continue;
      if (count[rid]++ == 0) order.push_back(rid);
      byId[rid].push_back(leaf);
    }
  };
  tally(oldLeaves, oldById);
  tally(newLeaves, newById);

  std::pair<IndexPairs, IndexPairs> out;
  auto climb = [&ctx](const std::vector<ElementIndex>& items, IndexPairs& into) {
    if (items.empty()) return;
    if (items.size() == 1) {
      into.set(items[0], items[0]);
      return;
    }
    std::vector<ElementIndex> level = items, parents(items.size());
    for (;;) {
      for (std::size_t k = 0; k < level.size(); ++k) {
        const ElementIndex p = ctx.parentOf(level[k]);
        if (p == kNoElement) throw RuntimeError("no parent node exists, check the method of define areas");
        parents[k] = p;
      }
      if (anyTwoCovered(ctx, parents)) break;
      level.swap(parents);
    }
    for (std::size_t k = 0; k < items.size(); ++k) into.set(items[k], level[k]);
  };
  static const std::vector<ElementIndex> kNone;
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
                       const std::vector<ElementIndex>& newList)
    : ctx_(ctx), oldC2P_(oldC2P), newC2P_(newC2P), newList_(newList) {}

Propagator::~Propagator() = default;

const std::vector<ElementIndex>& Propagator::groupOf(const IndexPairs& c2p, Groups& groups,
                                                     ElementIndex container) {
  if (groups.empty() && !c2p.entries().empty())
    for (const auto& [leaf, item] : c2p.entries()) groups[item].push_back(leaf);
  return groups[container];
}

namespace {

// The propagation's own cue: equal values, the second not the empty text
// (two missing values are equal and not empty).
bool sameNotEmpty(int a, int b) { return a == b && b != kEmpty; }

}  // namespace

bool Propagator::run(ElementIndex oldNode, ElementIndex newNode, IndexPairs& recorded,
                     const std::vector<std::pair<ElementIndex, ElementIndex>>*& proposals,
                     const std::vector<ElementIndex>*& shouldUse) {
  const ElementIndex* oldItem = oldC2P_.find(oldNode);
  const ElementIndex* newItem = newC2P_.find(newNode);
  if (!oldItem || !newItem) return false;
  const ElementIndex oP = *oldItem, nP = *newItem;
  recorded.set(oP, nP);

  auto cov = covering_.find(nP);
  if (cov == covering_.end()) {
    // The new leaves that overlap the item container, in list order: only
    // those whose rectangles can overlap it are tested (every leaf against
    // every item container grows with rows times leaves).
    if (!newLeaves_) newLeaves_ = std::make_unique<SpanIndex>(ctx_, newList_);
    const Facts& item = ctx_.at(nP);
    scratch_.clear();
    newLeaves_->meeting(item, scratch_);
    std::sort(scratch_.begin(), scratch_.end());
    std::vector<ElementIndex> over;
    for (Position position : scratch_) {
      const ElementIndex leaf = newList_[position];
      if (covered(ctx_.at(leaf), item)) over.push_back(leaf);
    }
    cov = covering_.emplace(nP, std::move(over)).first;
  }
  shouldUse = &cov->second;

  const std::uint64_t key = static_cast<std::uint64_t>(oP) << 32 | nP;
  auto prop = proposals_.find(key);
  if (prop == proposals_.end()) {
    const std::vector<ElementIndex>& oldThis = groupOf(oldC2P_, oldGroups_, oP);
    const std::vector<ElementIndex>& newThis = groupOf(newC2P_, newGroups_, nP);
    std::vector<std::pair<ElementIndex, ElementIndex>> out;
    out.reserve(oldThis.size());
    for (ElementIndex os : oldThis) {
      const RuleKey& a = ctx_.at(os).key;
      ElementIndex found = kNoElement;
      ElementIndex sameId = kNoElement;
      int sameIdCount = 0;
      for (ElementIndex ns : newThis) {
        const RuleKey& b = ctx_.at(ns).key;
        int cues = sameNotEmpty(a.rid, b.rid) + sameNotEmpty(a.desc, b.desc) + sameNotEmpty(a.text, b.text);
        if (cues >= 2) found = ns;  // the last qualifying sibling wins
        if (a.rid > kEmpty && b.rid == a.rid) {
          sameId = ns;
          ++sameIdCount;
        }
      }
      // A check box or an icon has only its id: no sibling agrees with it on
      // two cues, yet within one row its id names it. The row itself is
      // proposed only when the id does not single out one sibling: a row's
      // id is mostly empty, and an empty id names no widget.
      if (found == kNoElement && sameIdCount == 1) found = sameId;
      out.emplace_back(os, found != kNoElement ? found : nP);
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

namespace {

// The texts of a set that contain a given text or lie in it, found without
// testing every text of the set: rows of a list share their id and differ
// in their texts ("Product 1-2", "Product 1-12", "4.99 EUR", "14.99 EUR"),
// and an old row's text is tested against all of them otherwise.
//
// A text that contains the given one contains each of its runs of three
// bytes, so it is listed under the given text's rarest run; a text that lies
// in the given one is one of its windows, of a length some text of the set
// has. Every text found is tested with the rule's own containment test, and
// where the windows would outnumber the texts, or the given text is too
// short for a run, the texts are tested one by one.
class TextContainment {
 public:
  // `texts`: distinct non-empty texts.
  explicit TextContainment(std::vector<const RuleKey*> texts) : texts_(std::move(texts)) {
    std::sort(texts_.begin(), texts_.end(), [](const RuleKey* a, const RuleKey* b) {
      return a->textView.size() < b->textView.size();
    });
    byText_.reserve(texts_.size());
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      const std::string_view t = texts_[i]->textView;
      byText_.emplace(t, i);
      if (lengths_.empty() || lengths_.back() != t.size()) lengths_.push_back(t.size());
      for (std::size_t p = 0; p + kRun <= t.size(); ++p)
        runs_.push_back({runAt(t, p), static_cast<std::uint32_t>(i)});
    }
    sortRuns(runs_);
    runs_.erase(std::unique(runs_.begin(), runs_.end()), runs_.end());
  }

  // Calls f(text) for every text of the set that lies in the text of `k` or
  // contains it (not the text itself); a text may come more than once.
  template <typename F>
  void forEach(const RuleKey& k, F&& f) const {
    const std::string_view q = k.textView;
    const auto bySize = [](const RuleKey* t, std::size_t n) { return t->textView.size() < n; };
    const std::size_t shorter = static_cast<std::size_t>(
        std::lower_bound(texts_.begin(), texts_.end(), q.size(), bySize) - texts_.begin());
    const std::size_t longer = static_cast<std::size_t>(
        std::lower_bound(texts_.begin(), texts_.end(), q.size() + 1, bySize) - texts_.begin());

    std::size_t windows = 0;
    for (std::size_t len : lengths_)
      if (len < q.size()) windows += q.size() - len + 1;
    if (windows <= shorter) {
      for (std::size_t len : lengths_) {
        if (len >= q.size()) break;
        for (std::size_t p = 0; p + len <= q.size(); ++p) {
          auto it = byText_.find(q.substr(p, len));
          if (it != byText_.end()) f(*texts_[it->second]);
        }
      }
    } else {
      for (std::size_t i = 0; i < shorter; ++i)
        if (oneTextInOther(k, *texts_[i])) f(*texts_[i]);
    }

    if (q.size() < kRun) {
      for (std::size_t i = longer; i < texts_.size(); ++i)
        if (oneTextInOther(k, *texts_[i])) f(*texts_[i]);
      return;
    }
    using Range = std::pair<std::vector<Run>::const_iterator, std::vector<Run>::const_iterator>;
    Range rarest{runs_.end(), runs_.end()};
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (std::size_t p = 0; p + kRun <= q.size() && fewest > 0; ++p) {
      const std::uint32_t run = runAt(q, p);
      Range r{std::lower_bound(runs_.begin(), runs_.end(), Run{run, 0}),
              std::lower_bound(runs_.begin(), runs_.end(), Run{run + 1, 0})};
      const auto n = static_cast<std::size_t>(r.second - r.first);
      if (n < fewest) {
        fewest = n;
        rarest = r;
      }
    }
    for (auto it = rarest.first; it != rarest.second; ++it) {
      const RuleKey& t = *texts_[it->text];
      if (t.textView.size() > q.size() && oneTextInOther(k, t)) f(t);
    }
  }

 private:
  static constexpr std::size_t kRun = 3;
  struct Run {
    std::uint32_t run, text;
    bool operator<(const Run& o) const { return run != o.run ? run < o.run : text < o.text; }
    bool operator==(const Run& o) const { return run == o.run && text == o.text; }
  };
  // Sorts by run, then text: the runs were listed text by text, so a
  // stable sort on the run's three bytes, lowest first, keeps each run's
  // texts in order (a comparison sort costs more than the queries here).
  static void sortRuns(std::vector<Run>& runs) {
    std::vector<Run> other(runs.size());
    for (int shift = 0; shift < 24; shift += 8) {
      std::size_t start[257] = {};
      for (const Run& r : runs) ++start[((r.run >> shift) & 0xffu) + 1];
      for (std::size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
      for (const Run& r : runs) other[start[(r.run >> shift) & 0xffu]++] = r;
      runs.swap(other);
    }
  }
  static std::uint32_t runAt(std::string_view s, std::size_t p) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[p])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[p + 2]));
  }

  std::vector<const RuleKey*> texts_;  // by length
  std::vector<std::size_t> lengths_;   // the distinct lengths, ascending
  std::unordered_map<std::string_view, std::size_t> byText_;
  std::vector<Run> runs_;
};

// Where the pair rule can hold: the new list's positions grouped by what
// the rule reads, so that an old element meets only the new elements that
// share an id, a description or a text with it instead of every one.
//
// Under the rule two elements with a class pair only on a cue (equal
// non-empty ids, equal non-empty descriptions, one non-empty text inside
// the other), or when neither has an id; elements without a class pair
// with each other only. So the sure partners of an element are among those
// with its id or its description (two cues are needed, and the text alone
// is one), and the possible ones among those and the elements with a text
// that contains or lies in its own. Each group is gathered, merged in list
// order and every member tested with the rule itself: the groups only
// choose whom to test.
//
// Elements with the same rule key have the same partners, so each key's
// lists are worked out once per pairing.
//
// Small pages (the labeller compares hundreds of them) are cheaper to test
// whole than to index: below a few hundred pairs every new element is
// tested, and nothing is kept between old elements.
class PartnerIndex {
 public:
  PartnerIndex(const MatchContext& ctx, std::size_t oldCount, const std::vector<ElementIndex>& newList,
               std::size_t directPairLimit)
      : ctx_(ctx), newList_(newList), direct_(oldCount * newList.size() <= directPairLimit) {
    keys_.reserve(newList.size());
    for (ElementIndex e : newList) keys_.push_back(ctx.at(e).key);
    if (direct_) {
      all_.resize(newList.size());
      for (std::size_t j = 0; j < newList.size(); ++j) all_[j] = static_cast<Position>(j);
      return;
    }
    for (std::size_t j = 0; j < newList.size(); ++j) {
      const RuleKey& k = keys_[j];
      const auto p = static_cast<Position>(j);
      groups_.add(p, k);
      if (k.hasClass && k.rid > kEmpty && k.desc > kEmpty) byIdDesc_[pairKey(k.rid, k.desc)].push_back(p);
    }
    texts_.reserve(groups_.textSamples.size());
    for (Position p : groups_.textSamples) texts_.push_back(&keys_[p]);
  }

  struct Partners {
    bool sureDone = false, possibleDone = false, nearestDone = false;
    std::vector<Position> sure, possible;  // in the new list, in order
    // The first sure partner by its bounds text (the old element's
    // `getMostNearNode`), and the first without bounds, unless a bounds
    // entry is not a text.
    std::unordered_map<std::string_view, Position> firstByBounds;
    Position firstWithoutBounds = kNoPosition;
    bool boundsNotText = false;
  };

  // Whether the lists `sure` and `possible` return stay the key's own
  // for the whole pairing (else they are made again for each old element).
  bool keepsLists() const { return !direct_; }

  Partners& of(const RuleKey& k) {
    if (direct_) {
      scratch_.sure.clear();
      scratch_.possible.clear();
      scratch_.firstByBounds.clear();
      scratch_.firstWithoutBounds = kNoPosition;
      scratch_.sureDone = scratch_.possibleDone = scratch_.nearestDone = scratch_.boundsNotText = false;
      return scratch_;
    }
    return byKey_[KeyOf{k.hasClass, k.rid, k.desc, k.text}];
  }

  const std::vector<Position>& sure(const RuleKey& k, Partners& p) { return partners(k, p, true); }
  const std::vector<Position>& possible(const RuleKey& k, Partners& p) { return partners(k, p, false); }

  // The first of the sure partners (positions) whose bounds equal the old
  // element's, as a new element, or kNoElement.
  ElementIndex nearest(const Facts& old, const std::vector<Position>& sure, Partners& p) {
    if (direct_) p.boundsNotText = true;  // one old element: a walk is all it needs
    if (!p.nearestDone && !direct_) {
      p.nearestDone = true;
      for (Position pos : sure) {
        const Facts& f = ctx_.at(newList_[pos]);
        if (f.bounds == kOtherValue)
          p.boundsNotText = true;
        else if (f.bounds == kAbsent && p.firstWithoutBounds == kNoPosition)
          p.firstWithoutBounds = pos;
        else if (f.bounds == kBoundsText)
          p.firstByBounds.emplace(f.boundsText, pos);
      }
    }
    if (p.boundsNotText || old.bounds == kOtherValue) {
      // A bounds entry of another kind needs the general comparison.
      for (Position pos : sure) {
        const ElementIndex c = newList_[pos];
        if (sameBounds(ctx_.at(c), old)) return c;
      }
      return kNoElement;
    }
    if (old.bounds == kAbsent)
      return p.firstWithoutBounds == kNoPosition ? kNoElement : newList_[p.firstWithoutBounds];
    auto it = p.firstByBounds.find(old.boundsText);
    return it == p.firstByBounds.end() ? kNoElement : newList_[it->second];
  }

 private:
  struct KeyOf {
    bool hasClass;
    int rid, desc, text;
    bool operator==(const KeyOf& o) const {
      return hasClass == o.hasClass && rid == o.rid && desc == o.desc && text == o.text;
    }
  };
  struct KeyHash {
    std::size_t operator()(const KeyOf& k) const {
      std::uint64_t h = static_cast<std::uint64_t>(k.hasClass);
      for (int v : {k.rid, k.desc, k.text}) h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(v);
      return static_cast<std::size_t>(h ^ (h >> 29));
    }
  };

  // One id's (or one description's) group split by what else the sure
  // rule reads there: the other cue and the text.
  struct CueGroup {
    CueGroups::Groups byOther, byText;
    std::unique_ptr<TextContainment> texts;
  };
  // Groups and sets of texts smaller than this are tested whole.
  static constexpr std::size_t kIndexedTexts = 64;

  // The key's sure partners (`sureRule`) or possible ones, worked out once
  // into `p`: the groups where the rule can hold, merged and tested.
  const std::vector<Position>& partners(const RuleKey& k, Partners& p, bool sureRule) {
    bool& done = sureRule ? p.sureDone : p.possibleDone;
    std::vector<Position>& out = sureRule ? p.sure : p.possible;
    if (done) return out;
    done = true;
    std::vector<const std::vector<Position>*> groups;
    if (direct_) {
      groups.push_back(&all_);
    } else if (!k.hasClass) {
      groups.push_back(&groups_.noClass);
    } else {
      if (k.rid == kAbsent) groups.push_back(&groups_.noId);
      if (sureRule)
        sureGroups(k, groups);
      else
        possibleGroups(k, groups);
    }
    merge(groups, out, k, sureRule);
    return out;
  }

  // Where the sure rule can hold for an element with a class: with a text,
  // the groups of its cues; without, the elements sharing both its cues.
  void sureGroups(const RuleKey& k, std::vector<const std::vector<Position>*>& groups) {
    if (k.text > kEmpty) {
      // A cue and the text: the id's group and the description's.
      if (k.rid > kEmpty) cueGroup(groups_.byId, idGroups_, k.rid, true, k, groups);
      if (k.desc > kEmpty) cueGroup(groups_.byDesc, descGroups_, k.desc, false, k, groups);
    } else if (k.rid > kEmpty && k.desc > kEmpty) {
      groups.push_back(find(byIdDesc_, pairKey(k.rid, k.desc)));
    }
  }

  // Where the possible rule can hold for an element with a class: the
  // groups of its id, its description, its text and the texts that contain
  // it or lie in it.
  void possibleGroups(const RuleKey& k, std::vector<const std::vector<Position>*>& groups) {
    if (k.rid > kEmpty) groups.push_back(find(groups_.byId, k.rid));
    if (k.desc > kEmpty) groups.push_back(find(groups_.byDesc, k.desc));
    if (k.text > kEmpty) {
      groups.push_back(find(groups_.byText, k.text));
      // Texts that contain this one or lie in it.
      if (texts_.size() < kIndexedTexts) {
        for (const RuleKey* t : texts_)
          if (t->text != k.text && oneTextInOther(k, *t)) groups.push_back(find(groups_.byText, t->text));
      } else {
        if (!allTexts_) allTexts_ = std::make_unique<TextContainment>(texts_);
        allTexts_->forEach(k, [&](const RuleKey& t) { groups.push_back(find(groups_.byText, t.text)); });
      }
    }
  }

  // The positions of a cue's group where the sure rule can hold for an
  // element with that cue and a non-empty text: those that share the other
  // cue as well, and those whose text equals, contains or lies in its text.
  void cueGroup(const CueGroups::Groups& byCue, std::unordered_map<int, std::unique_ptr<CueGroup>>& indexes,
                int cue, bool idCue, const RuleKey& k, std::vector<const std::vector<Position>*>& groups) {
    const std::vector<Position>* all = find(byCue, cue);
    if (all->size() < kIndexedTexts) {
      groups.push_back(all);
      return;
    }
    std::unique_ptr<CueGroup>& slot = indexes[cue];
    if (!slot) {
      slot = std::make_unique<CueGroup>();
      std::vector<const RuleKey*> distinct;
      for (Position p : *all) {
        const RuleKey& m = keys_[p];
        if (m.text > kEmpty) {
          std::vector<Position>& same = slot->byText[m.text];
          if (same.empty()) distinct.push_back(&m);
          same.push_back(p);
        }
        const int other = idCue ? m.desc : m.rid;
        if (other > kEmpty) slot->byOther[other].push_back(p);
      }
      slot->texts = std::make_unique<TextContainment>(std::move(distinct));
    }
    const CueGroup& g = *slot;
    const int other = idCue ? k.desc : k.rid;
    if (other > kEmpty) groups.push_back(find(g.byOther, other));
    groups.push_back(find(g.byText, k.text));
    g.texts->forEach(k, [&](const RuleKey& t) { groups.push_back(find(g.byText, t.text)); });
  }

  static std::uint64_t pairKey(int a, int b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
  }
  template <typename Map, typename Key>
  const std::vector<Position>* find(const Map& m, const Key& k) const {
    auto it = m.find(k);
    return it == m.end() ? &kNone : &it->second;
  }

  // The positions of the groups, in list order and each once, that pass the
  // rule.
  void merge(const std::vector<const std::vector<Position>*>& groups, std::vector<Position>& out, const RuleKey& k,
             bool sureRule) const {
    std::size_t total = 0;
    for (const auto* g : groups) total += g->size();
    out.reserve(total);
    // Each group is in list order: merged one after the other while they
    // are few (a sort of their concatenation costs more), else sorted.
    for (const auto* g : groups) {
      const auto middle = static_cast<std::ptrdiff_t>(out.size());
      out.insert(out.end(), g->begin(), g->end());
      if (groups.size() <= kMergedGroups && middle > 0)
        std::inplace_merge(out.begin(), out.begin() + middle, out.end());
    }
    if (groups.size() > kMergedGroups) std::sort(out.begin(), out.end());
    if (groups.size() > 1) out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove_if(out.begin(), out.end(),
                             [&](Position pos) {
                               return !pairRule(k, keys_[pos], sureRule);
                             }),
              out.end());
  }

  static constexpr std::size_t kMergedGroups = 8;
  static inline const std::vector<Position> kNone;
  const MatchContext& ctx_;
  const std::vector<ElementIndex>& newList_;
  const bool direct_;
  std::vector<Position> all_;  // every position, when testing them all
  Partners scratch_;
  std::vector<RuleKey> keys_;  // by position, close together for the rule
  CueGroups groups_;
  std::unordered_map<std::uint64_t, std::vector<Position>> byIdDesc_;  // with class, by non-empty id and description
  std::vector<const RuleKey*> texts_;  // the keys of `groups_.textSamples`
  std::unordered_map<KeyOf, Partners, KeyHash> byKey_;
  // Made when first asked for.
  std::unordered_map<int, std::unique_ptr<CueGroup>> idGroups_, descGroups_;
  std::unique_ptr<TextContainment> allTexts_;
};

}  // namespace

namespace {

// Whether two elements lie in one row: the same parent, and rectangles that
// overlap on the vertical axis (the vertical half of the overlap test:
// interior overlap, or the same top and height).
bool inRowOf(const Facts& a, const Facts& b) {
  if (!a.parent || a.parent != b.parent || !a.hasRect || !b.hasRect) return false;
  return (lessThanSum(b.y, a.y, a.h) && lessThanSum(a.y, b.y, b.h)) || (a.y == b.y && a.h == b.h);
}

// The old elements that can be row mates (marked `mark` in `oldSure`), by
// parent and, under one parent, by top edge, so that a flat list of many
// rows is not walked whole for each of its elements.
class Rows {
 public:
  Rows(const MatchContext& ctx, const std::vector<ElementIndex>& oldList, const std::vector<char>& oldSure,
       char mark)
      : ctx_(ctx) {
    for (ElementIndex e : oldList) {
      const Facts& f = ctx.at(e);
      if (oldSure[e] != mark || !f.parent || !f.hasRect) continue;
      Group& g = byParent_[f.parent];
      g.members.push_back(e);
      g.tallest = std::max(g.tallest, f.h);
    }
    for (auto& entry : byParent_) {
      std::vector<ElementIndex>& m = entry.second.members;
      // Stable: the list order among equal tops.
      std::stable_sort(m.begin(), m.end(),
                       [&ctx](ElementIndex a, ElementIndex b) { return ctx.at(a).y < ctx.at(b).y; });
    }
  }

  // The row mates of an old element, in order of their top edges.
  void matesOf(const Facts& o, std::vector<ElementIndex>& out) const {
    out.clear();
    if (!o.parent || !o.hasRect) return;
    auto it = byParent_.find(o.parent);
    if (it == byParent_.end()) return;
    const Group& g = it->second;
    // A mate overlaps o vertically, so its top lies below o's top less the
    // tallest mate's height and at most at o's bottom (or top, for a
    // negative height); only those are tested.
    const std::optional<std::int64_t> low = checkedSub(o.y, g.tallest);
    const std::optional<std::int64_t> high = checkedAdd(o.y, std::max<std::int64_t>(o.h, 0));
    const std::int64_t from = low ? *low : std::numeric_limits<std::int64_t>::min();
    const std::int64_t to = high ? *high : std::numeric_limits<std::int64_t>::max();
    auto first = std::lower_bound(g.members.begin(), g.members.end(), from,
                                  [this](ElementIndex e, std::int64_t v) { return ctx_.at(e).y < v; });
    for (auto m = first; m != g.members.end() && ctx_.at(*m).y <= to; ++m)
      if (inRowOf(ctx_.at(*m), o)) out.push_back(*m);
  }

 private:
  struct Group {
    std::vector<ElementIndex> members;
    std::int64_t tallest = 0;
  };
  const MatchContext& ctx_;
  std::unordered_map<const UiNode*, Group> byParent_;
};

// One pairing of an old list with a new one: the sure pass, then the
// possible pass on what it left, then the elements left without partner.
class Pairing {
 public:
  Pairing(MatchContext& ctx, const std::vector<ElementIndex>& oldList, const std::vector<ElementIndex>& newList,
          const IndexPairs& oldC2P, const IndexPairs& newC2P, std::size_t directPairLimit)
      : ctx_(ctx),
        oldList_(oldList),
        newList_(newList),
        oldC2P_(oldC2P),
        newC2P_(newC2P),
        oldSure_(ctx.size()),
        newSure_(ctx.size()),
        oldPossible_(ctx.size()),
        newPossible_(ctx.size()),
        partnerCount_(ctx.size()),
        index_(ctx, oldList.size(), newList, directPairLimit) {}

  IndexLeafResult run() {
    surePass();
    const std::vector<std::pair<ElementIndex, ElementIndex>> rowPicks = picksByRow();
    possiblePass();
    unmatched();
    // Only the partner changes: the second pass and the lists of elements
    // without partner saw the first pass as it was, so every count, the
    // score and the verdict stay what they were.
    for (const auto& [o, c] : rowPicks) res_.pairs.set(o, c);
    return std::move(res_);
  }

 private:
  void setPair(ElementIndex o, ElementIndex p) {
    if (const ElementIndex* cur = res_.pairs.find(o)) --partnerCount_[*cur];
    res_.pairs.set(o, p);
    ++partnerCount_[p];
  }

  // First pass: the sure rule, every old element against the new ones.
  void surePass() {
    Propagator propagator(ctx_, oldC2P_, newC2P_, newList_);
    for (ElementIndex o : oldList_) {
      const Facts& oldFacts = ctx_.at(o);
      PartnerIndex::Partners& partners = index_.of(oldFacts.key);
      const std::vector<Position>& similar = index_.sure(oldFacts.key, partners);

      if (similar.size() == 1) {
        const ElementIndex partner = newList_[similar[0]];
        setPair(o, partner);
        oldSure_[o] = kOneSurePartner;
        newSure_[partner] = 1;
        const std::vector<std::pair<ElementIndex, ElementIndex>>* proposals = nullptr;
        const std::vector<ElementIndex>* shouldUse = nullptr;
        if (propagator.run(o, partner, res_.recorded, proposals, shouldUse)) {
          for (const auto& [sibling, proposed] : *proposals) {
            if (res_.pairs.contains(sibling)) continue;
            setPair(sibling, proposed);
            oldSure_[sibling] = 1;
            newSure_[proposed] = 1;
          }
          for (ElementIndex used : *shouldUse) newSure_[used] = 1;
        }
      } else if (similar.size() > 1) {
        const ElementIndex nearest = index_.nearest(oldFacts, similar, partners);
        if (nearest != kNoElement && !res_.pairs.contains(o)) {
          setPair(o, nearest);
          oldSure_[o] = 1;
          newSure_[nearest] = 1;
          boundsPicks_.push_back(o);
        }
      }
    }
  }

  // Identical partners told apart by their place: an old element with
  // several sure partners took the one at its own place (same bounds). In
  // a list whose rows moved, that is the partner of another row: two
  // "Open" buttons with one id and one text, each after its account's
  // label, in a flat list (no row containers that propagation could pair)
  // whose rows swapped places. The element's row says which partner is its
  // own: its row mates (old elements under its parent that overlap it
  // vertically and were paired with their one sure partner) each point to
  // the sure partners of the element that lie in their partner's row
  // (under the same parent, overlapping it vertically). When every row
  // mate points to the same single partner, and that is not the one at the
  // element's place, the element takes it; in every other case (no row
  // mate, row mates that point to none, to several or to different ones)
  // the pick by place stands. Rows are only guessed from vertical overlap,
  // so every row mate must agree: where rows overlap nothing changes.
  //
  // Answers the (old element, new partner) pairs to change.
  std::vector<std::pair<ElementIndex, ElementIndex>> picksByRow() {
    std::vector<std::pair<ElementIndex, ElementIndex>> out;
    if (boundsPicks_.empty()) return out;
    const Rows rows(ctx_, oldList_, oldSure_, kOneSurePartner);
    std::vector<ElementIndex> mates;
    for (ElementIndex o : boundsPicks_) {
      const Facts& oldFacts = ctx_.at(o);
      const ElementIndex byPlace = *res_.pairs.find(o);
      rows.matesOf(oldFacts, mates);
      if (mates.empty()) continue;
      const std::vector<Position>* sure = nullptr;  // o's sure partners, when needed
      ElementIndex agreed = kNoElement;
      bool settled = true;
      for (ElementIndex m : mates) {
        const Facts& partner = ctx_.at(*res_.pairs.find(m));
        // The partner by place in this row mate's new row: it is then the
        // one the row points to, or one of several.
        if (inRowOf(ctx_.at(byPlace), partner)) {
          settled = false;
          break;
        }
        if (!sure) sure = &index_.sure(oldFacts.key, index_.of(oldFacts.key));
        ElementIndex inRow = kNoElement;
        for (Position pos : *sure) {
          const ElementIndex c = newList_[pos];
          if (!inRowOf(ctx_.at(c), partner)) continue;
          if (inRow != kNoElement) {
            inRow = kNoElement;  // several
            break;
          }
          inRow = c;
        }
        if (inRow == kNoElement || (agreed != kNoElement && inRow != agreed)) {
          settled = false;
          break;
        }
        agreed = inRow;
      }
      if (settled && agreed != byPlace) out.emplace_back(o, agreed);
    }
    return out;
  }

  // Second pass: the possible rule on the leftovers of the first.
  void possiblePass() {
    // Leftovers of the first pass: positions of the new list still free.
    std::vector<char> newLeft(newList_.size());
    for (std::size_t j = 0; j < newList_.size(); ++j) newLeft[j] = !newSure_[newList_[j]];

    // Old elements with the same rule key accept the same new elements, and
    // the leftovers among them change only when one is paired as the single
    // leftover candidate: rows of a list that are all possible partners of
    // each other find the same candidates, so each key's candidates are kept
    // until the leftovers change (not when every new element is tested anew
    // for each old one, where the key's list is not kept either).
    struct Leftover {
      std::size_t version = 0;  // of the leftovers; 0: not worked out
      std::vector<Position> candidates;
      CandidateList elements;  // shared by every row that records it
    };
    std::unordered_map<const std::vector<Position>*, Leftover> leftovers;
    std::size_t leftVersion = 1;
    Leftover scratch;
    for (ElementIndex o : oldList_) {
      if (oldSure_[o]) continue;
      const RuleKey& oldKey = ctx_.at(o).key;
      const std::vector<Position>& accepted = index_.possible(oldKey, index_.of(oldKey));
      const bool keep = index_.keepsLists();
      Leftover& left = keep ? leftovers[&accepted] : scratch;
      const bool known = keep && left.version == leftVersion;
      if (!known) {
        left.version = leftVersion;
        left.candidates.clear();
        left.elements.reset();
        for (Position pos : accepted)
          if (newLeft[pos]) left.candidates.push_back(pos);
      }
      const std::vector<Position>& candidates = left.candidates;
      // Over all new elements, those that are not yet anyone's partner: only
      // whether there is exactly one matters, and which.
      std::size_t countAll = 0;
      ElementIndex target = kNoElement;
      for (auto it = accepted.rbegin(); it != accepted.rend() && countAll < 2; ++it) {
        const ElementIndex c = newList_[*it];
        if (partnerCount_[c] == 0) {
          if (countAll == 0) target = c;  // the last one in list order
          ++countAll;
        }
      }
      if (candidates.size() == 1) {
        const Position pos = candidates[0];
        const ElementIndex c = newList_[pos];
        setPair(o, c);
        oldPossible_[o] = 1;
        newPossible_[c] = 1;
        newLeft[pos] = 0;
        ++leftVersion;
      } else if (countAll == 1) {
        setPair(o, target);
        oldPossible_[o] = 1;
        newPossible_[target] = 1;
      } else if (candidates.size() > 1) {
        if (!known || !left.elements) {
          // (Marks that stand already need no second writing.)
          std::vector<ElementIndex> elements;
          elements.reserve(candidates.size());
          for (Position pos : candidates) {
            const ElementIndex c = newList_[pos];
            newPossible_[c] = 1;
            elements.push_back(c);
          }
          left.elements = std::make_shared<const std::vector<ElementIndex>>(std::move(elements));
        }
        oldPossible_[o] = 1;
        res_.possible.set(o, left.elements);
      }
    }

  }

  void unmatched() {
    for (ElementIndex o : oldList_)
      if (!oldPossible_[o] && !oldSure_[o])
        res_.notMatchedOld.push_back(o);
    for (ElementIndex j : newList_)
      if (!newPossible_[j] && !newSure_[j] && offerFilter(ctx_.at(j)))
        res_.notMatchedNew.push_back(j);
  }

  MatchContext& ctx_;
  const std::vector<ElementIndex>& oldList_;
  const std::vector<ElementIndex>& newList_;
  const IndexPairs& oldC2P_;
  const IndexPairs& newC2P_;
  // oldSure_ marks an old element used by the first pass; kOneSurePartner
  // when it was paired with its one sure partner.
  static constexpr char kOneSurePartner = 2;
  std::vector<char> oldSure_, newSure_, oldPossible_, newPossible_;
  std::vector<std::uint32_t> partnerCount_;  // how often an element is a value of the pair map
  std::vector<ElementIndex> boundsPicks_;    // old elements paired by the pick by place, in order
  PartnerIndex index_;
  IndexLeafResult res_;
};

}  // namespace

IndexLeafResult pairElements(MatchContext& ctx, const std::vector<ElementIndex>& oldList,
                             const std::vector<ElementIndex>& newList,
                             const IndexPairs& oldC2P, const IndexPairs& newC2P, std::size_t directPairLimit) {
  return Pairing(ctx, oldList, newList, oldC2P, newC2P, directPairLimit).run();
}

// ---------------------------------------------------------------- verdict

PageVerdict pageVerdict(std::size_t oldLeafCount, std::size_t newLeafCount, const IndexLeafResult& leaves,
                        bool isSureLevelMatch, bool isSureMatch, double givenThreshold) {
  const double threshold = isSureMatch ? givenThreshold - 0.1 : givenThreshold;
  PageVerdict out;
  if (oldLeafCount == 0) {
    // No share can be taken of nothing: two pages without candidate leaves
    // match, an empty old page matches no page that has some.
    const bool bothEmpty = newLeafCount == 0;
    out.matched = bothEmpty;
    out.score = bothEmpty ? 1.0 : 0.0;
    return out;
  }
  const double matched = static_cast<double>(leaves.pairs.entries().size());
  const double possible = static_cast<double>(leaves.possible.entries().size());
  const double denominator = matched + possible + static_cast<double>(leaves.notMatchedOld.size());
  const double big = (matched + possible) / denominator;
  const double sure = matched / denominator;
  out.matched = (isSureLevelMatch ? sure : big) >= threshold;
  out.score = big;
  return out;
}

// ---------------------------------------------------------------- promotion


std::pair<IndexPairs, IndexCandidates> promoteContainers(const MatchContext& ctx, const IndexCandidates& possible,
                                                         const IndexPairs& recorded) {
  std::pair<IndexPairs, IndexCandidates> out;
  // Every recorded pair used to be tested against every candidate of every
  // possible container, and a page whose repeated rows are all possible
  // partners of each other has as many candidates as rows squared. The
  // test against the old container does not depend on the candidate, so it
  // is made once per old container, and only on the recorded containers
  // that can overlap it; the test of a recorded new container against the
  // candidates does not depend on the old container, so the candidates it
  // passes are found once per recorded pair, through an index of every
  // candidate's rectangle.
  std::vector<ElementIndex> recordedOld;
  recordedOld.reserve(recorded.entries().size());
  for (const auto& entry : recorded.entries()) recordedOld.push_back(entry.first);
  const SpanIndex index(ctx, recordedOld);

  std::vector<ElementIndex> candidates;  // each candidate once
  std::vector<char> listed(ctx.size());
  for (const auto& entry : possible.entries())
    for (ElementIndex np : *entry.second)
      if (!listed[np]) {
        listed[np] = 1;
        candidates.push_back(np);
      }
  std::unique_ptr<SpanIndex> candidateIndex;  // made when a recorded pair is first needed
  std::vector<std::vector<ElementIndex>> passing(recorded.entries().size());
  std::vector<char> passingDone(recorded.entries().size());
  auto passedBy = [&](Position r) -> const std::vector<ElementIndex>& {
    std::vector<ElementIndex>& found = passing[r];
    if (passingDone[r]) return found;
    passingDone[r] = 1;
    if (!candidateIndex) candidateIndex = std::make_unique<SpanIndex>(ctx, candidates);
    const Facts& recordedNew = ctx.at(recorded.entries()[r].second);
    std::vector<Position> meeting;
    candidateIndex->meeting(recordedNew, meeting);
    for (Position c : meeting) {
      const ElementIndex np = candidates[c];
      if (covered(recordedNew, ctx.at(np), true)) found.push_back(np);
    }
    return found;
  };

  // mark[e] == stamp: candidate e passes a recorded pair that covers the old
  // container at hand.
  std::vector<std::uint32_t> mark(ctx.size());
  std::uint32_t stamp = 0;
  std::vector<Position> covering;
  for (const auto& [oldParent, newParents] : possible.entries()) {
    // The recorded pairs whose old container passes the test against this
    // old container; for each candidate in list order, the first that one
    // of their new containers passes is promoted, as a walk over the whole
    // map would find it.
    covering.clear();
    // (A lambda may not capture a structured binding before C++20.)
    const Facts& oldFacts = ctx.at(oldParent);
    index.meeting(oldFacts, covering);
    covering.erase(std::remove_if(covering.begin(), covering.end(),
                                  [&](Position r) {
                                    return !covered(ctx.at(recorded.entries()[r].first),
                                                    oldFacts, true);
                                  }),
                   covering.end());
    ElementIndex promoted = kNoElement;
    if (!covering.empty()) {
      ++stamp;
      for (Position r : covering)
        for (ElementIndex np : passedBy(r)) mark[np] = stamp;
      for (ElementIndex np : *newParents)
        if (mark[np] == stamp) {
          promoted = np;
          break;
        }
    }
    if (promoted != kNoElement)
      out.first.set(oldParent, promoted);
    else
      out.second.set(oldParent, newParents);
  }
  return out;
}

}  // namespace hier

// ---------------------------------------------------------------- the outcome's view

ComparisonOutcome::ComparisonOutcome(std::unique_ptr<hier::PageOutcome> working) : working_(std::move(working)) {}
ComparisonOutcome::ComparisonOutcome(ComparisonOutcome&&) noexcept = default;
ComparisonOutcome& ComparisonOutcome::operator=(ComparisonOutcome&&) noexcept = default;
ComparisonOutcome::~ComparisonOutcome() = default;

bool ComparisonOutcome::matched() const { return working_->matched; }
double ComparisonOutcome::score() const { return working_->score; }
std::size_t ComparisonOutcome::elementCount() const { return working_->ctx.size(); }
NodeRef ComparisonOutcome::element(ElementIndex i) const { return working_->ctx.ref(i); }
const ComparisonOutcome::Pairs& ComparisonOutcome::leafPairs() const { return working_->leafPairs.entries(); }
const ComparisonOutcome::Pairs& ComparisonOutcome::containerPairs() const {
  return working_->containerPairs.entries();
}
const ComparisonOutcome::Candidates& ComparisonOutcome::possibleLeaves() const {
  return working_->possibleLeaves.entries();
}
const ComparisonOutcome::Candidates& ComparisonOutcome::possibleContainers() const {
  return working_->possibleContainers.entries();
}
const std::vector<ElementIndex>& ComparisonOutcome::notMatchedOld() const { return working_->notMatchedOld; }
const std::vector<ElementIndex>& ComparisonOutcome::notMatchedNew() const { return working_->notMatchedNew; }

}  // namespace brannic
