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

// Same as the pairing tests' helper, except that bounds has no default here and every element must
// be given one.
std::string el(const std::string& name, const std::string& attrs, const std::string& bounds,
               const std::string& kids = "") {
  std::string open = "<e class=\"android.widget.TextView\" name=\"" + name + "\" " + attrs + " bounds=\"" + bounds + "\"";
  return kids.empty() ? open + "/>" : open + ">" + kids + "</e>";
}

// K and K2 both use these attributes, agreeing on id, text and description, so the seed pair K->K2
// agrees on all three cues.
const std::string kK = R"(resource-id="id/k" text="k" content-desc="dk")";

// Old item OI holds K and S; new item NI holds K2 and S2; K pairs with K2.
struct Items {
  NodeRef oldRoot, newRoot;
  // Tries the old page first and, when named throws for a missing name, the new one; a name
  // present on both pages resolves to the old element.
  NodeRef get(const std::string& name) const {
    try {
      return named(oldRoot, name);
    } catch (...) {
      return named(newRoot, name);
    }
  }
};

// extraNew is placed inside NI after S2. The far element sits outside NI with its own text and no
// id, so it has no item container.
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
      // One cue, but S2 is the item's only leaf with S's id (see the table
      // of the id rule below).
      {"equal id only", R"(resource-id="id/s" text="t1" content-desc="a")",
       R"(resource-id="id/s" text="t2" content-desc="b")", true},
      {"equal id, description and text both missing", R"(resource-id="id/s")", R"(resource-id="id/s")", true},
      {"equal id, description and text both empty", R"(resource-id="id/s" text="" content-desc="")",
       R"(resource-id="id/s" text="" content-desc="")", true},
      {"empty description against a missing one", R"(resource-id="id/s" content-desc="")", R"(resource-id="id/s")",
       true},  // the id and the two missing texts agree
      {"missing ids agree", R"(text="t" content-desc="a")", R"(text="t" content-desc="a")", true},
      {"empty ids do not", R"(resource-id="" text="t" content-desc="")", R"(resource-id="" text="t" content-desc="")",
       false},
  };
  XmlProcess xp;
  for (const auto& c : cases) {
    Items it = items(c.s, c.s2);
    // recorded collects the item-container pairs each call finds.
    NodePairs oldC2P, newC2P, recorded;
    oldC2P.set(it.get("K"), it.get("OI"));
    oldC2P.set(it.get("S"), it.get("OI"));
    newC2P.set(it.get("K2"), it.get("NI"));
    newC2P.set(it.get("S2"), it.get("NI"));
    // far is in the list but belongs to no item, and it never becomes a proposal.
    NodeList newList{it.get("K2"), it.get("S2"), it.get("far")};
    // The seed pair K->K2 and their containers OI and NI drive the call. It returns proposals for
    // the old item's leaves and the new elements to mark used.
    auto [proposals, shouldUse] =
        xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("K2"), oldC2P, newC2P, newList, recorded);
    // Proposals start with the seed pair, then give S either S2 or, when no sibling qualifies, the
    // new item NI itself.
    EXPECT_EQ(names(proposals), (std::vector<std::string>{"K->K2", c.paired ? "S->S2" : "S->NI"})) << c.name;
    // K2 and S2 are marked used in every row, even when S is proposed NI.
    EXPECT_EQ(names(shouldUse), (std::vector<std::string>{"K2", "S2"})) << c.name;
    // The seed's containers are recorded once, as OI->NI.
    EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NI"}) << c.name;
  }
}

