// Contour boxes: the image pipeline, the size and position filter, the text
// filter and their caches.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "vision/image_util.h"
#include "vision_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using namespace testing_support;

// An object whose image pipeline answers given boxes and counts its runs.
class StubPipeline : public ImageUtil {
 public:
  // The base class is built from a 16x16 flat PNG only to satisfy its constructor; the boxes
  // reported come from boxes_, not from that image.
  StubPipeline(std::vector<Dict> boxes, std::shared_ptr<std::vector<std::string>> calls = nullptr)
      : ImageUtil(pngBase64(flatScreen(16, 16))), boxes_(std::move(boxes)), calls_(std::move(calls)) {
    // Replaces the width read from the 16x16 image with 1080 before any filter runs.
    original_image_width = 1080;
  }
  List get_contour_information() const override {
    // runs is mutable because this override is const; it counts every pipeline call, so a test can
    // tell a cached result from a recomputed one.
    ++runs;
    // When calls is shared, it records the pipeline's turn among other logged events, such as an
    // OCR request.
    if (calls_) calls_->push_back("pipeline");
    List out;
    // A new List is built on each call, so two runs never return the same object.
    for (const Dict& d : boxes_) out.append(d);
    return out;
  }
  mutable int runs = 0;

 private:
  std::vector<Dict> boxes_;
  std::shared_ptr<std::vector<std::string>> calls_;
};

Dict contour(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return makeContourBox(x, y, w, h);
}

TEST(ContourPipeline, OneContourBoxPerContour) {
  cv::Mat img = flatScreen(300, 400);
  // A dark filled rectangle on white gives the real pipeline edges to box.
  cv::rectangle(img, cv::Rect(50, 100, 120, 60), cv::Scalar(30, 30, 30), cv::FILLED);
  ImageUtil u(pngBase64(img));
  List boxes = u.get_contour_information();
  ASSERT_FALSE(boxes.empty());
  bool aroundTheRectangle = false;
  for (const Value& v : boxes) {
    const Dict& b = v.asDict();
    EXPECT_EQ(b.keys(), (std::vector<std::string>{"x", "y", "w", "h", "type"}));
    EXPECT_EQ(b.at("type"), Value("non-text"));
    for (const char* k : {"x", "y", "w", "h"}) EXPECT_TRUE(b.at(k).isInt());
    // the dilated edge ring of the rectangle encloses it
    if (b.at("x").asInt() <= 50 && b.at("y").asInt() <= 100 &&
        b.at("x").asInt() + b.at("w").asInt() >= 170 && b.at("y").asInt() + b.at("h").asInt() >= 160)
      aroundTheRectangle = true;
  }
  EXPECT_TRUE(aroundTheRectangle);
  // is compares identity, so a fresh list here shows that the raw pipeline keeps no cache.
  EXPECT_FALSE(u.get_contour_information().is(boxes));  // no cache
}

TEST(ContourPipeline, AFlatScreenHasNoBoxAndIsRecomputedEachTime) {
  ScriptedOcr ocr;
  ImageUtil u(pngBase64(flatScreen(200, 300, cv::Scalar(90, 160, 20))));
  EXPECT_TRUE(u.get_contour_information().empty());
  EXPECT_TRUE(u.get_filtered_contour().empty());
  // The cached field stays empty too; the stub below shows that an empty result is recomputed on
  // each call.
  EXPECT_TRUE(u.filtered_contour.empty());

  StubPipeline none({});
  none.get_filtered_contour();
  none.get_filtered_contour();
  EXPECT_EQ(none.runs, 2);
}

TEST(ContourFilter, SizeAndPositionBounds) {
  struct Case {
    Dict box;
    bool kept;
    const char* what;
  };
  // Each pair sits on either side of one bound: height at least 15, y at least 50, width at least
  // 15 once y passes 150, and y at most 1800.
  const std::vector<Case> cases = {
      {contour(0, 60, 20, 15), true, "h 15"},
      {contour(0, 60, 20, 14), false, "h 14"},
      {contour(0, 50, 20, 20), true, "y 50"},
      {contour(0, 49, 20, 20), false, "y 49"},
      {contour(0, 150, 14, 20), true, "w 14 at y 150"},
      {contour(0, 151, 14, 20), false, "w 14 at y 151"},
      {contour(0, 151, 15, 20), true, "w 15 at y 151"},
      {contour(0, 1800, 20, 20), true, "y 1800"},
      {contour(0, 1801, 20, 20), false, "y 1801 (box filter)"},
  };
  for (const Case& c : cases) {
    StubPipeline u({c.box});
    List kept = u.get_filtered_contour();
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.what;
    if (c.kept) EXPECT_TRUE(kept[0].asDict().is(c.box)) << c.what;
  }
}

