// The vision candidate search, with scripted OCR answers.
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;

// Each test gets its own ScriptedOcr, whose answers are keyed by the Base64 text of a screenshot.
// The two screens differ in grey level, so their texts differ and each screen can be scripted on
// its own.
class VisionSearch : public ::testing::Test {
 protected:
  ScriptedOcr ocr;
  // Flat screens: no keypoint and no contour, so only the text decides.
  std::string oldImg = pngBase64(flatScreen(120, 90, cv::Scalar(250, 250, 250)));
  std::string newImg = pngBase64(flatScreen(120, 90, cv::Scalar(240, 240, 240)));
  // The widget spans x 30 to 150 and y 300 to 350. The block spans x 40 to 136 and y 310 to 340,
  // so it lies wholly inside.
  Dict widget = box(30, 300, 120, 50);  // covers a block at 40, 310, 96 x 30

  // Scripts both screens, then runs the search. A second call in the same test replaces both
  // scripted answers, because answers are stored per image. The request counts of ScriptedOcr keep
  // growing across calls.
  CVTextMatchResult search(const std::vector<OcrDetection>& oldText,
                           const std::vector<OcrDetection>& newText) {
    ocr.answer(oldImg, oldText);
    ocr.answer(newImg, newText);
    return ImageUtil::isCVTextMatch(widget, oldImg, newImg);
  }
  // Collects the "text" of each candidate in the order the search returned them, so tests compare
  // the order as well as the content.
  static std::vector<std::string> texts(const List& regions) {
    std::vector<std::string> out;
    for (const Value& v : regions) out.push_back(v.asDict().at("text").asStr());
    return out;
  }
};

// An empty box, or one without "x", ends the search before either screenshot is decoded or sent to
// OCR. Even an old screenshot that is not Base64 raises nothing, and nothing is logged.
TEST_F(VisionSearch, NoRecordedWidgetAnswersAtOnce) {
  MainLogTail log;
  for (const Dict& initBox : {Dict{}, Dict{{"y", 1}, {"w", 2}, {"h", 3}}}) {
    CVTextMatchResult r = ImageUtil::isCVTextMatch(initBox, "not even Base64!", "");
    EXPECT_TRUE(r.candidates.empty());
    EXPECT_EQ(r.matchedType, MatchType::NotFound);
    EXPECT_FALSE(r.isMapped);
  }
  EXPECT_EQ(ocr.totalRequests(), 0);
  EXPECT_TRUE(log.messages().empty());
}

// The log first gives a count and each region of the new screen. Then it gives the old block found
// under the widget, the counts of old text and contours, and the text matched exactly. Only one
// new block bears "Save", so the result is Sure.
TEST_F(VisionSearch, OneExactTextIsASureMatchWithItsLogLines) {
  MainLogTail log;
  CVTextMatchResult r = search({detection("Save", 97, 40, 310, 96, 30)},
                               {detection("Cancel", 90, 400, 700, 90, 30),
                                detection("Save", 99, 400, 800, 96, 30)});
  ASSERT_EQ(r.candidates.size(), 1u);
  EXPECT_EQ(regionText(r.candidates[0].asDict()),
            "{'x': 400, 'y': 800, 'w': 96, 'h': 30, 'text': 'Save', 'type': 'text'}");
  EXPECT_EQ(r.matchedType, MatchType::Sure);
  EXPECT_TRUE(r.isMapped);  // 1 of 1 old blocks claimed a new one
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "oldText num: 2",
                "{'x': 400, 'y': 700, 'w': 90, 'h': 30, 'text': 'Cancel', 'type': 'text'}",
                "{'x': 400, 'y': 800, 'w': 96, 'h': 30, 'text': 'Save', 'type': 'text'}",
                "initText: {'x': 40, 'y': 310, 'w': 96, 'h': 30, 'text': 'Save', 'type': 'text'}",
                "oldText num: 1, contour num: 2",
                "allSameText: Save",
            }));
  // A non-empty answer is requested only once per screenshot.
  EXPECT_EQ(ocr.requests(oldImg), 1);
  EXPECT_EQ(ocr.requests(newImg), 1);
}

// Both new blocks that bear the covered text become candidates, in the service's order (y 800
// first). With more than one candidate the result is Possible rather than Sure.
TEST_F(VisionSearch, EveryNewBlockWithTheTextIsACandidate) {
  CVTextMatchResult r = search({detection("Save", 97, 40, 310, 96, 30)},
                               {detection("Save", 99, 400, 800, 96, 30),
                                detection("Save", 99, 400, 900, 96, 30)});
  EXPECT_EQ(r.candidates.size(), 2u);
  EXPECT_EQ(r.candidates[0].asDict().at("y"), Value(800));
  EXPECT_EQ(r.matchedType, MatchType::Possible);

  // Two old blocks bear the text and the widget covers the second: the
  // first claimed every new block with that text, and those are the answer.
  r = search({detection("Save", 97, 40, 100, 96, 30), detection("Save", 97, 40, 310, 96, 30)},
             {detection("Save", 99, 400, 800, 96, 30), detection("Save", 99, 400, 900, 96, 30)});
  EXPECT_EQ(texts(r.candidates), (std::vector<std::string>{"Save", "Save"}));
}

