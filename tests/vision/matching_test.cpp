// Keypoint matching: the ratio test, the point collection with its debug
// image, and the AKAZE matching of two screenshots.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>

#include "platform/values/errors.h"
#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

cv::KeyPoint kp(float x, float y) { return cv::KeyPoint(x, y, 1.f); }

cv::DMatch dm(int query, int train, float distance) { return cv::DMatch(query, train, distance); }

// Removes a debug image left by an earlier test.
void clearDebugImage() {
  (void)workDir();
  // The error_code overload of remove reports a missing file through ec instead of throwing, so
  // starting with no debug image is not an error.
  std::error_code ec;
  fs::remove("12.png", ec);
}

// A row yields a pair only when it holds exactly two neighbours and the first distance is strictly
// below ratio times the second. Row 1 gives 39 < 40 and pairs kp1[1] (2, 2) with kp2[1] (20, 20).
TEST(FilterMatches, RatioTestInDoublePrecision) {
  std::vector<cv::KeyPoint> kp1 = {kp(1, 1), kp(2, 2), kp(3, 3), kp(4, 4)};
  std::vector<cv::KeyPoint> kp2 = {kp(10, 10), kp(20, 20), kp(30, 30)};
  const std::vector<std::vector<cv::DMatch>> matches = {
      {dm(0, 2, 40), dm(0, 1, 50)},  // 40 is not below 0.8 x 50
      {dm(1, 1, 39), dm(1, 0, 50)},    // survives
      {dm(2, 0, 1)},                   // a single neighbour: passed over
      {dm(3, 0, 0), dm(3, 1, 1), dm(3, 2, 2)},  // three: passed over
  };
  // p1 and p2 are CV_32F matrices with one row per kept pair, x in column 0 and y in column 1.
  // That is why p2 at (0, 1) reads the 20 of (20, 20).
  FilteredMatches r = ImageUtil::filter_matches(kp1, kp2, matches, 0.8);
  ASSERT_EQ(r.kp_pairs.size(), 1u);
  EXPECT_EQ(r.kp_pairs[0].first.pt, cv::Point2f(2, 2));
  EXPECT_EQ(r.kp_pairs[0].second.pt, cv::Point2f(20, 20));
  ASSERT_EQ(r.p1.rows, 1);
  EXPECT_EQ(r.p1.type(), CV_32F);
  EXPECT_EQ(r.p1.at<float>(0, 0), 2.f);
  EXPECT_EQ(r.p2.at<float>(0, 1), 20.f);
  // default ratio 0.75: 39 is not below 37.5
  EXPECT_TRUE(ImageUtil::filter_matches(kp1, kp2, matches).kp_pairs.empty());
}

// With ratio 0.8, a second neighbour at 50 sets the bar at 40. Rows 0 (distance 1) and 2 (distance
// 3) pass and row 1 (50) does not, so the pairs end on kp2[2] then kp2[0].
TEST(FilterMatches, PairsFollowTheOrderOfMatches) {
  std::vector<cv::KeyPoint> kp1 = {kp(1, 0), kp(2, 0), kp(3, 0)};
  std::vector<cv::KeyPoint> kp2 = {kp(7, 0), kp(8, 0), kp(9, 0)};
  const std::vector<std::vector<cv::DMatch>> matches = {
      {dm(0, 2, 1), dm(0, 1, 50)}, {dm(1, 2, 50), dm(1, 0, 50)}, {dm(2, 0, 3), dm(2, 1, 50)}};
  FilteredMatches r = ImageUtil::filter_matches(kp1, kp2, matches, 0.8);
  ASSERT_EQ(r.kp_pairs.size(), 2u);
  // Row i of p1 and p2 must hold the same points as kp_pairs[i].
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(r.p1.at<float>(i, 0), r.kp_pairs[i].first.pt.x);
    EXPECT_EQ(r.p2.at<float>(i, 0), r.kp_pairs[i].second.pt.x);
  }
  EXPECT_EQ(r.kp_pairs[0].second.pt.x, 9.f);
  EXPECT_EQ(r.kp_pairs[1].second.pt.x, 7.f);
  // When no row passes, the pair list and both matrices come back empty.
  FilteredMatches none = ImageUtil::filter_matches(kp1, kp2, {{dm(0, 0, 1)}}, 0.8);
  EXPECT_TRUE(none.kp_pairs.empty());
  EXPECT_TRUE(none.p1.empty());
  EXPECT_TRUE(none.p2.empty());
}

