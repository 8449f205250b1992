// Sibling propagation inside item containers and container promotion.
#include <gtest/gtest.h>

#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::annotated;
using hiertest::named;
using hiertest::names;

const std::string kRoot = "<hierarchy class=\"hierarchy\" width=\"1000\" height=\"1000\">";

std::string el(const std::string& name, const std::string& attrs, const std::string& bounds,
               const std::string& kids = "") {
  std::string open = "<e class=\"android.widget.TextView\" name=\"" + name + "\" " + attrs + " bounds=\"" + bounds + "\"";
  return kids.empty() ? open + "/>" : open + ">" + kids + "</e>";
}

const std::string kK = R"(resource-id="id/k" text="k" content-desc="dk")";

// Old item OI holds K and S; new item NI holds K2 and S2; K pairs with K2.
struct Items {
  NodeRef oldRoot, newRoot;
  NodeRef get(const std::string& name) const {
    try {
      return named(oldRoot, name);
    } catch (...) {
      return named(newRoot, name);
    }
  }
};

Items items(const std::string& sAttrs, const std::string& s2Attrs, const std::string& extraNew = "") {
  Items it;
  it.oldRoot = annotated(kRoot +
                         el("OI", "", "[0,0][100,100]",
                            el("K", kK, "[0,0][10,10]") + el("S", sAttrs, "[0,20][10,30]")) +
                         "</hierarchy>");
  it.newRoot = annotated(kRoot +
                         el("NI", "", "[0,0][100,100]",
                            el("K2", kK, "[0,0][10,10]") + el("S2", s2Attrs, "[0,20][10,30]") + extraNew) +
                         "<e class=\"c\" name=\"far\" text=\"far\" bounds=\"[500,500][600,600]\"/></hierarchy>");
  return it;
}

TEST(Propagation, SiblingCueTable) {
  struct Case {
    const char* name;
    const char* s;
    const char* s2;
    bool paired;  // S proposed S2, else the new item NI
  };
  const Case cases[] = {
      {"equal id and text, descriptions differ", R"(resource-id="id/s" text="t" content-desc="a")",
       R"(resource-id="id/s" text="t" content-desc="b")", true},
      {"equal id only", R"(resource-id="id/s" text="t1" content-desc="a")",
       R"(resource-id="id/s" text="t2" content-desc="b")", false},
      {"equal id, description and text both missing", R"(resource-id="id/s")", R"(resource-id="id/s")", true},
      {"equal id, description and text both empty", R"(resource-id="id/s" text="" content-desc="")",
       R"(resource-id="id/s" text="" content-desc="")", false},
      {"empty description against a missing one", R"(resource-id="id/s" content-desc="")", R"(resource-id="id/s")",
       true},  // the id and the two missing texts agree
      {"missing ids agree", R"(text="t" content-desc="a")", R"(text="t" content-desc="a")", true},
      {"empty ids do not", R"(resource-id="" text="t" content-desc="")", R"(resource-id="" text="t" content-desc="")",
       false},
  };
  XmlProcess xp;
  for (const auto& c : cases) {
    Items it = items(c.s, c.s2);
    NodePairs oldC2P, newC2P, recorded;
    oldC2P.set(it.get("K"), it.get("OI"));
    oldC2P.set(it.get("S"), it.get("OI"));
    newC2P.set(it.get("K2"), it.get("NI"));
    newC2P.set(it.get("S2"), it.get("NI"));
    NodeList newList{it.get("K2"), it.get("S2"), it.get("far")};
    auto [proposals, shouldUse] =
        xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("K2"), oldC2P, newC2P, newList, recorded);
    EXPECT_EQ(names(proposals), (std::vector<std::string>{"K->K2", c.paired ? "S->S2" : "S->NI"})) << c.name;
    EXPECT_EQ(names(shouldUse), (std::vector<std::string>{"K2", "S2"})) << c.name;
    EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NI"}) << c.name;
  }
}

TEST(Propagation, LastQualifyingSiblingWinsAndSiblingsAreNotUsedUp) {
  const std::string same = R"(resource-id="id/s" text="t")";
  Items it = items(same, same, el("S3", same, "[0,40][10,50]"));
  // A second old sibling T that agrees with the same new siblings.
  XmlProcess xp;
  NodeRef oldRoot = annotated(kRoot +
                              el("OI", "", "[0,0][100,100]",
                                 el("K", kK, "[0,0][10,10]") + el("S", same, "[0,20][10,30]") +
                                     el("T", same, "[0,40][10,50]")) +
                              "</hierarchy>");
  NodePairs oldC2P, newC2P, recorded;
  for (const char* n : {"K", "S", "T"}) oldC2P.set(named(oldRoot, n), named(oldRoot, "OI"));
  for (const char* n : {"K2", "S2", "S3"}) newC2P.set(it.get(n), it.get("NI"));
  auto [proposals, shouldUse] = xp.denoteSublingNodeAsSureMatch(named(oldRoot, "K"), it.get("K2"), oldC2P, newC2P,
                                                                {it.get("far"), it.get("S3")}, recorded);
  EXPECT_EQ(names(proposals), (std::vector<std::string>{"K->K2", "S->S3", "T->S3"}));
  EXPECT_EQ(names(shouldUse), std::vector<std::string>{"S3"});  // in the order of the list given
}

