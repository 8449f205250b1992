// The list-view layout analysis, on preloaded caches: no image analysis and
// no OCR request is needed.
#include <gtest/gtest.h>

#include "platform/os/console.h"
#include "vision/image_util.h"
#include "vision_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using namespace testing_support;

// Record builders. The text defaults to "t" because most layout rules ignore it.
Dict text(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const char* t = "t") {
  return makeTextBlock(x, y, w, h, t);
}
Dict contour(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return makeContourBox(x, y, w, h);
}

// Each test gets one ImageUtil over a flat 16 x 16 screenshot, a scripted OCR whose requests are
// counted, and a console override. The caches are filled directly by preload, so the layout
// methods run on chosen records.
class Layout : public ::testing::Test {
 protected:
  // Preloads the caches. An empty list leaves a cache "not computed": the
  // flat 16 x 16 screenshot then yields no contour, and the scripted OCR no
  // text.
  void preload(std::int64_t width, std::vector<Dict> contours, std::vector<Dict> texts) {
    // The width is overwritten so that rules scaling with the screen width, such as the half-width
    // row join, see the chosen width and not 16.
    u.original_image_width = width;
    // Fresh lists replace an earlier preload's records. The appended records are the test's own
    // objects: later checks use is() and read heights off the locals after the methods change the
    // cached records.
    u.filtered_contour_by_text = List();
    for (const Dict& c : contours) u.filtered_contour_by_text.append(c);
    u.text_block = List();
    for (const Dict& t : texts) u.text_block.append(t);
  }
  // Collects what is written to standard output into `printed`.
  void captureStdout() {
    // The list is shared with the console callback, so lines written during a call stay readable
    // afterwards. Each capture starts a new, empty list.
    auto lines = std::make_shared<std::vector<std::string>>();
    services_.console([lines](const std::string& t) { lines->push_back(t); });
    printed = lines;
  }

  // Declared first, so it is constructed before the OCR script and screenshot object and destroyed
  // after them.
  devtest::ServiceOverride services_;

  ScriptedOcr ocr;
  ImageUtil u{pngBase64(flatScreen(16, 16))};
  std::shared_ptr<std::vector<std::string>> printed;
  // Far from everything: keeps the contour list non-empty without touching
  // the text blocks.
  Dict far = contour(900, 1700, 20, 20);
};

// ------------------------------------------- absorbing boxes between texts

TEST_F(Layout, ABoxBetweenTwoBlocksIsAbsorbedIntoTheUpperOne) {
  struct Case {
    std::int64_t cx, cy;
    bool absorbed;
    const char* what;
  };
  // Only the box's top-left corner is tested. It must lie in x 40 to 340 (t's edges) and y 100 to
  // 200 (t's top to u2's top), with the edges included.
  const std::vector<Case> cases = {
      {60, 140, true, "inside"},       {340, 140, true, "on t's right edge"},
      {341, 140, false, "right of t"}, {60, 200, true, "on u's top"},
      {60, 201, false, "below u's top"}, {40, 100, true, "on t's left edge and top"},
      {39, 140, false, "left of t"},   {60, 99, false, "above t"},
  };
  for (const Case& c : cases) {
    Dict t = text(40, 100, 300, 30), u2 = text(40, 200, 300, 30), box = contour(c.cx, c.cy, 50, 40);
    preload(1080, {box}, {t, u2});
    auto [contours, blocks] = u.delete_contour_between_text_block();
    EXPECT_EQ(contours.size(), c.absorbed ? 0u : 1u) << c.what;
    // An absorbed box stretches the upper block down to the box's bottom plus 10. For cy 140 that
    // is 140 + 40 - 100 + 10 = 90. Otherwise the height stays 30.
    EXPECT_EQ(t.at("h"), Value(c.absorbed ? c.cy + 40 - 100 + 10 : 30)) << c.what;
    ASSERT_EQ(blocks.size(), 2u) << c.what;
    EXPECT_TRUE(blocks[0].asDict().is(t)) << c.what;  // the cached records themselves
    EXPECT_TRUE(blocks[1].asDict().is(u2)) << c.what;
    EXPECT_EQ(u2.at("h"), Value(30)) << c.what;
  }
  // The layout methods read only the preloaded caches, so no OCR request is made.
  EXPECT_EQ(ocr.totalRequests(), 0);
}

