// What the speed work of the image analysis must keep: a screenshot's
// keypoints found once serve every later matching of the same bytes with the
// same result and the same debug image; the cache stays within its budget,
// the most recently used entries staying; the keypoints do not depend on the
// thread count; the background flattening of the OCR gives the whole-image
// median's pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/os/file_bytes.h"
#include "platform/services/ocr/tesseract_engine.h"
#include "vision/image_util.h"
#include "vision/keypoint_cache.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;

// A keypoint pattern with a different block at one corner: other bytes,
// nearly the same keypoints.
std::string variant(unsigned seed, int shade) {
  cv::Mat m = keypointPattern(480, 640, seed);
  cv::rectangle(m, {0, 600}, {40, 639}, cv::Scalar(shade, shade, shade), cv::FILLED);
  return pngBytes(m);
}

class KeypointReuse : public ::testing::Test {
 protected:
  void TearDown() override {
    KeypointCache::shared().setEnabled(true);
    KeypointCache::shared().clear();
  }
};

TEST_F(KeypointReuse, CachedMatchingGivesTheSamePointsAndPicture) {
  const std::string recorded = variant(5, 0), live1 = variant(5, 90), live2 = variant(5, 180);
  const Dict box{{"x", 60}, {"y", 80}, {"w", 300}, {"h", 400}};
  struct Outcome {
    std::vector<MatchPoint> points;
    std::string picture;
    std::uint64_t detections;
  };
  auto run = [&](bool cached) {
    KeypointCache::shared().clear();
    KeypointCache::shared().setEnabled(cached);
    std::vector<Outcome> out;
    // A first try, a retry with a new live screenshot, a restart with both
    // unchanged, then the first pair again.
    for (const std::string* live : {&live1, &live2, &live2, &live1}) {
      std::filesystem::remove("12.png");
      const std::uint64_t before = KeypointCache::detections();
      Outcome o;
      o.points = ImageUtil::getSiftBase64(recorded, *live, box, 0.8);
      o.detections = KeypointCache::detections() - before;
      o.picture = readFileBytes("12.png");
      out.push_back(std::move(o));
    }
    return out;
  };
  const std::vector<Outcome> fresh = run(false), cached = run(true);
  ASSERT_FALSE(fresh[0].points.empty());
  const std::uint64_t freshDetections[] = {2, 2, 2, 2}, cachedDetections[] = {2, 1, 0, 0};
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    EXPECT_EQ(cached[i].points, fresh[i].points) << "matching " << i;
    EXPECT_EQ(cached[i].picture, fresh[i].picture) << "matching " << i;
    EXPECT_EQ(fresh[i].detections, freshDetections[i]) << "matching " << i;
    EXPECT_EQ(cached[i].detections, cachedDetections[i]) << "matching " << i;
  }
}

TEST_F(KeypointReuse, TheBudgetKeepsTheMostRecentlyUsed) {
  const std::string a = variant(1, 0), b = variant(2, 0), c = variant(3, 0);
  KeypointCache probe;
  auto decoderOf = [](const std::string& bytes) { return [&bytes] { return decodeScreenshotBytes(bytes); }; };
  probe.of(a, decoderOf(a));
  const std::size_t one = probe.bytesHeld();
  ASSERT_GT(one, a.size());

  // Room for two entries of this size.
  KeypointCache cache(2 * one + one / 2);
  auto detects = [&](const std::string& bytes) {
    const std::uint64_t before = KeypointCache::detections();
    cache.of(bytes, decoderOf(bytes));
    return KeypointCache::detections() - before;
  };
  EXPECT_EQ(detects(a), 1u);
  EXPECT_EQ(detects(b), 1u);
  EXPECT_EQ(detects(a), 0u);  // a is now the most recently used
  EXPECT_EQ(detects(c), 1u);  // b leaves
  EXPECT_EQ(cache.entryCount(), 2u);
  EXPECT_LE(cache.bytesHeld(), 2 * one + one / 2);
  EXPECT_EQ(detects(a), 0u);
  EXPECT_EQ(detects(b), 1u);

  // An entry larger than the budget still serves until the next one comes.
  KeypointCache tiny(1);
  EXPECT_EQ(tiny.of(a, decoderOf(a))->keypoints.size(), probe.of(a, decoderOf(a))->keypoints.size());
  EXPECT_EQ(tiny.entryCount(), 1u);

  cache.clear();
  EXPECT_EQ(cache.entryCount(), 0u);
  EXPECT_EQ(cache.bytesHeld(), 0u);
  EXPECT_EQ(detects(a), 1u);
}