// When no new sibling agrees on two cues, the one sibling whose non-empty
// id is the old leaf's is proposed, and the item container only when no
// sibling or more than one has it.
TEST(Propagation, SiblingWithTheLeafsOwnIdTable) {
  struct Case {
    const char* name;
    const char* s;
    const char* s2;
    const char* s3;  // a third new leaf of the item, or none
    const char* proposed;
  };
  // In the first row S2 wins by equal id and text, though S3 also has S's id. In the third row S2
  // has id/t, so S3 is the only sibling with id/s and is proposed although it comes after S2.
  const Case cases[] = {
      {"two cues decide before the id", R"(resource-id="id/s" text="on" content-desc="")",
       R"(resource-id="id/s" text="on" content-desc="")", R"(resource-id="id/s" text="" content-desc="")", "S2"},
      {"one sibling has the leaf's id", R"(resource-id="id/s" text="" content-desc="")",
       R"(resource-id="id/s" text="" content-desc="")", nullptr, "S2"},
      {"one sibling has the leaf's id, another does not",
       R"(resource-id="id/s" text="" content-desc="")", R"(resource-id="id/t" text="" content-desc="")",
       R"(resource-id="id/s" text="" content-desc="")", "S3"},
      {"two siblings have the leaf's id", R"(resource-id="id/s" text="" content-desc="")",
       R"(resource-id="id/s" text="" content-desc="")", R"(resource-id="id/s" text="" content-desc="")", "NI"},
      {"the leaf's id is empty", R"(resource-id="" text="" content-desc="")",
       R"(resource-id="" text="" content-desc="")", nullptr, "NI"},
      {"the leaf has no id", R"(text="" content-desc="")", R"(text="" content-desc="")", nullptr, "NI"},
      {"no sibling has the leaf's id", R"(resource-id="id/s" text="" content-desc="")",
       R"(resource-id="id/t" text="" content-desc="")", nullptr, "NI"},
  };
  XmlProcess xp;
  for (const auto& c : cases) {
    // S3, when given, sits inside NI below S2, at [0,40][10,50].
    Items it = items(c.s, c.s2, c.s3 ? el("S3", c.s3, "[0,40][10,50]") : "");
    NodePairs oldC2P, newC2P, recorded;
    oldC2P.set(it.get("K"), it.get("OI"));
    oldC2P.set(it.get("S"), it.get("OI"));
    NodeList newList{it.get("K2"), it.get("S2")};
    if (c.s3) newList.push_back(it.get("S3"));
    // Every new leaf of the row, S3 included, is mapped to NI, so all are siblings of K2.
    for (const NodeRef& n : newList) newC2P.set(n, it.get("NI"));
    auto [proposals, shouldUse] =
        xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("K2"), oldC2P, newC2P, newList, recorded);
    // std::string wraps the first literal because c.proposed is a const char*, and two pointers
    // cannot be added.
    EXPECT_EQ(names(proposals), (std::vector<std::string>{"K->K2", std::string("S->") + c.proposed})) << c.name;
  }
}

// A list whose rows hold a text and a check box that has only its id, as
// device dumps write them, and a row inserted above: the check box of a
// row pairs with the check box of that row's partner, not with the row.
TEST(Propagation, CheckBoxOfAPairedRowPairsWithThatRowsCheckBox) {
  // Builds a ListView page with one LinearLayout row per title, each row 100 units tall and
  // stacked from the top. Each row holds a title TextView and a CheckBox whose text and
  // description are empty, so the box has only its id, and every row's box shares that id.
  auto rows = [](const std::vector<std::string>& titles, const std::string& prefix) {
    std::string xml = kRoot + "<e class=\"android.widget.ListView\" name=\"" + prefix +
                      "L\" resource-id=\"android:id/list\" text=\"\" content-desc=\"\" bounds=\"[0,0][1000,1000]\">";
    for (std::size_t i = 0; i < titles.size(); ++i) {
      const std::string top = std::to_string(100 * i), bottom = std::to_string(100 * i + 100);
      const std::string n = prefix + std::to_string(i);
      xml += "<e class=\"android.widget.LinearLayout\" name=\"" + n + "\" resource-id=\"\" text=\"\" "
             "content-desc=\"\" bounds=\"[0," + top + "][1000," + bottom + "]\">" +
             "<e class=\"android.widget.TextView\" name=\"" + n + "t\" resource-id=\"android:id/title\" text=\"" +
             titles[i] + "\" content-desc=\"\" bounds=\"[0," + top + "][800," + bottom + "]\"/>" +
             "<e class=\"android.widget.CheckBox\" name=\"" + n + "c\" resource-id=\"android:id/checkbox\" "
             "text=\"\" content-desc=\"\" bounds=\"[850," + top + "][950," + bottom + "]\"/></e>";
    }
    return xml + "</e></hierarchy>";
  };
  // The new page inserts Airplane mode above the others, so each old row i reappears as new row
  // i+1, 100 units lower.
  const std::string oldXml = rows({"Wi-Fi", "Bluetooth", "Location"}, "o");
  const std::string newXml = rows({"Airplane mode", "Wi-Fi", "Bluetooth", "Location"}, "n");
  XmlProcess xp;
  // isXmlMatch compares the two pages end to end and returns the element pairs it settled.
  PageMatchResult r = xp.isXmlMatch(oldXml, newXml, false, true, 0.5);
  std::vector<std::string> checkBoxes;
  // Only pairs whose old element is a check box are kept, named old->new.
  for (const auto& [o, n] : r.matchedChildNodePairList)
    if (hiertest::attr(o, "resource-id") == "android:id/checkbox")
      checkBoxes.push_back(hiertest::attr(o, "name") + "->" + hiertest::attr(n, "name"));
  // Each box follows its row's title: o0c, Wi-Fi's box, pairs with n1c, not with n0c, which sits
  // in Airplane mode's row at the same position.
  EXPECT_EQ(checkBoxes, (std::vector<std::string>{"o0c->n1c", "o1c->n2c", "o2c->n3c"}));
  // The child lists of the two pages are also reported as matched.
  EXPECT_TRUE(r.isMatchedTwoChildList);
}

