// The page comparison on generated screens of up to 5,000 elements against
// its straightforward form.
//
// The engine finds an element's sure and possible partners through indexes
// of the new page (by id, description and text), the new leaves inside an
// item container and the recorded item containers that cover a container
// through indexes of their rectangles. `straightforward` below is the form
// without any of that, kept as the reference: every old element tested
// against every new one in both passes, every new leaf against every item
// container, and every recorded item-container pair against every
// candidate of every possible container. Both run on the same parsed and
// annotated pages and the same repeated-id maps; the whole outcome must be
// the same: verdict, score, leaf and container pairs, possible partners,
// unpaired elements, the error of an item-container climb that reaches a
// root, and the log lines. The pages are the benchmark's shop screens
// (lists whose rows repeat ids and have empty descriptions, forms, nested
// containers) with changes from light to wholesale, so every verdict kind
// and every pairing path is met.
#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../bench/generated_pages.h"
#include "hierarchy/match_engine.h"
#include "hierarchy/prepared_page.h"
#include "hierarchy/xml_process.h"
#include "platform/values/errors.h"
#include "test_support.h"

namespace brannic {
namespace {

namespace straightforward {

using namespace hier;

// Sibling propagation for one sure pair, worked out afresh on every call.
bool propagate(const MatchContext& ctx, const IndexPairs& oldC2P, const IndexPairs& newC2P,
               const std::vector<ElementIndex>& newList, ElementIndex oldNode, ElementIndex newNode,
               IndexPairs& recorded, std::vector<std::pair<ElementIndex, ElementIndex>>& proposals,
               std::vector<ElementIndex>& shouldUse) {
  const ElementIndex* oldItem = oldC2P.find(oldNode);
  const ElementIndex* newItem = newC2P.find(newNode);
  if (!oldItem || !newItem) return false;
  const ElementIndex oP = *oldItem, nP = *newItem;
  recorded.set(oP, nP);
  shouldUse.clear();
  for (ElementIndex leaf : newList)
    if (covered(ctx.at(leaf), ctx.at(nP))) shouldUse.push_back(leaf);
  std::vector<ElementIndex> oldThis, newThis;
  for (const auto& [leaf, item] : oldC2P.entries())
    if (item == oP) oldThis.push_back(leaf);
  for (const auto& [leaf, item] : newC2P.entries())
    if (item == nP) newThis.push_back(leaf);
  auto same = [](int a, int b) { return a == b && b != kEmpty; };
  proposals.clear();
  for (ElementIndex os : oldThis) {
    const RuleKey& a = ctx.at(os).key;
    ElementIndex found = kNoElement;
    for (ElementIndex ns : newThis) {
      const RuleKey& b = ctx.at(ns).key;
      if (same(a.rid, b.rid) + same(a.desc, b.desc) + same(a.text, b.text) >= 2) found = ns;
    }
    if (found == kNoElement && a.rid > kEmpty) {
      // No sibling on two cues: the one sibling with the leaf's id, if one.
      std::vector<ElementIndex> withId;
      for (ElementIndex ns : newThis)
        if (ctx.at(ns).key.rid == a.rid) withId.push_back(ns);
      if (withId.size() == 1) found = withId[0];
    }
    proposals.emplace_back(os, found != kNoElement ? found : nP);
  }
  return true;
}

// Same parent, overlapping vertically (interior overlap, or the same top
// and height).
bool sameRow(const Facts& a, const Facts& b) {
  if (!a.parent || a.parent != b.parent || !a.hasRect || !b.hasRect) return false;
  return (b.y < a.y + a.h && a.y < b.y + b.h) || (a.y == b.y && a.h == b.h);
}

// How often the row mates changed a pick by place (the pages must reach it).
std::size_t gRowPicks = 0;

IndexLeafResult pairElements(MatchContext& ctx, const std::vector<ElementIndex>& oldList,
                             const std::vector<ElementIndex>& newList,
                             const IndexPairs& oldC2P, const IndexPairs& newC2P) {
  const std::size_t n = ctx.size();
  IndexLeafResult res;
  std::vector<char> oldSure(n), newSure(n), oldPossible(n), newPossible(n);
  std::vector<char> single(n);  // paired with the one sure partner
  std::vector<std::pair<ElementIndex, std::vector<ElementIndex>>> picks;  // by place, with the sure partners
  auto isPartner = [&res](ElementIndex c) {
    return std::any_of(res.pairs.entries().begin(), res.pairs.entries().end(),
                       [c](const std::pair<ElementIndex, ElementIndex>& e) { return e.second == c; });
  };

  // First pass: the sure rule, every old element against every new one.
  std::vector<std::pair<ElementIndex, ElementIndex>> proposals;
  std::vector<ElementIndex> shouldUse;
  for (ElementIndex o : oldList) {
    std::vector<ElementIndex> similar;
    for (ElementIndex j : newList)
      if (pairRule(ctx.at(o).key, ctx.at(j).key, true)) similar.push_back(j);
    if (similar.size() == 1) {
      const ElementIndex partner = similar[0];
      res.pairs.set(o, partner);
      oldSure[o] = 1;
      single[o] = 1;
      newSure[partner] = 1;
      if (propagate(ctx, oldC2P, newC2P, newList, o, partner, res.recorded, proposals, shouldUse)) {
        for (const auto& [sibling, proposed] : proposals) {
          if (res.pairs.contains(sibling)) continue;
          res.pairs.set(sibling, proposed);
          oldSure[sibling] = 1;
          newSure[proposed] = 1;
        }
        for (ElementIndex used : shouldUse) newSure[used] = 1;
      }
    } else if (similar.size() > 1) {
      ElementIndex nearest = kNoElement;
      for (ElementIndex c : similar)
        if (sameBounds(ctx.at(c), ctx.at(o))) {
          nearest = c;
          break;
        }
      if (nearest != kNoElement && !res.pairs.contains(o)) {
        res.pairs.set(o, nearest);
        oldSure[o] = 1;
        newSure[nearest] = 1;
        picks.emplace_back(o, similar);
      }
    }
  }

  // A pick by place that the row mates (same parent, vertical overlap,
  // paired with their one sure partner) all contradict with one other sure
  // partner, each in its own partner's row: decided now, applied at the end.
  std::vector<std::pair<ElementIndex, ElementIndex>> rowPicks;
  for (const auto& [o, similar] : picks) {
    ElementIndex agreed = kNoElement;
    bool any = false, settled = true;
    for (ElementIndex m : oldList) {
      if (m == o || !single[m] || !sameRow(ctx.at(m), ctx.at(o))) continue;
      any = true;
      const Facts& partner = ctx.at(*res.pairs.find(m));
      std::vector<ElementIndex> inRow;
      for (ElementIndex c : similar)
        if (sameRow(ctx.at(c), partner)) inRow.push_back(c);
      if (inRow.size() != 1 || (agreed != kNoElement && agreed != inRow[0])) {
        settled = false;
        break;
      }
      agreed = inRow[0];
    }
    if (any && settled && agreed != *res.pairs.find(o)) rowPicks.emplace_back(o, agreed);
  }

  std::vector<ElementIndex> oldLeft, newLeft;
  for (ElementIndex o : oldList)
    if (!oldSure[o]) oldLeft.push_back(o);
  for (ElementIndex j : newList)
    if (!newSure[j]) newLeft.push_back(j);

  // Second pass: the possible rule on the leftovers.
  for (ElementIndex o : oldLeft) {
    std::vector<ElementIndex> candidates;
    for (ElementIndex j : newLeft)
      if (pairRule(ctx.at(o).key, ctx.at(j).key, false)) candidates.push_back(j);
    std::size_t countAll = 0;
    ElementIndex target = kNoElement;
    for (ElementIndex c : newList)
      if (pairRule(ctx.at(o).key, ctx.at(c).key, false) && !isPartner(c)) {
        ++countAll;
        target = c;
      }
    if (candidates.size() == 1) {
      const ElementIndex c = candidates[0];
      res.pairs.set(o, c);
      oldPossible[o] = 1;
      newPossible[c] = 1;
      newLeft.erase(std::find(newLeft.begin(), newLeft.end(), c));
    } else if (countAll == 1) {
      res.pairs.set(o, target);
      oldPossible[o] = 1;
      newPossible[target] = 1;
    } else if (candidates.size() > 1) {
      for (ElementIndex c : candidates) newPossible[c] = 1;
      oldPossible[o] = 1;
      res.possible.set(o, std::make_shared<const std::vector<ElementIndex>>(candidates));
    }
  }

  for (ElementIndex o : oldList)
    if (!oldPossible[o] && !oldSure[o])
      res.notMatchedOld.push_back(o);
  for (ElementIndex j : newList)
    if (!newPossible[j] && !newSure[j] && offerFilter(ctx.at(j)))
      res.notMatchedNew.push_back(j);
  for (const auto& [o, c] : rowPicks) res.pairs.set(o, c);
  gRowPicks += rowPicks.size();
  return res;
}

std::pair<IndexPairs, IndexCandidates> promoteContainers(const MatchContext& ctx, const IndexCandidates& possible,
                                                         const IndexPairs& recorded) {
  std::pair<IndexPairs, IndexCandidates> out;
  for (const auto& [oldParent, newParents] : possible.entries()) {
    ElementIndex promoted = kNoElement;
    for (ElementIndex np : *newParents) {
      for (const auto& [tOld, tNew] : recorded.entries())
        if (covered(ctx.at(tOld), ctx.at(oldParent), true) && covered(ctx.at(tNew), ctx.at(np), true)) {
          promoted = np;
          break;
        }
      if (promoted != kNoElement) break;
    }
    if (promoted != kNoElement)
      out.first.set(oldParent, promoted);
    else
      out.second.set(oldParent, newParents);
  }
  return out;
}

}  // namespace straightforward

// ---------------------------------------------------------------- outcomes

// Everything a comparison tells, as text: elements by page ("o"/"n") and
// pre-order position.
struct Outcome {
  std::string error;
  std::string result;
  std::vector<std::string> lines;
  bool matched = false;
  std::size_t promoted = 0, possibleLeaves = 0, possibleContainers = 0;
};

struct Namer {
  const UiPage* oldPage;
  std::string operator()(const NodeRef& n) const {
    return (&n->page() == oldPage ? "o" : "n") + std::to_string(n->indexInPage());
  }
};

std::string describe(const PageMatchResult& r, const Namer& name) {
  std::ostringstream o;
  o << "verdict " << r.isMatchedTwoChildList << " score " << std::setprecision(17) << r.scoreMappingBig;
  o << "\npairs";
  for (const auto& [k, v] : r.matchedChildNodePairList) o << ' ' << name(k) << '>' << name(v);
  o << "\ncontainer pairs";
  for (const auto& [k, v] : r.matchedParentNodePairListAfterSublingProcess) o << ' ' << name(k) << '>' << name(v);
  for (const auto* part : {&r.possibleMatchPair, &r.possibleParentMatchPairAfterSublingProcess}) {
    o << "\npossible";
    for (const auto& [k, v] : *part) {
      o << ' ' << name(k) << ">[";
      for (const auto& c : v) o << name(c) << ',';
      o << ']';
    }
  }
  o << "\nunpaired old";
  for (const auto& n : r.notMatchedOldNodeList) o << ' ' << name(n);
  o << "\nunpaired new";
  for (const auto& n : r.notMatchedNewNodeList) o << ' ' << name(n);
  return o.str();
}

void take(Outcome& out, const PageMatchResult& r, const Namer& name) {
  out.result = describe(r, name);
  out.matched = r.isMatchedTwoChildList;
  out.possibleLeaves = r.possibleMatchPair.size();
  out.possibleContainers = r.possibleParentMatchPairAfterSublingProcess.size();
}

Outcome byReference(const std::string& oldXml, const std::string& newXml, bool sureLevel, bool sureMatch,
                    double threshold) {
  Outcome out;
  hiertest::takeVeskoLines();
  XmlProcess xp;
  NodeRef oldRoot = xp.getRoot(oldXml), newRoot = xp.getRoot(newXml);
  xp.denoteCurrentXmlIndex(oldRoot);
  xp.initIDDic();
  xp.denoteCurrentXmlIndex(newRoot);
  xp.initIDDic();
  NodeList lists[4];
  for (int k = 0; k < 4; ++k) {
    const NodeRef& root = k % 2 ? newRoot : oldRoot;
    NodeList& acc = k < 2 ? xp.childNodeRes : xp.parentNodeRes;
    if (k < 2)
      xp.getChildNodeList(root);
    else
      xp.getParentNodeList(root);
    lists[k] = acc;
    acc.clear();
  }
  out.lines = hiertest::takeVeskoLines();
  hier::MatchContext ctx;
  ctx.indexOf(*oldRoot);
  ctx.indexOf(*newRoot);
  std::vector<ElementIndex> idx[4];
  for (int k = 0; k < 4; ++k) idx[k] = ctx.indexesOf(lists[k]);
  std::pair<hier::IndexPairs, hier::IndexPairs> maps;
  try {
    maps = hier::repeatedIdContainers(ctx, idx[0], idx[1]);
  } catch (const RuntimeError& e) {
    out.error = e.what();
    return out;
  }
  const hier::IndexLeafResult leaves = straightforward::pairElements(ctx, idx[0], idx[1], maps.first, maps.second);
  const hier::PageVerdict verdict =
      hier::pageVerdict(idx[0].size(), idx[1].size(), leaves, sureLevel, sureMatch, threshold);
  const hier::IndexLeafResult containers =
      straightforward::pairElements(ctx, idx[2], idx[3], maps.first, maps.second);
  auto [promoted, still] = straightforward::promoteContainers(ctx, containers.possible, leaves.recorded);
  out.promoted = promoted.entries().size();
  for (const auto& [k, v] : containers.pairs.entries()) promoted.set(k, v);

  PageMatchResult r;
  r.isMatchedTwoChildList = verdict.matched;
  r.scoreMappingBig = verdict.score;
  for (const auto& [k, v] : leaves.pairs.entries()) r.matchedChildNodePairList.set(ctx.ref(k), ctx.ref(v));
  for (const auto& [k, v] : promoted.entries()) r.matchedParentNodePairListAfterSublingProcess.set(ctx.ref(k), ctx.ref(v));
  auto nodes = [&ctx](const std::vector<ElementIndex>& l) {
    NodeList out;
    for (ElementIndex i : l) out.push_back(ctx.ref(i));
    return out;
  };
  for (const auto& [k, v] : leaves.possible.entries()) r.possibleMatchPair.set(ctx.ref(k), nodes(*v));
  for (const auto& [k, v] : still.entries()) r.possibleParentMatchPairAfterSublingProcess.set(ctx.ref(k), nodes(*v));
  r.notMatchedOldNodeList = nodes(leaves.notMatchedOld);
  r.notMatchedNewNodeList = nodes(leaves.notMatchedNew);
  take(out, r, Namer{&oldRoot->page()});
  return out;
}

// The page of the old elements of a result: the keys of its maps and its
// unpaired old leaves. A result without any old element names every
// element a new one, which it is.
const UiPage* oldPageOf(const PageMatchResult& r) {
  if (!r.matchedChildNodePairList.empty()) return &r.matchedChildNodePairList.begin()->first->page();
  if (!r.possibleMatchPair.empty()) return &r.possibleMatchPair.begin()->first->page();
  if (!r.notMatchedOldNodeList.empty()) return &r.notMatchedOldNodeList.front()->page();
  if (!r.matchedParentNodePairListAfterSublingProcess.empty())
    return &r.matchedParentNodePairListAfterSublingProcess.begin()->first->page();
  if (!r.possibleParentMatchPairAfterSublingProcess.empty())
    return &r.possibleParentMatchPairAfterSublingProcess.begin()->first->page();
  return nullptr;
}

// The comparison as the system asks for it: from the two texts, and from
// two prepared pages (the labeller's road).
Outcome byComparison(const std::string& oldXml, const std::string& newXml, bool sureLevel, bool sureMatch,
                     double threshold) {
  Outcome out;
  hiertest::takeVeskoLines();
  try {
    XmlProcess xp;
    const PageMatchResult r = xp.isXmlMatch(oldXml, newXml, sureLevel, sureMatch, threshold);
    take(out, r, Namer{oldPageOf(r)});
  } catch (const RuntimeError& e) {
    out.error = e.what();
  }
  out.lines = hiertest::takeVeskoLines();
  return out;
}

Outcome byPreparedPages(const std::string& oldXml, const std::string& newXml, bool sureLevel, bool sureMatch,
                        double threshold) {
  Outcome out;
  const PreparedPage oldPage(oldXml), newPage(newXml);
  hiertest::takeVeskoLines();
  try {
    const PageMatchResult r = XmlProcess().isPreparedMatch(oldPage, newPage, sureLevel, sureMatch, threshold);
    take(out, r, Namer{&oldPage.root()->page()});
  } catch (const RuntimeError& e) {
    out.error = e.what();
  }
  out.lines = hiertest::takeVeskoLines();
  return out;
}

// ---------------------------------------------------------------- pages

using benchpages::Element;

// Wholesale changes: most texts, many ids and some descriptions differ.
void rewrite(Element& e, std::mt19937& rng) {
  for (auto& k : e.kids) rewrite(k, rng);
  if (!e.text.empty() && rng() % 10 < 7) e.text = "Other " + std::to_string(rng() % 100000);
  if (!e.rid.empty() && rng() % 2) e.rid += "_" + std::to_string(rng() % 3);
  if (!e.desc.empty() && rng() % 2) e.desc.clear();
}

// In place: a few texts change and a row goes from each list, nothing
// moves, so rows stay apart on both pages and their item containers are
// the rows themselves (what container promotion works on).
void editInPlace(Element& e, std::mt19937& rng) {
  for (auto& k : e.kids) editInPlace(k, rng);
  if (!e.text.empty() && rng() % 8 == 0) e.text += " *";
  if (e.cls == "android.support.v7.widget.RecyclerView" && e.kids.size() > 2)
    e.kids.erase(e.kids.begin() + static_cast<long>(rng() % e.kids.size()));
}

// Texts of one to six letters from four (one of two bytes, one of three),
// so that rows' texts often lie in one another, at every position and in
// both directions, and many are shorter than three bytes; and some
// descriptions shared by rows of different ids. Every `every`-th text is
// drawn again.
void shortTexts(Element& e, std::mt19937& rng, unsigned every) {
  for (auto& k : e.kids) shortTexts(k, rng, every);
  static const char* const kLetters[] = {"a", "b", "\xc3\xa9", "\xe4\xb8\xad"};
  if (!e.text.empty() && rng() % every == 0) {
    std::string t;
    for (unsigned n = 1 + rng() % 6; n > 0; --n) t += kLetters[rng() % 4];
    e.text = t;
  }
  if (!e.rid.empty() && rng() % 4 == 0) e.desc = "d" + std::to_string(rng() % 3);
}

enum class Change { InPlace, Light, Heavy, Wholesale, ShortTexts };

struct PagePair {
  std::string label, oldXml, newXml;
};

PagePair makePair(int size, unsigned seed, Change change) {
  Element oldPage = benchpages::makePage(size, seed);
  Element newPage = oldPage;
  std::mt19937 rng(seed * 31 + 5);
  const int rounds =
      change == Change::InPlace ? 0 : change == Change::Light || change == Change::ShortTexts ? 1 : 4;
  if (change == Change::InPlace) editInPlace(newPage, rng);
  if (change == Change::ShortTexts) {
    shortTexts(oldPage, rng, 1);
    newPage = oldPage;
    shortTexts(newPage, rng, 3);
  }
  for (int i = 0; i < rounds; ++i) benchpages::mutate(newPage, rng);
  if (change == Change::Wholesale) rewrite(newPage, rng);
  static const char* kNames[] = {"in-place", "light", "heavy", "wholesale", "short-text"};
  return {std::to_string(size) + " elements, seed " + std::to_string(seed) + ", " +
              kNames[static_cast<int>(change)] + " changes",
          benchpages::source(oldPage), benchpages::source(newPage)};
}

// A rectangle that cannot be read (a log line per comparison side).
std::string withUnreadableBounds(std::string xml) {
  const std::string good = "bounds=\"[912,73][1038,199]\"";
  const std::size_t at = xml.find(good);
  if (at != std::string::npos) xml.replace(at, good.size(), "bounds=\"[912,73]1038,199]\"");
  return xml;
}

// A root without class and three leaves of one id right below it, in
// different places: their climb reaches the root, and the comparison ends
// with the item-container error.
std::string withClimbToRoot(std::string xml) {
  const std::string root =
      "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"2280\">";
  xml.replace(xml.find(root), root.size(), "<hierarchy rotation=\"0\">");
  std::string leaves;
  for (int i = 0; i < 3; ++i)
    benchpages::write(Element{"android.widget.TextView", benchpages::kId + "badge", "Badge", "", 0, 100 * i, 50,
                              100 * i + 50, {}},
                      i + 1, leaves);
  xml.insert(xml.rfind("</hierarchy>"), leaves);
  return xml;
}

// A page without candidate leaves: a frame holding an empty list.
std::string withoutLeaves() {
  return benchpages::source(Element{"android.widget.FrameLayout", "", "", "", 0, 0, 1080, 2280,
                                    {Element{"android.widget.ListView", "android:id/list", "", "", 0, 63, 1080,
                                             2280, {}}}});
}

// A flat list: rows of a label and an "Open" button with one id and one
// text, right under the list (no row containers). The new version swaps
// some rows, turns the first half round and inserts one; some labels are
// renamed, and a few rows grow into the next one, so that the buttons'
// picks by place are contradicted, confirmed or left open by their rows.
PagePair flatListPair(int rows, unsigned seed) {
  std::mt19937 rng(seed);
  const std::string list = "android.widget.ListView", id = benchpages::kId;
  auto page = [&](const std::vector<int>& order, bool renamed) {
    Element l{list, id + "accounts", "", "", 0, 200, 1080, 200 + 100 * static_cast<int>(order.size()), {}};
    for (std::size_t k = 0; k < order.size(); ++k) {
      const int top = 200 + 100 * static_cast<int>(k);
      const int tall = rng() % 13 == 0 ? 150 : 90;  // into the next row
      std::string label = "Account " + std::to_string(order[k]) + ".";
      if (renamed && rng() % 9 == 0) label = "Renamed " + std::to_string(order[k]) + ".";
      l.kids.push_back({"android.widget.TextView", id + "acct_name", label, "", 40, top + 10, 700, top + tall, {}});
      l.kids.push_back({"android.widget.Button", id + "acct_open", "Open", "", 760, top + 10, 1040, top + 90, {}});
    }
    return benchpages::source(Element{"android.widget.FrameLayout", "", "", "", 0, 0, 1080, 2280, {l}});
  };
  std::vector<int> order(static_cast<std::size_t>(rows));
  for (int k = 0; k < rows; ++k) order[static_cast<std::size_t>(k)] = k;
  const std::string oldXml = page(order, false);
  for (int k = 0; k < rows / 4; ++k) std::swap(order[rng() % order.size()], order[rng() % order.size()]);
  const long half = static_cast<long>(order.size() / 2);
  std::rotate(order.begin(), order.begin() + static_cast<long>(rng() % static_cast<unsigned>(half + 1)),
              order.begin() + half);
  order.insert(order.begin() + static_cast<long>(rng() % order.size()), rows);
  return {std::to_string(rows) + " rows of a flat list, seed " + std::to_string(seed), oldXml, page(order, true)};
}

struct Arguments {
  bool sureLevel, sureMatch;
  double threshold;
};
// The labeller's, the candidate search's, and two the system does not use.
const Arguments kArguments[] = {{false, true, 1.0}, {false, true, 0.5}, {true, true, 1.0}, {true, false, 0.6}};

TEST(ScaleEquivalence, GeneratedPagesGiveTheStraightforwardOutcome) {
  struct Row {
    int size;
    std::vector<unsigned> seeds;
    Change change;
  };
  const Row rows[] = {
      {100, {1, 2, 3}, Change::InPlace},         {400, {4, 5}, Change::InPlace},
      {1000, {6}, Change::InPlace},              {5000, {8}, Change::InPlace},
      {100, {1, 2, 3, 4, 5, 6}, Change::Light},  {100, {7, 8, 9}, Change::Heavy},
      {100, {10, 11, 12}, Change::Wholesale},    {400, {13, 14, 15}, Change::Light},
      {400, {16, 17}, Change::Heavy},            {400, {18, 19}, Change::Wholesale},
      {1000, {20, 21}, Change::Light},           {1000, {22}, Change::Heavy},
      {1000, {23}, Change::Wholesale},           {2500, {24}, Change::Heavy},
      {2500, {25}, Change::Wholesale},           {5000, {7}, Change::Light},
      {400, {40, 41}, Change::ShortTexts},       {2500, {42}, Change::ShortTexts},
  };
  std::vector<PagePair> pairs;
  for (const Row& row : rows)
    for (unsigned seed : row.seeds) pairs.push_back(makePair(row.size, seed, row.change));
  // Log lines on one side or both; the item-container error on either side;
  // old and new pages without candidate leaves.
  PagePair p = makePair(300, 30, Change::Light);
  pairs.push_back({p.label + ", unreadable bounds on both", withUnreadableBounds(p.oldXml),
                   withUnreadableBounds(p.newXml)});
  p = makePair(300, 31, Change::Heavy);
  pairs.push_back({p.label + ", unreadable bounds on the new page", p.oldXml, withUnreadableBounds(p.newXml)});
  p = makePair(300, 32, Change::Light);
  pairs.push_back({p.label + ", climb to the old root", withClimbToRoot(withUnreadableBounds(p.oldXml)), p.newXml});
  pairs.push_back({p.label + ", climb to the new root", p.oldXml, withClimbToRoot(p.newXml)});
  pairs.push_back({"old page without leaves", withoutLeaves(), p.newXml});
  pairs.push_back({"new page without leaves", p.oldXml, withoutLeaves()});
  pairs.push_back({"no leaves on either page", withoutLeaves(), withoutLeaves()});
  for (const auto& [rows, seed] : {std::pair<int, unsigned>{3, 50}, {12, 51}, {40, 52}, {1500, 53}})
    pairs.push_back(flatListPair(rows, seed));
  straightforward::gRowPicks = 0;

  int matched = 0, unmatched = 0, errors = 0, logged = 0;
  std::size_t promoted = 0, possibleLeaves = 0, possibleContainers = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const PagePair& pair = pairs[i];
    const Arguments& a = kArguments[i % (sizeof kArguments / sizeof kArguments[0])];
    SCOPED_TRACE(pair.label + ", arguments " + std::to_string(i % 4));
    const Outcome want = byReference(pair.oldXml, pair.newXml, a.sureLevel, a.sureMatch, a.threshold);
    for (const Outcome& got : {byComparison(pair.oldXml, pair.newXml, a.sureLevel, a.sureMatch, a.threshold),
                               byPreparedPages(pair.oldXml, pair.newXml, a.sureLevel, a.sureMatch, a.threshold)}) {
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.lines, want.lines);
      ASSERT_EQ(got.result, want.result);
    }
    logged += !want.lines.empty();
    if (!want.error.empty()) {
      ++errors;
      continue;
    }
    ++(want.matched ? matched : unmatched);
    promoted += want.promoted;
    possibleLeaves += want.possibleLeaves;
    possibleContainers += want.possibleContainers;
  }
  // Every kind of outcome and every pairing path was met.
  EXPECT_GE(matched, 5);
  EXPECT_GE(unmatched, 5);
  EXPECT_EQ(errors, 2);
  EXPECT_GE(logged, 3);
  EXPECT_GT(promoted, 100u);
  EXPECT_GT(possibleLeaves, 10u);
  EXPECT_GT(possibleContainers, 100u);
  EXPECT_GT(straightforward::gRowPicks, 100u);
}

}  // namespace
}  // namespace brannic
