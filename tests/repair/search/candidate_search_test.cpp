// The per-step candidate search: the rectangle test, the vision road, the
// hierarchy road with its store of global candidates, device steps and the
// screen that does not match.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/base64.h"
#include "platform/services/ocr/ocr.h"
#include "search_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using searchtest::rect;
using devtest::W;

// The resource id is org.example:id/<text>, so a step handle such as
// find_element_by_id('org.example:id/Save') names the leaf whose text is Save.
W leaf(const std::string& text, const std::string& bounds, const std::string& cls = "android.widget.TextView") {
  W w;
  w.cls = cls;
  w.text = text;
  w.desc = text + " button";
  w.rid = "org.example:id/" + text;
  w.bounds = bounds;
  return w;
}

// The recorded screen, and the live screen of the new version: the same
// leaves, one more ("Extra") and one less ("Gone").
const std::string kOld = searchtest::framedPage({leaf("Title", "[100,100][600,200]"),
                                           leaf("Save", "[100,300][600,400]", "android.widget.Button"),
                                           leaf("Body", "[100,500][600,600]"), leaf("Gone", "[100,900][600,1000]")});
// Shares Title, Save and Body with kOld at the same bounds. Extra is new, and Gone is absent.
const std::string kNew = searchtest::framedPage({leaf("Title", "[100,100][600,200]"),
                                           leaf("Save", "[100,300][600,400]", "android.widget.Button"),
                                           leaf("Body", "[100,500][600,600]"), leaf("Extra", "[100,700][600,800]")});
// The same screen without the new leaf: nothing stays without partner.
const std::string kNewNoExtra = searchtest::framedPage(
    {leaf("Title", "[100,100][600,200]"), leaf("Save", "[100,300][600,400]", "android.widget.Button"),
     leaf("Body", "[100,500][600,600]")});
// Some other screen.
const std::string kElsewhere = searchtest::framedPage({leaf("Alpha", "[0,100][500,200]"), leaf("Beta", "[0,300][500,400]"),
                                                 leaf("Gamma", "[0,500][500,600]")});

// Writes two flat 1080x1920 screenshots, white for old and light grey for new, to files that every
// step record names.
class CandidateSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    searcher = searchtest::makeSearch(dir);
    shotOld = dir.path() + "/old.png";
    shotNew = dir.path() + "/new.png";
    oldImage = searchtest::pngBytes(searchtest::flatScreen(1080, 1920, cv::Scalar(255, 255, 255)));
    newImage = searchtest::pngBytes(searchtest::flatScreen(1080, 1920, cv::Scalar(240, 240, 240)));
    searchtest::writeFile(shotOld, oldImage);
    searchtest::writeFile(shotNew, newImage);
  }

  // sIndex is the step's screen number; the store keys it as text, so the default 1 lands under
  // "1".
  Dict step(const std::string& handle, const Dict& widget, std::int64_t sIndex = 1) {
    return searchtest::stepRecord(handle, widget, shotOld, shotNew, sIndex);
  }

  // Runs one search with kOld as the recorded page unless another is given. cv=false keeps the
  // search off the vision road. The console is captured into lastConsole so tests can check its
  // messages.
  StepMatchResult search(Dict s, const std::string& live, bool cv = true, const std::string& recorded = kOld) {
    searchtest::ConsoleLines quiet;
    StepMatchResult r = searcher->obtain_candidate_this_time(s, 0, recorded, live, false, true, Value(), cv);
    lastConsole = quiet.lines();
    return r;
  }

  Dict store() { return searcher->repairDetail().at("globalTextUpdateList").asDict(); }

  devtest::TempDir dir;
  std::unique_ptr<brannic::CandidateSearch> searcher;
  std::string shotOld, shotNew, oldImage, newImage;
  std::vector<std::string> lastConsole;
};

// Gives an element's text, a global candidate's stored text, or else the candidate's repr, so
// every kind can be compared as a string.
std::string textOf(const Value& candidate) {
  if (NodeRef n = valueNode(candidate)) return n->get("text").toValue().str();
  if (candidate.isList() && candidate.asList().size() == 2) return candidate.asList()[1].asDict().get("text").str();
  return candidate.repr();
}

