// The whole comparison against a plain transcription of its rules.
//
// The matcher's engine works on snapshots with interned texts, caches the
// sibling proposals per item-container pair, counts partners instead of
// searching the pair map and sweeps rectangles instead of testing every
// pair. The reference below does none of that: it reads the attribute maps
// directly and tests every pair, every time. Both must give the same
// `PageMatchResult` on generated pages (free-form trees, and lists whose
// items repeat ids so that propagation and promotion take part).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cmath>
#include <map>
#include <sstream>

#include "hierarchy/xml_process.h"
#include "platform/values/errors.h"
#include "test_support.h"

namespace brannic {
namespace {

using NL = NodeList;
// How often the reference propagated / promoted (the generated pages must
// reach those paths).
int gProp = 0, gPromo = 0;

// Returns the attribute's value, or null when the attribute is absent; `s` below dereferences it
// unchecked, so every caller tests `has` first.
const Value* A(const NodeRef& n, const char* k) { return n->attrib().find(k); }
bool has(const NodeRef& n, const char* k) { return A(n, k) != nullptr; }
std::string s(const NodeRef& n, const char* k) { return A(n, k)->asStr(); }

// Pairs only when both or neither element has a class attribute (the values are never compared),
// and always when neither has a class. With classes on both and no resource-id attribute on
// either, it also pairs. Otherwise it counts three cues: equal non-empty ids (an absent id reads
// as empty), equal non-empty descriptions, and non-empty texts where either contains the other.
// The sure rule needs two cues; the possible rule needs one.
bool rule(const NodeRef& a, const NodeRef& b, bool sure) {
  bool ca = has(a, "class"), cb = has(b, "class");
  if (!ca && !cb) return true;
  if (ca != cb) return false;
  if (!has(a, "resource-id") && !has(b, "resource-id")) return true;
  std::string r1 = has(a, "resource-id") ? s(a, "resource-id") : "";
  std::string r2 = has(b, "resource-id") ? s(b, "resource-id") : "";
  // Example: ids "id/a" on both, with texts "Go" and "Go on". "Go" lies inside "Go on", so the
  // text cue also holds and the sure rule pairs them.
  bool idSame = r1 == r2 && !r1.empty();
  // Empty values are no cue.
  bool desc = has(a, "content-desc") && has(b, "content-desc") && s(a, "content-desc") == s(b, "content-desc") &&
              !s(a, "content-desc").empty();
  bool text = false;
  if (has(a, "text") && has(b, "text") && !s(a, "text").empty() && !s(b, "text").empty()) {
    std::string t1 = s(a, "text"), t2 = s(b, "text");
    // Containment is tested both ways, so "on" and "Go on" give a cue whichever page holds the
    // longer text.
    text = t2.find(t1) != std::string::npos || t1.find(t2) != std::string::npos;
  }
  if (sure) return (idSame && desc) || (idSame && text) || (text && desc);
  // Anything the sure rule accepts is accepted here too, ahead of the single-cue test.
  if (rule(a, b, true)) return true;
  return idSame || desc || text;
}

// Both rectangles need all four of x, y, w and h, or the answer is false. They count as
// overlapping when, on both axes, the distance between centres is strictly less than half the
// summed sizes. With `larger`, `a`'s area must also be at least `b`'s. Example: x=0, w=10 against
// x=10, w=10 gives centres 5 and 15; the gap of 10 is not under 10, so edges that only touch do
// not count.
bool cov(const NodeRef& a, const NodeRef& b, bool larger = false) {
  for (const char* k : {"x", "y", "w", "h"})
    if (!has(a, k) || !has(b, k)) return false;
  long long x1 = A(a, "x")->asInt(), y1 = A(a, "y")->asInt(), w1 = A(a, "w")->asInt(), h1 = A(a, "h")->asInt();
  long long x2 = A(b, "x")->asInt(), y2 = A(b, "y")->asInt(), w2 = A(b, "w")->asInt(), h2 = A(b, "h")->asInt();
  if (larger && w1 * h1 < w2 * h2) return false;
  if (std::abs(x2 + 0.5 * w2 - x1 - 0.5 * w1) < 0.5 * w1 + 0.5 * w2 &&
      std::abs(y2 + 0.5 * h2 - y1 - 0.5 * h1) < 0.5 * h1 + 0.5 * h2)
    return true;
  // Identical rectangles also count, including zero-sized ones, which the strict test above never
  // accepts.
  return x1 == x2 && y1 == y2 && w1 == w2 && h1 == h2;
}

// Membership is by node identity, not by equal attributes.
bool in(const NL& l, const NodeRef& n) {
  return std::any_of(l.begin(), l.end(), [&](const NodeRef& m) { return m.get() == n.get(); });
}
// Keeps insertion order and drops repeats, so a node marked twice is listed once.
void add(NL& l, const NodeRef& n) {
  if (!in(l, n)) l.push_back(n);
}

// key of an id value: "\x01" for absent
std::string idKey(const NodeRef& n) { return has(n, "resource-id") ? "v" + s(n, "resource-id") : "\x01"; }

// Builds, for each page, a map from leaves whose id key occurs more than twice across both pages
// to their item container. All such leaves of one page climb their parents together, one level at
// a time. The climb stops as soon as any two parents overlap, and the level reached before that
// step is the containers. A leaf with no other leaf of its key on its page maps to itself.
std::pair<NodePairs, NodePairs> climbMaps(const NL& oldL, const NL& newL) {
  std::vector<std::string> order;
  std::map<std::string, int> cnt;
  NL merged = oldL;
  merged.insert(merged.end(), newL.begin(), newL.end());
  for (auto& n : merged) {
    // A present but empty id is neither counted nor gathered (see the matching test when
    // collecting items).
    if (has(n, "resource-id") && s(n, "resource-id").empty()) continue;
    std::string k = idKey(n);
    // Keys are handled in first-seen order: old page first, then new.
    if (cnt[k]++ == 0) order.push_back(k);
  }
  std::pair<NodePairs, NodePairs> out;
  for (auto& id : order) {
    // The count is over both pages together. For example, one old and two new leaves with "id/t"
    // make three, so that id is handled.
    if (cnt[id] <= 2) continue;
    for (int page = 0; page < 2; ++page) {
      const NL& l = page ? newL : oldL;
      NodePairs& into = page ? out.second : out.first;
      NL items;
      for (auto& n : l)
        if (!(has(n, "resource-id") && s(n, "resource-id").empty()) && idKey(n) == id) items.push_back(n);
      if (items.empty()) continue;
      if (items.size() == 1) {
        into.set(items[0], items[0]);
        continue;
      }
      NL level = items;
      // Example: items that share one parent get that same parent at two positions. A node
      // overlaps itself when it has a rectangle, so the loop stops at once and each item is its
      // own container. Parents without rectangles never overlap, so the climb goes on.
      for (;;) {
        NL parents;
        for (auto& n : level) {
          NodeRef p = n->parentNode();
          // A climb past a root raises this error; `reference` turns it into `ok = false`, and the
          // tests expect the matcher to throw in the same rounds.
          if (!p) throw RuntimeError("no parent node exists, check the method of define areas");
          parents.push_back(p);
        }
        bool any = false;
        for (size_t i = 0; i < parents.size() && !any; ++i)
          for (size_t j = 0; j < parents.size() && !any; ++j)
            if (i != j && cov(parents[i], parents[j])) any = true;
        if (any) break;
        level = parents;
      }
      // `level` stays index-aligned with `items`, so `level[k]` is the container of `items[k]`.
      for (size_t k = 0; k < items.size(); ++k) into.set(items[k], level[k]);
    }
  }
  return out;
}

// Unlike `rule`, both values absent counts as agreement here. One absent, or equal but empty
// values, does not.
bool same3(const NodeRef& a, const NodeRef& b, const char* k) {
  const Value* va = A(a, k);
  const Value* vb = A(b, k);
  if (!va && !vb) return true;
  if (!va || !vb) return false;
  return va->asStr() == vb->asStr() && !vb->asStr().empty();
}

// For a sure leaf pair whose leaves both have item containers, records the container pair in
// `rec`. `should` gathers the new leaves that overlap the new container; the caller marks them
// used so the second pass skips them. Each old leaf of the same old container is then proposed a
// new sibling of the new container by two `same3` cues, or by a unique equal id.
std::pair<NodePairs, NL> propagate(const NodeRef& o, const NodeRef& c, const NodePairs& oc, const NodePairs& nc,
                                   const NL& newL, NodePairs& rec) {
  // Without a container on either side nothing is proposed, and the counter is not advanced.
  if (!oc.contains(o) || !nc.contains(c)) return {};
  ++gProp;
  NodeRef op = oc.at(o), np = nc.at(c);
  rec.set(op, np);
  NL should;
  for (auto& n : newL)
    if (cov(n, np)) should.push_back(n);
  NL oldThis, newThis;
  for (auto& [k, v] : oc)
    if (v.get() == op.get()) oldThis.push_back(k);
  for (auto& [k, v] : nc)
    if (v.get() == np.get()) newThis.push_back(k);
  NodePairs props;
  for (auto& os : oldThis) {
    bool found = false;
    for (auto& ns : newThis) {
      // Each sibling with two or more cues is set in turn for `os`.
      int cues = same3(os, ns, "resource-id") + same3(os, ns, "content-desc") + same3(os, ns, "text");
      if (cues >= 2) {
        props.set(os, ns);
        found = true;
      }
    }
    if (!found && has(os, "resource-id") && !s(os, "resource-id").empty()) {
      // The one sibling with the leaf's non-empty id, when exactly one.
      NL withId;
      for (auto& ns : newThis)
        if (has(ns, "resource-id") && s(ns, "resource-id") == s(os, "resource-id")) withId.push_back(ns);
      if (withId.size() == 1) {
        props.set(os, withId[0]);
        found = true;
      }
    }
    // An old sibling with no counterpart is proposed the new container itself.
    if (!found) props.set(os, np);
  }
  return {props, should};
}

bool isValue(const NodePairs& m, const NodeRef& n) {
  for (auto& [k, v] : m)
    if (v.get() == n.get()) return true;
  return false;
}

// Decides which unpaired new leaves are reported. It needs w present and non-zero, h present, and
// h/w above 0.1; for example w=40, h=2 gives 0.05 and is dropped. A class containing "image" in
// any case is always offered. Any other leaf is dropped only when text, resource-id and
// content-desc are all present and empty.
bool offer(const NodeRef& n) {
  long long w = A(n, "w") ? A(n, "w")->asInt() : 0;
  if (!A(n, "w") || w == 0) return false;
  if (!A(n, "h")) return false;
  if (!(double(A(n, "h")->asInt()) / double(w) > 0.1)) return false;
  std::string cls = has(n, "class") ? s(n, "class") : "";
  std::transform(cls.begin(), cls.end(), cls.begin(), ::tolower);
  if (cls.find("image") != std::string::npos) return true;
  for (const char* k : {"text", "resource-id", "content-desc"})
    if (!has(n, k) || !s(n, k).empty()) return true;
  return false;
}

// Same parent, and overlapping on the vertical axis (interior overlap or
// the same top and height).
bool sameRow(const NodeRef& a, const NodeRef& b) {
  // Parents are compared by identity, so rows under different parents never match.
  NodeRef pa = a->parentNode(), pb = b->parentNode();
  if (!pa || !pb || pa.get() != pb.get()) return false;
  for (const char* k : {"x", "y", "w", "h"})
    if (!has(a, k) || !has(b, k)) return false;
  long long y1 = A(a, "y")->asInt(), h1 = A(a, "h")->asInt(), y2 = A(b, "y")->asInt(), h2 = A(b, "h")->asInt();
  return std::abs(y2 + 0.5 * h2 - y1 - 0.5 * h1) < 0.5 * h1 + 0.5 * h2 || (y1 == y2 && h1 == h2);
}

// The partner that the row mates of `o` (paired with their one sure partner
// by the first pass) agree on among `sim`, o's sure partners; null unless
// there are row mates and each points to exactly that one.
NodeRef rowPick(const NodeRef& o, const NL& sim, const NL& oldL, const NL& single, const NodePairs& pairs) {
  // Stays null on the first row mate whose partner's row holds zero or several of `sim`, or holds
  // one that differs from an earlier mate's.
  NodeRef agreed;
  bool any = false;
  for (auto& m : oldL) {
    if (m.get() == o.get() || !in(single, m) || !sameRow(m, o)) continue;
    any = true;
    NodeRef partner = pairs.at(m);
    NL inRow;
    for (auto& c : sim)
      if (sameRow(c, partner)) inRow.push_back(c);
    if (inRow.size() != 1 || (agreed && agreed.get() != inRow[0].get())) return nullptr;
    agreed = inRow[0];
  }
  return any ? agreed : nullptr;
}

int gRowPicks = 0;  // how often the row mates changed a pick by place

// Runs two passes: the sure rule over all pairs, with propagation, then the possible rule over
// what is left. Row picks are decided after the first pass but written only at the end, so they
// change neither the leftovers nor the `isValue` checks.
LeafMatchResult pairNaive(const NL& oldL, const NL& newL, const NodePairs& oc, const NodePairs& nc) {
  LeafMatchResult r;
  NL tOC, tNC, tOP, tNP;
  NL single;                      // paired with their one sure partner
  std::vector<std::pair<NodeRef, NL>> picks;  // paired by place, with their sure partners
  for (auto& o : oldL) {
    NL sim;
    for (auto& n : newL)
      if (rule(o, n, true)) sim.push_back(n);
    if (sim.size() == 1) {
      // A later sure pair overwrites a sibling pair that an earlier leaf's propagation set for
      // `o`.
      r.matchedPairs.set(o, sim[0]);
      add(single, o);
      add(tOC, o);
      add(tNC, sim[0]);
      auto [props, should] = propagate(o, sim[0], oc, nc, newL, r.subingMatchedParentNodePairs);
      for (auto& [k, v] : props) {
        // A propagated proposal never replaces a pair that is already set.
        if (r.matchedPairs.contains(k)) continue;
        r.matchedPairs.set(k, v);
        add(tOC, k);
        add(tNC, v);
      }
      for (auto& n : should) add(tNC, n);
    } else if (sim.size() > 1) {
      // Among several sure partners, the first with an equal `bounds` value, or with no bounds
      // when `o` has none, is taken.
      const Value* ob = A(o, "bounds");
      NodeRef f;
      for (auto& n : sim) {
        const Value* nb = A(n, "bounds");
        if ((!ob && !nb) || (ob && nb && *ob == *nb)) {
          f = n;
          break;
        }
      }
      // A pair already set by propagation keeps priority over a pick by place.
      if (f && !r.matchedPairs.contains(o)) {
        r.matchedPairs.set(o, f);
        add(tOC, o);
        add(tNC, f);
        picks.emplace_back(o, sim);
      }
    }
  }
  // Decided on the first pass, applied once the rest is done.
  NodePairs rowPicks;
  for (auto& [o, sim] : picks) {
    NodeRef c = rowPick(o, sim, oldL, single, r.matchedPairs);
    // Only picks the row mates would change are kept.
    if (c && c.get() != r.matchedPairs.at(o).get()) rowPicks.set(o, c);
  }
  NL oldLeft, newLeft;
  for (auto& o : oldL)
    if (!in(tOC, o)) oldLeft.push_back(o);
  for (auto& n : newL)
    if (!in(tNC, n)) newLeft.push_back(n);
  // Candidates come from the leftovers only, but `all` counts every new leaf the possible rule
  // accepts that is not yet paired. A single such leaf is taken even when the leftovers give none
  // or several.
  for (auto& o : oldLeft) {
    NL cands;
    for (auto& n : newLeft)
      if (rule(o, n, false)) cands.push_back(n);
    int all = 0;
    NodeRef target;
    for (auto& n : newL)
      if (rule(o, n, false) && !isValue(r.matchedPairs, n)) {
        ++all;
        target = n;
      }
    if (cands.size() == 1) {
      r.matchedPairs.set(o, cands[0]);
      add(tOP, o);
      add(tNP, cands[0]);
      // Removing it keeps later old leaves from claiming the same new leaf as their single
      // candidate.
      newLeft.erase(std::find_if(newLeft.begin(), newLeft.end(), [&](auto& m) { return m.get() == cands[0].get(); }));
    } else if (all == 1) {
      r.matchedPairs.set(o, target);
      add(tOP, o);
      add(tNP, target);
    } else if (cands.size() > 1) {
      // Several candidates are kept as possibilities, and all of them count as used new leaves.
      r.possibleMatchPair.set(o, cands);
      add(tOP, o);
      for (auto& c : cands) add(tNP, c);
    }
  }
  for (auto& o : oldL)
    if (!in(tOP, o) && !in(tOC, o)) r.notMatchedOldNodeList.push_back(o);
  for (auto& n : newL)
    if (!in(tNP, n) && !in(tNC, n) && offer(n)) r.notMatchedNewNodeList.push_back(n);
  // Applied last, after the unpaired lists are built from the first-pass marks.
  for (auto& [o, c] : rowPicks) {
    r.matchedPairs.set(o, c);
    ++gRowPicks;
  }
  return r;
}

struct Ref {
  bool ok = true;
  PageMatchResult r;
};

// Both pages are prepared once; the repeated-id maps feed both the leaf pass and the container
// pass.
Ref reference(const std::string& a, const std::string& b, double thr) {
  XmlProcess xp;
  auto [o, n, ol, nl, op, np] = hiertest::preparePages(xp, a, b);
  Ref out;
  std::pair<NodePairs, NodePairs> maps;
  try {
    maps = climbMaps(ol, nl);
  } catch (const RuntimeError&) {
    out.ok = false;
    return out;
  }
  LeafMatchResult L = pairNaive(ol, nl, maps.first, maps.second);
  // The score is paired plus possible leaves over those plus unpaired old leaves; with nothing to
  // count it is 0. For example, 18 paired, 1 possible and 1 unpaired give 0.95, which passes a
  // threshold of 1.0 since the bound is 0.9.
  double den = L.matchedPairs.size() + L.possibleMatchPair.size() + L.notMatchedOldNodeList.size();
  double big = den ? (L.matchedPairs.size() + L.possibleMatchPair.size()) / den : 0;
  out.r.isMatchedTwoChildList = big >= thr - 0.1;
  out.r.scoreMappingBig = big;
  // Without old leaves, the verdict holds and the score is 1 only when the new page has no leaves
  // either.
  if (ol.empty()) {
    out.r.isMatchedTwoChildList = nl.empty();
    out.r.scoreMappingBig = nl.empty() ? 1.0 : 0.0;
  }
  LeafMatchResult C = pairNaive(op, np, maps.first, maps.second);
  NodePairs promoted;
  NodeCandidates still;
  // An old container with several candidates is promoted to the first candidate for which some
  // recorded container pair overlaps both sides, each recorded container being at least as large
  // as the one it is checked against.
  for (auto& [oldP, lst] : C.possibleMatchPair) {
    NodeRef hit;
    for (auto& cand : lst) {
      for (auto& [to, tn] : L.subingMatchedParentNodePairs)
        if (cov(to, oldP, true) && cov(tn, cand, true)) {
          hit = cand;
          break;
        }
      if (hit) break;
    }
    if (hit) ++gPromo;
    if (hit)
      promoted.set(oldP, hit);
    else
      still.set(oldP, lst);
  }
  // Sure container pairs are written after the promoted ones.
  for (auto& [k, v] : C.matchedPairs) promoted.set(k, v);
  out.r.matchedChildNodePairList = L.matchedPairs;
  out.r.matchedParentNodePairListAfterSublingProcess = promoted;
  out.r.possibleMatchPair = L.possibleMatchPair;
  out.r.possibleParentMatchPairAfterSublingProcess = still;
  out.r.notMatchedOldNodeList = L.notMatchedOldNodeList;
  out.r.notMatchedNewNodeList = L.notMatchedNewNodeList;
  return out;
}

std::string nm(const NodeRef& n) { return has(n, "name") ? s(n, "name") : "?"; }
// Results are compared as this text, so any difference in content or iteration order fails the
// assertion; `nm` relies on the generated elements' unique `name` attributes.
std::string dump(const PageMatchResult& r) {
  std::ostringstream o;
  o << r.isMatchedTwoChildList << " " << r.scoreMappingBig << "\nP:";
  for (auto& [k, v] : r.matchedChildNodePairList) o << nm(k) << ">" << nm(v) << " ";
  o << "\nC:";
  for (auto& [k, v] : r.matchedParentNodePairListAfterSublingProcess) o << nm(k) << ">" << nm(v) << " ";
  o << "\nPP:";
  for (auto& [k, v] : r.possibleMatchPair) {
    o << nm(k) << ">[";
    for (auto& x : v) o << nm(x) << ",";
    o << "] ";
  }
  o << "\nPC:";
  for (auto& [k, v] : r.possibleParentMatchPairAfterSublingProcess) {
    o << nm(k) << ">[";
    for (auto& x : v) o << nm(x) << ",";
    o << "] ";
  }
  o << "\nNO:";
  for (auto& x : r.notMatchedOldNodeList) o << nm(x) << " ";
  o << "\nNN:";
  for (auto& x : r.notMatchedNewNodeList) o << nm(x) << " ";
  return o.str();
}

// Builds a random element, where `counter` keeps names unique across the page. Each attribute is
// usually present, and the values include empty strings and texts that lie inside one another.
// Heights of 2 fail the `offer` ratio unless w is 10, and a missing `bounds` in 1 of 15 cases
// leaves rectangles unreadable. Children are added while `depth` lasts.
std::string gen(std::mt19937& rng, const char* prefix, int& counter, int depth, int x0, int y0) {
  auto pick = [&](std::initializer_list<const char*> l) { return *(l.begin() + rng() % l.size()); };
  std::string e = "<e name=\"" + std::string(prefix) + std::to_string(counter++) + "\"";
  if (rng() % 10) e += std::string(" class=\"") + pick({"c.Text", "android.view.View", "c.ImageView", "android.widget.ListView", "c.Btn"}) + "\"";
  if (rng() % 4) e += std::string(" resource-id=\"") + pick({"", "id/a", "id/b", "id/c", "id/d"}) + "\"";
  if (rng() % 4) e += std::string(" text=\"") + pick({"", "Go", "Go on", "Stop", "x", "on"}) + "\"";
  if (rng() % 4) e += std::string(" content-desc=\"") + pick({"", "d1", "d2"}) + "\"";
  // w is 10, 40 or 70; h is 2 in one case of five, otherwise 10, 40 or 70.
  int w = 10 + 30 * (rng() % 3), h = rng() % 5 == 0 ? 2 : 10 + 30 * (rng() % 3);
  int x = x0 + 20 * (rng() % 4), y = y0 + 20 * (rng() % 4);
  if (rng() % 15) e += " bounds=\"[" + std::to_string(x) + "," + std::to_string(y) + "][" + std::to_string(x + w) + "," + std::to_string(y + h) + "]\"";
  int kids = depth > 0 ? static_cast<int>(rng() % 4) : 0;
  if (!kids) return e + "/>";
  e += ">";
  for (int i = 0; i < kids; ++i) e += gen(rng, prefix, counter, depth - 1, x + 40 * i, y + 30 * (rng() % 3));
  return e + "</e>";
}

// Builds a list of 2 to 6 items whose children mostly repeat "id/t", so ids cross the count of two
// and climbs and propagation take place.
std::string listPage(std::mt19937& rng, const char* prefix) {
  auto pick = [&](std::initializer_list<const char*> l) { return *(l.begin() + rng() % l.size()); };
  int c = 0;
  std::string out = "<hierarchy class=\"hierarchy\" width=\"500\" height=\"2000\"><e name=\"" + std::string(prefix) + "L\" class=\"android.widget.ListView\" bounds=\"[0,0][500,2000]\">";
  int items = 2 + rng() % 5;
  for (int i = 0; i < items; ++i) {
    // A shift of 50 makes an item overlap its neighbour; for example, item 0 at [50,150] meets
    // item 1 at [100,200].
    int top = 100 * i + (rng() % 6 == 0 ? 50 : 0);
    out += "<e name=\"" + std::string(prefix) + "I" + std::to_string(i) + "\" class=\"c.Item\"" + std::string(rng() % 3 ? " resource-id=\"id/item\"" : "") + std::string(rng() % 3 == 0 ? " text=\"T\"" : "") + " bounds=\"[0," + std::to_string(top) + "][500," + std::to_string(top + 100) + "]\">";
    int kids = 1 + rng() % 3;
    for (int k = 0; k < kids; ++k) {
      out += "<e name=\"" + std::string(prefix) + std::to_string(c++) + "\" class=\"" + pick({"c.Text", "c.Image"}) + "\" resource-id=\"" + pick({"id/t", "id/t", "id/p", "id/q", ""}) + "\"";
      if (rng() % 5) out += std::string(" text=\"") + pick({"", "Tea", "Tea 2", "Milk", "Ink"}) + "\"";
      if (rng() % 5) out += std::string(" content-desc=\"") + pick({"", "d", "e"}) + "\"";
      // The third child ends at top+95, inside its item's 100 pixels.
      int y = top + 10 + 30 * k;
      out += " bounds=\"[" + std::to_string(10 + 5 * (rng() % 2)) + "," + std::to_string(y) + "][200," + std::to_string(y + 25) + "]\"/>";
    }
    out += "</e>";
  }
  return out + "</e></hierarchy>";
}

// A flat list of rows (a label, then a button with the id and text every
// row's button has) right under the list; `order` gives the row numbers
// from the top. Now and then a label is renamed, grows into the next row,
// or a row has a second button.
std::string flatListPage(std::mt19937& rng, const char* prefix, const std::vector<int>& order) {
  // The rows' leaves are siblings under the list, so the row mates are what settles the buttons'
  // picks by place.
  std::string out = "<hierarchy class=\"hierarchy\" width=\"500\" height=\"2000\"><e name=\"" + std::string(prefix) +
                    "L\" class=\"android.widget.ListView\" bounds=\"[0,0][500,2000]\">";
  auto leaf = [&](const std::string& name, const std::string& attrs, int x1, int y1, int x2, int y2) {
    out += "<e name=\"" + std::string(prefix) + name + "\" class=\"c.Text\" " + attrs + " content-desc=\"\" bounds=\"[" +
           std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x2) + "," + std::to_string(y2) + "]\"/>";
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const int top = 100 * static_cast<int>(k), row = order[k];
    const std::string label = rng() % 8 == 0 ? "Other" : "Row " + std::to_string(row) + ".";
    leaf("T" + std::to_string(row), "resource-id=\"id/name\" text=\"" + label + "\"", 10, top + 10, 200,
         top + (rng() % 8 == 0 ? 150 : 90));
    leaf("B" + std::to_string(row), "resource-id=\"id/open\" text=\"Open\"", 300, top + 10, 490, top + 90);
    // The second button lies inside the first one's vertical span, so its row holds two buttons.
    if (rng() % 10 == 0) leaf("X" + std::to_string(row), "resource-id=\"id/open\" text=\"Open\"", 300, top + 50, 490, top + 60);
  }
  return out + "</e></hierarchy>";
}

// Small pages are paired by testing every pair; these run them both that
// way and through the index that large pages use.
class Reference : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The parameter is the direct-pair limit, 1024 or 0.
  XmlProcess matcher() const {
    MatchOptions options;
    options.directPairLimit = GetParam();
    return XmlProcess(options);
  }
};
INSTANTIATE_TEST_SUITE_P(Pairing, Reference, ::testing::Values(std::size_t{1024}, std::size_t{0}),
                         [](const auto& info) { return info.param ? "EveryPair" : "Indexed"; });