TEST(ContourFilter, CoverageAtRateSixTenthsAndTheCache) {
  // small is 30x20 = 600 px; its part from x 110 to 130 lies in large, 20x20 = 400 px, two thirds,
  // above 0.6. So small is dropped and large is kept.
  Dict small = contour(100, 100, 30, 20);   // two thirds inside the large one
  Dict large = contour(110, 100, 100, 100);
  Dict apart = contour(400, 400, 40, 40);
  StubPipeline u({small, large, apart});
  List kept = u.get_filtered_contour();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].asDict().is(large));
  EXPECT_TRUE(kept[1].asDict().is(apart));
  EXPECT_TRUE(u.get_filtered_contour().is(kept));
  EXPECT_TRUE(u.filtered_contour.is(kept));
  // One pipeline run for two calls: the second call returns the cached list.
  EXPECT_EQ(u.runs, 1);
}

TEST(TextFilter, DropsBoxesThatTextCovers) {
  struct Case {
    Dict box;
    std::vector<OcrDetection> text;
    bool kept;
    const char* what;
  };
  // The box is 20x20 = 400 px. A 100-wide block from x 108 overlaps 12 columns, 240 px, exactly
  // 0.6, and the box is kept; from x 107 it overlaps 13 columns, 260 px, and the box is dropped.
  // Boxes 150 tall are kept even when fully covered.
  const std::vector<Case> cases = {
      {contour(100, 200, 40, 149), {detection("t", 90, 100, 200, 40, 149)}, false, "h 149 covered"},
      {contour(100, 200, 40, 150), {detection("t", 90, 100, 200, 40, 150)}, true, "h 150 always kept"},
      {contour(100, 200, 20, 20), {detection("t", 90, 108, 200, 100, 20)}, true, "overlap 240 = 0.6 x 400"},
      {contour(100, 200, 20, 20), {detection("t", 90, 107, 200, 100, 20)}, false, "overlap 260"},
      {contour(100, 200, 20, 20),
       {detection("far", 90, 900, 900, 10, 10), detection("on", 90, 100, 200, 20, 20)}, false,
       "any covering block"},
  };
  for (const Case& c : cases) {
    ScriptedOcr ocr;
    StubPipeline u({c.box});
    // The answer is keyed by this stub's image_content, so it is set once the stub exists.
    ocr.answer(u.image_content, c.text);
    List kept = u.get_filtered_contour_by_text();
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.what;
  }
}

TEST(TextFilter, WithoutTextEveryBoxStaysInANewList) {
  ScriptedOcr ocr;
  StubPipeline u({contour(0, 60, 20, 20), contour(300, 60, 20, 20)});
  List byText = u.get_filtered_contour_by_text();
  List filtered = u.get_filtered_contour();
  ASSERT_EQ(byText.size(), 2u);
  // A new list is returned even when nothing is dropped, but it holds the same box objects.
  EXPECT_FALSE(byText.is(filtered));
  EXPECT_TRUE(byText[0].asDict().is(filtered[0].asDict()));
  EXPECT_TRUE(byText[1].asDict().is(filtered[1].asDict()));
  // cached now: no new OCR request, same list
  EXPECT_TRUE(u.get_filtered_contour_by_text().is(byText));
  EXPECT_EQ(ocr.totalRequests(), 1);
}

TEST(TextFilter, WithoutBoxesTheTextIsFetchedAllTheSame) {
  ScriptedOcr ocr;
  StubPipeline u({});
  EXPECT_TRUE(u.get_filtered_contour_by_text().empty());
  EXPECT_TRUE(u.get_filtered_contour_by_text().empty());
  // With no boxes nothing is cached, so both calls run the pipeline and the OCR again.
  EXPECT_EQ(u.runs, 2);
  EXPECT_EQ(ocr.totalRequests(), 2);
}

TEST(GetList, TextBlocksFirstThenFilteredBoxesNotTextFiltered) {
  auto calls = std::make_shared<std::vector<std::string>>();
  Dict covered = contour(100, 200, 40, 40);
  StubPipeline u({covered}, calls);
  class Logged : public OcrEngine {
   public:
    explicit Logged(std::shared_ptr<std::vector<std::string>> c) : c_(std::move(c)) {}
    std::vector<OcrDetection> detect(const std::string&) override {
      c_->push_back("ocr");
      return {detection("on the box", 95, 100, 200, 40, 40)};
    }
    std::shared_ptr<std::vector<std::string>> c_;
  };
  devtest::ServiceOverride services;
  // The factory captures calls, so OCR and pipeline events land in one shared log that records
  // their order.
  services.ocrEngines([calls] { return std::make_unique<Logged>(calls); });
  auto [text, boxes] = u.getList();
  EXPECT_EQ(*calls, (std::vector<std::string>{"ocr", "pipeline"}));
  // text is the very list stored in text_block, not a copy.
  EXPECT_TRUE(text.is(u.text_block));
  ASSERT_EQ(boxes.size(), 1u);  // the text filter would have dropped it
  EXPECT_TRUE(boxes[0].asDict().is(covered));
}

}  // namespace
}  // namespace brannic
