// Audit of page reuse in the screen labeller: on generated page sets, the
// labeller gives the same screen numbers, bridge and log lines whether it
// parses every comparison's texts anew or prepares each text once, and the
// prepared comparisons (verdict-only and full) answer exactly what
// `isXmlMatch` answers on the texts, errors included.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "hierarchy/prepared_page.h"
#include "hierarchy/xml_process.h"
#include "platform/os/logger.h"
#include "recording/image_label.h"
#include "support/memory_logger.h"

namespace brannic {
namespace {

class LabelReuse : public ::testing::Test {
 public:
  void SetUp() override {
    lines_ = std::make_shared<devtest::MemoryLogger>("vesko");
    installVeskoLogger(lines_);
  }
  void TearDown() override { installVeskoLogger(nullptr); }
  std::vector<std::string> lines() { return lines_->takeMessages(); }

  // The lines sent to the matcher's logger.
  std::shared_ptr<devtest::MemoryLogger> lines_;
};

// ------------------------------------------------------------ generated pages

// What a generated page set leans to.
struct Style {
  const char* name;
  int emptyDescPercent;    // content-desc="" (real dumps: nearly all)
  int emptyTextPercent;    // text=""
  int absentPercent;       // an attribute left out
  int badBoundsPercent;    // bounds that cannot be read
  int noClassPercent;      // an element without class
  bool rootWithoutClass;   // repeated ids then climb past the root
  bool ownTexts;           // every screen's texts and ids are its own
};

const std::vector<std::string> kTexts = {"Save", "Save all", "Open", "Op", "Settings", "Set", "取消", "取消订单",
                                         "🙂 ok", "ok", "Item", "Items 2"};
const std::vector<std::string> kIds = {"a", "b", "c", "d", "e", "row_title", "icon"};
const std::vector<std::string> kClasses = {"android.widget.Button", "android.widget.TextView",
                                           "android.widget.ImageView", "android.widget.EditText",
                                           "android.view.View"};

class PageMaker {
 public:
  PageMaker(const Style& style, unsigned seed) : s_(style), rng_(seed) {}