TEST_P(Reference, ListPagesAgree) {
  std::mt19937 rng(11);
  int compared = 0;
  // The counters are globals and are reset for each parameter's run.
  gProp = gPromo = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string a = listPage(rng, "o"), b = listPage(rng, "n");
    Ref ref = reference(a, b, 1.0);
    XmlProcess xp = matcher();
    PageMatchResult got;
    bool ok = true;
    try {
      got = xp.isXmlMatch(a, b, false, true, 1.0);
    } catch (const RuntimeError&) {
      ok = false;
    }
    // The matcher and the reference must throw in the same rounds.
    ASSERT_EQ(ok, ref.ok) << a << "\n" << b;
    if (!ok) continue;
    ++compared;
    ASSERT_EQ(dump(got), dump(ref.r)) << a << "\n" << b;
  }
  // No list page may end in the climb error.
  EXPECT_EQ(compared, 1500);
  // These floors show that propagation and promotion were actually exercised.
  EXPECT_GT(gProp, 500);
  EXPECT_GT(gPromo, 25);
}

TEST_P(Reference, FlatListPagesWithMovedRowsAgree) {
  std::mt19937 rng(5);
  gRowPicks = 0;
  for (int round = 0; round < 400; ++round) {
    const int rows = 1 + static_cast<int>(rng() % 6);
    std::vector<int> order(static_cast<std::size_t>(rows));
    for (int k = 0; k < rows; ++k) order[static_cast<std::size_t>(k)] = k;
    std::string a = flatListPage(rng, "o", order);
    std::shuffle(order.begin(), order.end(), rng);
    // Row number `rows` does not exist on the old page, so an inserted row is new.
    if (rng() % 3 == 0) order.insert(order.begin() + static_cast<long>(rng() % order.size()), rows);
    if (rng() % 3 == 0) order.erase(order.begin() + static_cast<long>(rng() % order.size()));
    std::string b = flatListPage(rng, "n", order);
    Ref ref = reference(a, b, 1.0);
    XmlProcess xp = matcher();
    PageMatchResult got = xp.isXmlMatch(a, b, false, true, 1.0);
    // Flat lists must never end in the climb error.
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(dump(got), dump(ref.r)) << a << "\n" << b;
  }
  // Picks by place that the rows overturned, on many of the pages.
  EXPECT_GT(gRowPicks, 100);
}

