// Finding the recorded widget in a page match: exact rectangle among the old
// leaves, then the containers, then the degrade to the first old leaf inside
// the rectangle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "search_support.h"

namespace brannic {
namespace {

using searchtest::rect;
using devtest::W;

std::string text(const NodeRef& n) { return n ? n->get("text").toValue().str() : "<none>"; }

// The texts of the partners: the sure one, or the list.
std::vector<std::string> texts(const Partners& partners) {
  // A sure partner is a single element and other kinds a list; both are flattened here, the sure
  // one first.
  std::vector<std::string> out;
  if (partners.element) out.push_back(text(partners.element));
  for (const NodeRef& item : partners.elements) out.push_back(text(item));
  return out;
}

W leaf(const std::string& t, const std::string& bounds) {
  W w;
  w.text = t;
  w.bounds = bounds;
  return w;
}

// A LinearLayout with children; the lookup tries these containers only when no old leaf has the
// rectangle.
W box(const std::string& t, const std::string& bounds, std::vector<W> kids) {
  W w;
  w.cls = "android.widget.LinearLayout";
  w.text = t;
  w.bounds = bounds;
  w.kids = std::move(kids);
  return w;
}

// An old page and a new page with hand-made pair maps, so that every
// source of the lookup holds exactly what a case needs.
class WidgetLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // P2 shares its rectangle with leaf L2, T holds a leaf smaller than itself, P holds E and F, Q
    // holds G, and D1 and D2 share a rectangle, so each search order can be observed.
    oldRoot = searchtest::annotated(searchtest::framedPage({
        leaf("A", "[0,100][500,200]"),
        leaf("B", "[500,100][1000,200]"),
        leaf("C", "[0,300][500,400]"),
        box("P", "[0,500][1080,900]", {leaf("E", "[0,500][540,600]"), leaf("F", "[540,700][1080,900]")}),
        box("P2", "[0,1000][500,1100]", {leaf("L2", "[0,1000][500,1100]")}),
        box("T", "[600,1000][1080,1100]", {leaf("TL", "[600,1000][700,1050]")}),
        box("Q", "[0,1200][1080,1400]", {leaf("G", "[0,1200][100,1250]")}),
        leaf("D1", "[0,1500][100,1600]"),
        leaf("D2", "[0,1500][100,1600]"),
    }));
    std::vector<W> fresh;
    // The new leaves all share a tiny box; only their texts matter, since every pair below is set
    // by hand.
    for (const char* t : {"nA", "nL2", "nE", "nP2", "nT", "n1", "n2", "n3", "n4", "nQ1", "nQ2", "nU1", "nU2"})
      fresh.push_back(leaf(t, "[0,0][10,10]"));
    newRoot = searchtest::annotated(searchtest::framedPage(fresh));

    // B sits in both possible and oldAlone, so a case can show which source wins; TL and G appear
    // in no map.
    sure.set(o("A"), n("nA"));
    sure.set(o("L2"), n("nL2"));
    sure.set(o("E"), n("nE"));
    sureBoxes.set(o("P2"), n("nP2"));
    sureBoxes.set(o("T"), n("nT"));
    possible.set(o("B"), {n("n1"), n("n2")});
    possible.set(o("D1"), {n("n3")});
    possible.set(o("D2"), {n("n4")});
    possibleBoxes.set(o("Q"), {n("nQ1"), n("nQ2")});
    oldAlone = {o("B"), o("C"), o("F")};
    newAlone = {n("nU1"), n("nU2")};
    search = searchtest::makeSearch(dir);
  }

  NodeRef o(const std::string& t) { return searchtest::find(oldRoot, "text", t); }
  NodeRef n(const std::string& t) { return searchtest::find(newRoot, "text", t); }

  brannic::WidgetLookup lookup(Dict step) {
    const Dict widget = step.at("widget").asDict();
    // The step's widget is passed both as the rectangle to find and as the last argument.
    return search->getMatchedCandidateThisTime(widget, sure, possible, oldAlone, newAlone, sureBoxes, possibleBoxes,
                                                 step, widget);
  }