  std::string page(int screen) {
    screen_ = screen;
    std::string xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy index=\"0\" ";
    if (!s_.rootWithoutClass) xml += "class=\"hierarchy\" ";
    xml += "rotation=\"0\" width=\"1080\" height=\"1920\">";
    if (s_.rootWithoutClass) {
      // Leaves right under the root: a repeated id climbs past it.
      for (int i = 0; i < 3; ++i) xml += leaf(i, 0, 100 + 300 * i);
      return xml + "</hierarchy>";
    }
    xml += "<android.widget.FrameLayout index=\"0\" class=\"android.widget.FrameLayout\" text=\"\" "
           "resource-id=\"\" content-desc=\"\" bounds=\"[0,0][1080,1920]\">";
    int top = 0;
    const int sections = 1 + pick(3);
    for (int sct = 0; sct < sections; ++sct) {
      if (pick(2) == 0) {
        // A list: rows side by side in y, each with a title and an icon.
        const int rows = 2 + pick(3);
        xml += "<androidx.recyclerview.widget.RecyclerView index=\"" + std::to_string(sct) +
               "\" class=\"androidx.recyclerview.widget.RecyclerView\" text=\"\" resource-id=\"p:id/list\" "
               "content-desc=\"\" bounds=\"[0," + std::to_string(top) + "][1080," +
               std::to_string(top + 150 * rows) + "]\">";
        for (int r = 0; r < rows; ++r) {
          const int y = top + 150 * r;
          xml += "<android.widget.LinearLayout index=\"" + std::to_string(r) +
                 "\" class=\"android.widget.LinearLayout\" text=\"\" resource-id=\"p:id/row\" content-desc=\"\" "
                 "bounds=\"[0," + std::to_string(y) + "][1080," + std::to_string(y + 150) + "]\">";
          xml += leaf(0, 20, y + 20);
          if (pick(2)) xml += leaf(1, 600, y + 20);
          xml += "</android.widget.LinearLayout>";
        }
        xml += "</androidx.recyclerview.widget.RecyclerView>";
        top += 150 * rows;
      } else {
        const int count = 1 + pick(5);
        for (int i = 0; i < count; ++i) {
          xml += leaf(i, 20 + 200 * (i % 5), top + 20);
        }
        top += 160;
      }
    }
    return xml + "</android.widget.FrameLayout></hierarchy>";
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  bool chance(int percent) { return pick(100) < percent; }

  std::string value(const std::vector<std::string>& pool, int emptyPercent) {
    if (chance(emptyPercent)) return "";
    std::string v = pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
    if (s_.ownTexts) v += " (" + std::to_string(screen_) + ")";
    return v;
  }

  std::string attr(const char* name, const std::string& v) {
    if (chance(s_.absentPercent)) return "";
    std::string escaped;
    for (char c : v) escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    return std::string(name) + "=\"" + escaped + "\" ";
  }

  std::string leaf(int index, int x, int y) {
    std::string cls = kClasses[static_cast<std::size_t>(pick(static_cast<int>(kClasses.size())))];
    std::string out = "<" + cls + " index=\"" + std::to_string(index) + "\" ";
    if (!chance(s_.noClassPercent)) out += "class=\"" + cls + "\" ";
    std::string id = value(kIds, 20);
    out += attr("resource-id", id.empty() ? "" : "p:id/" + id);
    out += attr("text", value(kTexts, s_.emptyTextPercent));
    out += attr("content-desc", value(kTexts, s_.emptyDescPercent));
    const int w = pick(4) == 0 ? 20 : 150 + pick(300), h = pick(4) == 0 ? 10 : 40 + pick(90);
    std::string bounds = "[" + std::to_string(x) + "," + std::to_string(y) + "][" + std::to_string(x + w) + "," +
                         std::to_string(y + h) + "]";
    if (chance(s_.badBoundsPercent)) bounds = pick(2) ? "[1,2]" : "[a,b][c,d]";
    out += "bounds=\"" + bounds + "\" />";
    return out;
  }

  Style s_;
  std::mt19937 rng_;
  int screen_ = 0;
};

const std::vector<Style> kStyles = {
    {"own texts", 0, 10, 0, 0, 0, false, true},
    {"shared vocabulary", 20, 25, 5, 0, 0, false, false},
    {"device dumps", 95, 60, 0, 0, 0, false, false},
    {"odd attributes", 30, 30, 15, 10, 10, false, false},
    {"repeated ids under the root", 30, 30, 0, 0, 0, true, false},
};

// Screens of a style and steps that show them: each step a screen's text as
// it is, or the screen made again with another seed of details (a slightly
// different screen).
struct PageSet {
  std::vector<std::string> screens, steps;
};

PageSet pageSet(const Style& style, unsigned seed, int screens, int steps) {
  PageSet set;
  for (int k = 0; k < screens; ++k) set.screens.push_back(PageMaker(style, seed * 1000 + static_cast<unsigned>(k)).page(k));
  std::mt19937 rng(seed);
  for (int i = 0; i < steps; ++i) {
    const int k = static_cast<int>(rng() % static_cast<unsigned>(screens));
    if (rng() % 3)
      set.steps.push_back(set.screens[static_cast<std::size_t>(k)]);
    else
      set.steps.push_back(PageMaker(style, seed * 1000 + static_cast<unsigned>(k) + 7919u * (1 + rng() % 3)).page(k));
  }
  return set;
}

// ------------------------------------------------------------ comparisons

struct Outcome {
  bool threw = false;
  std::string error;
  bool verdict = false;
  std::vector<std::string> lines;
};

template <typename F>
Outcome run(LabelReuse& t, F&& f) {
  Outcome o;
  try {
    o.verdict = f();
  } catch (const std::exception& e) {
    o.threw = true;
    o.error = e.what();
  }
  o.lines = t.lines_->takeMessages();
  return o;
}

void expectSame(const Outcome& a, const Outcome& b, const std::string& where) {
  EXPECT_EQ(a.threw, b.threw) << where;
  EXPECT_EQ(a.error, b.error) << where;
  EXPECT_EQ(a.verdict, b.verdict) << where;
  EXPECT_EQ(a.lines, b.lines) << where;
}

// Node positions of a pair map, for comparing results of different parses.
std::vector<std::pair<std::size_t, std::size_t>> positions(const NodePairs& m) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (const auto& [k, v] : m) out.emplace_back(k->indexInPage(), v->indexInPage());
  return out;
}
std::vector<std::pair<std::size_t, std::vector<std::size_t>>> positions(const NodeCandidates& m) {
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> out;
  for (const auto& [k, v] : m) {
    std::vector<std::size_t> vs;
    for (const NodeRef& n : v) vs.push_back(n->indexInPage());
    out.emplace_back(k->indexInPage(), vs);
  }
  return out;
}
std::vector<std::size_t> positions(const NodeList& l) {
  std::vector<std::size_t> out;
  for (const NodeRef& n : l) out.push_back(n->indexInPage());
  return out;
}

struct Setting {
  bool isSureLevelMatch, isSureMatch;
  double threshold;
};
const std::vector<Setting> kSettings = {{false, true, 1.0}, {true, true, 1.0}, {false, true, 0.5},
                                        {false, false, 0.6}, {true, false, 0.3}};

TEST_F(LabelReuse, PreparedVerdictsAreTheTextComparisonsVerdicts) {
  std::size_t settled = 0, compared = 0, matched = 0, failed = 0, logged = 0;
  for (const Style& style : kStyles) {
    for (unsigned seed : {1u, 2u}) {
      PageSet set = pageSet(style, seed, 8, 8);
      std::vector<std::string> texts = set.screens;
      texts.insert(texts.end(), set.steps.begin(), set.steps.end());
      for (const Setting& s : kSettings) {
        PreparedPageCache cache;
        for (std::size_t i = 0; i < texts.size(); ++i)
          for (std::size_t j = 0; j < texts.size(); ++j) {
            const std::string where = std::string(style.name) + " seed " + std::to_string(seed) + " pair " +
                                      std::to_string(i) + "," + std::to_string(j) + " threshold " +
                                      std::to_string(s.threshold);
            Outcome byText = run(*this, [&] {
              return XmlProcess().isXmlMatch(texts[i], texts[j], s.isSureLevelMatch, s.isSureMatch, s.threshold)
                  .isMatchedTwoChildList;
            });
            Outcome prepared = run(*this, [&] {
              return cache.isMatch(texts[i], texts[j], s.isSureLevelMatch, s.isSureMatch, s.threshold);
            });
            expectSame(byText, prepared, where);
            matched += byText.verdict;
            failed += byText.threw;
            logged += !byText.lines.empty();
          }
        settled += cache.counts().settledByBound;
        compared += cache.counts().comparisons;
        // Every distinct text prepared once, and once more for itself.
        EXPECT_LE(cache.counts().prepared, 2 * texts.size());
      }
    }
  }
  // The sets reach every outcome, and both roads were taken: the bound
  // settled some comparisons, pairing the others.
  EXPECT_GT(matched, 0u);
  EXPECT_LT(matched, compared);
  EXPECT_GT(failed, 0u);
  EXPECT_GT(logged, 0u);
  EXPECT_GT(settled, 0u);
  EXPECT_LT(settled, compared);
  std::printf("[ counts   ] %zu comparisons: %zu matched, %zu failed, %zu logged, %zu settled by the bound\n",
              compared, matched, failed, logged, settled);
}

// Hand-made pairs at the edges of the bound, each with the verdict the
// comparison of the texts gives.
std::string rowsPage(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& lead) {
  std::string xml =
      "<hierarchy class=\"hierarchy\" width=\"1080\" height=\"1920\"><android.widget.FrameLayout "
      "class=\"android.widget.FrameLayout\" resource-id=\"\" text=\"\" content-desc=\"\" bounds=\"[0,0][1080,1920]\">" +
      lead;
  int y = 200;
  for (const auto& [titleId, detailId] : rows) {
    const std::string n = std::to_string(y);
    xml += "<android.widget.LinearLayout class=\"android.widget.LinearLayout\" resource-id=\"p:id/row\" text=\"\" "
           "content-desc=\"\" bounds=\"[0," + n + "][1080," + std::to_string(y + 150) + "]\">";
    xml += "<android.widget.TextView class=\"android.widget.TextView\" resource-id=\"p:id/" + titleId +
           "\" text=\"Title " + n + "\" content-desc=\"t" + n + "\" bounds=\"[0," + n + "][500," +
           std::to_string(y + 100) + "]\" />";
    xml += "<android.widget.TextView class=\"android.widget.TextView\" resource-id=\"p:id/" + detailId +
           "\" text=\"" + detailId + " " + n + "\" content-desc=\"" + detailId + n + "\" bounds=\"[500," + n +
           "][1000," + std::to_string(y + 100) + "]\" />";
    xml += "</android.widget.LinearLayout>";
    y += 150;
  }
  return xml + "</android.widget.FrameLayout></hierarchy>";
}

TEST_F(LabelReuse, EdgesOfTheBound) {
  // A leaf whose text holds the detail text of the row at 200 ("b 200").
  const auto lead = [](const char* id, const char* desc) {
    return std::string("<android.widget.TextView class=\"android.widget.TextView\" resource-id=\"p:id/") + id +
           "\" text=\"b 200 and more\" content-desc=\"" + desc + "\" bounds=\"[0,0][300,150]\" />";
  };
  const std::string oldBack =
      "<android.widget.ImageButton class=\"android.widget.ImageButton\" resource-id=\"p:id/back\" text=\"\" "
      "content-desc=\"Back\" bounds=\"[0,0][150,150]\" />";
  const auto rows = [](const char* detail) {
    return std::vector<std::pair<std::string, std::string>>{{"title", detail}, {"title", detail}, {"title", detail}};
  };
  struct Case {
    const char* name;
    std::string oldText, newText;
    bool verdict;
    bool settledByBound = false;
  } cases[] = {
      // The details have no partner of their own; the titles' pairs take
      // their rows' siblings along.
      {"siblings paired through their item container", rowsPage(rows("detail"), ""), rowsPage(rows("info"), ""),
       true},
      // A leaf whose text contains the old detail's is its possible partner
      // while it is free ...
      {"a free text partner", rowsPage({{"a", "b"}}, ""), rowsPage({{"c", "d"}}, lead("x", "")), true},
      // ... but not when an old element takes it as its only sure partner.
      {"text partner taken by its own partner", rowsPage({{"a", "b"}}, oldBack),
       rowsPage({{"c", "d"}}, lead("back", "Back")), false, true},
      // Empty texts and descriptions are no cue: leaves that lack them are
      // no one's partner.
      {"empty texts are no partner", rowsPage({{"a", "b"}}, ""),
       rowsPage({{"c", "d"}}, "<android.widget.ImageView class=\"android.widget.ImageView\" resource-id=\"p:id/photo\" "
                              "text=\"\" content-desc=\"\" bounds=\"[0,0][300,150]\" />"),
       false, true},
  };
  for (const Case& c : cases) {
    PreparedPageCache cache;
    Outcome byText = run(*this, [&] {
      return XmlProcess().isXmlMatch(c.oldText, c.newText, false, true, 1).isMatchedTwoChildList;
    });
    Outcome prepared = run(*this, [&] { return cache.isMatch(c.oldText, c.newText, false, true, 1); });
    EXPECT_EQ(byText.verdict, c.verdict) << c.name;
    expectSame(byText, prepared, c.name);
    EXPECT_EQ(cache.counts().settledByBound, c.settledByBound ? 1u : 0u) << c.name;
  }
}

TEST_F(LabelReuse, FullPreparedResultIsTheTextComparisonsResult) {
  for (const Style& style : kStyles) {
    PageSet set = pageSet(style, 5, 6, 6);
    std::vector<std::string> texts = set.screens;
    texts.insert(texts.end(), set.steps.begin(), set.steps.end());
    std::vector<std::unique_ptr<PreparedPage>> olds, news;
    for (const std::string& t : texts) {
      olds.push_back(std::make_unique<PreparedPage>(t));
      news.push_back(std::make_unique<PreparedPage>(t));
    }
    lines();
    for (std::size_t i = 0; i < texts.size(); ++i)
      for (std::size_t j = 0; j < texts.size(); ++j)
        for (int round = 0; round < 2; ++round) {  // the second round reuses the same pages
          const std::string where = std::string(style.name) + " pair " + std::to_string(i) + "," +
                                    std::to_string(j) + " round " + std::to_string(round);
          PageMatchResult a, b;
          std::string errA, errB;
          try {
            a = XmlProcess().isXmlMatch(texts[i], texts[j], false, true, 0.5);
          } catch (const std::exception& e) {
            errA = e.what();
          }
          std::vector<std::string> linesA = lines();
          try {
            b = XmlProcess().isPreparedMatch(*olds[i], *news[j], false, true, 0.5);
          } catch (const std::exception& e) {
            errB = e.what();
          }
          EXPECT_EQ(linesA, lines()) << where;
          ASSERT_EQ(errA, errB) << where;
          EXPECT_EQ(a.isMatchedTwoChildList, b.isMatchedTwoChildList) << where;
          EXPECT_EQ(a.scoreMappingBig, b.scoreMappingBig) << where;
          EXPECT_EQ(positions(a.matchedChildNodePairList), positions(b.matchedChildNodePairList)) << where;
          EXPECT_EQ(positions(a.matchedParentNodePairListAfterSublingProcess),
                    positions(b.matchedParentNodePairListAfterSublingProcess))
              << where;
          EXPECT_EQ(positions(a.possibleMatchPair), positions(b.possibleMatchPair)) << where;
          EXPECT_EQ(positions(a.possibleParentMatchPairAfterSublingProcess),
                    positions(b.possibleParentMatchPairAfterSublingProcess))
              << where;
          EXPECT_EQ(positions(a.notMatchedOldNodeList), positions(b.notMatchedOldNodeList)) << where;
          EXPECT_EQ(positions(a.notMatchedNewNodeList), positions(b.notMatchedNewNodeList)) << where;
        }
  }
  // One page on both sides would pair a tree with itself.
  PreparedPage page(pageSet(kStyles[0], 1, 1, 0).screens[0]);
  EXPECT_THROW(XmlProcess().isPreparedMatch(page, page, false, true, 0.5), ValueError);
}

List testCases(const std::vector<std::string>& steps) {
  List tcl, tc;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i % 7 == 3) tc.append(Dict{{"handle", "time.sleep(1)"}, {"sIndex", -1}, {"xml", ""}});
    tc.append(Dict{{"handle", "driver.back()"}, {"sIndex", 0}, {"xml", steps[i]}});
    if (i % 10 == 9) {
      tcl.append(tc);
      tc = List();
    }
  }
  tcl.append(tc);
  return tcl;
}