TEST_P(Reference, FreeFormPagesAgree) {
  std::mt19937 rng(7);
  int compared = 0, errors = 0;
  for (int round = 0; round < 1500; ++round) {
    int c1 = 0, c2 = 0;
    // The root may lack a class; the threshold of 1.0 or 0.5 changes the verdict bound.
    std::string root = rng() % 2 ? "<hierarchy class=\"hierarchy\" width=\"500\" height=\"500\">" : "<hierarchy>";
    std::string a = root, b = root;
    int tops = 1 + rng() % 4;
    for (int i = 0; i < tops; ++i) a += gen(rng, "o", c1, 3, 100 * i, 0);
    tops = 1 + rng() % 4;
    for (int i = 0; i < tops; ++i) b += gen(rng, "n", c2, 3, 100 * i, 0);
    a += "</hierarchy>";
    b += "</hierarchy>";
    double thr = (rng() % 2) ? 1.0 : 0.5;
    Ref ref = reference(a, b, thr);
    XmlProcess xp = matcher();
    PageMatchResult got;
    bool ok = true;
    try {
      got = xp.isXmlMatch(a, b, false, true, thr);
    } catch (const RuntimeError&) {
      ok = false;
    }
    hiertest::takeVeskoLines();
    ASSERT_EQ(ok, ref.ok) << a << "\n" << b;
    if (!ok) {
      ++errors;
      continue;
    }
    ++compared;
    ASSERT_EQ(dump(got), dump(ref.r)) << a << "\n" << b;
  }
  // Both sides raise the same error when a climb passes a root.
  EXPECT_GT(compared, 500);
  // At least 50 free-form rounds must reach the error path.
  EXPECT_GT(errors, 50);
}

}  // namespace
}  // namespace brannic