// cv::Mat takes rows first, so portrait is 200 wide and 300 high, and landscape is 300 wide and
// 200 high. The new screen, other, is 400 wide and 500 high. The cases below read initBox as x
// 100, y 100, w 50, h 50.
class ExploreMatch : public ::testing::Test {
 protected:
  // Removing 12.png first lets each test check only the debug image its own call wrote.
  void SetUp() override { clearDebugImage(); }
  cv::Mat portrait = cv::Mat(300, 200, CV_8UC1, cv::Scalar(90));   // h1 >= w1
  cv::Mat landscape = cv::Mat(200, 300, CV_8UC1, cv::Scalar(90));  // h1 < w1
  cv::Mat other = cv::Mat(500, 400, CV_8UC1, cv::Scalar(150));
  Dict initBox = box(100, 100, 50, 50);
};

// An old point counts only when its truncated coordinates lie strictly between the box edges, so
// 100.7 truncates to 100 and fails while 101 passes. The returned point is the new point,
// truncated. On a portrait old screen, a new point whose truncated y is 50 or less is dropped; a
// landscape old screen keeps y 0.
TEST_F(ExploreMatch, CollectsTruncatedPointsFromStrictlyInsideTheBox) {
  struct Case {
    cv::Point2f oldPt, newPt;
    bool landscapeOld;
    std::vector<MatchPoint> expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{100.7f, 120}, {60, 200}, false, {}, "x 100.7 truncates onto the left edge"},
      {{101.0f, 120}, {60, 200}, false, {{60, 200}}, "x 101 is inside"},
      {{150.0f, 120}, {60, 200}, false, {}, "on x + w"},
      {{120, 150.0f}, {60, 200}, false, {}, "on y + h"},
      {{120, 100.5f}, {60, 200}, false, {}, "on y after truncation"},
      {{120, 120}, {60, 50.9f}, false, {}, "new y 50.9 on a portrait old screen"},
      {{120, 120}, {60, 51.0f}, false, {{60, 51}}, "new y 51"},
      {{120, 120}, {60, 0.0f}, true, {{60, 0}}, "new y 0 on a landscape old screen"},
      {{120, 120}, {12.9f, 400.2f}, false, {{12, 400}}, "new point truncated, no offset"},
      {{120, 120}, {12.9f, 400.2f}, true, {{12, 400}}, "the same beside a wider old screen"},
  };
  for (const Case& c : cases) {
    const cv::Mat& img1 = c.landscapeOld ? landscape : portrait;
    std::vector<KeyPointPair> pairs = {{kp(c.oldPt.x, c.oldPt.y), kp(c.newPt.x, c.newPt.y)}};
    EXPECT_EQ(ImageUtil::explore_match("matches", img1, other, pairs, initBox), c.expected) << c.what;
  }
}

// Pairs outside the box are skipped. The same new point is returned once for each pair that
// reaches it, in the order of the pairs.
TEST_F(ExploreMatch, RepeatedTargetsCountTwiceAndInOrder) {
  std::vector<KeyPointPair> pairs = {{kp(120, 120), kp(30, 300)},
                                     {kp(10, 10), kp(31, 300)},  // outside the box
                                     {kp(130, 130), kp(30, 300)},
                                     {kp(110, 140), kp(5, 77)}};
  EXPECT_EQ(ImageUtil::explore_match("matches", portrait, other, pairs, initBox),
            (std::vector<MatchPoint>{{30, 300}, {30, 300}, {5, 77}}));
}

