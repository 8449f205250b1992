// The global candidate store: what the search keeps of a page's elements
// without partner, checked against the plain rule (each new element
// compared with every element kept for its screen) on generated pages
// whose elements repeat, differ in one attribute, hold equal numbers of
// different kinds, list their attributes in another order, or hold a value
// equal to nothing (NaN), over several screens and repeated searches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "search_support.h"

namespace brannic {
namespace {

using devtest::W;

// The plain rule: the same keys, equal values but for the `parent` link.
bool plainSameElement(const Dict& a, const Dict& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [key, value] : a) {
    const Value* other = b.find(key);
    if (!other) return false;
    if (key != "parent" && !(value == *other)) return false;
  }
  return true;
}

void plainUpdate(const Dict& step, const Dict& repairDetail, const NodeList& nodes) {
  Dict store = repairDetail.at("globalTextUpdateList").asDict();
  const std::string key = step.at("sIndex").str();
  if (!store.contains(key)) store[key] = List();
  List screen = store.at(key).asList();
  for (const NodeRef& node : nodes) {
    Dict map = node->attrib();
    map["parent"] = "";
    bool known = false;
    for (const Value& kept : screen)
      if (kept.isDict() && (kept.asDict().is(map) || plainSameElement(kept.asDict(), map))) known = true;
    if (!known) screen.append(Value(map));
  }
}

void leavesOf(const NodeRef& node, NodeList& out) {
  if (node->childCount() == 0) {
    out.push_back(node);
    return;
  }
  for (std::size_t i = 0; i < node->childCount(); ++i) leavesOf(node->child(i), out);
}

// A page of `count` leaves drawn from small pools by `rng`, so that many
// differ in a single attribute; then, drawn by `variants`, some maps
// changed the way a host could change them, most into an equal map of
// another form. The same page read again with other variants holds maps
// equal to the first reading's in other forms.
NodeList generatedLeaves(std::mt19937& rng, std::mt19937& variants, int count) {
  const std::vector<std::string> texts = {"", "", "Save", "Cancel", "保存", "OK"};
  const std::vector<std::string> classes = {"android.widget.TextView", "android.widget.Button"};
  std::vector<W> top;
  for (int i = 0; i < count; ++i) {
    W w;
    w.cls = classes[rng() % classes.size()];
    w.text = texts[rng() % texts.size()];
    w.rid = rng() % 2 ? "" : "org.example:id/v" + std::to_string(rng() % 4);
    const int y = static_cast<int>(rng() % 6) * 100;
    w.bounds = "[0," + std::to_string(y) + "][500," + std::to_string(y + 100) + "]";
    top.push_back(w);
  }
  NodeList leaves;
  leavesOf(devtest::annotated(devtest::framedPage(top)), leaves);
  for (const NodeRef& node : leaves) {
    Dict& map = node->attrib();
    switch (variants() % 8) {
      case 0: map["x"] = 0.0; break;            // equals the integer 0
      case 1: map["x"] = false; break;          // equals 0 too
      case 2: map["x"] = -0.0; break;           // equals 0.0
      case 3: {                                  // the same entries in another order
        Value text = map.pop("text");
        map["text"] = text;
        break;
      }
      case 4: map["extra"] = List{Value(1), Value("a")}; break;
      case 5: map["x"] = std::numeric_limits<double>::quiet_NaN(); break;  // equal to nothing
      default: break;
    }
  }
  return leaves;
}

TEST(GlobalCandidateStore, KeepsWhatThePlainRuleKeepsInItsOrder) {
  std::mt19937 rng(20240613), variants(7);
  const Dict kept{{"globalTextUpdateList", Dict()}};
  const Dict plain{{"globalTextUpdateList", Dict()}};
  // A screen's list may hold what is no map: it is passed over.
  for (const Dict& holder : {kept, plain}) {
    Dict store = holder.at("globalTextUpdateList").asDict();
    store["2"] = List{Value("not a map")};
  }

  std::vector<NodeList> pages;
  std::mt19937 lastPage;
  std::size_t fed = 0;
  for (int round = 0; round < 12; ++round) {
    NodeList nodes;
    switch (round % 4) {
      case 0:  // a fresh page
        lastPage = rng;
        nodes = generatedLeaves(rng, variants, 150);
        break;
      case 1:  // the same elements searched again (their own maps)
        nodes = pages.back();
        break;
      case 2:  // the same page read again (equal maps in other forms), one element twice
        nodes = generatedLeaves(lastPage, variants, 150);
        nodes.push_back(nodes.front());
        break;
      default:  // elements of two pages
        nodes = pages[pages.size() - 1];
        nodes.insert(nodes.end(), pages[pages.size() - 3].begin(), pages[pages.size() - 3].end());
        break;
    }
    pages.push_back(nodes);
    fed += nodes.size();
    // Screen numbers as integers or as texts name the same list.
    const Value screen = round % 3 == 0 ? Value(std::int64_t{1 + round % 2}) : Value(std::to_string(2 - round % 2));
    const Dict step{{"sIndex", screen}};
    CandidateSearch::updateGlobalTextUpdateList(step, kept, nodes);
    plainUpdate(step, plain, nodes);
    // A chosen candidate's map gets its link set to None, in the store too
    // (the same map).
    for (std::size_t i = 0; i < nodes.size(); i += 3) nodes[i]->attrib()["parent"] = Value();
  }

  const Dict got = kept.at("globalTextUpdateList").asDict();
  const Dict want = plain.at("globalTextUpdateList").asDict();
  ASSERT_EQ(got.keys(), want.keys());
  std::size_t total = 0;
  for (const auto& [screen, list] : want) {
    SCOPED_TRACE("screen " + screen);
    const List& a = got.at(screen).asList();
    const List& b = list.asList();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (b[i].isDict())
        EXPECT_TRUE(a[i].asDict().is(b[i].asDict())) << "entry " << i;  // the element's own map, in order
      else
        EXPECT_EQ(a[i], b[i]);
    }
    total += b.size();
  }
  // The inputs did repeat: far fewer kept than fed, and more than a handful.
  EXPECT_GT(total, 50u);
  EXPECT_LT(total, fed * 3 / 5);
}

}  // namespace
}  // namespace brannic