// The widget is widened to 300 x 100 (x 30 to 330, y 300 to 400), so both old blocks, at y 310 to
// 340 and y 350 to 380, lie inside it. Each is logged as initText, yet only the text of the later
// one, "Second", is searched for.
TEST_F(VisionSearch, TheLastCoveredOldBlockIsTheOneLookedFor) {
  MainLogTail log;
  widget = box(30, 300, 300, 100);
  CVTextMatchResult r = search({detection("First", 97, 40, 310, 96, 30),
                                detection("Second", 97, 40, 350, 96, 30)},
                               {detection("First", 99, 400, 800, 96, 30),
                                detection("Second", 99, 400, 900, 96, 30)});
  EXPECT_EQ(texts(r.candidates), (std::vector<std::string>{"Second"}));
  int initLines = 0;
  for (const std::string& m : log.messages()) initLines += m.rfind("initText: ", 0) == 0;
  EXPECT_EQ(initLines, 2);
}

// The old "Tools" is not under the widget, yet it claims the new "Tools", which is left out. Of
// the remaining unclaimed blocks only "ABC" is dropped. The partial matches keep the order the
// service gave them, and each gets its own log line.
TEST_F(VisionSearch, PartialCandidatesInServiceOrder) {
  MainLogTail log;
  CVTextMatchResult r = search({detection("Settings", 97, 40, 310, 96, 30),
                                detection("Tools", 97, 40, 600, 96, 30)},
                               {detection("Tools", 99, 400, 600, 96, 30),   // on the old screen
                                detection("Settings page", 99, 400, 700, 96, 30),
                                detection("ABC", 99, 400, 750, 96, 30),
                                detection("Set", 99, 400, 800, 96, 30),
                                detection("xyz s", 99, 400, 900, 96, 30)});
  EXPECT_EQ(texts(r.candidates), (std::vector<std::string>{"Settings page", "Set", "xyz s"}));
  EXPECT_EQ(r.matchedType, MatchType::Possible);
  std::vector<std::string> partial;
  for (const std::string& m : log.messages())
    if (m.rfind("partialSameText: ", 0) == 0) partial.push_back(m);
  EXPECT_EQ(partial, (std::vector<std::string>{"partialSameText: Settings page",
                                               "partialSameText: Set",
                                               "partialSameText: xyz s"}));
}

TEST_F(VisionSearch, EmptyTextsAreContainedInEveryText) {
  // An empty text under the widget: every unclaimed new block.
  CVTextMatchResult r = search({detection("", 97, 40, 310, 96, 30)},
                               {detection("A", 99, 400, 700, 9, 9), detection("B", 99, 400, 800, 9, 9)});
  EXPECT_EQ(texts(r.candidates), (std::vector<std::string>{"A", "B"}));
  // An unclaimed new block with an empty text: a candidate of any text.
  r = search({detection("Save", 97, 40, 310, 96, 30)},
             {detection("", 99, 400, 700, 9, 9), detection("Q", 99, 400, 800, 9, 9)});
  // The containment works both ways: the empty new text is contained in "Save" and "Q" is not. The
  // single candidate makes the result Sure.
  EXPECT_EQ(texts(r.candidates), (std::vector<std::string>{""}));
  EXPECT_EQ(r.matchedType, MatchType::Sure);
}

TEST_F(VisionSearch, NothingFoundGivesTheEmptyAnswerAndTheMappedFlag) {
  // No text under the widget, no point, and a new screen with no region:
  // mapped (old text, no region), and a second OCR request for the new
  // screenshot, whose empty answer is not cached.
  MainLogTail log;
  // The old block at 500, 1500 lies far outside the widget's x 30 to 150, y 300 to 350, so no old
  // text is under it. The log gives a count of 0 for the empty new screen, then 1 old text and 0
  // contours.
  CVTextMatchResult r = search({detection("Elsewhere", 97, 500, 1500, 96, 30)}, {});
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_EQ(r.matchedType, MatchType::NotFound);
  EXPECT_TRUE(r.isMapped);
  EXPECT_EQ(ocr.requests(oldImg), 1);
  EXPECT_EQ(ocr.requests(newImg), 2);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"oldText num: 0", "oldText num: 1, contour num: 0"}));

  // No old text at all: never mapped.
  r = search({}, {detection("Save", 99, 400, 800, 96, 30)});
  // With no old text the flag is false whatever the new screen holds, as in the first cases of
  // mappedFlag.
  EXPECT_FALSE(r.isMapped);
  EXPECT_TRUE(r.candidates.empty());
}

