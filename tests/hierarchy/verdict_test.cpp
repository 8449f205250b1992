// The page verdict and its 8-part result.
#include <gtest/gtest.h>

#include <set>

#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::attr;
using hiertest::num;
using hiertest::page;
using hiertest::W;

// A leaf that pairs only with an identical one: its own id, text and
// description.
W unique(const std::string& key, int row) {
  // Each field embeds the key, so two leaves agree on id, text and description only when their
  // keys are equal.
  W w;
  w.rid = "com.example.notes:id/" + key;
  w.text = "text " + key + ".";
  w.desc = "desc " + key + ".";
  // Rows are 200 pixels apart and 150 high: row 2 gives "[0,400][1080,550]", so no two rows
  // overlap.
  w.bounds = "[0," + std::to_string(row * 200) + "][1080," + std::to_string(row * 200 + 150) + "]";
  return w;
}

// Rows follow list order from 0, so the k-th key sits at row k.
std::vector<W> uniques(std::initializer_list<const char*> keys) {
  std::vector<W> out;
  int row = 0;
  for (const char* k : keys) out.push_back(unique(k, row++));
  return out;
}

// A full-screen FrameLayout that holds the given leaves as its children.
W frame(std::vector<W> kids) {
  W f;
  f.cls = "android.widget.FrameLayout";
  f.bounds = "[0,0][1080,1920]";
  f.kids = std::move(kids);
  return f;
}

// One matcher call: the sureLevel, sure and threshold arguments passed to isXmlMatch, and the
// verdict expected back.
struct Call {
  bool sureLevel, sure;
  double threshold;
  bool verdict;
};

// Each call runs on a fresh XmlProcess. The score is expected to be the same whatever the
// arguments, so only the verdict depends on them.
void expectVerdicts(const std::string& oldXml, const std::string& newXml, double score, const std::vector<Call>& calls) {
  for (const auto& c : calls) {
    XmlProcess xp;
    PageMatchResult r = xp.isXmlMatch(oldXml, newXml, c.sureLevel, c.sure, c.threshold);
    EXPECT_EQ(r.isMatchedTwoChildList, c.verdict)
        << "sureLevel " << c.sureLevel << " sure " << c.sure << " threshold " << c.threshold;
    EXPECT_DOUBLE_EQ(r.scoreMappingBig, score);
  }
}

// Nine of ten old leaves have an identical partner, so the score is 9/10 = 0.9. At threshold 1 the
// expected verdict passes when sure is true and fails when it is false.
TEST(Verdict, NineOfTenReachesTheLabellersThreshold) {
  const std::string oldXml = page({frame(uniques({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}))});
  const std::string newXml = page({frame(uniques({"a", "b", "c", "d", "e", "f", "g", "h", "i", "zz"}))});
  expectVerdicts(oldXml, newXml, 0.9, {{false, true, 1, true}, {false, false, 1, false}, {true, true, 1, true}});
  XmlProcess xp;
  PageMatchResult r = xp.isXmlMatch(oldXml, newXml, false, true, 1);
  // The tenth pair differs in every cue, so it is left out on both sides: old "j" and new "zz".
  EXPECT_EQ(r.matchedChildNodePairList.size(), 9u);
  ASSERT_EQ(r.notMatchedOldNodeList.size(), 1u);
  EXPECT_EQ(attr(r.notMatchedOldNodeList[0], "text"), "text j.");
  ASSERT_EQ(r.notMatchedNewNodeList.size(), 1u);
  EXPECT_EQ(attr(r.notMatchedNewNodeList[0], "text"), "text zz.");
}