  // Reads the whole log each time; tests compare its sizes before and after a lookup.
  std::vector<std::string> log() { return searchtest::logMessages(searchtest::mainLogPath(dir)); }

  devtest::TempDir dir;
  NodeRef oldRoot, newRoot;
  NodePairs sure, sureBoxes;
  NodeCandidates possible, possibleBoxes;
  NodeList oldAlone, newAlone;
  std::unique_ptr<CandidateSearch> search;
};

struct ExactCase {
  const char* name;
  Dict widget;
  const char* oldNode;
  const char* type;
  std::vector<std::string> candidates;
  std::vector<std::string> console;
  std::size_t logLines;
};

TEST_F(WidgetLookup, ExactRectangleTakesTheFirstSourceInOrder) {
  // Leaves go before containers, so L2 wins over P2; T matches only as a container because its
  // leaf TL is smaller; B reports isPossibleMatch although it also stayed alone; of D1 and D2 the
  // first in page order wins.
  const std::vector<ExactCase> cases = {
      {"sure leaf", rect(0, 100, 500, 100), "A", "isSureMatch", {"nA"},
       {"isChild [0,100][500,200] isSureMatch"}, 0},
      {"sure leaf and sure container alike: the leaf", rect(0, 1000, 500, 100), "L2", "isSureMatch", {"nL2"},
       {"isChild [0,1000][500,1100] isSureMatch"}, 0},
      {"only a sure container", rect(600, 1000, 480, 100), "T", "isSureMatch", {"nT"}, {}, 1},
      {"possible leaf that also stayed alone", rect(500, 100, 500, 100), "B", "isPossibleMatch", {"n1", "n2"},
       {"isChild [500,100][1000,200] isPossibleMatch"}, 0},
      {"only an old leaf without partner", rect(0, 300, 500, 100), "C", "noneMatch", {"nU1", "nU2"},
       {"isChild [0,300][500,400] noneMatch"}, 0},
      {"only a possible container", rect(0, 1200, 1080, 200), "Q", "isPossibleMatch", {"nQ1", "nQ2"}, {}, 1},
      {"two leaves with the rectangle: the first", rect(0, 1500, 100, 100), "D1", "isPossibleMatch", {"n3"},
       {"isChild [0,1500][100,1600] isPossibleMatch"}, 0},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log().size();
    Dict step{{"widget", c.widget}};
    searchtest::ConsoleLines console;
    brannic::WidgetLookup got = lookup(step);
    EXPECT_EQ(text(got.oldNode), c.oldNode);
    EXPECT_EQ(matchTypeText(got.matchedType), c.type);
    EXPECT_EQ(texts(got.candidates), c.candidates);
    // Only a leaf match prints its "isChild" line; a container match prints nothing and instead
    // logs one oldWidget line.
    EXPECT_EQ(console.lines(), c.console);
    std::vector<std::string> lines = log();
    ASSERT_EQ(lines.size() - before, c.logLines);
    if (c.logLines) {
      EXPECT_EQ(lines.back(), "oldWidget:" + Value(c.widget).repr());
    }
    // An exact match leaves the step's widget map as it was and sets a missing try count to 0.
    EXPECT_TRUE(step.at("widget").asDict().is(c.widget)) << "no degrade, the widget stays";
    EXPECT_EQ(step.at("hasTryCandidateNum"), Value(0));
  }
}

TEST_F(WidgetLookup, NoneMatchHandsOnTheUnmatchedNewLeaves) {
  Dict step{{"widget", rect(0, 300, 500, 100)}};
  searchtest::ConsoleLines console;
  brannic::WidgetLookup got = lookup(step);
  // The type that prints as noneMatch is MatchType::Global, and its candidates come as a list with
  // no sure element.
  EXPECT_EQ(got.matchedType, MatchType::Global);
  EXPECT_FALSE(got.candidates.element);
  ASSERT_EQ(got.candidates.elements.size(), 2u);
  EXPECT_EQ(got.candidates.elements[0].get(), newAlone[0].get()) << "the elements themselves";
}

struct DegradeCase {
  const char* name;
  Dict widget;
  const char* chosen;
  const char* source;
  const char* type;
  Dict degraded;
};

