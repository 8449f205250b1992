// Two-pass pairing of element lists.
#include <gtest/gtest.h>

#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::annotated;
using hiertest::named;
using hiertest::names;

// Every page root carries the same class and a 1000 by 1000 size, so two pages differ only in the
// body placed between this text and the closing tag.
const std::string kRoot = "<hierarchy class=\"hierarchy\" width=\"1000\" height=\"1000\">";

// Builds one TextView element whose name attribute is the handle named() looks up. attrs is
// spliced between name and bounds, so it must carry neither of them. A non-empty kids turns the
// element into a container of those children.
std::string el(const std::string& name, const std::string& attrs, const std::string& bounds = "[0,0][50,50]",
               const std::string& kids = "") {
  std::string open = "<e class=\"android.widget.TextView\" name=\"" + name + "\" " + attrs + " bounds=\"" + bounds + "\"";
  return kids.empty() ? open + "/>" : open + ">" + kids + "</e>";
}

// Two pages and lists of their elements by name.
struct Pages {
  NodeRef o, n;
  // Looks each name up on the old page and keeps the order given, since results are compared in
  // order.
  NodeList old(std::initializer_list<const char*> ns) const {
    NodeList out;
    for (const char* x : ns) out.push_back(named(o, x));
    return out;
  }
  NodeList fresh(std::initializer_list<const char*> ns) const {
    NodeList out;
    for (const char* x : ns) out.push_back(named(n, x));
    return out;
  }
};

Pages pages(const std::string& oldBody, const std::string& newBody) {
  return {annotated(kRoot + oldBody + "</hierarchy>"), annotated(kRoot + newBody + "</hierarchy>")};
}

// Each old element agrees with N on text and description though all ids differ, two cues, so both
// pairs are sure. O1 taking N does not keep O2 from taking it too, and nothing is left over on
// either side.
TEST(Pairing, TwoOldElementsMayShareOnePartner) {
  Pages p = pages(el("O1", R"(resource-id="id/a" text="Save" content-desc="x")") +
                      el("O2", R"(resource-id="id/b" text="Save" content-desc="x")"),
                  el("N", R"(resource-id="id/c" text="Save" content-desc="x")"));
  LeafMatchResult r = XmlProcess().matchNodePair(p.old({"O1", "O2"}), p.fresh({"N"}), {}, {});
  EXPECT_EQ(names(r.matchedPairs), (std::vector<std::string>{"O1->N", "O2->N"}));
  EXPECT_TRUE(r.possibleMatchPair.empty() && r.notMatchedOldNodeList.empty() && r.notMatchedNewNodeList.empty());
}

TEST(Pairing, SurePartnerReplacesAPropagatedOneInPlace) {
  // K pairs with K2 inside the item pair OI/NI; propagation proposes T2 for
  // S (same id, both without description). S's own sure partner S2 later
  // replaces T2 at S's earlier place, before X; T2 stays used.
  Pages p = pages(el("OI", "", "[0,0][100,100]",
                     el("K", R"(resource-id="id/k" text="k")", "[0,0][10,10]") +
                         el("S", R"(resource-id="id/s" text="s")", "[0,20][10,30]")) +
                      el("X", R"(resource-id="id/x" text="x")", "[0,200][10,210]"),
                  el("NI", "", "[0,0][100,100]",
                     el("K2", R"(resource-id="id/k" text="k")", "[0,0][10,10]") +
                         el("T2", R"(resource-id="id/s")", "[0,20][10,30]")) +
                      el("X2", R"(resource-id="id/x" text="x")", "[0,200][10,210]") +
                      el("S2", R"(resource-id="id/s" text="s")", "[0,300][10,310]"));
  // Only K, S, K2 and T2 get item containers; X, X2 and S2 lie outside the items and have none.
  NodePairs oldC2P, newC2P;
  oldC2P.set(named(p.o, "K"), named(p.o, "OI"));
  oldC2P.set(named(p.o, "S"), named(p.o, "OI"));
  newC2P.set(named(p.n, "K2"), named(p.n, "NI"));
  newC2P.set(named(p.n, "T2"), named(p.n, "NI"));
  LeafMatchResult r =
      XmlProcess().matchNodePair(p.old({"K", "X", "S"}), p.fresh({"K2", "T2", "X2", "S2"}), oldC2P, newC2P);
  // The old list runs K, X, S, yet S->S2 sits before X->X2, because S's place was fixed when
  // propagation proposed T2.
  EXPECT_EQ(names(r.matchedPairs), (std::vector<std::string>{"K->K2", "S->S2", "X->X2"}));
  EXPECT_TRUE(r.notMatchedNewNodeList.empty());  // T2 was used by the propagation
  // The seed pair K->K2 records its containers OI->NI as an item pair.
  EXPECT_EQ(names(r.subingMatchedParentNodePairs), std::vector<std::string>{"OI->NI"});
}