// Ten old leaves against seven new ones. Counting the four possible leaves, the score is (5 + 4) /
// 10 = 0.9. With sureLevel set, the expected verdict fails at threshold 1 and passes at 0.5 and
// 0.6.
TEST(Verdict, PossiblePairsCountForTheScoreNotForTheSureShare) {
  // 5 sure, 4 with two possible partners each, 1 without.
  std::vector<W> oldLeaves = uniques({"s1", "s2", "s3", "s4", "s5", "u"});
  std::vector<W> newLeaves = uniques({"s1", "s2", "s3", "s4", "s5"});
  // Old p0 to p3 share only the text "pp" with new n0 and n1; their ids and descriptions still
  // differ.
  for (int i = 0; i < 4; ++i) {
    W p = unique("p" + std::to_string(i), 10 + i);
    p.text = "pp";
    oldLeaves.push_back(p);
  }
  for (int i = 0; i < 2; ++i) {
    W n = unique("n" + std::to_string(i), 20 + i);
    n.text = "pp";
    newLeaves.push_back(n);
  }
  const std::string oldXml = page({frame(oldLeaves)}), newXml = page({frame(newLeaves)});
  expectVerdicts(oldXml, newXml, 0.9,
                 {{false, true, 1, true}, {true, true, 1, false}, {true, true, 0.5, true}, {true, true, 0.6, true},
                  {true, false, 0.6, false}});
  // Five identical leaves pair surely, the four "pp" leaves become possible entries, and "u" stays
  // unmatched.
  PageMatchResult r = XmlProcess().isXmlMatch(oldXml, newXml, false, true, 1);
  EXPECT_EQ(r.matchedChildNodePairList.size(), 5u);
  EXPECT_EQ(r.possibleMatchPair.size(), 4u);  // one count per old leaf, whatever its list holds
  // Each of the four is offered both new "pp" leaves.
  for (const auto& [old, candidates] : r.possibleMatchPair) EXPECT_EQ(candidates.size(), 2u);
  EXPECT_EQ(r.notMatchedOldNodeList.size(), 1u);
}

// The score is the share of old leaves paired: 4 of 10 gives 0.4 and passes at threshold 0.5,
// while 3 of 10 gives 0.3 and fails.
TEST(Verdict, FourOfTenReachesTheSearchThreshold) {
  const auto keys = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  const std::string oldXml = page({frame(uniques(keys))});
  expectVerdicts(oldXml, page({frame(uniques({"a", "b", "c", "d"}))}), 0.4, {{false, true, 0.5, true}});
  expectVerdicts(oldXml, page({frame(uniques({"a", "b", "c"}))}), 0.3, {{false, true, 0.5, false}});
}

// everyCaller covers the argument combinations used above. A page compared with itself should
// score 1.0 and pass under each of them.
TEST(Verdict, PageAgainstItselfAndAgainstAPageWithMore) {
  const std::string notes = hiertest::fixture("notes_old.xml");
  const std::vector<Call> everyCaller = {{false, true, 1, true}, {false, true, 0.5, true}, {true, true, 1, true},
                                         {false, false, 1, true}};
  expectVerdicts(notes, notes, 1.0, everyCaller);
  PageMatchResult r = XmlProcess().isXmlMatch(notes, notes, false, true, 1);
  // Comparing a page with itself pairs each leaf with the element at its own page position.
  for (const auto& [o, n] : r.matchedChildNodePairList) EXPECT_EQ(o->indexInPage(), n->indexInPage());
  EXPECT_TRUE(r.notMatchedNewNodeList.empty());

  // The new page holds the three old leaves plus "y" in front and "x" at the end. Extra new leaves
  // leave the old side's score at 1.0.
  std::vector<W> base = uniques({"a", "b", "c"});
  std::vector<W> more = base;
  more.push_back(unique("x", 5));
  more.insert(more.begin(), unique("y", 6));
  expectVerdicts(page({frame(base)}), page({frame(more)}), 1.0, everyCaller);
}

// A childless ListView gives the new page no candidate leaves. Both old leaves stay unmatched, the
// score is 0.0, and even threshold 0.01 fails.
TEST(Verdict, NewPageWithoutCandidateLeaves) {
  const std::string oldXml = page({frame(uniques({"a", "b"}))});
  W list;
  list.cls = "android.widget.ListView";
  const std::string emptyNew = page({list});
  PageMatchResult r = XmlProcess().isXmlMatch(oldXml, emptyNew, false, true, 0.5);
  EXPECT_FALSE(r.isMatchedTwoChildList);
  EXPECT_EQ(r.scoreMappingBig, 0.0);
  EXPECT_TRUE(r.matchedChildNodePairList.empty() && r.possibleMatchPair.empty());
  EXPECT_EQ(r.notMatchedOldNodeList.size(), 2u);
  expectVerdicts(oldXml, emptyNew, 0.0, {{false, false, 0.01, false}, {true, false, 0.01, false}});
}

