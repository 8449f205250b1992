// The auxiliary tree operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "hierarchy/xml_process.h"
#include "platform/values/errors.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::annotated;
using hiertest::named;
using hiertest::names;

std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = std::string(BRANNIC_BINARY_DIR) + "/hier_" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(ElementsList, CollectsMapsOfElementsWithAClass) {
  XmlProcess xp;
  List first = xp.getUIElementsList(std::string(BRANNIC_TEST_DATA_DIR) + "/fixtures/notes_old.xml");
  ASSERT_EQ(first.size(), 19u);  // the root (class "hierarchy") and its 18 widgets
  EXPECT_EQ(first[0].asDict().get("class").asStr(), "hierarchy");
  EXPECT_FALSE(first[1].asDict().contains("x"));  // not annotated
  // The file's text is read as it stands: references decoded, "#" kept.
  bool found = false;
  for (const auto& v : first)
    if (v.asDict().get("text") == Value("Trip #2")) found = true;
  EXPECT_TRUE(found);

  List second = xp.getUIElementsList(writeTemp("classes.xml", "<h><a class=\"\"/><b text=\"x\"/></h>"));
  EXPECT_EQ(second.size(), 1u);  // an empty class counts
  EXPECT_EQ(first.size(), 19u);  // the earlier list keeps its entries
  EXPECT_FALSE(first.is(second));
  EXPECT_TRUE(xp.res->is(second));
  EXPECT_TRUE(xp.getUIElementsList(writeTemp("none.xml", "<h><a/><b/></h>")).empty());
}

TEST(ElementsList, FailuresReplaceTheListFirst) {
  XmlProcess xp;
  List before = xp.getUIElementsList(writeTemp("one.xml", "<h class=\"c\"/>"));
  EXPECT_THROW(xp.getUIElementsList(std::string(BRANNIC_BINARY_DIR) + "/no/such/file.xml"), OSError);
  EXPECT_TRUE(xp.res->empty());
  EXPECT_EQ(before.size(), 1u);
  EXPECT_THROW(xp.getUIElementsList(writeTemp("bad.xml", "<h><a></h>")), XmlParseError);
  EXPECT_TRUE(xp.res->empty());
}

TEST(ElementsList, WalksNeedTheList) {
  NodeRef root = XmlProcess().getRoot("<h><g><a class=\"c\"/></g><b/></h>");
  XmlProcess xp;
  EXPECT_NO_THROW(xp.printAllnodes(root->child(1)));  // no class in this subtree: nothing to append
  EXPECT_THROW(xp.printAllnodes(root), AttributeError);
  EXPECT_THROW(xp.printAlChildnodes(root->child(1)), AttributeError);
  xp.res = List();
  xp.printAlChildnodes(root);
  xp.printAlChildnodes(root->child(1));  // a leaf appends its own map
  ASSERT_EQ(xp.res->size(), 3u);
  EXPECT_TRUE((*xp.res)[0].asDict().is(root->child(0)->child(0)->attrib()));  // the live map, not a copy
  EXPECT_TRUE((*xp.res)[2].asDict().is(root->child(1)->attrib()));
}

TEST(CertainNode, FirstEqualMapInPreOrder) {
  NodeRef root = XmlProcess().getRoot(
      "<h><p name=\"same\" class=\"c\"><q name=\"same\" class=\"c\"/></p><r name=\"other\"/></h>");
  XmlProcess xp;
  EXPECT_THROW(xp.findCertainNode(root, Dict()), AttributeError);
  xp.certainNode = Value("");
  Dict wanted{{"name", Value("same")}, {"class", Value("c")}};
  xp.findCertainNode(root, wanted);
  EXPECT_EQ(xp.certainNode->asObject().get(), root->child(0).get());  // the ancestor
  xp.findCertainNode(root, Dict{{"name", Value("other")}});
  EXPECT_EQ(xp.certainNode->asObject().get(), root->child(0).get());  // not searched again
  xp.certainNode = Value("");
  xp.findCertainNode(root, Dict{{"name", Value("other")}});
  EXPECT_EQ(xp.certainNode->asObject().get(), root->child(1).get());
  xp.certainNode = Value("");
  xp.findCertainNode(root, Dict{{"name", Value("missing")}});
  EXPECT_EQ(*xp.certainNode, Value(""));
  xp.certainNode = Value();  // None is not the empty text: nothing is searched
  xp.findCertainNode(root, wanted);
  EXPECT_TRUE(xp.certainNode->isNone());
}

