// Choosing this try's candidate by match type: the sure partner, the
// possible partners (check-box rule, cut, tries skipped) and the global
// candidates (own screen first, EditText preference, cut, tries skipped).
#include <gtest/gtest.h>

#include "platform/values/base64.h"
#include "search_support.h"

namespace brannic {
namespace {

using devtest::W;

// checked defaults to "false"; only the check-box rule below reads it.
W leaf(const std::string& cls, const std::string& text, const std::string& bounds, const std::string& checked = "false") {
  W w;
  w.cls = cls;
  w.text = text;
  w.bounds = bounds;
  w.checked = checked;
  return w;
}

// A stored global candidate: class, text, a fixed 10x10 box at the origin and an empty parent. The
// text is what nameOf and the ordering checks go by.
Dict stored(const std::string& name, const std::string& cls = "android.widget.TextView") {
  return Dict{{"class", cls}, {"text", name}, {"bounds", "[0,0][10,10]"}, {"parent", ""},
              {"x", 0},       {"y", 0},       {"w", 10},                  {"h", 10}};
}

// Flattens a candidate to a name for order comparisons. An empty candidate becomes "None", a
// global candidate (a two-item list of screen and map) becomes "screen:text", and an element
// becomes its text.
std::string nameOf(const Value& candidate) {
  if (candidate.isNone()) return "None";
  if (candidate.isList()) return candidate.asList()[0].str() + ":" + candidate.asList()[1].asDict().get("text").str();
  return valueNode(candidate)->get("text").toValue().str();
}

// The old page has Button "Go", checked CheckBox "Dark" and EditText "Name". The new page has
// check boxes p1..p7, where p_i sits at y = 100*i and only even i is checked (p2 is
// [0,200][500,250], checked), followed by a LinearLayout "box" with two TextView children.
class CandidateChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    search = searchtest::makeSearch(dir);
    oldRoot = searchtest::annotated(searchtest::framedPage({
        leaf("android.widget.Button", "Go", "[0,100][500,200]"),
        leaf("android.widget.CheckBox", "Dark", "[0,300][500,400]", "true"),
        leaf("android.widget.EditText", "Name", "[0,500][500,600]"),
    }));
    std::vector<W> fresh;
    for (int i = 1; i <= 7; ++i)
      fresh.push_back(leaf("android.widget.CheckBox", "p" + std::to_string(i),
                           "[0," + std::to_string(100 * i) + "][500," + std::to_string(100 * i + 50) + "]",
                           i % 2 == 0 ? "true" : "false"));
    W box = leaf("android.widget.LinearLayout", "box", "[0,1000][1080,1300]");
    box.kids = {leaf("android.widget.TextView", "k1", "[0,1000][500,1100]"),
                leaf("android.widget.TextView", "k2", "[0,1100][500,1200]")};
    fresh.push_back(box);
    newRoot = searchtest::annotated(searchtest::framedPage(fresh));
  }

  NodeRef o(const std::string& t) { return searchtest::find(oldRoot, "text", t); }
  NodeRef n(const std::string& t) { return searchtest::find(newRoot, "text", t); }
  // The first `count` check boxes in order p1..p<count>. The sure element is left empty.
  Partners partners(int count) {
    Partners out;
    for (int i = 1; i <= count; ++i) out.elements.push_back(n("p" + std::to_string(i)));
    return out;
  }
  // The tests fill this Dict and then expect the search to offer its entries as global candidates,
  // keyed by screen number as text.
  Dict store() { return search->repairDetail().at("globalTextUpdateList").asDict(); }

  // Always unranked, with empty screenshots and a 1x1 rectangle, so only the match type, the
  // partners, the store and the step's counters decide the choice.
  Value choose(const NodeRef& old, MatchType type, const Partners& candidates, Dict step) {
    return candidateValue(search->getCandidateByMatchType(old, type, candidates, step, false, "", "",
                                                          searchtest::rect(0, 0, 1, 1), search->repairDetail()));
  }

  devtest::TempDir dir;
  std::unique_ptr<CandidateSearch> search;
  NodeRef oldRoot, newRoot;
};

// A sure partner gives an upper bound of 1, makes targetNode the partner's own attribute map
// (checked by identity with `is`) with parent None, and never sets needRepair.
TEST_F(CandidateChoice, SureTakesThePartnerAndMarksItsOwnMap) {
  struct Case {
    const char* partner;
    std::vector<std::string> console;
  };
  for (const Case& c : {Case{"p1", {"getCandidateByMatchType"}},
                        // iterating a container partner yields its children
                        Case{"box", {"getCandidateByMatchType", "[0,1000][500,1100]", "[0,1100][500,1200]"}}}) {
    SCOPED_TRACE(c.partner);
    Dict step{{"sIndex", 1}, {"hasTryCandidateNum", 3}};
    searchtest::ConsoleLines console;
    Value got = choose(o("Go"), MatchType::Sure, {n(c.partner), {}}, step);
    EXPECT_EQ(valueNode(got).get(), n(c.partner).get());
    EXPECT_EQ(console.lines(), c.console);
    EXPECT_EQ(step.at("candidateUpperBound"), Value(1));
    EXPECT_TRUE(step.at("targetNode").asDict().is(n(c.partner)->attrib()));
    EXPECT_TRUE(n(c.partner)->attrib().at("parent").isNone());
    EXPECT_FALSE(step.contains("needRepair"));
  }
}