TEST_F(Layout, TheNewHeightReplacesTheOldAndStaysInTheCache) {
  Dict t = text(40, 100, 300, 60), u2 = text(40, 200, 300, 30);
  // The new height is 105 + 20 - 100 + 10 = 35. It replaces 60 even though it is smaller.
  preload(1080, {contour(300, 105, 400, 20)}, {t, u2});
  u.delete_contour_between_text_block();
  EXPECT_EQ(t.at("h"), Value(35));  // lower than before
  EXPECT_EQ(u.get_text_block()[0].asDict().at("h"), Value(35));

  // Several boxes with one upper block: the last one decides.
  t["h"] = 30;
  // The first box gives 140 + 40 - 100 + 10 = 90 and the second gives 150 + 10 - 100 + 10 = 70.
  // The later box wins, not the larger height.
  preload(1080, {contour(60, 140, 5, 40), contour(60, 150, 5, 10)}, {t, u2});
  auto [contours, blocks] = u.delete_contour_between_text_block();
  EXPECT_TRUE(contours.empty());
  EXPECT_EQ(t.at("h"), Value(70));
  // The height is rebuilt from the box and the block's top, never from the current height, so a
  // second call gives 70 again.
  u.delete_contour_between_text_block();  // a repeated call writes the same
  EXPECT_EQ(t.at("h"), Value(70));
}

// Blocks return sorted by top edge, with value duplicates dropped. a and c share y 100 and come as
// a, then c. bAgain equals b, and b itself is the one kept. The sort works on a copy.
TEST_F(Layout, BlocksComeBackByTopEdgeOnceEach) {
  Dict b = text(10, 200, 50, 20, "b"), a = text(10, 100, 50, 20, "a"), c = text(300, 100, 50, 20, "c");
  Dict bAgain = text(10, 200, 50, 20, "b");  // equal to b in every field
  preload(1080, {far}, {b, a, c, bAgain});
  auto [contours, blocks] = u.delete_contour_between_text_block();
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0].asDict().is(a));
  EXPECT_TRUE(blocks[1].asDict().is(c));
  EXPECT_TRUE(blocks[2].asDict().is(b));
  EXPECT_TRUE(u.text_block[0].asDict().is(b));  // the cache keeps its order
  EXPECT_EQ(contours.size(), 1u);
}

// With no text, no merged record exists, and each box stands in its own row. Rows holding only
// boxes yield no list item.
TEST_F(Layout, ScreensWithoutTextOrWithOneBlock) {
  // No text block: every box stays, no merged record, rows of boxes only.
  preload(1080, {contour(60, 140, 50, 40), far}, {});
  auto [contours, blocks] = u.delete_contour_between_text_block();
  EXPECT_EQ(contours.size(), 2u);
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(u.merge_text_block_vertical().second.empty());
  EXPECT_EQ(u.merge_contour_horizontal().size(), 2u);
  EXPECT_TRUE(u.get_list_item().empty());

  // One block: it is the last one, so nothing is absorbed.
  Dict only = text(40, 100, 300, 30);
  // The only block is also the last, so there is no lower block to bound a box. Its height stays
  // 30 even with a box inside it.
  preload(1080, {contour(60, 110, 50, 40)}, {only});
  auto [contours1, blocks1] = u.delete_contour_between_text_block();
  EXPECT_EQ(contours1.size(), 1u);
  ASSERT_EQ(blocks1.size(), 1u);
  EXPECT_EQ(only.at("h"), Value(30));
}