TEST(Ancestors, WithinAGivenLevel) {
  NodeRef root = annotated("<h><a class=\"c\"><b class=\"c\"><c class=\"c\"/></b></a></h>");
  XmlProcess xp;
  NodeRef c = hiertest::at(root, {0, 0, 0});
  EXPECT_TRUE(xp.getParentNodeListWithinGivenLevel(c, 0).empty());
  EXPECT_TRUE(xp.getParentNodeListWithinGivenLevel(c, -2).empty());
  EXPECT_EQ(xp.getParentNodeListWithinGivenLevel(c, 2).size(), 2u);
  NodeList all = xp.getParentNodeListWithinGivenLevel(c, 5);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]->tag(), "b");
  EXPECT_EQ(all[2].get(), root.get());
  EXPECT_TRUE(xp.getParentNodeListWithinGivenLevel(root, 5).empty());
  NodeRef plain = XmlProcess().getRoot("<h><a/></h>");  // never annotated: no links
  EXPECT_TRUE(xp.getParentNodeListWithinGivenLevel(plain->child(0), 5).empty());
}

// Pages whose elements carry `name`, `class`, `resource-id` and a
// description made from the id, so the rule decides on ids: the same id
// (and so the same description) makes a sure pair.
std::string node(const std::string& name, const std::string& rid, const std::string& kids = "",
                 const std::string& text = "") {
  std::string open = "<e name=\"" + name + "\" class=\"c\" resource-id=\"" + rid + "\" content-desc=\"d-" + rid + "\"" +
                     (text.empty() ? "" : " text=\"" + text + "\"");
  return kids.empty() ? open + "/>" : open + ">" + kids + "</e>";
}

TEST(AncestorPairing, ClimbsBothTrees) {
  // Old: R > A > B > leaf; new: R2 > A2 > X > B2 > leaf2. B pairs with B2,
  // A with A2 (reached two levels up on the new side), R with R2.
  NodeRef o = annotated("<hierarchy>" + node("R", "r", node("A", "a", node("B", "b", node("leaf", "l")))) +
                        "</hierarchy>");
  NodeRef n = annotated("<hierarchy>" +
                        node("R2", "r", node("A2", "a", node("X", "x", node("B2", "b", node("leaf2", "l"))))) +
                        "</hierarchy>");
  XmlProcess xp;
  auto [reachedTop, pairs] = xp.denotePartialSameParentAsSameByMarchedChildNode(named(o, "leaf"), named(n, "leaf2"));
  EXPECT_TRUE(reachedTop);  // ends at the roots (no class on either: a pair)
  EXPECT_EQ(names(pairs), (std::vector<std::string>{"B->B2", "A->A2", "R->R2", "<absent>-><absent>"}));

  // Nothing pairs at the first level: false and nothing recorded.
  NodeRef o3 = annotated("<hierarchy><e name=\"P\" class=\"c\" resource-id=\"p\" content-desc=\"x\" text=\"yy\">" +
                         node("leaf", "l") + "</e></hierarchy>");
  NodeRef n3 = annotated("<hierarchy><e name=\"Q\" class=\"c\" resource-id=\"q\" content-desc=\"y\" text=\"zz\">" +
                         node("leaf3", "l") + "</e></hierarchy>");
  auto r3 = xp.denotePartialSameParentAsSameByMarchedChildNode(named(o3, "leaf"), named(n3, "leaf3"));
  EXPECT_FALSE(r3.first);
  EXPECT_TRUE(r3.second.empty());

  // An element without a parent, or pages never annotated: true, nothing.
  auto r4 = xp.denotePartialSameParentAsSameByMarchedChildNode(o, named(n, "leaf2"));
  EXPECT_TRUE(r4.first && r4.second.empty());
  NodeRef plain = XmlProcess().getRoot("<h><a/></h>");
  auto r5 = xp.denotePartialSameParentAsSameByMarchedChildNode(plain->child(0), plain->child(0));
  EXPECT_TRUE(r5.first && r5.second.empty());
}

