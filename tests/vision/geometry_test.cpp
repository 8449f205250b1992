// The screenshot object, region records and box geometry.
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "platform/values/base64.h"
#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;

// An object on a flat screen of the given width, for the box filter.
ImageUtil objectOfWidth(int width) { return ImageUtil(pngBase64(flatScreen(width, 20))); }

// Checks the constructor on a grey PNG. The decoded image is an 8-bit three-channel matrix, the
// width comes from its columns, and all three region caches start empty.
TEST(ScreenshotObject, DecodesOnceAndStartsWithEmptyCaches) {
  // cv::Mat takes rows before columns, so this is a portrait screen 1920 high and 1080 wide.
  cv::Mat grey(1920, 1080, CV_8UC1, cv::Scalar(128));  // a grey PNG still decodes as BGR
  ImageUtil u(pngBase64(grey));
  EXPECT_EQ(u.original_image_width, 1080);
  EXPECT_EQ(u.original_image.type(), CV_8UC3);
  EXPECT_EQ(u.original_image.rows, 1920);
  EXPECT_TRUE(u.text_block.empty());
  EXPECT_TRUE(u.filtered_contour.empty());
  EXPECT_TRUE(u.filtered_contour_by_text.empty());
}

// Base64 wrapped with CRLF every 76 characters must decode to the same pixels. A width of 33 can
// only come from the real image.
TEST(ScreenshotObject, Base64LineBreaksAreSkipped) {
  std::string text = pngBase64(flatScreen(33, 7));
  std::string wrapped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    wrapped += text[i];
    // The test i % 76 == 75 adds a break after each full group of 76 characters: after indices 75,
    // 151, and so on.
    if (i % 76 == 75) wrapped += "\r\n";
  }
  ImageUtil u(wrapped);
  EXPECT_EQ(u.original_image_width, 33);
  EXPECT_EQ(u.image_content, wrapped);  // kept as given
}

// Each case pairs an input with a fragment that the ValueError message must contain. An empty
// fragment only asks for a ValueError, because find("") matches at position 0.
TEST(ScreenshotObject, TextsThatAreNoImageFailWithAClearError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "no image data"},
      {base64Encode("this is not a PNG file"), "not an image"},
      {"QUJD=", ""},   // valid Base64, but 3 bytes of text
      {"QUI", "Incorrect padding"},
      {"QUJDR", "1 more than a multiple of 4"},
  };
  for (const auto& [text, fragment] : cases) {
    try {
      // ADD_FAILURE records the failure without leaving the loop, so every case runs. Any
      // exception other than ValueError escapes the catch and fails the test.
      ImageUtil u(text);
      ADD_FAILURE() << "constructed from '" << text << "'";
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what();
    }
  }
}

