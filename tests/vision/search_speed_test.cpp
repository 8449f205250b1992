// What the vision search's speed work must not change: each screenshot is
// decoded once and its pixels reach the OCR engine; the OCR requests and the
// log lines come in the order of a search done one step after the other,
// from the caller's thread; the local engine's answers do not depend on the
// requests it served before, on the thread or on concurrent searches.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "platform/values/base64.h"
#include "platform/values/errors.h"
#include "platform/services/ocr/tesseract_engine.h"
#include "vision/image_util.h"
#include "vision_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using namespace testing_support;

// An OCR engine that records every request: which screenshot, on which
// thread, with which pixels.
class RecordingOcr {
 public:
  struct Request {
    std::string image;
    std::thread::id thread;
    bool decoded = false;
    cv::Size size;
  };
  using Answer = std::variant<std::vector<OcrDetection>, OcrError>;

  RecordingOcr() {
    services_.ocrEngines([this] { return std::make_unique<Engine>(*this); });
  }
  void answer(const std::string& image, Answer a) { answers_.emplace_back(image, std::move(a)); }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  class Engine : public OcrEngine {
   public:
    explicit Engine(RecordingOcr& owner) : owner_(owner) {}
    std::vector<OcrDetection> detect(const std::string& image) override { return owner_.serve(image, nullptr); }
    std::vector<OcrDetection> detectDecoded(const std::string& image, const cv::Mat& pixels) override {
      return owner_.serve(image, &pixels);
    }

   private:
    RecordingOcr& owner_;
  };

  std::vector<OcrDetection> serve(const std::string& image, const cv::Mat* pixels) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({image, std::this_thread::get_id(), pixels != nullptr,
                           pixels ? pixels->size() : cv::Size()});
    }
    for (const auto& [img, a] : answers_)
      if (img == image) {
        if (const OcrError* e = std::get_if<OcrError>(&a)) throw *e;
        return std::get<std::vector<OcrDetection>>(a);
      }
    return {};
  }

  std::mutex mu_;
  std::vector<Request> requests_;
  std::vector<std::pair<std::string, Answer>> answers_;
  devtest::ServiceOverride services_;
};

std::vector<OcrDetection> labelsOf(const Screen& s) {
  std::vector<OcrDetection> out;
  for (const Label& l : s.labels) out.push_back(detection(l.text, 95, l.box.x, l.box.y, l.box.width, l.box.height));
  return out;
}

Dict widgetOf(const Screen& s) {
  return Dict{{"x", s.button.x}, {"y", s.button.y}, {"w", s.button.width}, {"h", s.button.height}};
}

std::string resultText(const CVTextMatchResult& r) {
  return Value(r.candidates).repr() + " " + std::string(matchTypeText(r.matchedType)) + " " + (r.isMapped ? "mapped" : "not mapped");
}

class SearchSpeed : public ::testing::Test {
 protected:
  Screen oldScreen = settingsScreen({300, 1500});
  Screen newScreen = settingsScreen({120, 1350});
  std::string oldImg = pngBase64(oldScreen.image);
  std::string newImg = pngBase64(newScreen.image);
};

TEST_F(SearchSpeed, EachScreenshotIsDecodedOnceAndItsPixelsReachTheOcrEngine) {
  RecordingOcr ocr;
  ocr.answer(oldImg, labelsOf(oldScreen));
  ocr.answer(newImg, labelsOf(newScreen));
  const std::uint64_t before = screenshotDecodeCount();
  CVTextMatchResult r = ImageUtil::isCVTextMatch(widgetOf(oldScreen), oldImg, newImg);
  EXPECT_EQ(screenshotDecodeCount() - before, 2u);
  EXPECT_EQ(r.matchedType, MatchType::Sure);
  auto requests = ocr.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].image, oldImg);
  EXPECT_EQ(requests[1].image, newImg);
  for (const auto& q : requests) {
    EXPECT_TRUE(q.decoded);
    EXPECT_EQ(q.size, cv::Size(1080, 1920));
    EXPECT_EQ(q.thread, std::this_thread::get_id());
  }
}

TEST_F(SearchSpeed, RequestsAndLogLinesKeepTheirOrder) {
  // Both requests fail, and the new screenshot without text is asked again
  // when its uncovered boxes are wanted: old, new, new, each failure logged
  // when it happens, before the search's own lines.
  RecordingOcr ocr;
  ocr.answer(oldImg, OcrError("old screenshot refused"));
  ocr.answer(newImg, OcrError("new screenshot refused"));
  MainLogTail log;
  ImageUtil::isCVTextMatch(widgetOf(oldScreen), oldImg, newImg);
  auto requests = ocr.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].image, oldImg);
  EXPECT_EQ(requests[1].image, newImg);
  EXPECT_EQ(requests[2].image, newImg);
  auto lines = log.messages();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "old screenshot refused");
  EXPECT_EQ(lines[1], "new screenshot refused");
  EXPECT_EQ(lines[2], "new screenshot refused");
  EXPECT_EQ(lines[3], "oldText num: 0");
}