TEST_F(CandidateSearch, RectangleTest) {
  // The only node spans [0,63][1080,207]. Its text attribute holds another rectangle's string on
  // purpose.
  const std::string page = "<hierarchy><node bounds=\"[0,63][1080,207]\" text=\"[5,5][10,10]\"/></hierarchy>";
  struct Case {
    const char* name;
    Dict widget;
    bool fail;
  };
  // rect(0,63,1080,144) ends at 63+144=207 and is present; y=64 is absent and reports a failure.
  // rect(5,5,5,5) renders as [5,5][10,10], which appears only inside the text attribute, yet it
  // does not count as a failure. A widget without x reports no failure. Texts and reals are
  // converted: y=63.9 matches as 63, since 64 would fail.
  const std::vector<Case> cases = {
      {"present", rect(0, 63, 1080, 144), false},
      {"absent", rect(0, 64, 1080, 144), true},
      {"only inside another attribute's value", rect(5, 5, 5, 5), false},
      {"no x", Dict(), false},
      {"texts and reals converted", Dict{{"x", "0"}, {"y", 63.9}, {"w", "1080"}, {"h", 144}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searcher->detectXmlFail(c.widget, page), c.fail);
  }
  // A value that is not a number throws ValueError rather than reporting absent.
  EXPECT_THROW(searcher->detectXmlFail(Dict{{"x", "left"}, {"y", 1}, {"w", 1}, {"h", 1}}, page), ValueError);
}

// Save sits at the same rectangle on both pages, so it is a sure match with a bound of 1 and a
// threshold of 0.5.
TEST_F(CandidateSearch, SureMatchOnTheHierarchyRoad) {
  Dict s = step("el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 500, 100));
  StepMatchResult r = search(s, kNew);
  EXPECT_TRUE(r.isMatched);
  EXPECT_FALSE(r.isXmlFail);
  EXPECT_EQ(textOf(candidateValue(r.candidateThisTime)), "Save");
  EXPECT_TRUE(std::holds_alternative<candidate::Element>(r.candidateThisTime));
  EXPECT_EQ(r.matchedType, MatchType::Sure);
  EXPECT_EQ(r.givenThreshold, 0.5);
  EXPECT_EQ(s.at("candidateUpperBound"), Value(1));
  EXPECT_TRUE(s.at("targetNode").asDict().is(valueNode(candidateValue(r.candidateThisTime))->attrib()));
  // The live page's unmatched leaf is kept under the step's screen, as the
  // element's own map with its parent link blanked.
  ASSERT_TRUE(store().contains("1"));
  const List kept = store().at("1").asList();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].asDict().get("text"), Value("Extra"));
  EXPECT_EQ(kept[0].asDict().get("parent"), Value(""));
}