TEST_F(WidgetLookup, DegradeTakesTheFirstLeafInsideEdgesIncluded) {
  // rect(0, 500, 540, 150) spans y 500 to 650, so E ([0,500][540,600]) lies inside touching the
  // left, top and right edges, F begins at y 700 and stays out, and the degraded widget is E's own
  // box 0, 500, 540, 100.
  const std::vector<DegradeCase> cases = {
      {"leaf touching left, top and right edges", rect(0, 500, 540, 150), "E", "sureMatchedPair", "isSureMatch",
       rect(0, 500, 540, 100)},
      {"leaf touching left, right and bottom edges", rect(540, 650, 540, 250), "F", "notMatchedPair", "noneMatch",
       rect(540, 700, 540, 200)},
      {"two leaves inside: the first in source order, not the larger", rect(0, 500, 1080, 400), "E",
       "sureMatchedPair", "isSureMatch", rect(0, 500, 540, 100)},
      {"a possible leaf", rect(450, 50, 600, 200), "B", "possibleMatchedPair", "isPossibleMatch",
       rect(500, 100, 500, 100)},
  };
  for (const DegradeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log().size();
    const Dict recorded = c.widget;
    const std::string recordedText = Value(recorded).repr();
    Dict step{{"widget", recorded}};
    searchtest::ConsoleLines console;
    brannic::WidgetLookup got = lookup(step);
    EXPECT_EQ(text(got.oldNode), c.chosen);
    EXPECT_EQ(matchTypeText(got.matchedType), c.type);
    // The degrade prints nothing, unlike the exact leaf search.
    EXPECT_TRUE(console.lines().empty()) << "the second leaf search prints nothing";

    // The step's widget is a new map with the leaf's rectangle; the map the
    // caller holds keeps the recorded one.
    const Value& now = step.at("widget");
    // The step gets a new map with the leaf's rectangle, while the recorded map keeps its old
    // content.
    EXPECT_FALSE(now.asDict().is(recorded));
    EXPECT_EQ(now.repr(), Value(c.degraded).repr());
    EXPECT_EQ(Value(recorded).repr(), recordedText);

    const std::vector<std::string> all = log();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
    const std::string oldWidgetLine = "oldWidget:" + recordedText;
    const std::string childLine = std::string("child node in ") + c.source +
                                  " of the oldWidget:" + Value(searchtest::find(oldRoot, "text", c.chosen)->attrib()).repr();
    // The recorded rectangle is logged three times and the chosen leaf twice, each time with the
    // name of the pair map it came from.
    EXPECT_EQ(lines, (std::vector<std::string>{oldWidgetLine, oldWidgetLine, childLine, oldWidgetLine, childLine}));
  }
}

TEST_F(WidgetLookup, OnlyAContainerInsideEndsTheJob) {
  // x 600 to 1080 and y 990 to 1110 hold container T and its leaf TL; TL is in none of the pair
  // maps, so no leaf qualifies and only the container remains.
  const Dict recorded = rect(600, 990, 480, 120);
  Dict step{{"widget", recorded}};
  const std::size_t before = log().size();
  try {
    lookup(step);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(),
                 "checkLabel: parent node can not be degreed into child node.parent node has not enough info while "
                 "the child as well");
  }
  // The failing lookup leaves the recorded widget in place, but the try count was already set to 0
  // before the degrade.
  EXPECT_TRUE(step.at("widget").asDict().is(recorded));
  EXPECT_EQ(step.at("hasTryCandidateNum"), Value(0));
  EXPECT_EQ(log().size() - before, 2u) << "the container search's and the degrade's oldWidget lines";
}

TEST_F(WidgetLookup, AnExistingTryCountIsKept) {
  // A try count already on the step is kept, not reset to 0.
  Dict step{{"widget", rect(0, 100, 500, 100)}, {"hasTryCandidateNum", 2}};
  searchtest::ConsoleLines console;
  lookup(step);
  EXPECT_EQ(step.at("hasTryCandidateNum"), Value(2));
}

}  // namespace
}  // namespace brannic