// 12.png is written even when no point is collected. It has three channels, is as wide as both
// screens together (100 + 120 = 220) and as high as the taller one (800).
TEST_F(ExploreMatch, DebugImageShowsBothScreensSideBySide) {
  cv::Mat tall(800, 100, CV_8UC1, cv::Scalar(200));
  cv::Mat shorter(600, 120, CV_8UC1, cv::Scalar(100));
  std::vector<KeyPointPair> outside = {{kp(5, 5), kp(50, 300)}};
  EXPECT_TRUE(ImageUtil::explore_match("matches", tall, shorter, outside, initBox).empty());
  cv::Mat vis = cv::imread("12.png");
  ASSERT_FALSE(vis.empty());
  EXPECT_EQ(vis.rows, 800);
  EXPECT_EQ(vis.cols, 220);
  // Row 700, column 50 lies on the old screen, whose grey 200 appears in all three channels.
  // Column 150 is column 50 of the new screen, which is drawn from x 100 onward.
  EXPECT_EQ(vis.at<cv::Vec3b>(700, 50), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(vis.at<cv::Vec3b>(300, 150), cv::Vec3b(100, 100, 100));
  EXPECT_EQ(vis.at<cv::Vec3b>(700, 150), cv::Vec3b(0, 0, 0));  // black below the new screen
  EXPECT_EQ(vis.at<cv::Vec3b>(5, 5), cv::Vec3b(200, 200, 200));  // no mark outside the box

  // An inlier inside the box: green dots at both ends.
  std::vector<KeyPointPair> inside = {{kp(20, 120), kp(50, 300)}};
  // box(10, 100, 50, 50) holds the old point (20, 120), so dots are drawn at both ends. The new
  // end sits at 50 + 100 = 150, and each dot reaches at least two pixels from its centre.
  ImageUtil::explore_match("matches", tall, shorter, inside, box(10, 100, 50, 50));
  vis = cv::imread("12.png");
  EXPECT_EQ(vis.at<cv::Vec3b>(120, 20 - 2), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(vis.at<cv::Vec3b>(300, 100 + 50 + 2), cv::Vec3b(0, 255, 0));
}

// A false flag marks an outlier: it gets a red cross at both ends and gives no point, while the
// true flag keeps (40, 310).
TEST_F(ExploreMatch, OutliersGetRedCrossesAndNoPoint) {
  std::vector<KeyPointPair> pairs = {{kp(120, 120), kp(30, 300)}, {kp(125, 125), kp(40, 310)}};
  auto points = ImageUtil::explore_match("matches", portrait, other, pairs, initBox,
                                         std::vector<bool>{false, true});
  EXPECT_EQ(points, (std::vector<MatchPoint>{{40, 310}}));
  cv::Mat vis = cv::imread("12.png");
  // The cross arms reach two pixels diagonally from (120, 120) on the old side and from (30 + 200,
  // 300) on the new side, which starts at the old screen's width.
  EXPECT_EQ(vis.at<cv::Vec3b>(120 - 2, 120 - 2), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(vis.at<cv::Vec3b>(300 + 2, 200 + 30 - 2), cv::Vec3b(0, 0, 255));
  // A shorter flag list ends the walk.
  EXPECT_TRUE(ImageUtil::explore_match("matches", portrait, other, pairs, initBox,
                                       std::vector<bool>{false})
                  .empty());
}

// The perspective maps the old screen's corners, (0, 0) through (200, 300), onto the new side.
// With the identity, the white outline lies on column 200, where the new side begins, and on row
// 0. Row 150, column 300 inside it keeps the new screen's grey.
TEST_F(ExploreMatch, AGivenPerspectiveDrawsTheOldOutlineOnTheNewSide) {
  cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
  std::vector<KeyPointPair> pairs = {{kp(120, 120), kp(30, 300)}};
  ImageUtil::explore_match("matches", portrait, other, pairs, initBox, std::nullopt, identity);
  cv::Mat vis = cv::imread("12.png");
  EXPECT_EQ(vis.at<cv::Vec3b>(0, 200 + 100), cv::Vec3b(255, 255, 255));   // top edge
  EXPECT_EQ(vis.at<cv::Vec3b>(150, 200), cv::Vec3b(255, 255, 255));       // left edge
  EXPECT_EQ(vis.at<cv::Vec3b>(150, 200 + 100), cv::Vec3b(150, 150, 150)); // inside

  // A corner mapped a hair left of column 0 of the new side: the offset is
  // added in double precision and truncation puts the edge on the old
  // screen's last column (in single precision it would round onto w1).
  cv::Mat shifted = cv::Mat::eye(3, 3, CV_64F);
  shifted.at<double>(0, 2) = -1e-6;
  ImageUtil::explore_match("matches", portrait, other, pairs, initBox, std::nullopt, shifted);
  vis = cv::imread("12.png");
  // The left edge lands on column 199, and column 200 keeps the new screen's grey 150.
  EXPECT_EQ(vis.at<cv::Vec3b>(150, 199), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(vis.at<cv::Vec3b>(150, 200), cv::Vec3b(150, 150, 150));
}

// A three-channel old screen gives ValueError and a box without x and w gives KeyError, both
// raised before anything is written.
TEST_F(ExploreMatch, ErrorsComeBeforeTheDebugImage) {
  std::vector<KeyPointPair> pairs = {{kp(120, 120), kp(30, 300)}};
  cv::Mat colour(300, 200, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_THROW(ImageUtil::explore_match("matches", colour, other, pairs, initBox), ValueError);
  EXPECT_THROW(ImageUtil::explore_match("matches", portrait, other, pairs, Dict{{"y", 100}, {"h", 50}}),
               KeyError);
  EXPECT_FALSE(fs::exists("12.png"));
}

TEST(DebugImage, AFailedWriteIsTheErrorOfItsCauseNamingTheFile) {
  // A directory in the way of "12.png" makes the write fail, even for root.
  (void)workDir();
  const fs::path here = fs::current_path();
  const fs::path place = here / "blocked";
  fs::create_directories(place / "12.png");
  // Inside blocked, the relative name 12.png hits the directory created there.
  fs::current_path(place);
  cv::Mat a(300, 200, CV_8UC1, cv::Scalar(9)), b(300, 200, CV_8UC1, cv::Scalar(9));
  try {
    ImageUtil::explore_match("matches", a, b, {{kp(120, 120), kp(7, 70)}}, box(100, 100, 50, 50));
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EISDIR) << e.what();
    EXPECT_EQ(e.filename().value_or(""), "12.png");
  }
  // Restoring the working directory keeps later tests from writing into blocked.
  fs::current_path(here);
  // Nothing of the picture stands beside the folder in its way.
  EXPECT_TRUE(fs::is_directory(place / "12.png"));
  // A single entry means no partial or temporary file was left beside the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
}

// ------------------------------------------------------------ AKAZE pairs

class SiftMatching : public ::testing::Test {
 protected:
  void SetUp() override { clearDebugImage(); }
};

// The pattern is made at the patch's own size, so copyTo fills exactly that region of a flat
// screen.
cv::Mat patternScreen(int w, int h, cv::Rect patch, unsigned seed) {
  cv::Mat img = flatScreen(w, h);
  keypointPattern(patch.width, patch.height, seed).copyTo(img(patch));
  return img;
}

// Flat screens yield no keypoints and so no points, and a ratio of 0 passes no match because no
// distance is below 0. None of these cases writes a debug image.
TEST_F(SiftMatching, FlatScreensGiveNothingAndWriteNothing) {
  const std::string flat = pngBytes(flatScreen(240, 320));
  const std::string rich = pngBytes(patternScreen(240, 320, {40, 80, 120, 120}, 7));
  const Dict all = box(0, 0, 240, 320);
  EXPECT_TRUE(ImageUtil::getSiftBase64(rich, flat, all, 0.8).empty());  // flat new
  EXPECT_TRUE(ImageUtil::getSiftBase64(flat, rich, all, 0.8).empty());  // flat old
  EXPECT_TRUE(ImageUtil::getSiftBase64(rich, rich, all, 0.0).empty());  // ratio 0
  EXPECT_FALSE(fs::exists("12.png"));
}

// Matching a screen with itself gives each keypoint a nearest neighbour at distance 0, so most of
// them pass the ratio test.
TEST_F(SiftMatching, AScreenMatchedWithItselfGivesItsOwnKeypoints) {
  cv::Mat img = patternScreen(240, 320, {40, 80, 160, 160}, 11);
  const Dict widget = box(60, 100, 100, 100);
  std::vector<MatchPoint> points = ImageUtil::getSiftBase64(pngBytes(img), pngBytes(img), widget, 0.8);

  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  std::vector<cv::KeyPoint> kps;
  cv::Mat des;
  // The expected points are AKAZE keypoints of the grey image, truncated and kept only strictly
  // inside the widget: 60 to 160 across and 100 to 200 down.
  cv::AKAZE::create()->detectAndCompute(grey, cv::noArray(), kps, des);
  std::set<std::pair<std::int64_t, std::int64_t>> expected;
  for (const auto& k : kps) {
    const int x = static_cast<int>(k.pt.x), y = static_cast<int>(k.pt.y);
    if (x > 60 && x < 160 && y > 100 && y < 200) expected.insert({x, y});
  }
  ASSERT_GT(expected.size(), 5u);
  // At least nine tenths of the expected points must come back, and every returned point must be
  // one of them.
  EXPECT_GE(points.size() * 10, expected.size() * 9);
  for (const MatchPoint& p : points) EXPECT_TRUE(expected.count({p.x, p.y})) << p.x << "," << p.y;
  EXPECT_TRUE(fs::exists("12.png"));
}

// The patch is copied unchanged from (40, 60) to (300, 500) on an otherwise flat screen, so
// matches should land on its new place.
TEST_F(SiftMatching, AMovedPatchIsFoundAtItsNewPlace) {
  const cv::Rect before(40, 60, 160, 120), after(300, 500, 160, 120);
  cv::Mat oldImg = patternScreen(480, 800, before, 5);
  cv::Mat newImg = flatScreen(480, 800);
  oldImg(before).copyTo(newImg(after));
  const std::string image1 = pngBytes(oldImg), image2 = pngBytes(newImg);
  std::vector<MatchPoint> points = ImageUtil::getSiftBase64(
      image1, image2, box(before.x, before.y, before.width, before.height), 0.8);
  ASSERT_GE(points.size(), 10u);
  std::size_t inside = 0;
  for (const MatchPoint& p : points)
    if (after.contains(cv::Point(static_cast<int>(p.x), static_cast<int>(p.y)))) ++inside;
  EXPECT_GE(inside * 10, points.size() * 9);

  // The same through image files.
  const fs::path f1 = fs::path(workDir()) / "old.png", f2 = fs::path(workDir()) / "new.png";
  cv::imwrite(f1.string(), oldImg);
  cv::imwrite(f2.string(), newImg);
  // getSift reads the same screens from files and must return exactly the points found from bytes.
  EXPECT_EQ(ImageUtil::getSift(f1.string(), f2.string(),
                               box(before.x, before.y, before.width, before.height), 0.8),
            points);
}

// Bytes that are no image, empty bytes and unreadable files all give ValueError.
TEST_F(SiftMatching, BytesThatAreNoImageFail) {
  const std::string img = pngBytes(flatScreen(50, 50));
  EXPECT_THROW(ImageUtil::getSiftBase64("not a png", img, box(0, 0, 5, 5), 0.8), ValueError);
  EXPECT_THROW(ImageUtil::getSiftBase64(img, "", box(0, 0, 5, 5), 0.8), ValueError);
  EXPECT_THROW(ImageUtil::getSift("/nonexistent.png", "/nonexistent.png", box(0, 0, 5, 5), 0.8),
               ValueError);
}

}  // namespace
}  // namespace brannic