// An OCR failure on the old screen is not thrown. Its message becomes the first log line, and the
// search goes on as if the old screen had no text, so nothing is mapped or found.
TEST_F(VisionSearch, AnOcrErrorOnTheOldScreenMeansNoOldText) {
  ocr.answer(oldImg, OcrError("OCR: the request failed: Timeout was reached"));
  ocr.answer(newImg, std::vector<OcrDetection>{detection("Save", 99, 400, 800, 96, 30)});
  MainLogTail log;
  CVTextMatchResult r = ImageUtil::isCVTextMatch(widget, oldImg, newImg);
  EXPECT_TRUE(r.candidates.empty());
  EXPECT_FALSE(r.isMapped);
  EXPECT_EQ(log.messages().at(0), "OCR: the request failed: Timeout was reached");
}

// The first forty characters of a PNG's Base64 decode to no image. ValueError is thrown before any
// OCR request is made.
TEST_F(VisionSearch, AScreenshotThatIsNoImageFails) {
  EXPECT_THROW(ImageUtil::isCVTextMatch(widget, pngBase64(flatScreen(5, 5)).substr(0, 40), newImg),
               ValueError);
  EXPECT_EQ(ocr.totalRequests(), 0);
}

// The cases place the boundaries at 0.3 of the old blocks claimed and at 0.1 matched points per
// new region, either one being enough. Exact quotients reach a boundary: 3 of 10, 2 of 20 and 3 of
// 30 count, while 2 of 7 (about 0.29) and 1 of 20 (0.05) do not. With no old text the flag is
// false; with old text but no new region it is true.
TEST(MappedFlag, BoundariesInDoublePrecision) {
  struct Case {
    std::size_t oldText, claimed, regions, points;
    bool mapped;
    const char* what;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 0, false, "no old text"},
      {0, 0, 5, 5, false, "no old text, points"},
      {10, 3, 20, 0, true, "3 of 10 claimed (0.3)"},
      {10, 2, 20, 2, true, "2 of 10, 2 points on 20 regions (0.1)"},
      {10, 2, 20, 1, false, "2 of 10, 1 point on 20 regions (0.05)"},
      {10, 0, 0, 0, true, "no region on the new screen"},
      {3, 1, 30, 2, true, "1 of 3 claimed"},
      {7, 2, 30, 2, false, "2 of 7 claimed, 2 of 30"},
      {7, 2, 30, 3, true, "2 of 7 claimed, 3 of 30 (0.1)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImageUtil::mappedFlag(c.oldText, c.claimed, c.regions, c.points), c.mapped) << c.what;
}

// The keypoint pattern is copied from before (60, 200) to after (300, 900) on an otherwise flat
// new screen. Matched points can therefore land only inside the "Patch" region; "Caption" holds
// none and must never be a candidate.
TEST(VisionSearchPoints, WithoutTextTheRegionsHoldingMatchedPointsRank) {
  ScriptedOcr ocr;
  const cv::Rect before(60, 200, 160, 120), after(300, 900, 160, 120);
  // Both rectangles fit inside these screens: after ends at x 460 and y 1020.
  cv::Mat oldImg = flatScreen(540, 1200), newImg = flatScreen(540, 1200);
  keypointPattern(before.width, before.height, 21).copyTo(oldImg(before));
  oldImg(before).copyTo(newImg(after));
  const std::string oldText = pngBase64(oldImg), newText = pngBase64(newImg);
  // The old text is not under the widget; the new screen has a text block
  // beside the moved patch and one on it.
  ocr.answer(oldText, std::vector<OcrDetection>{detection("Title", 95, 20, 60, 200, 40)});
  ocr.answer(newText, std::vector<OcrDetection>{detection("Caption", 95, 20, 60, 200, 40),
                                                detection("Patch", 95, 300, 900, 160, 120)});
  CVTextMatchResult r = ImageUtil::isCVTextMatch(
      box(before.x, before.y, before.width, before.height), oldText, newText);
  ASSERT_FALSE(r.candidates.empty());
  bool patchFound = false;
  for (const Value& v : r.candidates) {
    const Dict& region = v.asDict();
    ASSERT_TRUE(region.contains("type"));  // regions of the new screen, not points
    if (region.get("text") == Value("Patch")) patchFound = true;
    EXPECT_NE(region.get("text"), Value("Caption"));
  }
  EXPECT_TRUE(patchFound);
  // The result is Sure exactly when one candidate remains and Possible otherwise, as in the text
  // cases.
  EXPECT_EQ(r.matchedType, r.candidates.size() == 1 ? MatchType::Sure : MatchType::Possible);
}

}  // namespace
}  // namespace brannic
