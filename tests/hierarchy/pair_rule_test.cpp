// The element pair rule and the choice among several sure partners.
#include <gtest/gtest.h>

#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

// Two elements of one page, made from their attribute texts.
std::pair<NodeRef, NodeRef> twoElements(const std::string& a, const std::string& b) {
  // Both attribute texts become sibling e elements under one hierarchy root, so the pair shares a
  // parent and a page; child(0) is a and child(1) is b in document order.
  NodeRef root = XmlProcess().getRoot("<hierarchy><e " + a + "/><e " + b + "/></hierarchy>");
  return {root->child(0), root->child(1)};
}

// Each row gives the expected isNodeMatched result in sure mode, third argument true, and in
// possible mode, third argument false; no row is sure without also being possible.
TEST(PairRule, OutcomeTable) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool sure, possible;
  };
  // Read across the rows, sure needs two agreeing non-empty cues among id, description and text,
  // where one text inside the other counts, and possible needs one. For example, in "description
  // and text" the ids differ, but "Go" is equal and "Next" lies inside "Next page", so two cues
  // make it sure. Containment works the same for non-ASCII text. Two elements that both lack a
  // class, or both lack a resource-id, match in both modes with no cue; a class on one side only,
  // or an empty id against a missing one, matches in neither.
  const Case cases[] = {
      {"neither has a class", R"(text="x" resource-id="1")", R"(text="y" resource-id="2")", true, true},
      {"one has a class", R"(class="c" text="x")", R"(text="x")", false, false},
      {"classes, no ids", R"(class="c" text="x" content-desc="p")", R"(class="d" text="y" content-desc="q")", true,
       true},
      {"empty id and missing id", R"(class="c" resource-id="")", R"(class="c")", false, false},
      {"equal ids alone", R"(class="c" resource-id="id/a" text="x")", R"(class="c" resource-id="id/a" text="y")",
       false, true},
      // An empty value is no cue, on one side or on both: only the ids agree.
      {"equal ids, empty descriptions", R"(class="c" resource-id="id/a" content-desc="" text="x")",
       R"(class="c" resource-id="id/a" content-desc="" text="y")", false, true},
      {"equal ids, empty texts", R"(class="c" resource-id="id/a" text="")",
       R"(class="c" resource-id="id/a" text="")", false, true},
      {"equal ids, empty text inside a text", R"(class="c" resource-id="id/a" text="")",
       R"(class="c" resource-id="id/a" text="Save")", false, true},
      {"equal ids and descriptions", R"(class="c" resource-id="id/a" content-desc="Go" text="x")",
       R"(class="c" resource-id="id/a" content-desc="Go" text="y")", true, true},
      {"equal ids and texts", R"(class="c" resource-id="id/a" content-desc="" text="Save")",
       R"(class="c" resource-id="id/a" content-desc="" text="Save")", true, true},
      {"equal descriptions alone", R"(class="c" resource-id="id/a" content-desc="Go")",
       R"(class="c" resource-id="id/b" content-desc="Go")", false, true},
      {"empty description on one side", R"(class="c" resource-id="id/a" content-desc="")",
       R"(class="c" resource-id="id/b" content-desc="Go")", false, false},
      {"empty description and a missing one", R"(class="c" resource-id="id/a" content-desc="")",
       R"(class="c" resource-id="id/b")", false, false},
      {"equal texts alone", R"(class="c" resource-id="id/a" text="Save")",
       R"(class="c" resource-id="id/b" text="Save")", false, true},
      {"text inside text", R"(class="c" resource-id="id/a" text="Save")",
       R"(class="c" resource-id="id/b" text="Save all")", false, true},
      {"text inside text, reversed", R"(class="c" resource-id="id/b" text="Save all")",
       R"(class="c" resource-id="id/a" text="Save")", false, true},
      {"texts apart", R"(class="c" resource-id="id/a" text="Save")", R"(class="c" resource-id="id/b" text="Load")",
       false, false},
      {"text on one side only", R"(class="c" resource-id="id/a" text="")", R"(class="c" resource-id="id/b")", false,
       false},
      {"non-ASCII containment", R"(class="c" resource-id="id/a" text="设置")",
       R"(class="c" resource-id="id/b" text="系统设置")", false, true},
      {"non-ASCII apart", R"(class="c" resource-id="id/a" text="设置")", R"(class="c" resource-id="id/b" text="设备")",
       false, false},
      {"different classes, id and description", R"(class="c" resource-id="id/a" content-desc="Go")",
       R"(class="d" resource-id="id/a" content-desc="Go")", true, true},
      {"description and text", R"(class="c" resource-id="id/a" content-desc="Go" text="Next")",
       R"(class="c" resource-id="id/b" content-desc="Go" text="Next page")", true, true},
      // Device dumps write content-desc="" and often text="" everywhere:
      // two such elements share no cue, whatever their ids.
      {"empty descriptions, empty text", R"(class="c" resource-id="id/a" content-desc="" text="")",
       R"(class="d" resource-id="id/b" content-desc="" text="Anything")", false, false},
      {"empty descriptions, empty texts", R"(class="c" resource-id="id/a" content-desc="" text="")",
       R"(class="c" resource-id="id/b" content-desc="" text="")", false, false},
      {"descriptions differ", R"(class="c" resource-id="id/a" content-desc="A" text="")",
       R"(class="c" resource-id="id/b" content-desc="B" text="")", false, false},
  };
  // One XmlProcess serves every row, so the table also checks that earlier calls do not shift
  // later results.
  XmlProcess xp;
  for (const auto& c : cases) {
    auto [a, b] = twoElements(c.a, c.b);
    // The fourth argument is tried both ways and every row expects the same result for both, so
    // for these pairs it does not change the outcome.
    for (bool child : {true, false}) {
      EXPECT_EQ(xp.isNodeMatched(a, b, true, child), c.sure) << c.name;
      EXPECT_EQ(xp.isNodeMatched(a, b, false, child), c.possible) << c.name;
      // The rule has no direction.
      EXPECT_EQ(xp.isNodeMatched(b, a, true, child), c.sure) << c.name;
      EXPECT_EQ(xp.isNodeMatched(b, a, false, child), c.possible) << c.name;
    }
  }
}

