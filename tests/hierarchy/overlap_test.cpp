// Rectangle overlap, parents of a list, and the item-container climb.
#include <gtest/gtest.h>

#include <random>

#include "hierarchy/xml_process.h"
#include "platform/values/errors.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::annotated;
using hiertest::at;
using hiertest::attr;

// Builds one element of class "c" whose bounds are "[x,y][x+w,y+h]". For example, box(0,50,100,50)
// gives "[0,50][100,100]". A negative w or h puts the second corner before the first, which some
// rows rely on. `more` is written inside the tag, just before "/>".
std::string box(long long x, long long y, long long w, long long h, const std::string& more = "") {
  return "<e class=\"c\" bounds=\"[" + std::to_string(x) + "," + std::to_string(y) + "][" + std::to_string(x + w) +
         "," + std::to_string(y + h) + "]\"" + more + "/>";
}

// In each row, a and b are x,y,w,h rectangles. By these expectations, rectangles that only share
// an edge or a corner do not overlap. A zero-area rectangle counts when it lies strictly inside
// the other, but not when it sits on the other's left edge.
TEST(Overlap, EdgesTable) {
  struct Case {
    const char* name;
    long long a[4], b[4];
    // When true, the first rectangle must not be the smaller. For example, a 5x5 box against a
    // 100x100 box (25 against 10000) is refused. Two boxes of equal area (10x20 and 20x10, both
    // 200) fall back to the overlap test alone.
    bool larger;  // the area condition
    bool expected;
  };
  const Case cases[] = {
      {"stacked without a gap", {0, 0, 100, 50}, {0, 50, 100, 50}, false, false},
      {"side by side without a gap", {0, 0, 50, 50}, {50, 0, 50, 50}, false, false},
      {"touching at a corner", {0, 0, 50, 50}, {50, 50, 50, 50}, false, false},
      {"inside", {10, 10, 5, 5}, {0, 0, 100, 100}, false, true},
      {"partly over", {0, 0, 60, 60}, {50, 50, 60, 60}, false, true},
      {"identical without area", {7, 7, 0, 0}, {7, 7, 0, 0}, false, true},
      {"no area on the left edge", {0, 50, 0, 0}, {0, 0, 100, 100}, false, false},
      {"no width, strictly inside", {50, 50, 0, 10}, {0, 0, 100, 100}, false, true},
      {"negative width taken as it is", {50, 0, -30, 10}, {0, 0, 100, 100}, false, true},
      {"negative widths apart", {10, 0, -20, 10}, {5, 0, -20, 10}, false, false},
      {"smaller first refused", {10, 10, 5, 5}, {0, 0, 100, 100}, true, false},
      {"larger first accepted", {0, 0, 100, 100}, {10, 10, 5, 5}, true, true},
      {"equal areas, overlapping", {0, 0, 10, 20}, {5, 5, 20, 10}, true, true},
      {"equal areas, apart", {0, 0, 10, 20}, {50, 50, 20, 10}, true, false},
  };
  XmlProcess xp;
  for (const auto& c : cases) {
    // A fresh hierarchy is parsed and annotated for each row, so the pair is always child 0 and
    // child 1 of a new root.
    NodeRef root = annotated("<hierarchy>" + box(c.a[0], c.a[1], c.a[2], c.a[3]) +
                             box(c.b[0], c.b[1], c.b[2], c.b[3]) + "</hierarchy>");
    EXPECT_EQ(xp.isCoveredTwoNode(root->child(0), root->child(1), c.larger), c.expected) << c.name;
    // The reversed call uses the two-argument form and runs only for rows without the area
    // condition. Those rows therefore also assert that the answer does not depend on order.
    if (!c.larger) EXPECT_EQ(xp.isCoveredTwoNode(root->child(1), root->child(0)), c.expected) << c.name;
  }
}