// The decoder skips whitespace and stray padding, and it stops where padding completes a group.
// The round trip over all 256 byte values covers zero and the bytes above 127.
TEST(Base64, DecodesLenientlyLikeTheHost) {
  EXPECT_EQ(base64Decode("QUJD"), "ABC");
  EXPECT_EQ(base64Decode("Q U\nJ\tD"), "ABC");
  EXPECT_EQ(base64Decode("QUI="), "AB");
  EXPECT_EQ(base64Decode("QQ=="), "A");
  EXPECT_EQ(base64Decode("QQ==QUJD"), "A");  // data ends at the completed padding
  EXPECT_EQ(base64Decode("=QUJD"), "ABC");   // a stray "=" is skipped
  EXPECT_EQ(base64Decode(""), "");
  // Two input bytes fill only part of a group, so the four-character output ends in one "=".
  EXPECT_EQ(base64Encode("AB"), "QUI=");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

// The text form lists keys in insertion order with single quotes. A text block has x, y, w, h,
// text and type "text". A contour box has type "non-text". A point region has no type, and its w
// and h are 1.
TEST(RegionRecords, KeyOrderEqualityAndTextForm) {
  Dict t = makeTextBlock(40, 310, 96, 30, "Save");
  EXPECT_EQ(regionText(t), "{'x': 40, 'y': 310, 'w': 96, 'h': 30, 'text': 'Save', 'type': 'text'}");
  EXPECT_EQ(regionText(makeContourBox(1, 2, 3, 4)),
            "{'x': 1, 'y': 2, 'w': 3, 'h': 4, 'type': 'non-text'}");
  EXPECT_EQ(regionText(makePointRegion(12, 400)), "{'x': 12, 'y': 400, 'w': 1, 'h': 1}");
  EXPECT_EQ(regionText(List{makePointRegion(1, 2), makePointRegion(3, 4)}),
            "[{'x': 1, 'y': 2, 'w': 1, 'h': 1}, {'x': 3, 'y': 4, 'w': 1, 'h': 1}]");

  // Equal by value whatever the order of the keys; different kinds never.
  Dict reordered{{"type", "text"}, {"text", "Save"}, {"h", 30}, {"w", 96}, {"y", 310}, {"x", 40}};
  // == compares by value and ignores key order, while is() compares identity. A separately built
  // copy is therefore equal but not the same record.
  EXPECT_TRUE(t == reordered);
  EXPECT_FALSE(t.is(reordered));
  // The point region has no type key and the contour box has one, so their key sets differ.
  EXPECT_FALSE(makeContourBox(1, 1, 1, 1) == makePointRegion(1, 1));
  // Text values compare case by case.
  EXPECT_FALSE(makeTextBlock(1, 1, 1, 1, "a") == makeTextBlock(1, 1, 1, 1, "A"));
  // In a list: membership and removal by value.
  List l{makeContourBox(5, 5, 5, 5), t};
  // contains and remove use value equality, so the reordered copy finds and removes t itself and
  // leaves only the box.
  EXPECT_TRUE(l.contains(reordered));
  l.remove(reordered);
  EXPECT_EQ(l.size(), 1u);
}

// A pair is covered only when the overlap area is strictly greater than rate times the smaller
// area. Shifting a 10 x 10 box by 2 leaves an overlap of 80, and 0.8 x 100 is also 80, so the
// answer is false. A zero-area box or touching edges give an overlap of 0, which never beats 0.
TEST(Coverage, StrictAgainstRateTimesSmallerArea) {
  struct Case {
    Dict a, b;
    double rate;
    bool covered;
    const char* what;
  };
  const std::vector<Case> cases = {
      {box(0, 0, 10, 10), box(2, 0, 10, 10), 0.8, false, "overlap 80 = 0.8 x 100"},
      {box(0, 0, 10, 10), box(1, 0, 10, 10), 0.8, true, "overlap 90"},
      {box(5, 5, 10, 10), box(5, 5, 10, 10), 0.99, true, "identical, rate below 1"},
      {box(5, 5, 10, 10), box(5, 5, 10, 10), 1.0, false, "identical, rate 1"},
      {box(100, 100, 10, 10), box(0, 0, 500, 500), 0.8, true, "small inside large"},
      {box(0, 0, 500, 500), box(100, 100, 10, 10), 0.8, true, "large around small"},
      {box(0, 0, 10, 10), box(10, 0, 10, 10), 0.0, false, "touching edges"},
      {box(0, 0, 0, 10), box(0, 0, 10, 10), 0.0, false, "zero width"},
      {box(0, 0, 10, 10), box(0, 0, 10, 0), 0.0, false, "zero height"},
      // 0.3 x 100 is 30.000000000000004 in double precision: 30 does not pass.
      {box(0, 0, 10, 10), box(7, 0, 10, 10), 0.3, false, "overlap 30 at rate 0.3"},
      {box(0, 0, 10, 10), box(6, 0, 10, 10), 0.3, true, "overlap 40 at rate 0.3"},
  };
  // The instance check must agree with the static one, even for boxes wider than this 10-pixel
  // screen.
  ImageUtil u = objectOfWidth(10);
  for (const Case& c : cases) {
    EXPECT_EQ(ImageUtil::contour_is_covered(c.a, c.b, c.rate), c.covered) << c.what;
    // Swapping the arguments must not change the answer, because the smaller area is used
    // whichever box comes first.
    EXPECT_EQ(ImageUtil::contour_is_covered(c.b, c.a, c.rate), c.covered) << c.what << " swapped";
    EXPECT_EQ(u.rectanCover(c.a, c.b, c.rate), c.covered) << c.what << " (instance)";
  }
  // With no rate given, the default 0.8 applies, so this repeats the first case.
  EXPECT_FALSE(ImageUtil::contour_is_covered(box(0, 0, 10, 10), box(2, 0, 10, 10)));  // default 0.8
}

// A box whose y is above 1800 is dropped. A box is also removed when a box narrower than 0.3 x
// 1080 = 324 covers it. Cases: 323 wide removes the inner box, 324 does not.
TEST(BoxFilter, PositionAndCoverageRules) {
  ImageUtil u = objectOfWidth(1080);
  // Kept records are mapped back to their input index by identity. This proves the filter returns
  // the original records, not copies.
  auto ids = [](const List& kept, const std::vector<Dict>& all) {
    std::vector<int> out;
    for (const Value& v : kept)
      for (std::size_t i = 0; i < all.size(); ++i)
        if (v.asDict().is(all[i])) out.push_back(static_cast<int>(i));
    return out;
  };
  struct Case {
    std::vector<Dict> boxes;
    std::vector<int> kept;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{}, {}, "empty list"},
      {{box(0, 1800, 10, 500), box(0, 1801, 10, 1)}, {0}, "y 1800 stays, y 1801 leaves"},
      {{box(10, 10, 10, 10), box(0, 0, 323, 100)}, {1}, "inside a box 323 wide: removed"},
      {{box(10, 10, 10, 10), box(0, 0, 324, 100)}, {0, 1}, "inside a box 324 wide (0.3 x 1080): stays"},
      {{box(5, 5, 10, 10), box(5, 5, 10, 10)}, {0, 1}, "equal records both stay"},
      {{box(20, 20, 10, 10), box(10, 10, 50, 50), box(0, 0, 100, 100)}, {2}, "nested: only the outer"},
      {{box(0, 1790, 50, 100), box(0, 1801, 60, 200)}, {}, "a record that leaves still removes"},
      {{box(0, 0, 100, 100), box(200, 0, 10, 10), box(50, 50, 10, 10)}, {0, 1}, "input order kept"},
  };
  for (const Case& c : cases) {
    List input;
    for (const Dict& d : c.boxes) input.append(d);
    const List before = input.copy();
    List kept = u.filter_contour(input);
    EXPECT_EQ(ids(kept, c.boxes), c.kept) << c.what;
    // The filter returns a new list and leaves the input equal to the copy taken before.
    EXPECT_FALSE(kept.is(input)) << c.what;
    EXPECT_TRUE(input == before) << c.what;
  }
  // The rate is the caller's: at 0.6 a box two thirds inside a larger one goes.
  List pair{box(0, 0, 30, 10), box(10, 0, 100, 100)};
  // The overlap is 20 x 10 = 200 against the small box's area of 300. 200 is not above 0.8 x 300 =
  // 240, but it is above 0.6 x 300 = 180.
  EXPECT_EQ(u.filter_contour(pair, 0.8).size(), 2u);
  EXPECT_EQ(u.filter_contour(pair, 0.6).size(), 1u);
}

}  // namespace
}  // namespace brannic
