// Ranking candidates by matched keypoints per pixel, the old class on equal
// density, then shared text.
#include <gtest/gtest.h>

#include <filesystem>

#include "search_support.h"
#include "vision/image_util.h"

namespace brannic {
namespace {

using devtest::W;

// The class handed to the ranking as the old widget's class; on equal density a candidate of this
// class goes first.
const char* const kOld = "android.widget.Button";
const char* const kOther = "android.widget.TextView";

// A candidate map holding the class, text and x, y, w, h box the ranking reads; name only
// identifies it in results.
Dict candidate(const std::string& name, const std::string& cls, std::int64_t x, std::int64_t y, std::int64_t w,
               std::int64_t h, const std::string& text = "") {
  return Dict{{"class", cls}, {"text", text}, {"name", name}, {"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

std::vector<std::string> names(const List& ranked) {
  std::vector<std::string> out;
  for (const Value& v : ranked) {
    // A pair [screen, map] is read through its map, and a node value through its text attribute,
    // so one helper serves all three input forms.
    const Value& map = v.isList() ? v.asList()[1] : v;
    out.push_back(map.isDict() ? map.asDict().get("name").str() : valueNode(map)->get("text").toValue().str());
  }
  return out;
}

class SiftRank : public ::testing::Test {
 protected:
  // Both images are built once for the suite and shared by every test, then freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    textured = new std::string(searchtest::pngBytes(searchtest::keypointPattern(640, 800, 3)));
    flat = new std::string(searchtest::pngBytes(searchtest::flatScreen(640, 800, cv::Scalar(255, 255, 255))));
  }
  static void TearDownTestSuite() {
    delete textured;
    delete flat;
  }
  void SetUp() override {
    oldRoot = searchtest::annotated(searchtest::framedPage({W{kOld, "pkg:id/save", "Save", "", "[100,300][600,700]"}}));
    oldNode = searchtest::find(oldRoot, "text", "Save");
    // The same button with empty text, used to show that the text tie-break needs text on the old
    // element.
    blankRoot = searchtest::annotated(searchtest::framedPage({W{kOld, "pkg:id/save", "", "", "[100,300][600,700]"}}));
    blankNode = searchtest::find(blankRoot, "resource-id", "pkg:id/save");
    widget = searchtest::rect(100, 300, 300, 300);
    // The keypoints matched between the textured image and itself inside the widget box; tests
    // place candidate boxes around them.
    points = ImageUtil::getSiftBase64(*textured, *textured, widget, 0.8);
  }

  // A matched point with no other matched point within 3 pixels.
  MatchPoint lonelyPoint() const {
    // With no neighbour within 3 pixels, the 2 x 2 box from p.x - 1, p.y - 1 holds p strictly
    // inside and no other matched point.
    for (const MatchPoint& p : points) {
      bool alone = true;
      for (const MatchPoint& q : points)
        if (&q != &p && std::abs(q.x - p.x) <= 3 && std::abs(q.y - p.y) <= 3) alone = false;
      if (alone) return p;
    }
    // Records the failure but returns a default point, so the calling test goes on instead of
    // aborting.
    ADD_FAILURE() << "no lonely point";
    return {};
  }

  List rank(const List& candidates, bool withKeypoints = true, const NodeRef& old = nullptr) {
    const std::string& pic = withKeypoints ? *textured : *flat;
    // A null old node means the "Save" button; the blank-text case passes the button without text.
    return CandidateSearch::rankCandidateBySift(old ? old : oldNode, widget, kOld, pic, pic, candidates);
  }

  static std::string* textured;
  static std::string* flat;
  NodeRef oldRoot, oldNode, blankRoot, blankNode;
  Dict widget;
  std::vector<MatchPoint> points;
};
std::string* SiftRank::textured = nullptr;
std::string* SiftRank::flat = nullptr;

TEST_F(SiftRank, AnEmptyListStillMatchesKeypointsOnce) {
  ASSERT_FALSE(points.empty());
  // The drawing is removed first, so finding it afterwards proves the keypoint matching ran even
  // with no candidates.
  std::filesystem::remove("12.png");
  EXPECT_TRUE(rank(List()).empty());
  EXPECT_TRUE(std::filesystem::exists("12.png")) << "the matching ran and drew its pairs";
}

TEST_F(SiftRank, PointsOnAnEdgeDoNotCount) {
  const MatchPoint p = lonelyPoint();
  // p on the left, right, top and bottom edge of a 2 x 2 box; then a box
  // holding p strictly inside, listed last and of another class.
  List in{candidate("left", kOther, p.x, p.y - 1, 2, 2), candidate("right", kOther, p.x - 2, p.y - 1, 2, 2),
          candidate("top", kOther, p.x - 1, p.y, 2, 2), candidate("bottom", kOther, p.x - 1, p.y - 2, 2, 2),
          candidate("inside", kOther, p.x - 1, p.y - 1, 2, 2)};
  // A box of x p.x and width 2 has p on its left edge, so none of the four edge boxes counts p;
  // each gets density 0 and they keep input order behind "inside", which holds one point over an
  // area of 4.
  EXPECT_EQ(names(rank(in)), (std::vector<std::string>{"inside", "left", "right", "top", "bottom"}));
}

TEST_F(SiftRank, PlacementByDensityThenTheOldClassThenText) {
  const MatchPoint p = lonelyPoint();
  struct Case {
    const char* name;
    List in;
    bool withKeypoints;
    bool blankOldText;
    std::vector<std::string> out;
  };
  const std::vector<Case> cases = {
      {"no point: old class first, later before earlier, the others in input order",
       List{candidate("a", kOther, 0, 0, 10, 10), candidate("b", kOld, 0, 0, 10, 10),
            candidate("c", kOther, 0, 0, 10, 10), candidate("d", kOld, 0, 0, 10, 10)},
       false, false, {"d", "b", "a", "c"}},
      {"equal density, the later one of the old class goes first",
       List{candidate("a", kOther, p.x - 1, p.y - 1, 2, 2), candidate("b", kOld, p.x - 1, p.y - 1, 2, 2)}, true,
       false, {"b", "a"}},
      {"equal density, neither of the old class: input order",
       List{candidate("a", kOther, p.x - 1, p.y - 1, 2, 2), candidate("b", kOther, p.x - 1, p.y - 1, 2, 2)}, true,
       false, {"a", "b"}},
      {"denser first", List{candidate("sparse", kOther, 0, 1900, 10, 10), candidate("dense", kOther, p.x - 1, p.y - 1, 2, 2)},
       true, false, {"dense", "sparse"}},
      {"similar text beats density",
       List{candidate("dense", kOther, p.x - 1, p.y - 1, 2, 2, "zzz"),
            candidate("sparse", kOther, 0, 1900, 10, 10, "Sav")},
       true, false, {"sparse", "dense"}},
      {"an old element without text: density order stays",
       List{candidate("sparse", kOther, 0, 1900, 10, 10, "Sav"),
            candidate("dense", kOther, p.x - 1, p.y - 1, 2, 2, "zzz")},
       true, true, {"dense", "sparse"}},
      {"a candidate without area gets density 0",
       List{candidate("flat", kOther, p.x - 1, p.y - 1, 0, 2), candidate("dense", kOther, p.x - 1, p.y - 1, 2, 2),
            candidate("none", kOther, 0, 1900, 10, 10)},
       true, false, {"dense", "flat", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The repr before and after shows the ranking neither reorders nor alters the list it is
    // given.
    const std::string before = Value(c.in).repr();
    EXPECT_EQ(names(rank(c.in, c.withKeypoints, c.blankOldText ? blankNode : nullptr)), c.out);
    EXPECT_EQ(Value(c.in).repr(), before) << "the handed-in list stays";
  }
}

TEST_F(SiftRank, PairFormGivesNewPairsOfTheSameMaps) {
  const MatchPoint p = lonelyPoint();
  Dict sparse = candidate("sparse", kOther, 0, 1900, 10, 10);
  Dict dense = candidate("dense", kOther, p.x - 1, p.y - 1, 2, 2);
  List a{Value("4"), sparse}, b{Value("4"), dense};
  List in{a, b};
  // Each input pair is [screen, map]; the result pairs are new lists that keep the screen and hold
  // the same map objects.
  List out = rank(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(names(out), (std::vector<std::string>{"dense", "sparse"}));
  EXPECT_FALSE(out[0].asList().is(b));
  EXPECT_EQ(out[0].asList()[0], Value("4"));
  EXPECT_TRUE(out[0].asList()[1].asDict().is(dense));
  EXPECT_TRUE(out[1].asList()[1].asDict().is(sparse));
}

TEST_F(SiftRank, ElementFormGivesTheElementsThemselves) {
  const MatchPoint p = lonelyPoint();
  auto bounds = [](std::int64_t x1, std::int64_t y1, std::int64_t x2, std::int64_t y2) {
    return "[" + std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x2) + "," +
           std::to_string(y2) + "]";
  };
  // Page bounds are corner pairs, so "near" spans the same 2 x 2 box around p as the map
  // candidates in the other tests.
  NodeRef root = searchtest::annotated(searchtest::framedPage(
      {W{kOther, "", "far", "", bounds(0, 1900, 10, 1910)}, W{kOther, "", "near", "", bounds(p.x - 1, p.y - 1, p.x + 1, p.y + 1)}}));
  NodeRef far = searchtest::find(root, "text", "far"), near = searchtest::find(root, "text", "near");
  List out = rank(List{nodeValue(far), nodeValue(near)});
  ASSERT_EQ(out.size(), 2u);
  // Raw pointers are compared to show the result holds the very nodes passed in.
  EXPECT_EQ(valueNode(out[0]).get(), near.get());
  EXPECT_EQ(valueNode(out[1]).get(), far.get());
}

}  // namespace
}  // namespace brannic