TEST(Propagation, LastQualifyingSiblingWinsAndSiblingsAreNotUsedUp) {
  const std::string same = R"(resource-id="id/s" text="t")";
  // S, S2 and S3 all carry the same id and text, so S2 and S3 each agree with S on two cues.
  Items it = items(same, same, el("S3", same, "[0,40][10,50]"));
  // A second old sibling T that agrees with the same new siblings.
  XmlProcess xp;
  // A separate old page adds T beside S. it.get still finds the new elements, because their names
  // do not occur on it.oldRoot.
  NodeRef oldRoot = annotated(kRoot +
                              el("OI", "", "[0,0][100,100]",
                                 el("K", kK, "[0,0][10,10]") + el("S", same, "[0,20][10,30]") +
                                     el("T", same, "[0,40][10,50]")) +
                              "</hierarchy>");
  NodePairs oldC2P, newC2P, recorded;
  for (const char* n : {"K", "S", "T"}) oldC2P.set(named(oldRoot, n), named(oldRoot, "OI"));
  for (const char* n : {"K2", "S2", "S3"}) newC2P.set(it.get(n), it.get("NI"));
  // S2 is left out of the list passed, yet S and T are both proposed S3, which follows S2 inside
  // NI; giving S3 to S does not take it from T.
  auto [proposals, shouldUse] = xp.denoteSublingNodeAsSureMatch(named(oldRoot, "K"), it.get("K2"), oldC2P, newC2P,
                                                                {it.get("far"), it.get("S3")}, recorded);
  EXPECT_EQ(names(proposals), (std::vector<std::string>{"K->K2", "S->S3", "T->S3"}));
  // K2, also absent from the list passed, is not marked used.
  EXPECT_EQ(names(shouldUse), std::vector<std::string>{"S3"});  // in the order of the list given
}

TEST(Propagation, NothingUnlessBothLeavesHaveItemContainers) {
  Items it = items(R"(resource-id="id/s")", R"(resource-id="id/s")");
  XmlProcess xp;
  NodePairs oldC2P, newC2P, recorded;
  // K and K2 get no container here; only S and S2 do.
  oldC2P.set(it.get("S"), it.get("OI"));
  newC2P.set(it.get("S2"), it.get("NI"));
  NodeList newList{it.get("K2"), it.get("S2")};
  // K has no old item container, so nothing is proposed, marked or recorded.
  auto r = xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("S2"), oldC2P, newC2P, newList, recorded);
  EXPECT_TRUE(r.first.empty() && r.second.empty());
  // Here the new seed K2 lacks a container, and the result is again empty.
  r = xp.denoteSublingNodeAsSureMatch(it.get("S"), it.get("K2"), oldC2P, newC2P, newList, recorded);
  EXPECT_TRUE(r.first.empty() && r.second.empty());
  EXPECT_TRUE(recorded.empty());
}