// With no boxes, the blocks still come back sorted, upper first. The two blocks are 200 apart, so
// they form two rows and two list items.
TEST_F(Layout, WithoutAnyBoxTheTextBlocksAreStillReturned) {
  Dict lower = text(10, 300, 100, 30), upper = text(10, 100, 100, 30);
  preload(1080, {}, {lower, upper});
  auto [contours, blocks] = u.delete_contour_between_text_block();
  EXPECT_TRUE(contours.empty());
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0].asDict().is(upper));
  // ... and the screen's text still makes list items.
  EXPECT_EQ(u.get_list_item().size(), 2u);
  EXPECT_EQ(ocr.totalRequests(), 0);
}

// ------------------------------------------------------------ vertical merge

TEST_F(Layout, VerticalChainsMergeIntoOneRecord) {
  // The gaps between blocks are 20, under 30, and the left edges are within 5 of the first
  // block's. The record takes x and y from the top block, w from the widest member (260, not the
  // 263 of the union), and h from the first top to the last bottom: 200 + 20 - 100 = 120.
  Dict a = text(40, 100, 200, 30), b = text(43, 150, 260, 30), c = text(45, 200, 100, 20);
  preload(1080, {far}, {a, b, c});
  auto [contours, merged] = u.merge_text_block_vertical();
  ASSERT_EQ(contours.size(), 1u);
  ASSERT_EQ(merged.size(), 1u);
  const Dict& m = merged[0].asDict();
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"x", "y", "w", "h", "container", "type"}));
  EXPECT_EQ(Value(List{m.at("x"), m.at("y"), m.at("w"), m.at("h")}).repr(), "[40, 100, 260, 120]");
  EXPECT_EQ(m.at("type"), Value("text"));
  const List& members = m.at("container").asList();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[0].asDict().is(a));
  EXPECT_TRUE(members[2].asDict().is(c));
}

TEST_F(Layout, VerticalJoinBounds) {
  struct Case {
    Dict second;
    std::size_t records;
    const char* what;
  };
  // The first block: x 40, y 100, h 30, so its bottom is 130.
  const std::vector<Case> cases = {
      {text(45, 200, 100, 20), 1, "via b: left edge 5 from the first"},
      {text(46, 200, 100, 20), 2, "via b: left edge 6 from the first"},
  };
  // The third block's left edge is measured against the chain's first block (40), not against b
  // (43). So 45 joins and 46 does not.
  for (const Case& c : cases) {
    preload(1080, {far}, {text(40, 100, 200, 30), text(43, 150, 260, 30), c.second});
    EXPECT_EQ(u.merge_text_block_vertical().second.size(), c.records) << c.what;
  }
  const std::vector<std::pair<std::int64_t, std::size_t>> tops = {
      {159, 1}, {160, 2}, {101, 1}, {131, 1}};  // gap 29, 30, 29 above, 1
  // A block joins when its top is less than 30 from the previous block's bottom of 130, above or
  // below. So 159 and 101 (29 away) join, and 131 (1 away) joins. 160 (30 away) starts a new
  // record.
  for (const auto& [top, records] : tops) {
    preload(1080, {far}, {text(40, 100, 200, 30), text(40, top, 200, 30)});
    EXPECT_EQ(u.merge_text_block_vertical().second.size(), records) << "top " << top;
  }
}

TEST_F(Layout, MergedRecordsPassTheBoxFilter) {
  Dict single = text(40, 300, 200, 30);
  preload(1080, {far}, {single, text(40, 1801, 200, 30)});
  List merged = u.merge_text_block_vertical().second;
  // The block at y 1801 becomes its own record, which the 1800 limit then drops. The other record
  // keeps the single block's own box and holds it as its only member.
  ASSERT_EQ(merged.size(), 1u);  // the one below row 1800 is dropped
  const Dict& m = merged[0].asDict();
  EXPECT_EQ(m.at("x"), Value(40));
  EXPECT_EQ(m.at("h"), Value(30));
  EXPECT_TRUE(m.at("container").asList()[0].asDict().is(single));
}