TEST(Propagation, NothingUnlessBothLeavesHaveItemContainers) {
  Items it = items(R"(resource-id="id/s")", R"(resource-id="id/s")");
  XmlProcess xp;
  NodePairs oldC2P, newC2P, recorded;
  oldC2P.set(it.get("S"), it.get("OI"));
  newC2P.set(it.get("S2"), it.get("NI"));
  NodeList newList{it.get("K2"), it.get("S2")};
  auto r = xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("S2"), oldC2P, newC2P, newList, recorded);
  EXPECT_TRUE(r.first.empty() && r.second.empty());
  r = xp.denoteSublingNodeAsSureMatch(it.get("S"), it.get("K2"), oldC2P, newC2P, newList, recorded);
  EXPECT_TRUE(r.first.empty() && r.second.empty());
  EXPECT_TRUE(recorded.empty());
}

TEST(Propagation, LaterRecordingForTheSameOldItemWins) {
  XmlProcess xp;
  NodeRef oldRoot = annotated(kRoot + el("OI", "", "[0,0][100,100]", el("K", kK, "[0,0][10,10]") +
                                                                       el("S", kK, "[0,20][10,30]")) +
                              "</hierarchy>");
  NodeRef newRoot = annotated(kRoot + el("NI", "", "[0,0][100,100]", el("K2", kK, "[0,0][10,10]")) +
                              el("NJ", "", "[0,200][100,300]", el("S2", kK, "[0,200][10,210]")) + "</hierarchy>");
  NodePairs oldC2P, newC2P, recorded;
  oldC2P.set(named(oldRoot, "K"), named(oldRoot, "OI"));
  oldC2P.set(named(oldRoot, "S"), named(oldRoot, "OI"));
  newC2P.set(named(newRoot, "K2"), named(newRoot, "NI"));
  newC2P.set(named(newRoot, "S2"), named(newRoot, "NJ"));
  NodeList newList{named(newRoot, "K2"), named(newRoot, "S2")};
  xp.denoteSublingNodeAsSureMatch(named(oldRoot, "K"), named(newRoot, "K2"), oldC2P, newC2P, newList, recorded);
  EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NI"});
  xp.denoteSublingNodeAsSureMatch(named(oldRoot, "S"), named(newRoot, "S2"), oldC2P, newC2P, newList, recorded);
  EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NJ"});
}

TEST(Propagation, LeavesThatAreTheirOwnItemContainers) {
  Items it = items(R"(resource-id="id/s")", R"(resource-id="id/s")");
  it.newRoot = annotated(kRoot + el("K2", R"(resource-id="id/k" text="other" content-desc="other")", "[0,0][10,10]") +
                         "</hierarchy>");
  XmlProcess xp;
  NodePairs oldC2P, newC2P, recorded;
  oldC2P.set(it.get("K"), it.get("K"));
  newC2P.set(it.get("K2"), it.get("K2"));
  auto [proposals, shouldUse] =
      xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("K2"), oldC2P, newC2P, {it.get("K2")}, recorded);
  // One cue only, so the fallback: the new item container, which is K2.
  EXPECT_EQ(names(proposals), std::vector<std::string>{"K->K2"});
  EXPECT_EQ(names(shouldUse), std::vector<std::string>{"K2"});
  EXPECT_EQ(names(recorded), std::vector<std::string>{"K->K2"});
}

// ---------------------------------------------------------------- promotion

TEST(Promotion, RecordedPairsThatCoverBothSidesPromote) {
  NodeRef o = annotated(kRoot + el("OA", "", "[0,0][100,100]") + el("OB", "", "[0,0][50,50]") + "</hierarchy>");
  NodeRef n = annotated(kRoot + el("NA", "", "[0,0][100,100]") + el("NB", "", "[0,0][50,50]") +
                        el("NC", "", "[200,200][300,300]") + "</hierarchy>");
  auto O = [&](const char* x) { return named(o, x); };
  auto N = [&](const char* x) { return named(n, x); };
  XmlProcess xp;
  NodePairs recorded;
  recorded.set(O("OA"), N("NA"));

  NodeCandidates possible;
  possible.set(O("OB"), {N("NC"), N("NB"), N("NA")});  // NB is the first that passes
  possible.set(O("OA"), {N("NC"), N("NB")});            // nothing covers NC; NB passes
  NodeCandidates stays;
  stays.set(O("OB"), {});
  auto [promoted, still] = xp.sublingProcessPossibleParentMatchPair(possible, recorded);
  EXPECT_EQ(names(promoted), (std::vector<std::string>{"OB->NB", "OA->NB"}));
  EXPECT_TRUE(still.empty());

  auto r = xp.sublingProcessPossibleParentMatchPair(stays, recorded);
  EXPECT_TRUE(r.first.empty());
  EXPECT_EQ(names(r.second), std::vector<std::string>{"OB->[]"});

  // The recorded container must not be smaller than the possible one.
  NodePairs small;
  small.set(O("OB"), N("NB"));
  NodeCandidates big;
  big.set(O("OA"), {N("NA"), N("NB")});
  r = xp.sublingProcessPossibleParentMatchPair(big, small);
  EXPECT_TRUE(r.first.empty());
  EXPECT_EQ(names(r.second), std::vector<std::string>{"OA->[NA,NB]"});

  // Without recorded pairs everything stays possible, in order.
  r = xp.sublingProcessPossibleParentMatchPair(possible, {});
  EXPECT_TRUE(r.first.empty());
  EXPECT_EQ(names(r.second), (std::vector<std::string>{"OB->[NC,NB,NA]", "OA->[NC,NB]"}));
}

}  // namespace
}  // namespace brannic