TEST(Pairing, SeveralSurePartnersNeedTheSameBounds) {
  // A shared description and a text inside theirs make both new elements
  // sure partners.
  const std::string o = el("O", R"(resource-id="id/o" text="Add" content-desc="Go")", "[0,0][50,50]");
  const std::string a = R"(resource-id="id/n1" text="Add a" content-desc="Go")";
  const std::string b = R"(resource-id="id/n2" text="Add b" content-desc="Go")";
  XmlProcess xp;
  {
    // Neither N1's [0,0][50,51] nor N2's [1,0][50,50] equals O's bounds text [0,0][50,50]. No sure
    // partner is picked, and O keeps both as possible.
    Pages p = pages(o, el("N1", a, "[0,0][50,51]") + el("N2", b, "[1,0][50,50]"));
    LeafMatchResult r = xp.matchNodePair(p.old({"O"}), p.fresh({"N1", "N2"}), {}, {});
    EXPECT_TRUE(r.matchedPairs.empty());
    EXPECT_EQ(names(r.possibleMatchPair), std::vector<std::string>{"O->[N1,N2]"});
  }
  {
    // Only N2's bounds equal O's, so O pairs with N2 and N1 is reported as an unmatched new
    // element.
    Pages p = pages(o, el("N1", a, "[0,0][50,51]") + el("N2", b, "[0,0][50,50]"));
    LeafMatchResult r = xp.matchNodePair(p.old({"O"}), p.fresh({"N1", "N2"}), {}, {});
    EXPECT_EQ(names(r.matchedPairs), std::vector<std::string>{"O->N2"});
    EXPECT_EQ(names(r.notMatchedNewNodeList), std::vector<std::string>{"N1"});
  }
  {
    // Both bounds equal O's, so the first in list order, N1, wins.
    Pages p = pages(o, el("N1", a, "[0,0][50,50]") + el("N2", b, "[0,0][50,50]"));
    LeafMatchResult r = xp.matchNodePair(p.old({"O"}), p.fresh({"N1", "N2"}), {}, {});
    EXPECT_EQ(names(r.matchedPairs), std::vector<std::string>{"O->N1"});
  }
}

TEST(Pairing, SecondPassUsesUpSingleCandidates) {
  // One cue each (text containment): possible, not sure.
  Pages p = pages(el("O1", R"(resource-id="id/a" text="foo")") + el("O2", R"(resource-id="id/b" text="foo")") +
                      el("O3", R"(resource-id="id/c" text="bar")") + el("O4", R"(resource-id="id/d" text="bar x")"),
                  el("N", R"(resource-id="id/n" text="foo bar")") + el("M1", R"(resource-id="id/m1" text="bar x")") +
                      el("M2", R"(resource-id="id/m2" text="bar x y")"));
  LeafMatchResult r = XmlProcess().matchNodePair(p.old({"O1", "O2", "O3", "O4"}), p.fresh({"N", "M1", "M2"}), {}, {});
  // O1 takes N, the only candidate among the leftovers; for O2 nothing is
  // left. O3 sees M1 and M2 (and N, already a partner): possible. O4 sees
  // M1 and M2 again: they stayed leftovers.
  EXPECT_EQ(names(r.matchedPairs), std::vector<std::string>{"O1->N"});
  EXPECT_EQ(names(r.possibleMatchPair), (std::vector<std::string>{"O3->[M1,M2]", "O4->[M1,M2]"}));
  // M1 and M2, named only as possible candidates, do not appear among the unmatched new elements.
  EXPECT_EQ(names(r.notMatchedOldNodeList), std::vector<std::string>{"O2"});
  EXPECT_TRUE(r.notMatchedNewNodeList.empty());
}