// ---------------------------------------------------------------- rows

TEST_F(Layout, HorizontalJoinAgainstHalfTheWidth) {
  struct Case {
    std::int64_t width;
    Dict seed, element;
    std::size_t rows;
    const char* what;
  };
  // A box joins the seed's row when the tops are less than 30 apart and the gap is under half the
  // screen width. The gap to the right is measured from the seed's right edge, e.g. 659 - 300 =
  // 359 < 360. To the left it is the seed's x minus the box's right edge: 600 - 241 = 359. A box
  // inside a wide seed counts |100 - 700| = 600.
  const std::vector<Case> cases = {
      {720, contour(100, 500, 200, 20), contour(659, 510, 20, 20), 1, "gap 359 < 360"},
      {720, contour(100, 500, 200, 20), contour(660, 510, 20, 20), 2, "gap 360"},
      {721, contour(100, 500, 200, 20), contour(660, 510, 20, 20), 1, "gap 360 < 360.5"},
      {720, contour(100, 500, 200, 20), contour(300, 530, 20, 20), 2, "tops 30 apart"},
      {720, contour(100, 500, 200, 20), contour(300, 471, 20, 20), 1, "tops 29 apart"},
      {720, contour(0, 500, 700, 20), contour(100, 500, 20, 20), 2, "inside a wide seed: |100 - 700|"},
      {720, contour(600, 500, 50, 20), contour(100, 505, 141, 20), 1, "left of the seed, gap 359"},
      {720, contour(600, 500, 50, 20), contour(100, 505, 140, 20), 2, "left of the seed, gap 360"},
  };
  for (const Case& c : cases) {
    preload(c.width, {c.seed, c.element}, {});
    List rows = u.merge_contour_horizontal();
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    // The seed always heads the first row.
    EXPECT_TRUE(rows[0].asList()[0].asDict().is(c.seed)) << c.what;
  }
}

TEST_F(Layout, RowsStartWithBoxesThenMergedRecords) {
  Dict box = contour(500, 1000, 50, 50), single = contour(20, 300, 40, 40);
  preload(1080, {box, single}, {text(100, 1005, 200, 30)});
  // The merged record and the box are 5 apart in top and 200 apart in gap, so they share a row.
  // Within the row the box comes first, even though the text lies to its left.
  List rows = u.merge_contour_horizontal();
  ASSERT_EQ(rows.size(), 2u);
  const List& first = rows[0].asList();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].asDict().is(box));
  EXPECT_EQ(first[1].asDict().at("type"), Value("text"));
  EXPECT_TRUE(first[1].asDict().contains("container"));
  EXPECT_EQ(rows[1].asList().size(), 1u);
}

// ------------------------------------------------------------ list items

TEST_F(Layout, ListItemBoxes) {
  // One text member: padded by 5; the box-only row gives nothing.
  preload(1080, {far}, {text(10, 100, 100, 30)});
  List items = u.get_list_item();
  ASSERT_EQ(items.size(), 1u);
  const Dict& item = items[0].asDict();
  EXPECT_EQ(item.keys(), (std::vector<std::string>{"x", "y", "w", "h", "container"}));
  // A single text block at (10, 100, 100, 30) gets 5 of padding on each side: x 5, y 95, w 110, h
  // 40.
  EXPECT_EQ(Value(List{item.at("x"), item.at("y"), item.at("w"), item.at("h")}).repr(), "[5, 95, 110, 40]");

  // Members in ascending x, the first the highest: the exact bounding box.
  preload(1080, {contour(20, 300, 50, 30), far}, {text(100, 302, 200, 30)});
  items = u.get_list_item();
  ASSERT_EQ(items.size(), 1u);
  const Dict& exact = items[0].asDict();
  // The box starts at x 20 and y 300, and the text ends at x 300 and y 332. With padding: x 15, y
  // 295, w 300 - 20 + 10 = 290, h 332 - 300 + 10 = 42.
  EXPECT_EQ(Value(List{exact.at("x"), exact.at("y"), exact.at("w"), exact.at("h")}).repr(),
            "[15, 295, 290, 42]");
  const List& row = exact.at("container").asList();
  EXPECT_EQ(row.size(), 2u);
  EXPECT_TRUE(row[0].asDict().is(u.filtered_contour_by_text[0].asDict()));

  // A member left of the first: the width is that of the widest measure
  // from the moving left edge, not the union.
  preload(1080, {contour(500, 300, 100, 20), far}, {text(100, 305, 50, 20)});
  items = u.get_list_item();
  ASSERT_EQ(items.size(), 1u);
  const Dict& shifted = items[0].asDict();
  EXPECT_EQ(Value(List{shifted.at("x"), shifted.at("y"), shifted.at("w"), shifted.at("h")}).repr(),
            "[95, 295, 110, 35]");
}