TEST(Verdict, OldPageWithoutCandidateLeaves) {
  W list;
  list.cls = "android.widget.ListView";
  const std::string emptyPage = page({list});
  const std::string withLeaves = page({frame(uniques({"a", "b"}))});
  // Against a page with leaves: no match, score 0, for every threshold.
  expectVerdicts(emptyPage, withLeaves, 0.0, {{false, true, 1, false}, {false, false, 0, false}, {true, true, -1, false}});
  // With no old leaves, both new leaves are reported as unmatched.
  PageMatchResult r = XmlProcess().isXmlMatch(emptyPage, withLeaves, false, true, 0.5);
  EXPECT_EQ(r.notMatchedNewNodeList.size(), 2u);
  EXPECT_TRUE(r.notMatchedOldNodeList.empty() && r.matchedChildNodePairList.empty());
  // Two pages without leaves match.
  expectVerdicts(emptyPage, emptyPage, 1.0, {{false, true, 1, true}, {true, true, 0.5, true}});
  // scoreTwoNode gives zero shares for all-empty input, in contrast with the 1.0 that isXmlMatch
  // reports for two pages without leaves.
  EXPECT_EQ(XmlProcess().scoreTwoNode({}, {}, {}, {}), std::make_pair(0.0, 0.0));
}

// The old list alone is the denominator. With four old elements, one sure pair plus one possible
// entry give 2/4 = 0.5 for the first share, and the sure pair alone gives 1/4 = 0.25. The two
// unmatched elements and the three candidates add nothing.
TEST(Verdict, ScoreTwoNodeCountsOldElementsOnly) {
  const std::string oldXml = page({frame(uniques({"a", "b", "c", "d"}))});
  XmlProcess xp;
  NodeRef root = xp.getRoot(oldXml);
  NodeRef a = hiertest::at(root, {0, 0}), b = hiertest::at(root, {0, 1}), c = hiertest::at(root, {0, 2}),
          d = hiertest::at(root, {0, 3});
  NodePairs pairs;
  pairs.set(a, b);
  NodeCandidates possible;
  possible.set(b, {a, c, d});
  auto shares = xp.scoreTwoNode(pairs, possible, {c, d}, {a, b, c, d});
  EXPECT_DOUBLE_EQ(shares.first, 0.5);
  EXPECT_DOUBLE_EQ(shares.second, 0.25);
}

// A comparable picture of a result: every node by its page position.
std::string picture(const PageMatchResult& r) {
  // Nodes are written by indexInPage, so results from separate parses compare equal when they pair
  // the same positions. "|" closes each of the eight parts, which come in a fixed order.
  auto id = [](const NodeRef& n) { return std::to_string(n->indexInPage()); };
  std::string s = std::to_string(r.isMatchedTwoChildList) + "|" + std::to_string(r.scoreMappingBig) + "|";
  for (const auto* m : {&r.matchedChildNodePairList, &r.matchedParentNodePairListAfterSublingProcess}) {
    for (const auto& [k, v] : *m) s += id(k) + ">" + id(v) + ",";
    s += "|";
  }
  for (const auto* m : {&r.possibleMatchPair, &r.possibleParentMatchPairAfterSublingProcess}) {
    for (const auto& [k, v] : *m) {
      s += id(k) + ">";
      for (const auto& n : v) s += id(n) + "+";
      s += ",";
    }
    s += "|";
  }
  for (const auto* l : {&r.notMatchedOldNodeList, &r.notMatchedNewNodeList}) {
    for (const auto& n : *l) s += id(n) + ",";
    s += "|";
  }
  return s;
}

// Collects the UiPage of every node in the matched pairs and the unmatched new nodes, to show
// which parses a result holds on to.
std::set<const UiPage*> pagesOf(const PageMatchResult& r) {
  std::set<const UiPage*> out;
  for (const auto& [k, v] : r.matchedChildNodePairList) {
    out.insert(&k->page());
    out.insert(&v->page());
  }
  for (const auto& n : r.notMatchedNewNodeList) out.insert(&n->page());
  return out;
}