TEST(Overlap, ElementsWithoutRectangleOverlapNothing) {
  // `<g/>` has no class, so annotation gives it no rectangle. "bad" is an unreadable bounds
  // string.
  NodeRef root = annotated("<hierarchy><g/>" + box(0, 0, 10, 10) + "<e class=\"c\" bounds=\"bad\"/></hierarchy>");
  // Drains the log line that annotating the unreadable bounds wrote.
  hiertest::takeVeskoLines();
  XmlProcess xp;
  NodeRef plain = root->child(0), boxed = root->child(1), broken = root->child(2);
  EXPECT_FALSE(xp.isCoveredTwoNode(plain, plain));
  EXPECT_FALSE(xp.isCoveredTwoNode(plain, boxed));
  EXPECT_FALSE(xp.isCoveredTwoNode(broken, broken));
  // An element with a rectangle overlaps itself. Any pair involving an element without a rectangle
  // is false, even the same element twice.
  EXPECT_TRUE(xp.isCoveredTwoNode(boxed, boxed));
  // An empty list and a single element have no pair to overlap.
  EXPECT_FALSE(xp.isCoveredNodeList({}));
  EXPECT_FALSE(xp.isCoveredNodeList({boxed}));
  EXPECT_FALSE(xp.isCoveredNodeList({plain, plain, broken, broken}));
  // The same boxed element listed twice counts as covered. The rectangle-less element between the
  // two copies neither blocks nor adds a pair.
  EXPECT_TRUE(xp.isCoveredNodeList({boxed, plain, boxed}));
}

// The list test sorts and sweeps; it must say what testing every pair says.
TEST(Overlap, ListTestAgreesWithEveryPair) {
  // The fixed seed makes every round reproducible. On failure the message prints the round number
  // and its xml.
  std::mt19937 rng(20240601);
  XmlProcess xp;
  for (int round = 0; round < 400; ++round) {
    // Between 2 and 61 elements per round.
    int count = 2 + static_cast<int>(rng() % 60);
    int shape = round % 4;  // scattered, a column, a row, a grid
    std::string xml = "<hierarchy>";
    for (int i = 0; i < count; ++i) {
      long long x, y, w, h;
      if (shape == 0) {
        // Scattered boxes with w and h in -3..36, so zero and negative sizes occur.
        x = rng() % 200, y = rng() % 200, w = static_cast<long long>(rng() % 40) - 3, h = static_cast<long long>(rng() % 40) - 3;
      } else if (shape == 1) {
        // Rows 20 high meet edge to edge. About one in three is pushed down 10, so it really
        // overlaps the next row.
        x = 0, y = 20 * i + (rng() % 3 == 0 ? 10 : 0), w = 100, h = 20;
      } else if (shape == 2) {
        // Columns 20 wide meet edge to edge. About one in five is shifted 19 right, so it overlaps
        // its right neighbour by 1.
        x = 20 * i + (rng() % 5 == 0 ? 19 : 0), y = 0, w = 20, h = 100;
      } else {
        // A grid six cells across with 30-pixel spacing. The occasional 31-wide cell overlaps its
        // right neighbour by one pixel.
        x = 30 * (i % 6), y = 30 * (i / 6), w = 30 + (rng() % 7 == 0 ? 1 : 0), h = 30;
      }
      // About one element in eleven has no rectangle.
      xml += (rng() % 11 == 0) ? std::string("<g/>") : box(x, y, w, h);
    }
    xml += "</hierarchy>";
    NodeRef root = annotated(xml);
    NodeList list = root->childList();
    // About one round in five repeats an element. The brute force below compares positions (i !=
    // j), not nodes, so the duplicate counts as overlapping its copy.
    if (rng() % 5 == 0) list.push_back(list[rng() % list.size()]);  // one element twice
    bool expected = false;
    // Every ordered pair of distinct positions is tried, so both argument orders are covered. The
    // loops stop at the first overlap found.
    for (std::size_t i = 0; i < list.size() && !expected; ++i)
      for (std::size_t j = 0; j < list.size() && !expected; ++j)
        if (i != j && xp.isCoveredTwoNode(list[i], list[j])) expected = true;
    ASSERT_EQ(xp.isCoveredNodeList(list), expected) << "round " << round << " " << xml;
  }
}

TEST(NodeListParent, ParentsInOrderOrTheRootError) {
  NodeRef root = annotated("<hierarchy><p class=\"c\">" + box(0, 0, 1, 1) + box(2, 2, 1, 1) + "</p></hierarchy>");
  XmlProcess xp;
  // Both leaves sit under p. The result has one entry per input, in input order, and duplicates
  // are kept.
  NodeList parents = xp.getNodeListParent({at(root, {0, 0}), at(root, {0, 1})});
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0].get(), at(root, {0}).get());
  EXPECT_EQ(parents[1].get(), at(root, {0}).get());
  try {
    // The root has no parent entry, so a list containing it throws. The message text is asserted
    // exactly.
    xp.getNodeListParent({at(root, {0}), root});
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "no parent node exists, check the method of define areas");
  }
  // A parent link that another holder cleared counts as none.
  at(root, {0, 0})->attrib().set("parent", Value(""));
  // An empty string in "parent" is treated like a missing link.
  EXPECT_THROW(xp.getNodeListParent({at(root, {0, 0})}), RuntimeError);
}