// Attributes are read when isNodeMatched runs, not at parse time. At first a and b agree only on
// the id, one cue, so the pair is not sure. Setting b's text to "xy" puts "x" inside b's text, a
// second cue, and the sure result flips to true.
TEST(PairRule, ReadsTheMapsAsTheyAreNow) {
  auto [a, b] = twoElements(R"(class="c" resource-id="id/a" text="x")", R"(class="c" resource-id="id/a" text="y")");
  XmlProcess xp;
  EXPECT_FALSE(xp.isNodeMatched(a, b, true, true));
  b->attrib().set("text", Value("xy"));
  EXPECT_TRUE(xp.isNodeMatched(a, b, true, true));
}

// getMostNearNode compares each candidate's bounds attribute as text against o's and returns the
// first equal one with true. c1 differs only in its last number, and c2 wins over c3, which also
// equals, because it comes first.
TEST(MostNearNode, FirstCandidateWithTheSameBoundsText) {
  NodeRef root = XmlProcess().getRoot(
      "<hierarchy>"
      "<o bounds=\"[0,0][10,10]\"/>"
      "<c1 bounds=\"[0,0][10,11]\"/>"
      "<c2 bounds=\"[0,0][10,10]\"/>"
      "<c3 bounds=\"[0,0][10,10]\"/>"
      "<none/><none2/>"
      "</hierarchy>");
  NodeRef o = root->child(0), c1 = root->child(1), c2 = root->child(2), c3 = root->child(3);
  NodeRef none = root->child(4), none2 = root->child(5);
  XmlProcess xp;
  auto r = xp.getMostNearNode({c1, c2, c3}, o);
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second.get(), c2.get());
  // No candidate's bounds text equals o's, since none has no bounds at all, so the result is false
  // with a null node.
  r = xp.getMostNearNode({c1, none}, o);
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, nullptr);
  // An empty candidate list gives false as well.
  r = xp.getMostNearNode({}, o);
  EXPECT_FALSE(r.first);
  // A missing bounds entry equals only a missing one.
  r = xp.getMostNearNode({c1, none2}, none);
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second.get(), none2.get());
}

}  // namespace
}  // namespace brannic