// Two calls on one XmlProcess, with isBuildSBridge false and then true, should give equal pictures
// and equal annotations. They should leave the dictionaries and node lists empty after the first
// call, and each should hold two pages of its own.
TEST(Verdict, CallsInARowGiveTheSameResultAndLeaveNoState) {
  const std::string a = hiertest::fixture("notes_old.xml"), b = hiertest::fixture("notes_new.xml");
  XmlProcess xp;
  PageMatchResult first = xp.isXmlMatch(a, b, false, true, 1, false);
  EXPECT_TRUE(xp.classDic.empty() && xp.idDic.empty() && xp.descriptDic.empty() && xp.textDic.empty());
  EXPECT_TRUE(xp.childNodeRes.empty() && xp.parentNodeRes.empty());
  PageMatchResult second = xp.isXmlMatch(a, b, false, true, 1, true);  // isBuildSBridge changes nothing
  EXPECT_EQ(picture(first), picture(second));
  ASSERT_FALSE(first.matchedChildNodePairList.empty());
  // Compares the counts annotated on the last new node paired in each run.
  for (const char* key : {"classIndex", "idIndex", "textIndex", "content-descIndex"})
    EXPECT_EQ(num(first.matchedChildNodePairList.entries().back().second, key),
              num(second.matchedChildNodePairList.entries().back().second, key));
  std::set<const UiPage*> p1 = pagesOf(first), p2 = pagesOf(second);
  EXPECT_EQ(p1.size(), 2u);
  for (const UiPage* p : p2) EXPECT_EQ(p1.count(p), 0u);
  EXPECT_EQ(picture(first), picture(XmlProcess().isXmlMatch(a, b, false, true, 1)));
}

TEST(Verdict, NotesUpdate) {
  const std::string a = hiertest::fixture("notes_old.xml"), b = hiertest::fixture("notes_new.xml");
  // Threshold 0.5, the same value used against the dialog further down.
  PageMatchResult r = XmlProcess().isXmlMatch(a, b, false, true, 0.5);
  EXPECT_TRUE(r.isMatchedTwoChildList);
  auto partnerText = [&](const std::string& oldText) -> std::string {
    for (const auto& [o, n] : r.matchedChildNodePairList)
      if (attr(o, "text") == oldText) return attr(n, "text");
    return "<none>";
  };
  EXPECT_EQ(partnerText("Groceries"), "Groceries");
  EXPECT_EQ(partnerText("Tom & Jerry"), "Tom & Jerry");  // proposed by propagation from its title
  EXPECT_EQ(partnerText("Notes"), "All Notes");          // the title grew
  // The re-labelled button shares no cue with any new leaf (its text is
  // empty, its description changed): it has no partner, and the new leaves
  // left over are the candidates of a later search. Nine of ten old leaves
  // are paired.
  EXPECT_TRUE(r.possibleMatchPair.empty());
  EXPECT_DOUBLE_EQ(r.scoreMappingBig, 0.9);
  ASSERT_EQ(r.notMatchedOldNodeList.size(), 1u);
  EXPECT_EQ(attr(r.notMatchedOldNodeList[0], "content-desc"), "New note");
  std::vector<std::string> texts;
  for (const auto& n : r.notMatchedNewNodeList) texts.push_back(attr(n, "text") + "/" + attr(n, "content-desc"));
  EXPECT_EQ(texts, (std::vector<std::string>{"Recipes/Note Recipes", "Pancakes/", "/Add note"}));
  // Every old candidate leaf stands in exactly one of parts 2, 4 and 6.
  XmlProcess xp;
  // Only denoteCurrentXmlIndex and getChildNodeList are run here, which is enough to collect the
  // old page's candidate leaves for the count.
  NodeRef root = xp.getRoot(a);
  xp.denoteCurrentXmlIndex(root);
  xp.getChildNodeList(root);
  EXPECT_EQ(r.matchedChildNodePairList.size() + r.possibleMatchPair.size() + r.notMatchedOldNodeList.size(),
            xp.childNodeRes.size());
  // The notes' item containers were paired.
  std::size_t items = 0;
  for (const auto& [o, n] : r.matchedParentNodePairListAfterSublingProcess)
    if (attr(o, "resource-id") == "com.example.notes:id/item" && attr(n, "bounds") == attr(o, "bounds")) ++items;
  EXPECT_EQ(items, 3u);
}