// ---------------------------------------------------------------- climbs

std::vector<std::string> describe(const NodePairs& m) {
  std::vector<std::string> out;
  // Entries come out in the map's iteration order, each as leaf name, "->", container name.
  for (const auto& [leaf, item] : m) out.push_back(attr(leaf, "name") + "->" + attr(item, "name"));
  return out;
}

// Leaves and their item containers as "leaf->container", elements named by
// a `name` attribute.
std::pair<std::vector<std::string>, std::vector<std::string>> climb(const std::string& oldXml, const std::string& newXml) {
  // A fresh matcher, so its per-value counts start empty for each call.
  XmlProcess xp;
  const hiertest::PagePair pages = hiertest::preparePages(xp, oldXml, newXml);
  // The first map is for the old page's leaves, the second for the new page's.
  auto maps = xp.denoteMaxNoneCoveredParentToChildNode(pages.oldLeaves, pages.newLeaves);
  return {describe(maps.first), describe(maps.second)};
}

std::string leaf(const std::string& name, const std::string& rid, long long x, long long y,
                 const char* ridAttr = "resource-id") {
  std::string idPart = rid == "<none>" ? "" : std::string(" ") + ridAttr + "=\"" + rid + "\"";
  return "<t class=\"android.widget.TextView\" name=\"" + name + "\" text=\"" + name + "\"" + idPart +
         " bounds=\"[" + std::to_string(x) + "," + std::to_string(y) + "][" + std::to_string(x + 10) + "," +
         std::to_string(y + 10) + "]\"/>";
}

// A LinearLayout with the given rectangle that wraps the `kids` markup.
std::string group(const std::string& name, long long x, long long y, long long w, long long h, const std::string& kids) {
  return "<g class=\"android.widget.LinearLayout\" name=\"" + name + "\" bounds=\"[" + std::to_string(x) + "," +
         std::to_string(y) + "][" + std::to_string(x + w) + "," + std::to_string(y + h) + "]\">" + kids + "</g>";
}

// The root has a class and a width and height, so annotation gives it the rectangle
// [0,0][1000,1000].
const std::string kRoot = "<hierarchy class=\"hierarchy\" name=\"root\" width=\"1000\" height=\"1000\">";