// Rows of list items, 150 pixels apart, of four structures:
//   'P' [box, text]   'Q' [box, box, text]   'R' [box, text of two lines]
//   'T' [text]
class ListView : public Layout {
 protected:
  // Rows are 150 apart, so nothing joins across rows. An R row's second line is 10 below the first
  // and merges with it. Q's extra boxes at x 330 are appended after all the seeds and join their
  // row across a 30-pixel gap.
  void rows(const std::string& kinds) {
    std::vector<Dict> seeds, extras, texts;
    std::int64_t y = 300;
    for (char k : kinds) {
      if (k != 'T') seeds.push_back(contour(20, y, 50, 30));
      if (k == 'Q') extras.push_back(contour(330, y, 50, 30));
      texts.push_back(text(100, y, 200, 30));
      if (k == 'R') texts.push_back(text(100, y + 40, 200, 30));
      y += 150;
    }
    seeds.insert(seeds.end(), extras.begin(), extras.end());
    preload(1080, seeds, texts);
  }
  // The top of each chosen item's first member.
  static std::vector<std::int64_t> tops(const List& items) {
    // Reads the top of each item's first member. For every structure this is the row's y: 300,
    // 450, and so on.
    std::vector<std::int64_t> out;
    for (const Value& v : items)
      out.push_back(v.asDict().at("container").asList()[0].asDict().at("y").asInt());
    return out;
  }
};

TEST_F(ListView, TheFirstFamilyReachingHalfWins) {
  struct Case {
    std::string kinds;
    bool found;
    std::vector<std::int64_t> chosen;  // tops of the chosen items
    const char* what;
  };
  // Items are grouped into families of structurally identical items. The first family, in item
  // order, whose size reaches n / 2 (rounded down) wins. In RQPQP, R's family of one misses the
  // threshold of 2, and Q's family of two (tops 450 and 750) reaches it.
  const std::vector<Case> cases = {
      {"RQPQP", true, {450, 750}, "n 5, families {0} {1,3} {2,4}: threshold 2, the first"},
      {"PPQQRR", false, {}, "n 6, three families of two: threshold 3"},
      {"P", true, {300}, "n 1: threshold 0"},
      {"PQ", true, {300}, "n 2, different: the first alone"},
      {"PP", true, {300, 450}, "n 2, identical"},
      {"PPPP", true, {300, 450, 600, 750}, "all identical"},
      {"QPPP", true, {450, 600, 750}, "the family of three"},
      {"TPT", true, {450}, "rows with a box come first, so their family is the first"},
  };
  for (const Case& c : cases) {
    rows(c.kinds);
    captureStdout();
    ListViewResult r = u.identify_list_view();
    EXPECT_EQ(r.found, c.found) << c.what;
    EXPECT_EQ(r.items.has_value(), c.found) << c.what;
    if (r.items) {
      EXPECT_EQ(tops(*r.items), c.chosen) << c.what;
      // When a list view is found, the chosen items are printed once, in their text form followed
      // by a newline. Nothing is printed otherwise.
      ASSERT_EQ(printed->size(), 1u) << c.what;
      EXPECT_EQ(printed->at(0), Value(*r.items).repr() + "\n") << c.what;
    } else {
      EXPECT_TRUE(printed->empty()) << c.what;
    }
  }
  EXPECT_EQ(ocr.totalRequests(), 0);
}

