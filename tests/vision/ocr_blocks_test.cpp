// Text blocks from the OCR layer, with a scripted engine.
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "vision/image_util.h"
#include "vision_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using namespace testing_support;

// Each test scripts ocr's answers for image, a flat 60 x 40 screenshot in base64.
class TextBlocks : public ::testing::Test {
 protected:
  ScriptedOcr ocr;
  std::string image = pngBase64(flatScreen(60, 40));
};

// Blocks are kept when confidence is at least 80 and the top edge is at least 50, so 79.99 and y
// 49 are dropped. Kept blocks stay in the service's order, and a block far below the 40-pixel
// screen is not clipped.
TEST_F(TextBlocks, ConfidenceAndTopEdgeBoundsInServiceOrder) {
  ocr.answer(image, std::vector<OcrDetection>{
                        detection("keep80", 80, 1, 60, 30, 20),
                        detection("conf79", 79.99, 1, 60, 30, 20),
                        detection("y49", 99, 1, 49, 30, 20),
                        detection("y50", 80.0, 7, 50, 31, 21),
                        detection("", 100, 0, 2000, 0, 0),  // kept: nothing is clipped
                    });
  ImageUtil u(image);
  List blocks = u.get_text_block();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(regionText(blocks[0].asDict()),
            "{'x': 1, 'y': 60, 'w': 30, 'h': 20, 'text': 'keep80', 'type': 'text'}");
  EXPECT_EQ(regionText(blocks[1].asDict()),
            "{'x': 7, 'y': 50, 'w': 31, 'h': 21, 'text': 'y50', 'type': 'text'}");
  EXPECT_EQ(blocks[2].asDict().at("y"), Value(2000));
  // Keys come out in the order x, y, w, h, text, type.
  EXPECT_EQ(blocks[0].asDict().keys(), (std::vector<std::string>{"x", "y", "w", "h", "text", "type"}));
  EXPECT_EQ(ocr.requests(image), 1);
}

// A non-empty result is stored in text_block, and the same list object is returned on each call,
// so a caller's changes show up in the cache.
TEST_F(TextBlocks, ANonEmptyResultIsCachedAndHandedOutItself) {
  ocr.answer(image, std::vector<OcrDetection>{detection("a", 90, 0, 100, 5, 5),
                                              detection("b", 90, 0, 200, 5, 5)});
  ImageUtil u(image);
  List first = u.get_text_block();
  List second = u.get_text_block();
  EXPECT_TRUE(first.is(second));
  EXPECT_TRUE(first.is(u.text_block));
  EXPECT_EQ(ocr.requests(image), 1);  // none after a non-empty result
  // A caller that removes a block changes the cache; removing all of them
  // brings the object back to "not computed".
  first.pop(0);
  EXPECT_EQ(u.get_text_block().size(), 1u);
  // Once the list is emptied it counts as not computed, so the next call asks the engine again and
  // gets both blocks back.
  first.pop(0);
  EXPECT_EQ(u.get_text_block().size(), 2u);
  EXPECT_EQ(ocr.requests(image), 2);
}

// An empty result is not stored, whether the engine found nothing or every detection was filtered,
// so each call asks the engine again.
TEST_F(TextBlocks, EmptyResultsAreNotCached) {
  const std::vector<std::pair<const char*, ScriptedOcr::Answer>> cases = {
      {"no detection", std::vector<OcrDetection>{}},
      {"all skipped", std::vector<OcrDetection>{detection("low", 79, 0, 100, 5, 5),
                                                detection("top", 99, 0, 49, 5, 5)}},
  };
  for (const auto& [what, answer] : cases) {
    // A fresh ScriptedOcr for each case starts its request count at zero.
    ScriptedOcr local;
    local.answer(image, answer);
    ImageUtil u(image);
    EXPECT_TRUE(u.get_text_block().empty()) << what;
    EXPECT_TRUE(u.get_text_block().empty()) << what;
    EXPECT_EQ(local.requests(image), 2) << what;  // a second request
    EXPECT_TRUE(u.text_block.empty()) << what;
  }
}

