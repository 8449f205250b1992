// The vision search end to end on two rendered 1080 x 1920 screens where a
// labelled button moved: through the local Tesseract engine, and through the
// web-service client against the stand-in.
#include <gtest/gtest.h>

#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;
using nlohmann::json;

struct MovedButton {
  Screen before = settingsScreen({300, 1500});
  Screen after = settingsScreen({120, 1050});
  std::string oldText = pngBase64(before.image);
  std::string newText = pngBase64(after.image);
  Dict widget = box(before.button.x, before.button.y, before.button.width, before.button.height);
};

// The answer must be the new screen's "Submit" block, alone, on the moved
// button.
void expectSubmitOnTheMovedButton(const CVTextMatchResult& r, const cv::Rect& button) {
  ASSERT_EQ(r.candidates.size(), 1u) << regionText(r.candidates);
  EXPECT_EQ(r.matchedType, MatchType::Sure);
  const Dict& block = r.candidates[0].asDict();
  EXPECT_EQ(block.at("text"), Value("Submit"));
  EXPECT_EQ(block.at("type"), Value("text"));
  const cv::Rect found(static_cast<int>(block.at("x").asInt()), static_cast<int>(block.at("y").asInt()),
                       static_cast<int>(block.at("w").asInt()), static_cast<int>(block.at("h").asInt()));
  EXPECT_EQ(found & button, found) << "block outside the button";
  // The three other labels stand on both screens: the old screen is mapped.
  EXPECT_TRUE(r.isMapped);
}

TEST(EndToEnd, TesseractFindsTheMovedButton) {
  (void)workDir();
  ScopedEnv local{{"BRANNIC_OCR_ENDPOINT", ""}, {"BRANNIC_OCR_LANG", "eng"}};
  MovedButton s;
  MainLogTail log;
  CVTextMatchResult r = ImageUtil::isCVTextMatch(s.widget, s.oldText, s.newText);
  expectSubmitOnTheMovedButton(r, s.after.button);
  bool sure = false;
  for (const std::string& m : log.messages()) sure |= m == "allSameText: Submit";
  EXPECT_TRUE(sure);
}

TEST(EndToEnd, TheWebServiceFindsTheMovedButton) {
  (void)workDir();
  const char* id = "AKIDbrannicStandInTestCredential0002";
  const char* key = "brannicStandInTestSecretKey00002";
  ScopedEnv creds{{"BRANNIC_OCR_SECRET_ID", id}, {"BRANNIC_OCR_SECRET_KEY", key}};
  OcrStandIn standIn;
  MovedButton s;
  auto answer = [](const Screen& screen) {
    json dets = json::array();
    for (const Label& l : screen.labels)
      dets.push_back({{"DetectedText", l.text}, {"Confidence", 99},
                      {"ItemPolygon", {{"X", l.box.x}, {"Y", l.box.y}, {"Width", l.box.width},
                                       {"Height", l.box.height}}}});
    return json{{"TextDetections", dets}};
  };
  standIn.setAnswers({{sha256Hex(s.oldText), answer(s.before)}, {sha256Hex(s.newText), answer(s.after)}});
  ScopedEnv endpoint{{"BRANNIC_OCR_ENDPOINT", standIn.url()}};
  CVTextMatchResult r = ImageUtil::isCVTextMatch(s.widget, s.oldText, s.newText);
  expectSubmitOnTheMovedButton(r, s.after.button);
  EXPECT_EQ(standIn.count(), 2);  // one request per screenshot
}

}  // namespace
}  // namespace brannic