TEST_F(ListView, NoListItemNoListView) {
  // A single box and no text give no list item, so there is no family, no result and no output.
  preload(1080, {far}, {});
  captureStdout();
  ListViewResult r = u.identify_list_view();
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(r.items.has_value());
  EXPECT_TRUE(printed->empty());
}

TEST_F(ListView, ChosenItemsAreTheListItemsThemselves) {
  rows("PP");
  captureStdout();
  ListViewResult r = u.identify_list_view();
  ASSERT_TRUE(r.items);
  const Dict& item = (*r.items)[0].asDict();
  // The item's row holds the cached box and a merged record over the cached block.
  const List& row = item.at("container").asList();
  EXPECT_TRUE(row[0].asDict().is(u.filtered_contour_by_text[0].asDict()));
  EXPECT_TRUE(row[1].asDict().at("container").asList()[0].asDict().is(u.text_block[0].asDict()));
  // The box (20, 300, 50, 30) and the text (100, 300, 200, 30) give a padded item of x 15, y 295,
  // w 290, h 40.
  EXPECT_EQ(printed->at(0).rfind("[{'x': 15, 'y': 295, 'w': 290, 'h': 40, 'container': [{'x': 20, ", 0), 0u)
      << printed->at(0);
}

// Identity ignores coordinates and text. The type keys must match, where both missing counts as a
// match. Both records must have a container or both lack one. Containers must have the same
// length, with members identical pairwise in order.
TEST(StructuralIdentity, TypeAndContainerShapeOnly) {
  Dict box1 = makeContourBox(0, 0, 5, 5), box2 = makeContourBox(100, 100, 50, 70);
  Dict t1 = makeTextBlock(0, 0, 1, 1, "a"), t2 = makeTextBlock(9, 9, 9, 9, "b"), t3 = makeTextBlock(1, 1, 1, 1, "c");
  auto merged = [](List members) {
    return Dict{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"container", members}, {"type", "text"}};
  };
  auto item = [](List row) { return Dict{{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"container", row}}; };
  Dict m1 = merged(List{t1}), m1b = merged(List{t2}), m2 = merged(List{t1, t2}), m3 = merged(List{t1, t2, t3});
  struct Case {
    Dict a, b;
    bool identical;
    const char* what;
  };
  const std::vector<Case> cases = {
      {box1, box2, true, "boxes of any size"},
      {box1, m1, false, "a box and a merged record"},
      {t1, m1, false, "same type, one with a container"},
      {m2, m3, false, "two and three lines"},
      {m1, m1b, true, "one line each, other texts"},
      {Dict{{"x", 1}}, Dict{{"y", 2}}, true, "neither type nor container"},
      {Dict{{"type", "text"}}, Dict{}, false, "one with a type"},
      {item(List{box1, m1}), item(List{box2, m1b}), true, "list items of the same shape"},
      {item(List{box1, m1}), item(List{m1, box1}), false, "members in another order"},
      {item(List{box1, m1}), item(List{box1, m2}), false, "a line more"},
      {item(List{}), item(List{}), true, "two empty containers"},
      {item(List{box1}), m1, false, "no type against a type"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ImageUtil::contour_structure_identical(c.a, c.b), c.identical) << c.what;
    // The relation must be symmetric, so every case is checked in both orders.
    EXPECT_EQ(ImageUtil::contour_structure_identical(c.b, c.a), c.identical) << c.what << " swapped";
  }
}

}  // namespace
}  // namespace brannic