TEST(SubtreeMatch, ChildCountsDecide) {
  XmlProcess xp;
  // Two leaves under the sure rule.
  NodeRef a = annotated("<hierarchy>" + node("A", "a") + "</hierarchy>");
  NodeRef a2 = annotated("<hierarchy>" + node("A2", "a") + "</hierarchy>");
  EXPECT_TRUE(xp.matchXml(a->child(0), a2->child(0), {}));

  // A pair that fails the rule but is in the map goes on to the children.
  NodeRef p = annotated("<hierarchy>" + node("P", "p", node("C", "c")) + "</hierarchy>");
  NodeRef q = annotated("<hierarchy>" + node("Q", "q", node("C2", "c"), "other") + "</hierarchy>");
  NodeRef q3 = annotated("<hierarchy>" + node("Q", "q", node("D", "d"), "other") + "</hierarchy>");
  NodePairs map;
  EXPECT_FALSE(xp.matchXml(named(p, "P"), named(q, "Q"), map));
  map.set(named(p, "P"), named(q, "Q"));
  EXPECT_TRUE(xp.matchXml(named(p, "P"), named(q, "Q"), map));
  map.set(named(p, "P"), named(q3, "Q"));
  EXPECT_FALSE(xp.matchXml(named(p, "P"), named(q3, "Q"), map));  // the children do not correspond
  map.set(named(p, "C"), named(q3, "D"));
  EXPECT_TRUE(xp.matchXml(named(p, "P"), named(q3, "Q"), map));  // a map entry among the new children

  // Old children A, B and new children A2, B2: A passes with both (a
  // shared description and a text inside theirs), B with B2 (id and text):
  // three matches against a smaller child count of two.
  const std::string aAttrs = "content-desc=\"z\" text=\"b\"";
  NodeRef o = annotated(
      "<hierarchy><e name=\"O\" class=\"c\" resource-id=\"o\">"
      "<e name=\"A\" class=\"c\" resource-id=\"a\" " + aAttrs + "/>"
      "<e name=\"B\" class=\"c\" resource-id=\"b\" text=\"bb\"/></e></hierarchy>");
  NodeRef n = annotated(
      "<hierarchy><e name=\"O2\" class=\"c\" resource-id=\"o\">"
      "<e name=\"A2\" class=\"c\" resource-id=\"a2\" " + aAttrs + "/>"
      "<e name=\"B2\" class=\"c\" resource-id=\"b\" text=\"bb\" content-desc=\"z\"/></e></hierarchy>");
  NodePairs oo;
  oo.set(named(o, "O"), named(n, "O2"));
  EXPECT_TRUE(xp.isNodeMatched(named(o, "A"), named(n, "B2"), true, false));
  EXPECT_TRUE(xp.isNodeMatched(named(o, "A"), named(n, "A2"), true, false));
  EXPECT_TRUE(xp.isNodeMatched(named(o, "B"), named(n, "B2"), true, false));
  EXPECT_FALSE(xp.isNodeMatched(named(o, "B"), named(n, "A2"), true, false));
  EXPECT_FALSE(xp.matchXml(named(o, "O"), named(n, "O2"), oo));
}

}  // namespace
}  // namespace brannic