TEST(Pairing, PossibleCandidateStaysAvailableToLaterOldElements) {
  // O1's text bar lies inside both "bar x" and "bar y", two candidates, so O1 stays possible. O2's
  // text y lies only inside "bar y", so O2 pairs with M2 even though M2 is among O1's candidates.
  Pages p = pages(el("O1", R"(resource-id="id/a" text="bar")") + el("O2", R"(resource-id="id/b" text="y")"),
                  el("M1", R"(resource-id="id/m1" text="bar x")") + el("M2", R"(resource-id="id/m2" text="bar y")"));
  LeafMatchResult r = XmlProcess().matchNodePair(p.old({"O1", "O2"}), p.fresh({"M1", "M2"}), {}, {});
  EXPECT_EQ(names(r.possibleMatchPair), std::vector<std::string>{"O1->[M1,M2]"});
  EXPECT_EQ(names(r.matchedPairs), std::vector<std::string>{"O2->M2"});
}

TEST(Pairing, ElementsMarkedUsedCountOverAllNewElements) {
  // Propagation marks U2 (inside the new item NI) as used without pairing
  // it; the old leftover P has no leftover candidate, and exactly one
  // acceptable new element outside the partners: U2.
  Pages p = pages(el("OI", "", "[0,0][100,100]", el("K", R"(resource-id="id/k" text="k")", "[0,0][10,10]")) +
                      el("P", R"(resource-id="id/p" text="uu")", "[0,300][10,310]"),
                  el("NI", "", "[0,0][100,100]", el("K2", R"(resource-id="id/k" text="k")", "[0,0][10,10]")) +
                      el("U2", R"(resource-id="id/u" text="uu more")", "[10,10][60,60]"));
  NodePairs oldC2P, newC2P;
  oldC2P.set(named(p.o, "K"), named(p.o, "OI"));
  newC2P.set(named(p.n, "K2"), named(p.n, "NI"));
  LeafMatchResult r = XmlProcess().matchNodePair(p.old({"K", "P"}), p.fresh({"K2", "U2"}), oldC2P, newC2P);
  // P's text uu lies inside U2's "uu more", one cue. U2 is the single acceptable new element
  // beyond the partners, so P pairs with it although propagation had marked it used.
  EXPECT_EQ(names(r.matchedPairs), (std::vector<std::string>{"K->K2", "P->U2"}));
}