// With seven partners the cut keeps five. Tried 0 gives p1, tried 4 gives p5, and tried 5 is past
// the cut, so it gives None. The bound is still 7 because it is counted before the cut.
TEST_F(CandidateChoice, PossibleOffersTheFirstFiveAndSkipsTheTried) {
  struct Case {
    std::int64_t tried;
    const char* chosen;
  };
  for (const Case& c : {Case{0, "p1"}, Case{4, "p5"}, Case{5, "None"}}) {
    SCOPED_TRACE(c.tried);
    Dict step{{"sIndex", 1}, {"hasTryCandidateNum", c.tried}};
    searchtest::ConsoleLines console;
    Value got = choose(o("Go"), MatchType::Possible, partners(7), step);
    EXPECT_EQ(nameOf(got), c.chosen);
    EXPECT_EQ(step.at("candidateUpperBound"), Value(7)) << "counted before the cut";
    EXPECT_EQ(console.lines().size(), 8u) << "the title and one bounds line per partner";
    if (!got.isNone()) {
      EXPECT_TRUE(step.at("targetNode").asDict().is(valueNode(got)->attrib()));
    }
  }
  // A step without hasTryCandidateNum gets it created as 0 and is given the first partner.
  Dict fresh{{"sIndex", 1}};
  EXPECT_EQ(nameOf(choose(o("Go"), MatchType::Possible, partners(2), fresh)), "p1");
  EXPECT_EQ(fresh.at("hasTryCandidateNum"), Value(0)) << "created at the first entry";
}

// Worked order: Dark is checked, so the checked p2 and p4 come first and then p1 and p3, each
// group in its handed-in order. One try per position 0..3 reads the whole order.
TEST_F(CandidateChoice, CheckBoxPartnersWithTheOldStateComeFirst) {
  // p1..p4: checked false, true, false, true; the old check box is checked.
  std::vector<std::string> order;
  for (std::int64_t tried = 0; tried < 4; ++tried) {
    Dict step{{"sIndex", 1}, {"hasTryCandidateNum", tried}};
    searchtest::ConsoleLines console;
    order.push_back(nameOf(choose(o("Dark"), MatchType::Possible, partners(4), step)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"p2", "p4", "p1", "p3"}));
  // Any other class keeps the handed-in order.
  order.clear();
  for (std::int64_t tried = 0; tried < 4; ++tried) {
    Dict step{{"sIndex", 1}, {"hasTryCandidateNum", tried}};
    searchtest::ConsoleLines console;
    order.push_back(nameOf(choose(o("Go"), MatchType::Possible, partners(4), step)));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
}

// Own screen 3 gives three candidates; the other screen fills the cut up to five (o0, o1), and the
// sixth try gives None. Every call sets the bound to 5 and turns needRepair from false to true.
TEST_F(CandidateChoice, GlobalCandidatesOwnScreenFirstThenTheOthersCutToFive) {
  Dict s = store();
  List own, other;
  for (int i = 0; i < 10; ++i) other.append(stored("o" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) own.append(stored("m" + std::to_string(i)));
  s["1"] = other;
  s["3"] = own;  // the text "3" is the step's screen number 3
  std::vector<std::string> order;
  for (std::int64_t tried = 0; tried <= 5; ++tried) {
    Dict step{{"sIndex", 3}, {"hasTryCandidateNum", tried}, {"needRepair", false}};
    searchtest::ConsoleLines console;
    Value got = choose(o("Go"), MatchType::Global, {}, step);
    order.push_back(nameOf(got));
    EXPECT_EQ(step.at("candidateUpperBound"), Value(5));
    EXPECT_EQ(step.at("needRepair"), Value(true));
    if (!got.isNone()) {
      EXPECT_TRUE(step.at("targetNode").asDict().is(got.asList()[1].asDict())) << "the store's own map";
      EXPECT_TRUE(got.asList()[1].asDict().at("parent").isNone());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"3:m0", "3:m1", "3:m2", "1:o0", "1:o1", "None"}));
}

// sIndex is given as the text "2" and still finds store key "2". For the EditText "Name", screen
// 2's EditTexts move ahead of its other entries. For the Button "Go", screen 2 keeps its stored
// order. Other screens follow in both cases.
TEST_F(CandidateChoice, EditTextCandidatesOfTheOwnScreenGoFirstForAnEditText) {
  Dict s = store();
  s["2"] = List{stored("button", "android.widget.Button"), stored("edit1", "android.widget.EditText"),
                stored("label", "android.widget.TextView"), stored("edit2", "android.widget.EditText")};
  s["5"] = List{stored("elsewhere", "android.widget.EditText")};
  struct Case {
    const char* old;
    std::vector<std::string> order;
  };
  for (const Case& c : {Case{"Name", {"2:edit1", "2:edit2", "2:button", "2:label", "5:elsewhere"}},
                        Case{"Go", {"2:button", "2:edit1", "2:label", "2:edit2", "5:elsewhere"}}}) {
    SCOPED_TRACE(c.old);
    std::vector<std::string> order;
    for (std::int64_t tried = 0; tried < 5; ++tried) {
      Dict step{{"sIndex", "2"}, {"hasTryCandidateNum", tried}};
      searchtest::ConsoleLines console;
      order.push_back(nameOf(choose(o(c.old), MatchType::Global, {}, step)));
    }
    EXPECT_EQ(order, c.order);
  }
}

// An empty store under a global match gives None with a bound of 0 and still marks needRepair
// true. NotFound writes nothing, so the step's repr is unchanged.
TEST_F(CandidateChoice, NothingToChoose) {
  Dict empty{{"sIndex", 1}, {"needRepair", false}};
  searchtest::ConsoleLines console;
  EXPECT_TRUE(choose(o("Go"), MatchType::Global, {}, empty).isNone());
  EXPECT_EQ(empty.at("candidateUpperBound"), Value(0));
  EXPECT_EQ(empty.at("needRepair"), Value(true));

  Dict untouched{{"sIndex", 1}};
  EXPECT_TRUE(choose(o("Go"), MatchType::NotFound, {}, untouched).isNone());
  EXPECT_EQ(Value(untouched).repr(), "{'sIndex': 1}");
}

// The own screen 8 has five entries and screen 7 has five. The default limit returns five own
// entries plus one other, six in all, one more than five. With 100, all ten come back. Value(8)
// and Value("8") both find key "8".
TEST_F(CandidateChoice, GlobalRankingCountsOneMoreThanItsLimit) {
  Dict s = store();
  List five, more;
  for (int i = 0; i < 5; ++i) five.append(stored("a" + std::to_string(i)));
  for (int i = 0; i < 5; ++i) more.append(stored("b" + std::to_string(i)));
  s["7"] = five;
  s["8"] = more;
  auto [own, other] = search->rankGlobalCandidate(o("Go"), Value(8), s);
  EXPECT_EQ(own.size(), 5u);
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].asList()[0], Value("7"));
  EXPECT_TRUE(other[0].asList()[1].asDict().is(five[0].asDict()));
  auto [own100, other100] = search->rankGlobalCandidate(o("Go"), Value("8"), s, 100);
  EXPECT_EQ(own100.size() + other100.size(), 10u);
}