// The global candidate is the list ["4", map] under the step's screen 4, and targetNode is that
// same map, with parent None.
TEST_F(CandidateSearch, GlobalCandidateForAVanishedWidgetAndNoCopiesInTheStore) {
  // "Gone" has no partner: the global candidate is the live page's "Extra".
  Dict s = step("el = driver.find_element_by_id('org.example:id/Gone')", rect(100, 900, 500, 100), 4);
  StepMatchResult first = search(s, kNew);
  EXPECT_EQ(first.matchedType, MatchType::Global);
  EXPECT_EQ(textOf(candidateValue(first.candidateThisTime)), "Extra");
  EXPECT_EQ(candidateValue(first.candidateThisTime).asList()[0], Value("4"));
  ASSERT_TRUE(std::holds_alternative<candidate::Global>(first.candidateThisTime));
  EXPECT_EQ(std::get<candidate::Global>(first.candidateThisTime).screen, Value("4"));
  const Dict chosen = candidateValue(first.candidateThisTime).asList()[1].asDict();
  EXPECT_TRUE(s.at("targetNode").asDict().is(chosen));
  EXPECT_TRUE(chosen.at("parent").isNone());
  EXPECT_EQ(s.at("needRepair"), Value(true));
  EXPECT_EQ(s.at("candidateUpperBound"), Value(1));

  // The run tried it and replays: the same element is met again, once with
  // its parent blanked and once more as a fresh page; it is kept once.
  s["hasTryCandidateNum"] = 1;
  StepMatchResult second = search(s, kNew);
  EXPECT_TRUE(candidateValue(second.candidateThisTime).isNone()) << "no untried candidate left";
  EXPECT_TRUE(std::holds_alternative<candidate::None>(second.candidateThisTime));
  // A second step on screen 4 meets Extra again, yet the list under "4" keeps the one map.
  search(step("el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 500, 100), 4), kNew);
  EXPECT_EQ(store().at("4").asList().size(), 1u);
  EXPECT_TRUE(store().at("4").asList()[0].asDict().is(chosen));
}

// With no unpaired leaf, the list under "2" is still created empty. The global road then gives no
// candidate, a bound of 0 and the console's exact second line.
TEST_F(CandidateSearch, NoUnpairedLeafLeftStillCreatesTheScreensListAndGoesOn) {
  Dict s = step("el = driver.find_element_by_id('org.example:id/Gone')", rect(100, 900, 500, 100), 2);
  StepMatchResult r = search(s, kNewNoExtra);
  EXPECT_TRUE(store().contains("2"));
  EXPECT_TRUE(store().at("2").asList().empty());
  EXPECT_EQ(r.matchedType, MatchType::Global);
  EXPECT_TRUE(candidateValue(r.candidateThisTime).isNone());
  EXPECT_EQ(s.at("candidateUpperBound"), Value(0));
  ASSERT_GE(lastConsole.size(), 2u);
  EXPECT_EQ(lastConsole[1], "cannot find candidates!!!!!! ");
}

// kElsewhere shares no leaf with kOld. All three of its leaves go into the store under "3", and no
// try counter or bound is written to the step.
TEST_F(CandidateSearch, AScreenThatDoesNotMatchFeedsTheStoreAndAnswersNoCandidate) {
  Dict s = step("el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 500, 100), 3);
  StepMatchResult r = search(s, kElsewhere);
  EXPECT_FALSE(r.isMatched);
  EXPECT_FALSE(r.isXmlFail);
  EXPECT_TRUE(candidateValue(r.candidateThisTime).isNone());
  EXPECT_EQ(r.matchedType, MatchType::NotFound);
  EXPECT_EQ(r.givenThreshold, 0.5);
  EXPECT_EQ(store().at("3").asList().size(), 3u);
  EXPECT_FALSE(s.contains("hasTryCandidateNum")) << "no lookup on a screen known not to match";
  EXPECT_FALSE(s.contains("candidateUpperBound"));
}

// Each device step runs against the recorded screen and against another one. Matched is true only
// on kNew, yet the candidate is always an empty Dict of kind NoElementNeeded with a Sure match
// type.
TEST_F(CandidateSearch, DeviceStepsNeedNoCandidate) {
  for (const char* handle : {"driver.back()", "driver.press_keycode(4)", "driver.swipe(540, 1500, 540, 500, 800)",
                             "driver.tap([(540, 780)])"}) {
    for (const std::string* live : {&kNew, &kElsewhere}) {
      SCOPED_TRACE(std::string(handle) + (live == &kNew ? " on the recorded screen" : " elsewhere"));
      StepMatchResult r = search(step(handle, Dict()), *live);
      EXPECT_EQ(r.isMatched, live == &kNew);
      EXPECT_FALSE(r.isXmlFail);
      EXPECT_TRUE(std::holds_alternative<candidate::NoElementNeeded>(r.candidateThisTime));
      ASSERT_TRUE(candidateValue(r.candidateThisTime).isDict());
      EXPECT_TRUE(candidateValue(r.candidateThisTime).asDict().empty());
      EXPECT_EQ(r.matchedType, MatchType::Sure);
    }
  }
  EXPECT_TRUE(store().empty()) << "device steps leave the store alone";
}

// A lookup step with an empty widget throws RuntimeError with exactly this message text.
TEST_F(CandidateSearch, ALookupStepWithoutWidgetEndsTheJob) {
  try {
    search(step("el = driver.find_element_by_id('org.example:id/Save')", Dict()), kNew);
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "未提供widget变量");
  }
}

// rect(90,290,520,120) spans [90,290][610,410], which no node has. With vision off, the hierarchy
// road still finds Save and rewrites the step's widget to Save's own rectangle.
TEST_F(CandidateSearch, MissingRectangleWithoutVisionTakesTheHierarchyRoad) {
  // No element has this rectangle; the lookup degrades it to "Save" inside.
  const Dict recorded = rect(90, 290, 520, 120);
  Dict s = step("el = driver.find_element_by_id('org.example:id/Save')", recorded);
  StepMatchResult r = search(s, kNew, false);
  EXPECT_TRUE(r.isMatched);
  EXPECT_TRUE(r.isXmlFail);
  EXPECT_EQ(textOf(candidateValue(r.candidateThisTime)), "Save");
  EXPECT_EQ(s.at("widget").repr(), Value(rect(100, 300, 500, 100)).repr());
}

// The screenshot is read even for a back step, which needs no candidate.
TEST_F(CandidateSearch, AScreenshotThatCannotBeReadFails) {
  Dict s = step("driver.back()", Dict());
  s["screenshotPath"] = dir.path() + "/missing.png";
  EXPECT_THROW(search(s, kNew), OSError);
}

// Each road is tried with each screenshot key set to a folder and then to a missing path. The
// errno and filename of the OSError must match: EISDIR for the folder, ENOENT for the missing
// file.
TEST_F(CandidateSearch, AScreenshotPathThatNamesAFolderFailsOnEveryRoadAsAMissingFileDoes) {
  // A folder opens for reading like a file: the search's first check must
  // still refuse it, on the roads that never read the screenshots too.
  const std::string folder = dir.path() + "/folder.png";
  makeFolder(folder);
  const std::string missing = dir.path() + "/missing.png";
  struct Road {
    const char* name;
    std::string handle;
    Dict widget;
  };
  const std::vector<Road> roads = {
      {"back step", "driver.back()", Dict()},
      {"sure step", "el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 500, 100)},
      {"global step with keypoints", "el = driver.find_element_by_id('org.example:id/Gone')",
       rect(100, 900, 500, 100)},
      {"vision road", "el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 200, 80)},
  };
  for (const Road& road : roads) {
    for (const char* key : {"screenshotPathInit", "screenshotPath"}) {
      for (const auto& [path, errnum] : {std::pair{folder, EISDIR}, std::pair{missing, ENOENT}}) {
        SCOPED_TRACE(std::string(road.name) + ", " + key + " = " + path);
        Dict s = step(road.handle, road.widget);
        s[key] = path;
        try {
          search(s, kNew);
          ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
          EXPECT_EQ(e.errnum(), errnum);
          EXPECT_EQ(e.filename(), std::optional<std::string>(path));
        }
      }
    }
  }
}

// OCR answers by screenshot.
class ScriptedOcr : public OcrEngine {
 public:
  explicit ScriptedOcr(std::map<std::string, std::vector<OcrDetection>> answers) : answers_(std::move(answers)) {}
  std::vector<OcrDetection> detect(const std::string& image) override {
    auto it = answers_.find(image);
    return it == answers_.end() ? std::vector<OcrDetection>() : it->second;
  }

 private:
  std::map<std::string, std::vector<OcrDetection>> answers_;
};

// Confidence is fixed at 99, and ItemPolygon holds x, y, w, h.
OcrDetection detected(const std::string& text, std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  OcrDetection d;
  d.DetectedText = text;
  d.Confidence = 99;
  d.ItemPolygon = {x, y, w, h};
  return d;
}

class VisionRoad : public CandidateSearch {
 protected:
  // The old screen shows "Save" at the widget; the new one shows it
  // `regions` times elsewhere.
  void answerOcr(int regions) {
    std::vector<OcrDetection> fresh;
    // Region i sits at y = 100 + 200*i, so i=0 gives 100, i=2 gives 500 and i=6 gives 1300.
    for (int i = 0; i < regions; ++i) fresh.push_back(detected("Save", 700, 100 + 200 * i, 200, 80));
    std::map<std::string, std::vector<OcrDetection>> answers{
        {base64Encode(oldImage), {detected("Save", 100, 300, 200, 80)}}, {base64Encode(newImage), fresh}};
    // The lambda holds its own copy of answers, so the factory stays valid after answerOcr
    // returns.
    services_.ocrEngines([answers] { return std::make_unique<ScriptedOcr>(answers); });
  }

  devtest::ServiceOverride services_;

  // The widget's rectangle [100,300][300,380] is not in the recorded page.
  Dict visionStep() { return step("el = driver.find_element_by_id('org.example:id/Save')", rect(100, 300, 200, 80)); }
};

// One region gives a Sure match with a bound of 1. Seven regions give Possible with a bound of 5,
// yet tried 6 still yields the seventh region (y=1300), so regions are offered past the bound.
// Tried 7 gives NotFound with an empty NoRegion list.
TEST_F(VisionRoad, EveryRegionIsOfferedInTurn) {
  struct Case {
    int regions;
    std::int64_t tried;
    bool matched;
    std::int64_t bound;
    std::int64_t chosenY;  // -1: none
    MatchType type;
  };
  const std::vector<Case> cases = {
      {1, 0, true, 1, 100, MatchType::Sure},     {7, 0, true, 5, 100, MatchType::Possible},
      {7, 2, true, 5, 500, MatchType::Possible}, {7, 6, true, 5, 1300, MatchType::Possible},
      {7, 7, false, 5, -1, MatchType::NotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.regions) + " regions, " + std::to_string(c.tried) + " tried");
    answerOcr(c.regions);
    Dict s = visionStep();
    s["hasTryCandidateNum"] = c.tried;
    // A marker value, so the test can tell whether the search wrote needRepair.
    s["needRepair"] = "earlier";
    StepMatchResult r = search(s, kNew);
    EXPECT_EQ(r.isMatched, c.matched);
    EXPECT_TRUE(r.isXmlFail);
    EXPECT_EQ(r.matchedType, c.type);
    EXPECT_EQ(r.givenThreshold, 0.5);
    EXPECT_EQ(s.at("candidateUpperBound"), Value(c.bound));
    if (c.chosenY < 0) {
      EXPECT_TRUE(std::holds_alternative<candidate::NoRegion>(r.candidateThisTime));
      ASSERT_TRUE(candidateValue(r.candidateThisTime).isList());
      EXPECT_TRUE(candidateValue(r.candidateThisTime).asList().empty());
      EXPECT_EQ(s.at("needRepair"), Value("earlier")) << "nothing chosen, nothing written";
      EXPECT_FALSE(s.contains("targetNode"));
    } else {
      EXPECT_TRUE(std::holds_alternative<candidate::Region>(r.candidateThisTime));
      ASSERT_TRUE(candidateValue(r.candidateThisTime).isDict());
      const Dict region = candidateValue(r.candidateThisTime).asDict();
      EXPECT_EQ(region.get("y"), Value(c.chosenY));
      EXPECT_EQ(s.at("needRepair"), Value(true));
      // The repair handle is "click: " followed by the chosen region's repr.
      EXPECT_EQ(s.at("repairHandleStr"), Value("click: " + Value(region).repr()));
      EXPECT_TRUE(s.at("targetNode").asDict().is(region));
    }
  }
  EXPECT_TRUE(store().empty()) << "the vision road compares no hierarchies";
}

// No OCR detection on the new image: the bound is 0, no match is made, and no try counter is
// written.
TEST_F(VisionRoad, NoRegionAtAll) {
  answerOcr(0);
  Dict s = visionStep();
  StepMatchResult r = search(s, kNew);
  EXPECT_FALSE(r.isMatched);
  EXPECT_TRUE(r.isXmlFail);
  EXPECT_TRUE(candidateValue(r.candidateThisTime).isList() && candidateValue(r.candidateThisTime).asList().empty());
  EXPECT_EQ(r.matchedType, MatchType::NotFound);
  EXPECT_EQ(s.at("candidateUpperBound"), Value(0));
  EXPECT_FALSE(s.contains("hasTryCandidateNum"));
}

TEST_F(VisionRoad, ScreenshotBytesThatCannotBeDecodedFailNamingTheirFile) {
  // A few kilobytes that declare 20,000 x 20,000 pixels: decoded, 1.2 GB,
  // and the keypoints' scale space several times that. Refused from its
  // header, on both roads that decode the screenshots.
  answerOcr(1);
  // The same file is rewritten with each kind of bad bytes before its run.
  const std::string bad = dir.path() + "/bad.png";
  struct Road {
    const char* name;
    Dict step;
  };
  const std::vector<Road> roads = {
      {"vision road", visionStep()},
      {"global candidates ranked by keypoints",
       step("el = driver.find_element_by_id('org.example:id/Gone')", rect(100, 900, 500, 100), 4)},
  };
  struct Bytes {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // The size limit in the message is 16384 pixels a side and 67108864 in all; 20000 a side exceeds
  // the first.
  const std::vector<Bytes> files = {
      {"bomb", devtest::pngDeclaring(20000, 20000),
       "the screenshot is too large: 20000 x 20000 pixels (a screenshot has at most 16384 pixels a side and "
       "67108864 in all)"},
      {"empty", "", "the screenshot holds no image data"},
      {"no image", "<html></html>", "the screenshot bytes are not an image that can be decoded"},
  };
  for (const Road& road : roads) {
    for (const char* key : {"screenshotPathInit", "screenshotPath"}) {
      for (const Bytes& file : files) {
        SCOPED_TRACE(std::string(road.name) + ", " + key + ": " + file.name);
        searchtest::writeFile(bad, file.bytes);
        // Copied so that each run starts from the road's untouched step record.
        Dict s = road.step.copy();
        s[key] = bad;
        try {
          search(s, kNew);
          ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
          // Every message ends with ": '<path>'", naming the file that was read.
          EXPECT_EQ(std::string(e.what()), file.text + ": '" + bad + "'");
        }
      }
    }
  }
}

}  // namespace
}  // namespace brannic