TEST(ItemContainers, ClimbTable) {
  struct Case {
    const char* name;
    std::string oldXml, newXml;
    std::vector<std::string> oldMap, newMap;
  };
  const std::string none = kRoot + "</hierarchy>";
  const std::string threeUnderOneParent =
      kRoot + group("P", 0, 0, 100, 300, leaf("a", "id/r", 0, 0) + leaf("b", "id/r", 0, 100) + leaf("c", "id/r", 0, 200)) +
      "</hierarchy>";
  const std::string listOfItems =
      kRoot +
      group("L", 0, 0, 100, 300,
            group("I1", 0, 0, 100, 100, group("w1", 0, 0, 100, 50, leaf("a", "id/r", 0, 0))) +
                group("I2", 0, 100, 100, 100, group("w2", 0, 100, 100, 50, leaf("b", "id/r", 0, 100))) +
                group("I3", 0, 200, 100, 100, group("w3", 0, 200, 100, 50, leaf("c", "id/r", 0, 200)))) +
      "</hierarchy>";
  const std::string unevenDepths =
      kRoot +
      group("L", 0, 0, 100, 300,
            group("I1", 0, 0, 100, 100, leaf("a", "id/r", 0, 0)) +
                group("I2", 0, 100, 100, 100, group("w2", 0, 100, 100, 50, leaf("b", "id/r", 0, 100))) +
                group("I3", 0, 200, 100, 100, leaf("c", "id/r", 0, 200))) +
      "</hierarchy>";
  // "id/r" appears twice here. e1, e2 and e3 carry an empty id.
  const std::string twoOnly = kRoot + group("P", 0, 0, 100, 300, leaf("a", "id/r", 0, 0) + leaf("b", "id/r", 0, 100)) +
                              leaf("e1", "", 0, 400) + leaf("e2", "", 0, 500) + leaf("e3", "", 0, 600) + "</hierarchy>";
  const std::string oneMore = kRoot + leaf("z", "id/r", 0, 0) + "</hierarchy>";
  const std::string missingIds =
      kRoot + group("P", 0, 0, 100, 300, leaf("a", "<none>", 0, 0) + leaf("b", "<none>", 0, 100)) + "</hierarchy>";
  const std::string missingOne = kRoot + leaf("z", "<none>", 0, 0) + "</hierarchy>";
  const std::string mixedOrder =
      kRoot +
      group("P", 0, 0, 100, 600,
            leaf("b1", "id/b", 0, 0) + leaf("a1", "id/a", 0, 100) + leaf("b2", "id/b", 0, 200) +
                leaf("a2", "id/a", 0, 300) + leaf("a3", "id/a", 0, 400) + leaf("b3", "id/b", 0, 500)) +
      "</hierarchy>";
  const std::string newAOnly = kRoot + leaf("na", "id/a", 0, 0) + "</hierarchy>";
  const std::string rootMeets =  // same-depth leaves whose branches meet at a root with a rectangle
      kRoot + group("A", 0, 0, 100, 100, leaf("a", "id/r", 0, 0)) + group("B", 0, 100, 100, 100, leaf("b", "id/r", 0, 100)) +
      group("C", 0, 200, 100, 100, leaf("c", "id/r", 0, 200)) + "</hierarchy>";

  // By these rows, leaves sharing one parent map to themselves. Leaves under separate items climb
  // to the item just below the list they share. The three empty-id leaves never appear. Leaves
  // with no id attribute form one group that is mapped once three of them exist across both pages.
  // Groups come out in order of first occurrence, so the "id/b" leaves come before the "id/a"
  // ones.
  const Case cases[] = {
      {"three same-id leaves under one parent", threeUnderOneParent, none, {"a->a", "b->b", "c->c"}, {}},
      {"leaves two levels below list items", listOfItems, none, {"a->I1", "b->I2", "c->I3"}, {}},
      {"leaves at different depths", unevenDepths, none, {"a->I1", "b->w2", "c->I3"}, {}},
      {"an id twice over both pages, empty ids", twoOnly, none, {}, {}},
      {"twice on the old page, once on the new", twoOnly, oneMore, {"a->a", "b->b"}, {"z->z"}},
      {"missing ids form one group", missingIds, missingOne, {"a->a", "b->b"}, {"z->z"}},
      {"ids in order of first occurrence", mixedOrder, newAOnly,
       {"b1->b1", "b2->b2", "b3->b3", "a1->a1", "a2->a2", "a3->a3"}, {"na->na"}},
      {"only on the new page", none, threeUnderOneParent, {}, {"a->a", "b->b", "c->c"}},
      {"branches meeting at the root", rootMeets, none, {"a->A", "b->B", "c->C"}, {}},
  };
  for (const auto& c : cases) {
    // `climb` returns the old and new maps, already rendered as strings.
    auto [oldMap, newMap] = climb(c.oldXml, c.newXml);
    EXPECT_EQ(oldMap, c.oldMap) << c.name;
    EXPECT_EQ(newMap, c.newMap) << c.name;
  }
}

TEST(ItemContainers, ClimbPastARootWithoutRectangleFails) {
  // The older root form has no class, so no rectangle: the leaves' branches
  // meet only there, and the next step asks for the root's parent.
  const std::string xml = "<hierarchy rotation=\"0\">" + group("A", 0, 0, 100, 100, leaf("a", "id/r", 0, 0)) +
                          group("B", 0, 100, 100, 100, leaf("b", "id/r", 0, 100)) +
                          group("C", 0, 200, 100, 100, leaf("c", "id/r", 0, 200)) + "</hierarchy>";
  try {
    // The new page is an empty root, so the old page alone drives the climb.
    climb(xml, "<hierarchy/>");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "no parent node exists, check the method of define areas");
  }
  // The comparison passes the error on.
  XmlProcess xp;
  // The same page on both sides still raises, since the climb runs within the full comparison.
  EXPECT_THROW(xp.isXmlMatch(xml, xml, false, true, 1), RuntimeError);
}

}  // namespace
}  // namespace brannic