TEST(Verdict, ADialogOverTheScreenIsNotTheScreen) {
  // Device dumps: every element carries content-desc="", several an empty
  // text. The dump of a dialog shows the dialog's window; its elements
  // share only empty values with the screen's, which are no cue.
  auto element = [](const std::string& cls, const std::string& id, const std::string& text,
                    const std::string& bounds) {
    // Every element carries an empty content-desc. The search field, the add button and the
    // message have an empty text as well.
    return "<" + cls + " index=\"0\" package=\"p\" class=\"" + cls + "\" text=\"" + text + "\" resource-id=\"" +
           id + "\" content-desc=\"\" clickable=\"true\" bounds=\"" + bounds + "\" />";
  };
  auto pageOf = [](const std::string& kids) {
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy index=\"0\" class=\"hierarchy\" "
           "rotation=\"0\" width=\"1080\" height=\"1920\"><android.widget.FrameLayout index=\"0\" "
           "package=\"p\" class=\"android.widget.FrameLayout\" text=\"\" resource-id=\"\" content-desc=\"\" "
           "bounds=\"[0,0][1080,1920]\">" + kids + "</android.widget.FrameLayout></hierarchy>";
  };
  const std::string screen =
      pageOf(element("android.widget.TextView", "p:id/title", "Notes", "[0,0][1080,150]") +
             element("android.widget.EditText", "p:id/search", "", "[0,150][1080,300]") +
             element("android.widget.ImageButton", "p:id/add", "", "[900,1700][1040,1840]") +
             element("android.widget.TextView", "p:id/note_title", "Groceries", "[0,300][1080,450]"));
  const std::string dialog =
      pageOf(element("android.widget.TextView", "android:id/alertTitle", "Rate this app", "[100,700][980,800]") +
             element("android.widget.TextView", "android:id/message", "", "[100,800][980,1000]") +
             element("android.widget.Button", "android:id/button2", "Later", "[100,1000][500,1100]") +
             element("android.widget.Button", "android:id/button1", "Rate", "[540,1000][980,1100]"));
  // For both values of sure, no dialog leaf is paired with or proposed for any of the four screen
  // leaves.
  for (bool sure : {true, false}) {
    PageMatchResult r = XmlProcess().isXmlMatch(screen, dialog, false, sure, 0.5);
    EXPECT_FALSE(r.isMatchedTwoChildList) << sure;
    EXPECT_TRUE(r.matchedChildNodePairList.empty() && r.possibleMatchPair.empty()) << sure;
    EXPECT_EQ(r.notMatchedOldNodeList.size(), 4u) << sure;
  }
  // The screen itself still matches.
  EXPECT_TRUE(XmlProcess().isXmlMatch(screen, screen, false, true, 0.5).isMatchedTwoChildList);
}

TEST(Verdict, ResultOutlivesTheMatcherAndKeepsItsPages) {
  PageMatchResult r;
  {
    // The matcher is destroyed before the result is read, so the result must keep its nodes' pages
    // alive by itself.
    XmlProcess xp;
    r = xp.isXmlMatch(page({frame(uniques({"a", "b"}))}), page({frame(uniques({"a", "zz"}))}), false, true, 0.5);
  }
  ASSERT_EQ(r.notMatchedNewNodeList.size(), 1u);
  // A copy of the attribute map, read after both the result and the parent are released.
  Dict kept = r.notMatchedNewNodeList[0]->attrib();
  NodeRef parent = r.notMatchedNewNodeList[0]->parentNode();
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(attr(parent, "class"), "android.widget.FrameLayout");
  // Clearing the result leaves the parent NodeRef, which still reaches up to the hierarchy root.
  r = PageMatchResult();
  EXPECT_EQ(attr(parent->parentNode(), "class"), "hierarchy");  // the node still reaches its tree
  parent.reset();
  // The map lives on by itself; its parent link no longer leads anywhere.
  EXPECT_EQ(kept.get("text").asStr(), "text zz.");
  // Once parent is reset as well, the copy's "parent" entry yields null while its own values stay
  // readable.
  EXPECT_EQ(kept.get("parent").asObject(), nullptr);
}

}  // namespace
}  // namespace brannic
