// Parsing, annotation, candidate leaves and containers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "hierarchy/ui_node.h"
#include "hierarchy/xml_process.h"
#include "test_support.h"

namespace brannic {
namespace {

using hiertest::annotated;
using hiertest::at;
using hiertest::attr;
using hiertest::num;
using hiertest::page;
using hiertest::W;

constexpr long long kNo = -999999;  // what `num` gives for an absent entry

// ---------------------------------------------------------------- rectangles

TEST(Annotation, RectangleFromBoundsOrWidthAndHeight) {
  struct Case {
    const char* attrs;
    long long x, y, w, h;
    const char* bounds;  // the bounds entry afterwards
  };
  // Bounds read as x1,y1,x2,y2, with w = x2-x1 and h = y2-y1. For example, "[12,40][108,160]"
  // gives 96 by 120. Reversed corners give negative sizes. Width and height alone start the
  // rectangle at 0,0 and write a bounds entry built from the raw texts, spaces included. Width
  // alone, or nothing, gives zeros. When bounds is present it wins over width and height.
  const Case cases[] = {
      {R"(bounds="[0,0][0,0]")", 0, 0, 0, 0, "[0,0][0,0]"},
      {R"(bounds="[12,40][108,160]")", 12, 40, 96, 120, "[12,40][108,160]"},
      {R"(bounds="[50,60][20,30]")", 50, 60, -30, -30, "[50,60][20,30]"},
      {R"(width="100" height="200")", 0, 0, 100, 200, "[0,0][100,200]"},
      {R"(width=" 100 " height="200")", 0, 0, 100, 200, "[0,0][ 100 ,200]"},
      {R"(width="100")", 0, 0, 0, 0, "[0,0][0,0]"},
      {"", 0, 0, 0, 0, "[0,0][0,0]"},
      {R"(bounds="[1,2][3,4]" width="100" height="200")", 1, 2, 2, 2, "[1,2][3,4]"},
      {R"(bounds="[1,2][3,4],junk")", 1, 2, 2, 2, "[1,2][3,4],junk"},  // pieces after the third are ignored
      {R"(bounds="[ 1,+2][3[9,4]")", 1, 2, 2, 2, "[ 1,+2][3[9,4]"},    // x2 ends at a further "["
  };
  for (const auto& c : cases) {
    NodeRef n = annotated(std::string("<hierarchy><e class=\"c\" ") + c.attrs + "/></hierarchy>")->child(0);
    EXPECT_EQ(num(n, "x"), c.x) << c.attrs;
    EXPECT_EQ(num(n, "y"), c.y) << c.attrs;
    EXPECT_EQ(num(n, "w"), c.w) << c.attrs;
    EXPECT_EQ(num(n, "h"), c.h) << c.attrs;
    EXPECT_EQ(attr(n, "bounds"), c.bounds) << c.attrs;
  }
  // None of these rows writes a log line.
  EXPECT_TRUE(hiertest::takeVeskoLines().empty());
}

TEST(Annotation, UnreadableRectangleKeepsWhatWasReadAndLogsOnce) {
  struct Case {
    const char* attrs;
    long long x, y, w, h;  // kNo: absent
    bool synthesised;      // a bounds entry was written
  };
  // Reading stops at the first unreadable number and keeps the ones read before it. For example,
  // "[1,a][5,5]" keeps only x = 1.
  const Case cases[] = {
      {R"(bounds="")", kNo, kNo, kNo, kNo, false},                     // x1
      {R"(bounds="[a,0][1,1]")", kNo, kNo, kNo, kNo, false},           // x1
      {R"(bounds="[1,a][5,5]")", 1, kNo, kNo, kNo, false},             // y1
      {R"(bounds="[1,2]5,5]")", 1, 2, kNo, kNo, false},                // x2: no "["
      {R"(bounds="[1,2,3]")", 1, 2, kNo, kNo, false},                  // y1 without "]"; x2: no "["
      {R"(bounds="[1,2][3,4]x")", 1, 2, 2, kNo, false},                // y2: only the last character goes
      {R"(bounds="[1,2][3,x]")", 1, 2, 2, kNo, false},                 // y2
      {R"(bounds="[1,2][3")", 1, 2, 2, kNo, false},                    // y2: missing piece
      {R"(width="abc" height="5")", 0, 0, kNo, kNo, false},            // width
      {R"(width="5" height="5px")", 0, 0, 5, kNo, false},              // height
  };
  // Drains earlier log lines, so each case below sees exactly its own.
  hiertest::takeVeskoLines();
  for (const auto& c : cases) {
    NodeRef root = annotated(std::string("<hierarchy><e class=\"c\" text=\"t\" ") + c.attrs +
                             "><k class=\"c\" bounds=\"[0,0][5,5]\"/></e></hierarchy>");
    NodeRef n = root->child(0);
    EXPECT_EQ(num(n, "x"), c.x) << c.attrs;
    EXPECT_EQ(num(n, "y"), c.y) << c.attrs;
    EXPECT_EQ(num(n, "w"), c.w) << c.attrs;
    EXPECT_EQ(num(n, "h"), c.h) << c.attrs;
    // For rows without bounds, a failed width or height reading writes no bounds entry.
    if (!c.synthesised && std::string(c.attrs).find("bounds") == std::string::npos)
      EXPECT_EQ(attr(n, "bounds"), "<absent>") << c.attrs;
    // The ordinals and the children are annotated all the same.
    EXPECT_EQ(num(n, "classIndex"), 0) << c.attrs;
    EXPECT_EQ(num(n, "textIndex"), 0) << c.attrs;
    NodeRef k = n->child(0);
    // The child is numbered after its parent. Its own readable rectangle is unaffected by the
    // parent's failure.
    EXPECT_EQ(num(k, "classIndex"), 1) << c.attrs;
    EXPECT_EQ(num(k, "w"), 5) << c.attrs;
    EXPECT_EQ(k->parentNode().get(), n.get()) << c.attrs;
    // Exactly one log line per element whose rectangle is unreadable, and none for the child.
    EXPECT_EQ(hiertest::takeVeskoLines(), std::vector<std::string>{"bounds of elements should be examined."})
        << c.attrs;
  }
}

// ---------------------------------------------------------------- ordinals, parents

TEST(Annotation, OrdinalsCountPerValueInPreOrder) {
  const std::string xml =
      "<hierarchy>"
      "<a class=\"btn\" resource-id=\"\" text=\"Go\" bounds=\"[0,0][1,1]\"/>"
      "<g>"  // no class: not annotated, not counted, but its children are
      "<b class=\"btn\" resource-id=\"\" content-desc=\"d\" bounds=\"[0,0][1,1]\"/>"
      "</g>"
      "<c class=\"btn\" text=\"Go\" resource-id=\"id/x\" bounds=\"[0,0][1,1]\"/>"
      "<d class=\"lbl\" resource-id=\"\" bounds=\"[0,0][1,1]\"/>"
      "</hierarchy>";
  NodeRef root = annotated(xml);
  NodeRef a = at(root, {0}), g = at(root, {1}), b = at(root, {1, 0}), c = at(root, {2}), d = at(root, {3});
  // Each class value has its own counter, in document order. "btn" numbers a, b and c as 0, 1 and
  // 2, while "lbl" starts again at 0 for d.
  EXPECT_EQ(num(a, "classIndex"), 0);
  EXPECT_EQ(num(b, "classIndex"), 1);
  EXPECT_EQ(num(c, "classIndex"), 2);
  EXPECT_EQ(num(d, "classIndex"), 0);
  // The empty resource id is numbered among itself; a missing one gets none.
  EXPECT_EQ(num(a, "idIndex"), 0);
  EXPECT_EQ(num(b, "idIndex"), 1);
  EXPECT_EQ(num(c, "idIndex"), 0);
  // The three empty ids (a, b, d) count 0, 1 and 2. "id/x" on c has a counter of its own.
  EXPECT_EQ(num(d, "idIndex"), 2);
  // Text works the same way: "Go" on a, then on c, gives 0 then 1. b has no text entry, so it gets
  // no textIndex.
  EXPECT_EQ(num(a, "textIndex"), 0);
  EXPECT_EQ(num(c, "textIndex"), 1);
  EXPECT_EQ(num(b, "textIndex"), kNo);
  EXPECT_EQ(num(b, "content-descIndex"), 0);
  EXPECT_EQ(num(a, "content-descIndex"), kNo);
  // The element without a class got its parent link only.
  EXPECT_EQ(g->attrib().keys(), (std::vector<std::string>{"parent"}));
  EXPECT_EQ(b->parentNode().get(), g.get());
  // Annotations follow the dump's attributes in a fixed order.
  EXPECT_EQ(c->attrib().keys(), (std::vector<std::string>{"class", "text", "resource-id", "bounds", "parent", "x",
                                                          "y", "w", "h", "classIndex", "idIndex", "textIndex"}));
  // A dump that already has an `x` attribute, with width and height instead of bounds.
  NodeRef synth = annotated("<hierarchy><e class=\"c\" width=\"4\" height=\"5\" x=\"old\"/></hierarchy>")->child(0);
  // The dump keys stay first. Then come parent and the rectangle entries, with x rewritten where
  // it already stood rather than added again. The synthesised bounds follows h. Only classIndex is
  // added, because the element has no id, text or description.
  EXPECT_EQ(synth->attrib().keys(), (std::vector<std::string>{"class", "width", "height", "x", "parent", "y", "w",
                                                              "h", "bounds", "classIndex"}));
  EXPECT_EQ(num(synth, "x"), 0);  // an annotation overwrites a dump attribute in place
}

TEST(Annotation, CountingContinuesAcrossPagesUntilReset) {
  const std::string xml = page({W{"android.widget.Button", "id/a", "A"}, W{"android.widget.Button", "id/b", "B"}});
  XmlProcess xp;
  NodeRef first = xp.getRoot(xml), second = xp.getRoot(xml), third = xp.getRoot(xml);
  xp.denoteCurrentXmlIndex(first);
  xp.denoteCurrentXmlIndex(second);
  // The first page numbered its two buttons 0 and 1, so the second page's first button gets 2.
  EXPECT_EQ(num(at(second, {0}), "classIndex"), 2);
  // get returns the count so far: two buttons on each of two pages make 4.
  EXPECT_EQ(xp.classDic.get("android.widget.Button"), 4);
  EXPECT_EQ(xp.classDic.get("hierarchy"), 2);
  // Empties all four dictionaries, so the next page is numbered from zero again.
  xp.initIDDic();
  EXPECT_TRUE(xp.classDic.empty() && xp.idDic.empty() && xp.descriptDic.empty() && xp.textDic.empty());
  xp.denoteCurrentXmlIndex(third);
  EXPECT_EQ(num(at(third, {0}), "classIndex"), 0);
  EXPECT_EQ(num(at(third, {1}), "classIndex"), 1);
}

TEST(Annotation, ACopiedMatcherCountsOnWithCountsOfItsOwn) {
  const std::string xml = page({W{"android.widget.Button", "id/a", "A"}, W{"android.widget.Button", "id/b", "B"}});
  auto source = std::make_unique<XmlProcess>();
  NodeRef first = source->getRoot(xml), second = source->getRoot(xml);
  source->denoteCurrentXmlIndex(first);
  // The copy takes the source's counts after the first page.
  XmlProcess copy = *source;
  source.reset();  // the copy's counts do not lean on the source's texts
  copy.denoteCurrentXmlIndex(second);
  // The second page's second button gets 3: two buttons on the first page plus one before it here.
  EXPECT_EQ(num(at(second, {1}), "classIndex"), 3);
  EXPECT_EQ(copy.classDic.get("android.widget.Button"), 4);
  // Keys keep the order in which they were first counted.
  EXPECT_EQ(copy.classDic.toDict().keys(), (std::vector<std::string>{"hierarchy", "android.widget.Button"}));
  // "id/b" appears once on each page, so its count is 2.
  EXPECT_EQ(copy.idDic.get("id/b"), 2);
}

TEST(Annotation, RootHasNoParentAndParentLinksDoNotKeepThePageAlive) {
  NodeRef root = annotated("<hierarchy rotation=\"0\"><a class=\"c\"><b class=\"c\"/></a></hierarchy>");
  // The root is never given a parent entry.
  EXPECT_EQ(attr(root, "parent"), "<absent>");
  EXPECT_EQ(at(root, {0})->parentNode().get(), root.get());
  EXPECT_EQ(at(root, {0, 0})->parentNode().get(), at(root, {0}).get());

  // A node keeps its page; the page does not keep itself.
  Dict kept = at(root, {0, 0})->attrib();
  // Watches the page without owning it.
  std::weak_ptr<UiNode> watch = root;
  NodeRef leaf = at(root, {0, 0});
  root.reset();
  // The leaf alone keeps the whole page alive, and its parent chain still reaches the root.
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(leaf->parentNode()->parentNode().get(), watch.lock().get());
  leaf.reset();
  // Dropping the last node releases the page.
  EXPECT_TRUE(watch.expired());
  // A map kept on its own stays usable; its parent link reads as nothing.
  EXPECT_EQ(kept.get("class").asStr(), "c");
  // With the page gone, the parent link yields a null object rather than a dangling one.
  EXPECT_EQ(kept.get("parent").asObject(), nullptr);
}

// The attribute map of a node is made when first asked for; reading the
// maps before annotation, after it, or never must not change anything.
TEST(Annotation, MapsReadEarlyLateOrNeverAgree) {
  const std::string xml = hiertest::fixture("notes_old.xml");
  // An iterative pre-order walk. Children are pushed in reverse, so they are popped in document
  // order.
  auto walk = [](const NodeRef& root, auto&& f) {
    std::vector<NodeRef> stack{root};
    while (!stack.empty()) {
      NodeRef n = stack.back();
      stack.pop_back();
      f(n);
      NodeList kids = n->childList();
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
  };
  // A node's entries as text, its parent by position.
  auto entries = [](const NodeRef& n) {
    std::string out;
    for (const auto& [k, v] : n->attrib()) {
      out += k + "=";
      if (v.isObject()) {
        // The parent is written by its position in its page, so nodes from two separately parsed
        // pages compare equal.
        auto p = v.asObjectRef().as<UiNode>();
        out += p ? "#" + std::to_string(p->indexInPage()) : "None";
      } else {
        out += v.repr();
      }
      out += ";";
    }
    return out;
  };
  XmlProcess early, late;
  NodeRef a = early.getRoot(xml), b = late.getRoot(xml);
  walk(a, [](const NodeRef& n) { n->attrib(); });  // maps made before annotation
  early.denoteCurrentXmlIndex(a);
  late.denoteCurrentXmlIndex(b);
  std::size_t compact = 0;
  walk(b, [&](const NodeRef& n) { compact += n->hasAttribMap() ? 0 : 1; });
  // Every node of page b still lacks a map: page() counts each node of the page once.
  EXPECT_EQ(compact, b->page().size());  // annotation alone makes no map
  std::vector<std::string> ea, eb;
  walk(a, [&](const NodeRef& n) { ea.push_back(entries(n)); });
  walk(b, [&](const NodeRef& n) { eb.push_back(entries(n)); });
  // Both pages give the same entries in the same order.
  EXPECT_EQ(ea, eb);
  // The same comparison either way.
  // (The content root's children: the frame above it has no cue of its own.)
  LeafMatchResult ra = early.matchNodePair(at(a, {0, 0})->childList(), at(b, {0, 0})->childList(), {}, {});
  // The content root's children on the two pages pair up into 4 matches.
  ASSERT_EQ(ra.matchedPairs.size(), 4u);

  // Map equality without making the map agrees with the map's own.
  XmlProcess xp;
  NodeRef c = xp.getRoot(xml);
  xp.denoteCurrentXmlIndex(c);
  NodeRef title = at(c, {0, 0, 1, 0, 0});
  NodeRef other = at(c, {0, 0, 1, 1, 0});
  ASSERT_FALSE(title->hasAttribMap());
  // A copy of page b's entries with the parent pointed at page c's node. Only then can it equal
  // title's map.
  Dict same = at(b, {0, 0, 1, 0, 0})->attrib().copy();
  same.set("parent", Value(ObjectRef::weak(at(c, {0, 0, 1, 0}))));
  // attribEquals compares without creating the map. 474 confirms none was made, while the other
  // node's differing entries fail the check.
  EXPECT_TRUE(title->attribEquals(same));
  EXPECT_FALSE(other->attribEquals(same));
  EXPECT_FALSE(title->hasAttribMap());
  // After the map is made, plain equality gives the same answer.
  EXPECT_TRUE(title->attrib() == same);
  EXPECT_TRUE(title->attribEquals(same));

  // Once a map exists, the matcher reads it as it is now.
  NodeRef twin = at(b, {0, 0, 1, 0, 0});
  EXPECT_TRUE(xp.isNodeMatched(title, twin, true, true));
  // Writes into the existing map are what the matcher reads from now on.
  title->attrib().set("content-desc", Value("changed"));
  title->attrib().set("text", Value("changed"));
  EXPECT_FALSE(xp.isNodeMatched(title, twin, true, true));
  EXPECT_TRUE(xp.isNodeMatched(title, twin, false, true));  // the id is still the same
  title->attrib().set("resource-id", Value("changed"));
  // With the id also changed, the node pairs with nothing and is reported as unmatched on the old
  // side.
  LeafMatchResult r = xp.matchNodePair({title}, {twin}, {}, {});
  EXPECT_TRUE(r.matchedPairs.empty());
  EXPECT_EQ(r.notMatchedOldNodeList.size(), 1u);
}

// ---------------------------------------------------------------- parsing

TEST(Parsing, ReferencesAreDecodedAndNothingElseIsRemoved) {
  struct Case {
    const char* raw;
    const char* decoded;
  };
  // Named and numeric references are decoded, and a UTF-16 surrogate pair written as two
  // references becomes one character. A lone half, zero, a value above U+10FFFF or an overflowing
  // number each becomes the same three-byte substitute. Control characters from references are
  // kept. A literal newline, a tab or a CR LF pair each becomes a single space. Unknown or
  // incomplete references stay as written.
  const Case cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"#1 &lt;b&gt; &quot;q&quot; &apos;a&apos;", "#1 <b> \"q\" 'a'"},
      {"&#55357;&#56832;", "\xF0\x9F\x98\x80"},            // a surrogate pair: one emoji
      {"&#xD83D;&#xDE00;!", "\xF0\x9F\x98\x80!"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"a&#55357;b", "a\xEF\xBF\xBD" "b"},                 // lone high half
      {"&#56832;", "\xEF\xBF\xBD"},                         // lone low half
      {"&#55357;&#55357;&#56832;", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"&#0;x", "\xEF\xBF\xBD" "x"},
      {"&#1114112;", "\xEF\xBF\xBD"},                       // beyond U+10FFFF
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"a&#1;b&#10;c&#9;d", "a\x01" "b\nc\td"},           // references keep control characters
      {"line\none\ttab\r\nend", "line one tab end"},        // literal ones are normalised
      {"&nbsp; & &#; &#x; &#12", "&nbsp; & &#; &#x; &#12"}, // no known reference: kept
      {"50% #tag", "50% #tag"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeAttributeValue(c.raw), c.decoded) << c.raw;
    std::string xml = std::string("<hierarchy><e class=\"c\" text=\"") + c.raw + "\"/></hierarchy>";
    // Parsing a real attribute gives the same text as the decoder on its own.
    EXPECT_EQ(attr(XmlProcess().getRoot(xml)->child(0), "text"), c.decoded) << c.raw;
  }
}

TEST(Parsing, DtdIsNeverApplied) {
  const std::string xml =
      "<?xml version=\"1.0\"?>"
      "<!DOCTYPE hierarchy [<!ENTITY boom \"BOOM\"><!ENTITY ext SYSTEM \"file:///etc/passwd\">]>"
      "<hierarchy><e class=\"c\" text=\"&boom;&ext;\"/></hierarchy>";
  // The entity declarations are not applied, so both references stay as literal text.
  NodeRef root = XmlProcess().getRoot(xml);
  EXPECT_EQ(attr(root->child(0), "text"), "&boom;&ext;");
}

TEST(Parsing, MalformedTextsRaiseAndLeaveTheMatcherAlone) {
  // Empty text, non-XML, mismatched tags, two roots, a repeated attribute, an unquoted value and
  // an unclosed element.
  const char* bad[] = {"", "not xml", "<a><b></a>", "<a/><b/>", "<a x=\"1\" x=\"2\"/>", "<a x=1/>", "<a>"};
  for (const char* text : bad) {
    XmlProcess xp;
    // The pre-filled leaf list checks that a failed parse neither clears nor appends.
    xp.childNodeRes.push_back(XmlProcess().getRoot("<k/>"));
    EXPECT_THROW(xp.getRoot(text), XmlParseError) << text;
    EXPECT_THROW(xp.isXmlMatch(text, "<h/>", false, true, 1), XmlParseError) << text;
    EXPECT_THROW(xp.isXmlMatch("<h/>", text, false, true, 1), XmlParseError) << text;
    EXPECT_EQ(xp.childNodeRes.size(), 1u);
    // A failed parse leaves the class counts and the container list empty.
    EXPECT_TRUE(xp.classDic.empty() && xp.parentNodeRes.empty());
  }
  try {
    XmlProcess().getRoot("<hierarchy>\n  <a></b>\n</hierarchy>");
    FAIL();
  } catch (const XmlParseError& e) {
    // The error message names the line where the mismatched close tag stands.
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
}

// A repeated key is found wherever it stands among many attributes, and
// different keys that look alike (same length, same first and last letter)
// are no repetition.
TEST(Parsing, RepeatedKeyAmongManyAttributes) {
  // 18 distinct attributes, the newly added `extra` one coming after them.
  const std::string many =
      "index=\"0\" package=\"p\" class=\"c\" text=\"t\" resource-id=\"r\" checkable=\"false\" "
      "checked=\"false\" clickable=\"true\" enabled=\"true\" focusable=\"true\" focused=\"false\" "
      "long-clickable=\"false\" password=\"false\" scrollable=\"false\" selected=\"false\" "
      "bounds=\"[0,0][1,1]\" displayed=\"true\" content-desc=\"d\"";
  const struct {
    std::string extra;
    bool repeated;
  } cases[] = {
      {"index=\"1\"", true},       {"content-desc=\"e\"", true}, {"focused=\"true\"", true},
      {"checked2=\"x\"", false},   {"axb=\"1\" ayb=\"2\"", false}, {"axb=\"1\" ayb=\"2\" axb=\"3\"", true},
      {"cheched=\"x\"", false},    {"selected=\"true\"", true},
  };
  for (const auto& c : cases) {
    const std::string text = "<hierarchy><n " + many + " " + c.extra + "/></hierarchy>";
    if (c.repeated) {
      EXPECT_THROW(XmlProcess().getRoot(text), XmlParseError) << c.extra;
    } else {
      NodeRef root = XmlProcess().getRoot(text);
      // 18 plus the one or two new keys.
      EXPECT_EQ(root->child(0)->attrib().size(), 18u + (c.extra.find("ayb") != std::string::npos ? 2u : 1u))
          << c.extra;
    }
  }
}

// Elements name their attributes in any order from one to the next: each
// reads back its own, in its own order, by name and in its map, and a name
// repeated within one element is an error wherever it stands.
TEST(Parsing, AttributeNamesInAnyOrderFromElementToElement) {
  NodeRef root = XmlProcess().getRoot(
      "<h><a x=\"1\" y=\"2\"/><b y=\"3\" x=\"4\"/><c x=\"5\"/><d z=\"6\" x=\"7\" y=\"8\"/>"
      "<e y=\"9\" z=\"10\" w=\"11\"/></h>");
  const std::vector<std::string> want[] = {{"x=1", "y=2"}, {"y=3", "x=4"}, {"x=5"}, {"z=6", "x=7", "y=8"},
                                           {"y=9", "z=10", "w=11"}};
  ASSERT_EQ(root->childCount(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    NodeRef n = root->child(i);
    std::vector<std::string> got;
    // Reads by name in alphabetical key order, so it is compared with the sorted expectation. The
    // map, by contrast, keeps the element's own order.
    for (const std::string key : {"w", "x", "y", "z"})
      if (n->get(key).present()) got.push_back(key + "=" + std::string(n->get(key).text));
    std::vector<std::string> sorted = want[i];
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted) << i;
    std::vector<std::string> inMap;
    for (const auto& [k, v] : n->attrib()) inMap.push_back(k + "=" + v.asStr());
    EXPECT_EQ(inMap, want[i]) << i;
  }
  // A name repeated within the second element raises, whatever order the first element used.
  EXPECT_THROW(XmlProcess().getRoot("<h><a p=\"1\" q=\"2\"/><b q=\"1\" q=\"2\"/></h>"), XmlParseError);
  EXPECT_THROW(XmlProcess().getRoot("<h><a p=\"1\" q=\"2\"/><b q=\"1\" p=\"2\" q=\"3\"/></h>"), XmlParseError);
  // Distinct names in a different order in each element parse.
  EXPECT_NO_THROW(XmlProcess().getRoot("<h><a p=\"1\" q=\"2\"/><b q=\"1\" p=\"2\"/><c p=\"3\"/></h>"));
}

// `depth` nested FrameLayouts, each [0,0][10,10], around one TextView.
std::string chain(int depth) {
  std::string xml = "<hierarchy>";
  for (int i = 0; i < depth; ++i) xml += "<v class=\"android.widget.FrameLayout\" bounds=\"[0,0][10,10]\">";
  xml += "<t class=\"android.widget.TextView\" text=\"deep\" bounds=\"[0,0][10,10]\"/>";
  for (int i = 0; i < depth; ++i) xml += "</v>";
  return xml + "</hierarchy>";
}

TEST(Parsing, DeepNestingNeedsNoDeepStack) {
  // Far deeper than any call stack would take one frame per level.
  constexpr std::size_t kDepth = 200000;
  const std::string xml = chain(kDepth);
  XmlProcess xp;
  NodeRef oldRoot = xp.getRoot(xml), newRoot = xp.getRoot(xml);
  xp.denoteCurrentXmlIndex(oldRoot);
  // Clears the counts between the two pages, so the new page is numbered from zero.
  xp.initIDDic();
  xp.denoteCurrentXmlIndex(newRoot);
  xp.getChildNodeList(oldRoot);
  xp.getParentNodeList(oldRoot);
  // Only the TextView is a leaf. Its parent is the innermost frame, the depth-th frame counted
  // from 0, so its classIndex is depth-1.
  ASSERT_EQ(xp.childNodeRes.size(), 1u);
  EXPECT_EQ(num(xp.childNodeRes[0]->parentNode(), "classIndex"), static_cast<long long>(kDepth) - 1);
  // Every frame plus the root, with the root last.
  EXPECT_EQ(xp.parentNodeRes.size(), kDepth + 1);
  EXPECT_EQ(xp.parentNodeRes.back().get(), oldRoot.get());
  EXPECT_TRUE(xp.matchXml(oldRoot, newRoot, {}));
  // A fresh list for the two printing walks, which together add depth+2 entries.
  xp.res = List();
  xp.printAlChildnodes(oldRoot);
  xp.printAllnodes(oldRoot);
  EXPECT_EQ(xp.res->size(), kDepth + 2);
  // Seeded with an empty value. findCertainNode replaces it with the node whose entries equal the
  // leaf's.
  xp.certainNode = Value("");
  xp.findCertainNode(oldRoot, xp.childNodeRes[0]->attrib());
  EXPECT_EQ(xp.certainNode->asObject().get(), xp.childNodeRes[0].get());
  xp.certainNode.reset();
  xp.res.reset();
  // The huge level limit lets the climb reach all frames and the root.
  EXPECT_EQ(xp.getParentNodeListWithinGivenLevel(xp.childNodeRes[0], 1 << 30).size(), kDepth + 1);
  xp.childNodeRes.clear();
  xp.parentNodeRes.clear();
  oldRoot.reset();
  newRoot.reset();  // the pages go without recursion too

  // The whole comparison on a deep page (the container pairing is quadratic
  // in the number of containers, hence the smaller depth).
  const std::string deep = chain(3000);
  PageMatchResult r = xp.isXmlMatch(deep, deep, false, true, 1);
  EXPECT_TRUE(r.isMatchedTwoChildList);
  EXPECT_EQ(r.scoreMappingBig, 1.0);
  ASSERT_EQ(r.matchedChildNodePairList.size(), 1u);
  EXPECT_EQ(attr(r.matchedChildNodePairList.entries()[0].second, "text"), "deep");
  // 3000 frames plus the root.
  EXPECT_EQ(r.matchedParentNodePairListAfterSublingProcess.size(), 3001u);
}

TEST(Parsing, DeviceDumpFixture) {
  NodeRef root = annotated(hiertest::fixture("notes_old.xml"));
  EXPECT_EQ(root->tag(), "hierarchy");
  EXPECT_EQ(attr(root, "bounds"), "[0,0][1080,2028]");  // the newer root: width and height
  EXPECT_EQ(num(root, "h"), 2028);
  // Child-index path from the root down to the summary TextView.
  NodeRef summary = at(root, {0, 0, 1, 2, 1});
  EXPECT_EQ(summary->tag(), "android.widget.TextView");
  EXPECT_EQ(attr(summary, "text"), "Tom & Jerry");
  // The third element of the fixture to carry its resource id.
  EXPECT_EQ(num(summary, "idIndex"), 2);
  EXPECT_EQ(attr(at(root, {0, 0, 1, 1, 1}), "text"), "Book the train \xF0\x9F\x9A\x80");
  EXPECT_EQ(attr(at(root, {0, 0, 1, 1, 0}), "text"), "Trip #2");
  // The text form starts with the tag and an address.
  EXPECT_EQ(summary->repr().rfind("<Element 'android.widget.TextView' at 0x", 0), 0u) << summary->repr();
}

// ---------------------------------------------------------------- leaves, containers

TEST(CandidateLeaves, LeafTestTable) {
  struct Case {
    const char* element;
    bool leaf;
  };
  // By these rows, an EditText with empty text is a leaf only from 30 by 30 upward, while one with
  // any text or no text entry is a leaf at any size. A View with all three cues empty is not a
  // leaf, but one with a cue set or its id entry missing is. The ListView, support RecyclerView
  // and GridView classes are never leaves. The other class spellings here count as ordinary
  // classes. An element without a class or with unreadable bounds is not a leaf, yet a bare `<e/>`
  // is.
  const Case cases[] = {
      {R"(<e class="android.widget.EditText" text="" bounds="[0,0][30,30]"/>)", true},
      {R"(<e class="android.widget.EditText" text="" bounds="[0,0][29,30]"/>)", false},
      {R"(<e class="android.widget.EditText" text="" bounds="[0,0][30,29]"/>)", false},
      {R"(<e class="android.widget.EditText" text="x" bounds="[0,0][1,1]"/>)", true},
      {R"(<e class="android.widget.EditText" bounds="[0,0][1,1]"/>)", true},
      {R"(<e class="android.view.View" text="" content-desc="" resource-id="" bounds="[0,0][99,99]"/>)", false},
      {R"(<e class="android.view.View" text="" content-desc="" bounds="[0,0][1,1]"/>)", true},
      {R"(<e class="android.view.View" text="" content-desc="Archive" resource-id="" bounds="[0,0][1,1]"/>)", true},
      {R"(<e class="android.view.View" text="" content-desc="" resource-id="id/v" bounds="[0,0][1,1]"/>)", true},
      {R"(<e class="android.widget.ListView" bounds="[0,0][99,99]"/>)", false},
      {R"(<e class="android.support.v7.widget.RecyclerView" bounds="[0,0][99,99]"/>)", false},
      {R"(<e class="android.widget.GridView" text="x" bounds="[0,0][99,99]"/>)", false},
      {R"(<e class="androidx.recyclerview.widget.RecyclerView" text="" bounds="[0,0][99,99]"/>)", true},
      {R"(<e class="Android.view.View" text="" content-desc="" resource-id="" bounds="[0,0][99,99]"/>)", true},
      {R"(<e text=""/>)", false},                                  // no class: size unknown
      {R"(<e class="c" text="" bounds="bad"/>)", false},           // rectangle unreadable
      {R"(<e/>)", true},
  };
  for (const auto& c : cases) {
    XmlProcess xp;
    NodeRef root = xp.getRoot(std::string("<hierarchy>") + c.element + "</hierarchy>");
    xp.denoteCurrentXmlIndex(root);
    xp.getChildNodeList(root);
    EXPECT_EQ(xp.childNodeRes.size(), c.leaf ? 1u : 0u) << c.element;
  }
  // Drains the log line from the unreadable bounds row.
  hiertest::takeVeskoLines();
}

TEST(Containers, ParentsFollowTheirChildrenAndListClassesCount) {
  XmlProcess xp;
  NodeRef root = xp.getRoot(
      "<hierarchy><a class=\"x\"><b class=\"x\"/><c class=\"x\"><d class=\"x\"/></c></a>"
      "<lv class=\"android.widget.ListView\"/><vv class=\"android.view.View\"/>"
      "<gv class=\"android.widget.gridview\"/></hierarchy>");
  xp.denoteCurrentXmlIndex(root);
  xp.getParentNodeList(root);
  std::vector<std::string> tags;
  for (const auto& n : xp.parentNodeRes) tags.emplace_back(n->tag());
  // Each parent comes after its descendants' parents, and the root comes last. The childless
  // ListView counts by its class, while the View and the lower-case gridview do not.
  EXPECT_EQ(tags, (std::vector<std::string>{"c", "a", "lv", "hierarchy"}));
  // Each call appends; nothing empties the accumulators but the caller.
  xp.getParentNodeList(root);
  // The second call adds the same four again.
  EXPECT_EQ(xp.parentNodeRes.size(), 8u);
}

TEST(Containers, ChildlessRootIsTheOnlyLeaf) {
  XmlProcess xp;
  NodeRef root = xp.getRoot("<hierarchy rotation=\"0\"/>");
  xp.denoteCurrentXmlIndex(root);
  xp.getChildNodeList(root);
  xp.getParentNodeList(root);
  ASSERT_EQ(xp.childNodeRes.size(), 1u);
  // A root with no children is itself the only leaf, and it is no container.
  EXPECT_EQ(xp.childNodeRes[0].get(), root.get());
  EXPECT_TRUE(xp.parentNodeRes.empty());
}

}  // namespace
}  // namespace brannic