TEST(Propagation, LaterRecordingForTheSameOldItemWins) {
  XmlProcess xp;
  // Old item OI holds K and S, both with kK. On the new page, K2 sits in item NI and S2 in a
  // second item NJ lower down.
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
  // The first call seeds K->K2 and records OI->NI.
  xp.denoteSublingNodeAsSureMatch(named(oldRoot, "K"), named(newRoot, "K2"), oldC2P, newC2P, newList, recorded);
  EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NI"});
  // Seeding S->S2, whose containers are OI and NJ, replaces the entry for OI rather than adding a
  // second one.
  xp.denoteSublingNodeAsSureMatch(named(oldRoot, "S"), named(newRoot, "S2"), oldC2P, newC2P, newList, recorded);
  EXPECT_EQ(names(recorded), std::vector<std::string>{"OI->NJ"});
}

TEST(Propagation, LeavesThatAreTheirOwnItemContainers) {
  Items it = items(R"(resource-id="id/s")", R"(resource-id="id/s")");
  // The new page now holds only K2, with no item around it and with text and description unlike
  // K's, so only the id agrees.
  it.newRoot = annotated(kRoot + el("K2", R"(resource-id="id/k" text="other" content-desc="other")", "[0,0][10,10]") +
                         "</hierarchy>");
  XmlProcess xp;
  NodePairs oldC2P, newC2P, recorded;
  // Each leaf is its own item container here.
  oldC2P.set(it.get("K"), it.get("K"));
  newC2P.set(it.get("K2"), it.get("K2"));
  auto [proposals, shouldUse] =
      xp.denoteSublingNodeAsSureMatch(it.get("K"), it.get("K2"), oldC2P, newC2P, {it.get("K2")}, recorded);
  // One cue only, so the fallback: the new item container, which is K2.
  EXPECT_EQ(names(proposals), std::vector<std::string>{"K->K2"});
  EXPECT_EQ(names(shouldUse), std::vector<std::string>{"K2"});
  // The recorded container pair is the two leaves themselves.
  EXPECT_EQ(names(recorded), std::vector<std::string>{"K->K2"});
}

// ---------------------------------------------------------------- promotion

TEST(Promotion, RecordedPairsThatCoverBothSidesPromote) {
  // OB lies inside OA and NB inside NA, NA's bounds equal OA's, and NC lies apart from both.
  NodeRef o = annotated(kRoot + el("OA", "", "[0,0][100,100]") + el("OB", "", "[0,0][50,50]") + "</hierarchy>");
  NodeRef n = annotated(kRoot + el("NA", "", "[0,0][100,100]") + el("NB", "", "[0,0][50,50]") +
                        el("NC", "", "[200,200][300,300]") + "</hierarchy>");
  auto O = [&](const char* x) { return named(o, x); };
  auto N = [&](const char* x) { return named(n, x); };
  XmlProcess xp;
  NodePairs recorded;
  // Only OA->NA is recorded, and candidates are checked against it.
  recorded.set(O("OA"), N("NA"));

  NodeCandidates possible;
  possible.set(O("OB"), {N("NC"), N("NB"), N("NA")});  // NB is the first that passes
  possible.set(O("OA"), {N("NC"), N("NB")});            // nothing covers NC; NB passes
  NodeCandidates stays;
  stays.set(O("OB"), {});
  // For each possible entry the first candidate that passes is promoted, so OB, whose list starts
  // with NC, still gets NB. Results keep the input order, and nothing stays possible.
  auto [promoted, still] = xp.sublingProcessPossibleParentMatchPair(possible, recorded);
  EXPECT_EQ(names(promoted), (std::vector<std::string>{"OB->NB", "OA->NB"}));
  EXPECT_TRUE(still.empty());

  // An empty candidate list is never promoted and comes back unchanged.
  auto r = xp.sublingProcessPossibleParentMatchPair(stays, recorded);
  EXPECT_TRUE(r.first.empty());
  EXPECT_EQ(names(r.second), std::vector<std::string>{"OB->[]"});

  // The recorded container must not be smaller than the possible one.
  NodePairs small;
  small.set(O("OB"), N("NB"));
  NodeCandidates big;
  big.set(O("OA"), {N("NA"), N("NB")});
  // With OB->NB recorded, OA, which contains OB rather than lying inside it, is not promoted and
  // keeps its full candidate list.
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