TEST_F(SearchSpeed, AScreenshotThatIsNotAnImageFailsWhereItsTurnComes) {
  const std::string junk = base64Encode("these bytes are no image");
  {
    // The old screenshot is decoded first: nothing is asked.
    RecordingOcr ocr;
    EXPECT_THROW(ImageUtil::isCVTextMatch(widgetOf(oldScreen), junk, newImg), ValueError);
    EXPECT_TRUE(ocr.requests().empty());
  }
  {
    // The new one fails after the old one's request.
    RecordingOcr ocr;
    EXPECT_THROW(ImageUtil::isCVTextMatch(widgetOf(oldScreen), oldImg, junk), ValueError);
    auto requests = ocr.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].image, oldImg);
  }
}

TEST_F(SearchSpeed, DecodedOverloadsAnswerAsTheTextForms) {
  const Dict widget = widgetOf(oldScreen);
  const std::string oldBytes = pngBytes(oldScreen.image), newBytes = pngBytes(newScreen.image);
  const auto fromBytes = ImageUtil::getSiftBase64(oldBytes, newBytes, widget, 0.8);
  const auto fromImages = ImageUtil::getSiftImages(decodeScreenshotBytes(oldBytes), decodeScreenshotBytes(newBytes),
                                                   widget, 0.8);
  EXPECT_FALSE(fromBytes.empty());
  EXPECT_EQ(fromBytes, fromImages);
  EXPECT_THROW(ImageUtil::getSiftImages(cv::Mat(), decodeScreenshotBytes(newBytes), widget, 0.8), ValueError);

  ImageUtil byText(oldImg), byPixels(oldImg, decodeScreenshotBytes(oldBytes));
  EXPECT_EQ(cv::norm(byText.original_image, byPixels.original_image, cv::NORM_INF), 0);
  EXPECT_EQ(byText.original_image_width, byPixels.original_image_width);
  EXPECT_THROW(ImageUtil(oldImg, cv::Mat()), ValueError);
}

// ------------------------------------------------------------ local engine

std::string detectionsText(const std::vector<OcrDetection>& ds) {
  std::string out;
  for (const auto& d : ds)
    out += d.DetectedText + " " + std::to_string(d.Confidence) + " " + std::to_string(d.ItemPolygon.X) + "," +
           std::to_string(d.ItemPolygon.Y) + "," + std::to_string(d.ItemPolygon.Width) + "," +
           std::to_string(d.ItemPolygon.Height) + "\n";
  return out;
}

std::string onFreshThread(const std::string& image) {
  return std::async(std::launch::async, [&image] {
           TesseractOcrEngine engine(OcrSettings{});
           return detectionsText(engine.detect(image));
         })
      .get();
}

TEST_F(SearchSpeed, TheLocalEngineAnswersDoNotDependOnEarlierRequests) {
  // Each screenshot read by a thread's first request, then the same
  // screenshots read again and in turn by one thread's reused instance.
  const std::string oldFirst = onFreshThread(oldImg), newFirst = onFreshThread(newImg);
  EXPECT_NE(oldFirst.find("Settings"), std::string::npos) << oldFirst;
  TesseractOcrEngine engine(OcrSettings{});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(detectionsText(engine.detect(newImg)), newFirst) << round;
    EXPECT_EQ(detectionsText(engine.detectDecoded(oldImg, decodeScreenshotBytes(pngBytes(oldScreen.image)))),
              oldFirst)
        << round;
  }
  // Language data that cannot be loaded fails that request only.
  OcrSettings missing;
  missing.languages = "no_such_language";
  EXPECT_THROW(TesseractOcrEngine(missing).detect(oldImg), OcrError);
  EXPECT_EQ(detectionsText(engine.detect(oldImg)), oldFirst);
}

TEST_F(SearchSpeed, ConcurrentSearchesAnswerAsOneAtATime) {
  devtest::ServiceOverride localEngine;
  localEngine.ocrEngines(nullptr);
  ScopedEnv noEndpoint({{"BRANNIC_OCR_ENDPOINT", ""}});  // empty: the local engine
  const Dict widget = widgetOf(oldScreen);
  const std::string alone = resultText(ImageUtil::isCVTextMatch(widget, oldImg, newImg));
  EXPECT_NE(alone.find("Submit"), std::string::npos) << alone;
  auto a = std::async(std::launch::async, [&] { return resultText(ImageUtil::isCVTextMatch(widget, oldImg, newImg)); });
  auto b = std::async(std::launch::async, [&] { return resultText(ImageUtil::isCVTextMatch(widget, oldImg, newImg)); });
  EXPECT_EQ(a.get(), alone);
  EXPECT_EQ(b.get(), alone);
}

}  // namespace
}  // namespace brannic