TEST_F(CandidateChoice, RankingRunsOnTheDecodedScreenshots) {
  // Flat screenshots give no keypoint: every density is 0, and candidates of
  // another class than the old button's keep their order, so only the text
  // preference can put "Go on" (sharing "G" and "o" with "Go") first.
  // Without the ranking "zzz" stays first.
  const std::string shot = base64Encode(searchtest::pngBytes(searchtest::flatScreen(200, 200, cv::Scalar(9, 9, 9))));
  // Two TextView leaves. "zzz" comes first in both the partner list and the stored list, so only a
  // ranking can move "Go on" ahead.
  NodeRef root = searchtest::annotated(searchtest::framedPage({leaf("android.widget.TextView", "zzz", "[0,0][10,10]"),
                                                         leaf("android.widget.TextView", "Go on", "[0,20][10,30]")}));
  // No sure element, and the two possible partners in page order.
  const Partners possible{nullptr, {searchtest::find(root, "text", "zzz"), searchtest::find(root, "text", "Go on")}};
  store()["1"] = List{stored("zzz"), stored("Go on")};
  struct Case {
    MatchType type;
    Partners candidates;
    bool ranked;
    const char* chosen;
  };
  for (const Case& c : {Case{MatchType::Possible, possible, true, "Go on"},
                        Case{MatchType::Possible, possible, false, "zzz"}, Case{MatchType::Global, {}, true, "1:Go on"},
                        Case{MatchType::Global, {}, false, "1:zzz"}}) {
    SCOPED_TRACE(std::string(matchTypeText(c.type)) + (c.ranked ? " ranked" : " unranked"));
    Dict step{{"sIndex", 1}};
    searchtest::ConsoleLines console;
    // The same flat screenshot serves as both old and new image. The ranked flag is the only thing
    // that changes between the paired cases.
    const Candidate chosen = search->getCandidateByMatchType(o("Go"), c.type, c.candidates, step, c.ranked, shot,
                                                             shot, searchtest::rect(0, 100, 500, 100),
                                                             search->repairDetail());
    // A global candidate is its own kind; a possible partner is an element.
    EXPECT_EQ(std::holds_alternative<candidate::Global>(chosen), c.type == MatchType::Global);
    EXPECT_EQ(std::holds_alternative<candidate::Element>(chosen), c.type == MatchType::Possible);
    EXPECT_EQ(nameOf(candidateValue(chosen)), c.chosen);
  }
}

}  // namespace
}  // namespace brannic