// An OcrError is logged and turned into no information and no blocks. Each of the two calls sends
// its own request and logs its own line.
TEST_F(TextBlocks, AnOcrErrorIsLoggedAndGivesNoBlock) {
  ocr.answer(image, OcrError("OCR: the service refused the request: [LimitExceeded] slow down"));
  MainLogTail log;
  ImageUtil u(image);
  EXPECT_FALSE(u.get_text_information().has_value());
  EXPECT_TRUE(u.get_text_block().empty());
  EXPECT_EQ(ocr.requests(image), 2);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "OCR: the service refused the request: [LimitExceeded] slow down",
                                "OCR: the service refused the request: [LimitExceeded] slow down"}));
}

// Errors other than OcrError pass out of get_text_block and leave the cache empty. The override
// installs the failing engine for this test.
TEST(TextBlocksErrors, OtherErrorsPassThroughAndLeaveTheCache) {
  class Broken : public OcrEngine {
   public:
    std::vector<OcrDetection> detect(const std::string&) override { throw KeyError("'ItemPolygon'"); }
  };
  devtest::ServiceOverride services;
  services.ocrEngines([] { return std::make_unique<Broken>(); });
  ImageUtil u(pngBase64(flatScreen(10, 10)));
  EXPECT_THROW(u.get_text_block(), KeyError);
  EXPECT_TRUE(u.text_block.empty());
}

// A word's boundingBox reads x, y, w, h, and the gap is the next x minus the previous x plus
// width: 40 - 30 = 10 and 100 - 60 = 40. A line is split only where the gap exceeds the limit, so
// the default limit is at least 10 and below 40.
TEST(DivideLineWord, SplitsAtGapsWiderThanTheLimit) {
  auto word = [](const char* bbox) { return Value(Dict{{"boundingBox", bbox}}); };
  Dict line{{"words", List{word("10,0,20,9"), word("40,0,20,9"), word("100,0,20,9")}}};
  auto sizes = [](const List& groups) {
    std::vector<std::size_t> out;
    for (const Value& g : groups) out.push_back(g.asList().size());
    return out;
  };
  // gaps are 10 and 40
  EXPECT_EQ(sizes(ImageUtil::divideLineWord(line)), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(sizes(ImageUtil::divideLineWord(line, 40)), (std::vector<std::size_t>{3}));
  EXPECT_EQ(sizes(ImageUtil::divideLineWord(line, 5)), (std::vector<std::size_t>{1, 1, 1}));
  // the groups hold the word maps themselves
  List groups = ImageUtil::divideLineWord(line);
  // The groups hold the word dictionaries themselves, not copies.
  EXPECT_TRUE(groups[1].asList()[0].asDict().is(line.at("words").asList()[2].asDict()));

  // A line with no words gives one empty group.
  EXPECT_EQ(sizes(ImageUtil::divideLineWord(Dict{{"words", List{}}})), (std::vector<std::size_t>{0}));
  EXPECT_EQ(sizes(ImageUtil::divideLineWord(Dict{{"words", List{word("1,2,3,4")}}})),
            (std::vector<std::size_t>{1}));
  // A missing words key gives KeyError, a box with too few pieces gives IndexError, and a
  // non-integer piece gives ValueError.
  EXPECT_THROW(ImageUtil::divideLineWord(Dict{}), KeyError);
  EXPECT_THROW(ImageUtil::divideLineWord(Dict{{"words", List{word("1,2"), word("5,2")}}}), IndexError);
  EXPECT_THROW(ImageUtil::divideLineWord(Dict{{"words", List{word("a,2,3"), word("5,2,3")}}}), ValueError);
  // Every piece is read as an integer, also those whose value is not used.
  for (const char* bad : {"10,top,20,9", "10,0,20,9.5", "10,0,20,"})
    EXPECT_THROW(ImageUtil::divideLineWord(Dict{{"words", List{word(bad), word("40,0,20,9")}}}),
                 ValueError)
        << bad;
}

// The reported time cost is 0.0.
TEST(OcrTimeCost, IsAlwaysZero) { EXPECT_EQ(ImageUtil::getOCRTimeCost(), 0.0); }

}  // namespace
}  // namespace brannic
