/*
 * Tests the step records used by the repair run. stepStem and nextStepStem give a step's file
 * stem, and makeStepPaths builds the screenshot and XML paths under a root, an app name and a
 * folder index. makeNumberedStep, makeTapStep and makeWaitStep build ordered Dict records, and
 * these tests pin their key order, value types and starting values. A path set made first is
 * passed to the numbered and tap builders and shows up in their path fields.
 */
#include "parsing/step_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brannic {
namespace {

// Key order of a numbered step record. The tap form appends tapX and tapY to it, and the wait form
// moves screenshotPathNext before isHeuristic.
const std::vector<std::string> kNumberedKeys = {
    "handle",        "action",        "widget",
    "screenshotPathInit", "isHeuristic",   "screenshotPathNext",
    "screenshotPath", "sIndex",        "needRepair",
    "repairWidget",  "isRepair",      "mustRepair",
    "testCaseFunctionIndex", "timeCost", "timeCostScreenshot",
    "timeCostMap",   "appWaitActivity", "xml",
    "xmlPathInit",   "xmlPath",       "xmlPathNext",
    "line"};

TEST(StepStems, AtLeastTwoDigitsAndNextIsTheFollowingStepsCurrent) {
  struct Case {
    long long n;
    const char* current;
    const char* next;
  };
  // Stems are zero-padded to at least two digits: 8 gives "08" and 9 gives "09", whose next stem
  // is "10". 100 stays "100".
  const Case cases[] = {{1, "01", "02"}, {8, "08", "09"}, {9, "09", "10"},
                        {10, "10", "11"}, {100, "100", "101"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(stepStem(c.n), c.current);
    EXPECT_EQ(nextStepStem(c.n), c.next);
    EXPECT_EQ(nextStepStem(c.n), stepStem(c.n + 1));
  }
}

TEST(StepPaths, FoldersAndFilesOfOldAndNewVersion) {
  // Init and Next paths lie in the folder named by the index ("3"), the current ones in that name
  // with "_" appended ("3_"). Next uses the stem of 9 + 1, that is "10".
  StepPaths p = makeStepPaths("/r/trallo_output", "Notes", 3, 9);
  EXPECT_EQ(p.screenshotPathInit, "/r/trallo_output/Notes/3/09.png");
  EXPECT_EQ(p.screenshotPath, "/r/trallo_output/Notes/3_/09.png");
  EXPECT_EQ(p.screenshotPathNext, "/r/trallo_output/Notes/3/10.png");
  EXPECT_EQ(p.xmlPathInit, "/r/trallo_output/Notes/3/09.xml");
  EXPECT_EQ(p.xmlPath, "/r/trallo_output/Notes/3_/09.xml");
  EXPECT_EQ(p.xmlPathNext, "/r/trallo_output/Notes/3/10.xml");

  // Before the first driver-creation line the folder index is -1; a root
  // that ends in a separator gets no second one.
  StepPaths q = makeStepPaths("/r/out/", "A", -1, 1);
  EXPECT_EQ(q.screenshotPathInit, "/r/out/A/-1/01.png");
  EXPECT_EQ(q.xmlPath, "/r/out/A/-1_/01.xml");
}

TEST(StepRecord, NumberedAndTapFormsKeysOrderAndValues) {
  StepPaths p = makeStepPaths("/o", "A", 0, 1);
  // The handle is stored without its trailing newline while the action keeps it. The fourth
  // argument becomes testCaseFunctionIndex (2), and line is the last argument plus one (4 gives
  // 5).
  Dict rec = makeNumberedStep("    el = driver.find_element('id', 'x')\n", "    el.click()\n", p, 2, 4);
  EXPECT_EQ(rec.keys(), kNumberedKeys);
  EXPECT_EQ(rec.at("handle").asStr(), "    el = driver.find_element('id', 'x')");
  EXPECT_EQ(rec.at("action").asStr(), "    el.click()\n");
  // widget and repairWidget both start as maps, and widget starts empty.
  EXPECT_TRUE(rec.at("widget").isDict());
  EXPECT_TRUE(rec.at("widget").asDict().empty());
  EXPECT_TRUE(rec.at("repairWidget").isDict());
  EXPECT_EQ(rec.at("screenshotPathInit").asStr(), p.screenshotPathInit);
  EXPECT_EQ(rec.at("screenshotPathNext").asStr(), p.screenshotPathNext);
  EXPECT_EQ(rec.at("screenshotPath").asStr(), p.screenshotPath);
  EXPECT_EQ(rec.at("xmlPathInit").asStr(), p.xmlPathInit);
  EXPECT_EQ(rec.at("xmlPath").asStr(), p.xmlPath);
  EXPECT_EQ(rec.at("xmlPathNext").asStr(), p.xmlPathNext);
  // Integers are integers and flags are booleans, not each other.
  for (const char* key : {"isHeuristic", "sIndex", "testCaseFunctionIndex", "timeCost",
                          "timeCostScreenshot", "timeCostMap", "line"})
    EXPECT_TRUE(rec.at(key).isInt()) << key;
  // A fresh numbered record needs repair but is not yet repaired or forced. Its isHeuristic and
  // sIndex start at 0, and appWaitActivity and xml start as empty strings.
  for (const char* key : {"needRepair", "isRepair", "mustRepair"}) EXPECT_TRUE(rec.at(key).isBool()) << key;
  EXPECT_EQ(rec.at("isHeuristic").asInt(), 0);
  EXPECT_EQ(rec.at("sIndex").asInt(), 0);
  EXPECT_TRUE(rec.at("needRepair").asBool());
  EXPECT_FALSE(rec.at("isRepair").asBool());
  EXPECT_FALSE(rec.at("mustRepair").asBool());
  EXPECT_EQ(rec.at("testCaseFunctionIndex").asInt(), 2);
  EXPECT_EQ(rec.at("appWaitActivity").asStr(), "");
  EXPECT_EQ(rec.at("xml").asStr(), "");
  EXPECT_EQ(rec.at("line").asInt(), 5);

  // The tap point is stored as integers under tapX and tapY, after all the keys the numbered form
  // has.
  Dict tap = makeTapStep("driver.tap([(540, 960)])\n", "x\n", p, 0, 0, 540, 960);
  std::vector<std::string> tapKeys = kNumberedKeys;
  tapKeys.push_back("tapX");
  tapKeys.push_back("tapY");
  EXPECT_EQ(tap.keys(), tapKeys);
  EXPECT_TRUE(tap.at("tapX").isInt());
  EXPECT_EQ(tap.at("tapX").asInt(), 540);
  EXPECT_EQ(tap.at("tapY").asInt(), 960);
}

TEST(StepRecord, WaitFormHasNoFilesAndItsOwnOrder) {
  // The line number here is 9 + 1 = 10. Every path, the action and xml are empty strings. sIndex
  // is -1, and the flags are the reverse of a numbered step's: needRepair false, isRepair true.
  Dict rec = makeWaitStep("time.sleep(2)", 1, 9);
  const std::vector<std::string> keys = {
      "handle", "action", "widget", "screenshotPathInit", "screenshotPathNext", "isHeuristic",
      "screenshotPath", "sIndex", "needRepair", "repairWidget", "isRepair", "mustRepair",
      "testCaseFunctionIndex", "timeCost", "timeCostScreenshot", "timeCostMap",
      "appWaitActivity", "xml", "xmlPathInit", "xmlPath", "xmlPathNext", "line"};
  EXPECT_EQ(rec.keys(), keys);
  EXPECT_EQ(rec.at("handle").asStr(), "time.sleep(2)");
  for (const char* key : {"action", "screenshotPathInit", "screenshotPathNext", "screenshotPath",
                          "xmlPathInit", "xmlPath", "xmlPathNext", "xml"})
    EXPECT_EQ(rec.at(key), Value("")) << key;
  EXPECT_TRUE(rec.at("sIndex").isInt());
  EXPECT_EQ(rec.at("sIndex").asInt(), -1);
  EXPECT_FALSE(rec.at("needRepair").asBool());
  EXPECT_TRUE(rec.at("isRepair").asBool());
  EXPECT_EQ(rec.at("line").asInt(), 10);
}

// Records built from the same inputs share no maps. A write through one record's widget shows in
// that record only, and one record's widget and repairWidget are distinct maps.
TEST(StepRecord, EveryRecordOwnsItsMaps) {
  StepPaths p = makeStepPaths("/o", "A", 0, 1);
  Dict a = makeNumberedStep("a\n", "b\n", p, 0, 0);
  Dict b = makeNumberedStep("a\n", "b\n", p, 0, 0);
  Dict widget = a.at("widget").asDict();
  widget["x"] = 10;  // changes the record's own map in place
  EXPECT_EQ(a.at("widget").asDict().get("x"), Value(10));
  EXPECT_TRUE(b.at("widget").asDict().empty());
  EXPECT_FALSE(a.at("widget").asDict().is(a.at("repairWidget").asDict()));
}

}  // namespace
}  // namespace brannic
