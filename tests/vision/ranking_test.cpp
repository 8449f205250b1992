// Region ranking by matched-point density, and text similarity.
#include <gtest/gtest.h>

#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;

// Returns the points of a cols x rows block starting at (x0, y0), row by row.
std::vector<MatchPoint> grid(std::int64_t x0, std::int64_t y0, int cols, int rows) {
  std::vector<MatchPoint> out;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.push_back({x0 + c, y0 + r});
  return out;
}

// Regions are ordered by the number of points strictly inside divided by w times h, densest first.
// Ties keep the candidates' order, so tieA, big and tieB follow in input order. Regions holding no
// point are dropped.
TEST(Ranking, DensestFirstWithStableTies) {
  Dict small = makeContourBox(0, 0, 20, 10);        // 3 points: 3 / 10 / 20 = 0.015
  Dict big = makeContourBox(100, 100, 100, 100);    // 100 points: 0.01
  Dict tieA = makeContourBox(300, 0, 10, 10);       // 1 point: 0.01
  Dict tieB = makeTextBlock(400, 0, 10, 10, "b");   // 1 point: 0.01
  Dict dense = makeContourBox(500, 0, 2, 2);        // 1 point: 0.25
  Dict empty = makeContourBox(600, 0, 50, 50);      // none
  std::vector<MatchPoint> points = {{5, 5}, {6, 5}, {7, 5}, {305, 5}, {405, 5}, {501, 1}};
  // The 10 x 10 grid from (101, 101) lies strictly inside big.
  for (const MatchPoint& p : grid(101, 101, 10, 10)) points.push_back(p);

  List candidates{tieA, small, big, empty, tieB, dense};
  List ranked = ImageUtil::rankNoneTextCandidateByCVTextMatchBySift(points, candidates);
  std::vector<Dict> expected = {dense, small, tieA, big, tieB};
  ASSERT_EQ(ranked.size(), expected.size());
  // The ranked list holds the candidate records themselves, and the input list keeps all six.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(ranked[i].asDict().is(expected[i])) << i;  // the records themselves
  EXPECT_EQ(candidates.size(), 6u);
}

// A point on any edge of the 10 x 10 region at (10, 10) does not count; 11 and 19 are the nearest
// values that do.
TEST(Ranking, EdgesDoNotCountAndRepeatsDo) {
  Dict region = makeContourBox(10, 10, 10, 10);
  struct Case {
    std::vector<MatchPoint> points;
    bool holds;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{{10, 15}}, false, "left edge"},   {{{20, 15}}, false, "right edge"},
      {{{15, 10}}, false, "top edge"},    {{{15, 20}}, false, "bottom edge"},
      {{{11, 11}}, true, "just inside"},  {{{19, 19}}, true, "just inside, far corner"},
  };
  for (const Case& c : cases) {
    List r = ImageUtil::rankNoneTextCandidateByCVTextMatchBySift(c.points, List{region});
    EXPECT_EQ(r.size() == 1 && r[0].asDict().is(region), c.holds) << c.what;
  }
  // A repeated point counts twice: 2 / 100 beats 1 / 64.
  Dict other = makeContourBox(100, 100, 8, 8);
  List r = ImageUtil::rankNoneTextCandidateByCVTextMatchBySift({{105, 105}, {15, 15}, {15, 15}},
                                                                List{other, region});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].asDict().is(region));
}

// When no region holds a point, each point becomes its own 1 x 1 region in input order, and a
// repeated point becomes a separate record. Zero-area and distant regions leave this unchanged.
TEST(Ranking, WithoutARegionHoldingAPointThePointsThemselves) {
  Dict zeroH = makeContourBox(0, 0, 100, 0);
  Dict zeroW = makeContourBox(0, 0, 0, 100);
  Dict far = makeContourBox(500, 500, 10, 10);
  std::vector<MatchPoint> points = {{5, 5}, {7, 8}, {5, 5}};
  for (const List& candidates : {List{}, List{zeroH, zeroW, far}}) {
    List r = ImageUtil::rankNoneTextCandidateByCVTextMatchBySift(points, candidates);
    EXPECT_EQ(regionText(r),
              "[{'x': 5, 'y': 5, 'w': 1, 'h': 1}, {'x': 7, 'y': 8, 'w': 1, 'h': 1}, "
              "{'x': 5, 'y': 5, 'w': 1, 'h': 1}]");
    EXPECT_FALSE(r[0].asDict().is(r[2].asDict()));
  }
  // No points give an empty result.
  EXPECT_TRUE(ImageUtil::rankNoneTextCandidateByCVTextMatchBySift({}, List{far}).empty());
  // Zero-sized regions do not disturb the others.
  List r = ImageUtil::rankNoneTextCandidateByCVTextMatchBySift({{3, 3}}, List{zeroH, makeContourBox(0, 0, 9, 9), zeroW});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].asDict().at("w"), Value(9));
}

// Texts count as similar when they share a code point other than the blank. Case matters, an empty
// text matches nothing, and multi-byte characters compare as whole characters.
TEST(TextSimilarity, SharedCodePointOtherThanTheBlank) {
  struct Case {
    const char* a;
    const char* b;
    bool similar;
  };
  const std::vector<Case> cases = {
      {"Save", "Send", true},
      {"abc", "ABC", false},
      {"a b", "c d", false},  // only the blank in common
      {"Save", "", false},
      {"", "", false},
      {"   ", "a b", false},
      {"a\tb", "\tc", true},  // a tab is an ordinary character
      {"x\u00a0", "\u00a0", true},
      // Different characters that share UTF-8 bytes: 保 E4 BF 9D, 存 E5 AD 98, 修 E4 BF AE.
      {"保存", "修改", false},
      {"保存", "确定保", true},
      {"设置", "Settings", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageUtil::isTwoTextSimilar(c.a, c.b), c.similar) << c.a << " / " << c.b;
    // Each case is checked both ways round, so the relation must be symmetric.
    EXPECT_EQ(ImageUtil::isTwoTextSimilar(c.b, c.a), c.similar) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace brannic