TEST_F(KeypointReuse, BytesThatAreNoImageFailAndAreNotKept) {
  KeypointCache::shared().clear();
  const std::string good = variant(4, 0);
  const Dict box{{"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}};
  EXPECT_THROW(ImageUtil::getSiftBase64("not an image", good, box, 0.8), ValueError);
  EXPECT_THROW(ImageUtil::getSiftBase64(good, "", box, 0.8), ValueError);
  EXPECT_EQ(KeypointCache::shared().entryCount(), 1u);  // the good screenshot only
}

// The matching done the plain way: every old descriptor against every new
// one, then the ratio test and the drawing of all pairs.
std::vector<MatchPoint> plainMatching(const std::string& bytes1, const std::string& bytes2, const Dict& box) {
  cv::Mat grey[2], des[2];
  std::vector<cv::KeyPoint> kp[2];
  const std::string* files[2] = {&bytes1, &bytes2};
  for (int i = 0; i < 2; ++i) {
    cv::cvtColor(decodeScreenshotBytes(*files[i]), grey[i], cv::COLOR_BGR2GRAY);
    cv::AKAZE::create()->detectAndCompute(grey[i], cv::noArray(), kp[i], des[i]);
  }
  if (des[0].empty() || des[1].empty()) return {};
  std::vector<std::vector<cv::DMatch>> matches;
  cv::BFMatcher(cv::NORM_HAMMING).knnMatch(des[0], des[1], matches, 2);
  const auto pairs = ImageUtil::filter_matches(kp[0], kp[1], matches, 0.8).kp_pairs;
  if (pairs.empty()) return {};
  return ImageUtil::explore_match("matches", grey[0], grey[1], pairs, box);
}

TEST_F(KeypointReuse, MatchingAsThePlainWay) {
  const std::string a = variant(7, 0), b = variant(7, 120), other = variant(8, 0);
  const std::string flat = pngBytes(flatScreen(480, 640));
  struct Case {
    const char* name;
    const std::string* old;
    const std::string* now;
    Dict box;
  } cases[] = {
      {"wide box", &a, &b, Dict{{"x", 40}, {"y", 60}, {"w", 400}, {"h", 500}}},
      {"small box", &a, &b, Dict{{"x", 200}, {"y", 300}, {"w", 40}, {"h", 30}}},
      {"box in reals", &a, &b, Dict{{"x", 99.5}, {"y", 120.25}, {"w", 150.0}, {"h", 200.5}}},
      {"box without keypoints", &a, &b, Dict{{"x", 5}, {"y", 5}, {"w", 1}, {"h", 1}}},
      {"box off the screen", &a, &b, Dict{{"x", 2000}, {"y", 2000}, {"w", 10}, {"h", 10}}},
      {"another pattern", &a, &other, Dict{{"x", 40}, {"y", 60}, {"w", 400}, {"h", 500}}},
      {"flat new screen", &a, &flat, Dict{{"x", 40}, {"y", 60}, {"w", 400}, {"h", 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("12.png");
    const std::vector<MatchPoint> want = plainMatching(*c.old, *c.now, c.box);
    const bool drawn = std::filesystem::exists("12.png");
    const std::string picture = drawn ? readFileBytes("12.png") : "";
    std::filesystem::remove("12.png");
    KeypointCache::shared().clear();
    EXPECT_EQ(ImageUtil::getSiftBase64(*c.old, *c.now, c.box, 0.8), want);
    ASSERT_EQ(std::filesystem::exists("12.png"), drawn);
    if (drawn) EXPECT_EQ(readFileBytes("12.png"), picture);
  }
  // A box without its height is reported once a pair is tested, as by the
  // plain matching.
  const Dict noHeight{{"x", 40}, {"y", 60}, {"w", 400}};
  EXPECT_THROW(plainMatching(a, b, noHeight), KeyError);
  EXPECT_THROW(ImageUtil::getSiftBase64(a, b, noHeight, 0.8), KeyError);
}

// The image analysis runs OpenCV's parallel regions on one thread to save
// CPU time; AKAZE's keypoints and descriptors must be the same on as many
// threads as the machine has.
TEST(VisionThreads, KeypointsDoNotDependOnTheThreadCount) {
  const cv::Mat colour = keypointPattern(480, 640, 11);
  useVisionThreads();
  ASSERT_EQ(cv::getNumThreads(), kVisionThreads);
  const auto few = detectScreenKeypoints(colour.clone());
  cv::setNumThreads(-1);  // OpenCV's default: a thread per core
  const int many = cv::getNumThreads();
  const auto all = detectScreenKeypoints(colour.clone());
  cv::setNumThreads(kVisionThreads);
  SCOPED_TRACE(std::to_string(many) + " threads");
  ASSERT_GT(few->keypoints.size(), 50u);
  ASSERT_EQ(all->keypoints.size(), few->keypoints.size());
  for (std::size_t i = 0; i < few->keypoints.size(); ++i) {
    const cv::KeyPoint &a = few->keypoints[i], &b = all->keypoints[i];
    EXPECT_TRUE(a.pt == b.pt && a.size == b.size && a.angle == b.angle && a.response == b.response &&
                a.octave == b.octave && a.class_id == b.class_id)
        << "keypoint " << i;
  }
  ASSERT_EQ(all->descriptors.size(), few->descriptors.size());
  EXPECT_EQ(cv::countNonZero(all->descriptors != few->descriptors), 0);
}

TEST(BackgroundFlattening, SameAsTheWholeImageMedian) {
  auto whole = [](const cv::Mat& grey) {
    cv::Mat background, diff;
    cv::medianBlur(grey, background, TesseractOcrEngine::kBackgroundWindow);
    cv::absdiff(grey, background, diff);
    return cv::Mat(255 - diff);
  };
  cv::Mat screen(1920, 1080, CV_8UC1, cv::Scalar(250));
  cv::rectangle(screen, {100, 300}, {980, 420}, cv::Scalar(40), cv::FILLED);  // a dark button
  cv::putText(screen, "Save the note", {140, 380}, cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(255), 3);
  cv::putText(screen, "Groceries", {40, 1000}, cv::FONT_HERSHEY_SIMPLEX, 1.2, cv::Scalar(20), 2);
  cv::putText(screen, "x", {1070, 1915}, cv::FONT_HERSHEY_SIMPLEX, 0.4, cv::Scalar(0), 1);  // at the corner
  cv::Mat noise(333, 517, CV_8UC1);
  cv::randu(noise, 0, 256);  // busy everywhere: filtered whole
  cv::Mat pattern;
  cv::cvtColor(keypointPattern(700, 900, 9), pattern, cv::COLOR_BGR2GRAY);
  cv::Mat dot(20, 13, CV_8UC1, cv::Scalar(200));  // smaller than the window
  dot.at<unsigned char>(10, 6) = 0;
  struct Case {
    const char* name;
    cv::Mat grey;
  } cases[] = {{"screen", screen},
               {"flat", cv::Mat(1920, 1080, CV_8UC1, cv::Scalar(128))},
               {"noise", noise},
               {"pattern", pattern},
               {"small", dot},
               {"one pixel", cv::Mat(1, 1, CV_8UC1, cv::Scalar(7))}};
  for (const Case& c : cases) {
    const cv::Mat got = TesseractOcrEngine::flattenBackground(c.grey);
    ASSERT_EQ(got.size(), c.grey.size()) << c.name;
    EXPECT_EQ(cv::countNonZero(got != whole(c.grey)), 0) << c.name;
  }
}

}  // namespace
}  // namespace brannic