// Each row is one new element offered with no old elements. It should come back in
// notMatchedNewNodeList only when it passes the offer filter.
TEST(Pairing, OfferFilterTable) {
  struct Case {
    const char* name;
    const char* element;
    bool offered;
  };
  // A 100 by 10 element, sides in ratio exactly 0.1, is dropped, while 100 by 11 is kept. Zero
  // width or unreadable bounds also drop an element, while bounds whose right and bottom lie
  // before left and top are still kept. A class containing image in any letter case is kept even
  // with empty text, id and description. Otherwise an element is dropped when text, id and
  // description are all empty, and a missing text attribute does not count as empty.
  const Case cases[] = {
      {"ratio exactly 0.1", R"(class="c" text="x" bounds="[0,0][100,10]")", false},
      {"ratio above 0.1", R"(class="c" text="x" bounds="[0,0][100,11]")", true},
      {"no width", R"(class="c" text="x" bounds="[0,0][0,50]")", false},
      {"image class in any case", R"(class="com.x.IMAGEButton" text="" resource-id="" content-desc="" bounds="[0,0][50,50]")", true},
      {"other class, all empty", R"(class="c.TextView" text="" resource-id="" content-desc="" bounds="[0,0][50,50]")", false},
      {"no text attribute", R"(class="c" resource-id="" content-desc="" bounds="[0,0][5,5]")", true},
      {"an id", R"(class="c" text="" resource-id="id/v" content-desc="" bounds="[0,0][50,50]")", true},
      {"a description", R"(class="c" text="" resource-id="" content-desc="d" bounds="[0,0][50,50]")", true},
      {"sizes as they are", R"(class="c" text="x" bounds="[50,50][20,20]")", true},
      {"size unknown", R"(class="c" text="x" bounds="bad")", false},
  };
  XmlProcess xp;
  for (const auto& c : cases) {
    NodeRef root = annotated(kRoot + "<e " + c.element + "/></hierarchy>");
    // With the old list empty, the new element skips pairing and goes straight to the filter.
    LeafMatchResult r = xp.matchNodePair({}, {root->child(0)}, {}, {});
    EXPECT_EQ(r.notMatchedNewNodeList.size(), c.offered ? 1u : 0u) << c.name;
  }
  hiertest::takeVeskoLines();
}

TEST(Pairing, EmptyLists) {
  Pages p = pages(el("O1", R"(resource-id="id/a" text="a")") + el("O2", R"(resource-id="id/b" text="b")"),
                  el("N1", R"(resource-id="id/n" text="n")") + el("N2", R"(text="" resource-id="" content-desc="")"));
  XmlProcess xp;
  // N2 has the TextView class and empty text, id and description, so the filter drops it and only
  // N1 is unmatched.
  LeafMatchResult r = xp.matchNodePair({}, p.fresh({"N1", "N2"}), {}, {});
  EXPECT_TRUE(r.matchedPairs.empty() && r.possibleMatchPair.empty() && r.notMatchedOldNodeList.empty() &&
              r.subingMatchedParentNodePairs.empty());
  EXPECT_EQ(names(r.notMatchedNewNodeList), std::vector<std::string>{"N1"});
  // With no new elements, each old element is unmatched, in input order.
  r = xp.matchNodePair(p.old({"O1", "O2"}), {}, {}, {});
  EXPECT_EQ(names(r.notMatchedOldNodeList), (std::vector<std::string>{"O1", "O2"}));
  EXPECT_TRUE(r.matchedPairs.empty() && r.possibleMatchPair.empty());
}

TEST(Pairing, ContainerListsRecordNoItemPairs) {
  XmlProcess xp;
  const std::string a = hiertest::fixture("notes_old.xml"), b = hiertest::fixture("notes_new.xml");
  // preparePages gives both roots and, for each fixture page, a leaf list and a parent list.
  auto [o, n, oldLeaves, newLeaves, oldParents, newParents] = hiertest::preparePages(xp, a, b);
  // Leaf-to-item-container maps are built for both pages; the old one must be non-empty for the
  // leaf pass below to find item pairs.
  auto [oldC2P, newC2P] = xp.denoteMaxNoneCoveredParentToChildNode(oldLeaves, newLeaves);
  EXPECT_FALSE(oldC2P.empty());
  LeafMatchResult leaves = xp.matchNodePair(oldLeaves, newLeaves, oldC2P, newC2P);
  EXPECT_FALSE(leaves.subingMatchedParentNodePairs.empty());
  // The same maps used with the container lists record no item pairs, and the matched, possible
  // and unmatched counts add up to the number of old containers.
  LeafMatchResult containers = xp.matchNodePair(oldParents, newParents, oldC2P, newC2P);
  EXPECT_TRUE(containers.subingMatchedParentNodePairs.empty());
  EXPECT_EQ(containers.matchedPairs.size() + containers.possibleMatchPair.size() +
                containers.notMatchedOldNodeList.size(),
            oldParents.size());
}

}  // namespace
}  // namespace brannic