// The labeller over the same steps twice, without and with reuse of the
// prepared pages: its outcomes, the labelled test cases and the bridges.
struct LabelRuns {
  Outcome without, with;
  List plain, reused;
  Dict bridgeWithout, bridgeWith;
};

LabelRuns labelTwice(LabelReuse& t, const std::vector<std::string>& steps) {
  LabelRuns r;
  r.plain = testCases(steps);
  r.reused = testCases(steps);
  ImageLabel a(r.plain), b(r.reused);
  a.reusePreparedPages = false;
  r.without = run(t, [&] {
    a.getXmlLabel();
    return true;
  });
  r.with = run(t, [&] {
    b.getXmlLabel();
    return true;
  });
  r.bridgeWithout = a.getSBridge();
  r.bridgeWith = b.getSBridge();
  return r;
}

TEST_F(LabelReuse, LabellerNumbersAreTheSameWithAndWithoutReuse) {
  for (const Style& style : kStyles) {
    for (unsigned seed : {3u, 4u, 5u}) {
      const std::string where = std::string(style.name) + " seed " + std::to_string(seed);
      PageSet set = pageSet(style, seed, 12, 40);
      LabelRuns r = labelTwice(*this, set.steps);
      expectSame(r.without, r.with, where);
      EXPECT_EQ(Value(r.plain).repr(), Value(r.reused).repr()) << where;
      EXPECT_EQ(Value(r.bridgeWithout).repr(), Value(r.bridgeWith).repr()) << where;
    }
  }
}

TEST_F(LabelReuse, ATextThatDoesNotParseFailsAtTheSameStep) {
  const std::string good = pageSet(kStyles[0], 1, 1, 0).screens[0];
  // First step bad: it becomes screen 1 unparsed and fails at the next
  // comparison; a bad step after a good one fails at once.
  for (const std::vector<std::string>& steps :
       {std::vector<std::string>{"<broken", good, good}, std::vector<std::string>{good, good, "<broken", good}}) {
    LabelRuns r = labelTwice(*this, steps);
    EXPECT_TRUE(r.without.threw);
    expectSame(r.without, r.with, steps[0]);
    EXPECT_EQ(Value(r.plain).repr(), Value(r.reused).repr());
  }
}

}  // namespace
}  // namespace brannic
