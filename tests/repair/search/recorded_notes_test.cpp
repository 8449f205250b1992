// The search on recorded data: process 1 records the Notes app's test
// script on version 1, then every step of the first test case is searched
// on version 2, where the "Add note" button became a floating "New note"
// button with another id and place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>

#include "parsing/line_kind.h"
#include "parsing/script_parser.h"
#include "parsing/step_lines.h"
#include "platform/values/text.h"
#include "recording/image_label.h"
#include "recording/record_screen_and_widget.h"
#include "search_support.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

TEST(RecordedNotes, SearchOnVersionTwoFindsTheRenamedButton) {
  devtest::Simulator& sim = devtest::sharedSimulator();
  setenv("BRANNIC_APPIUM_URL", sim.endpoint().c_str(), 1);
  setenv("BRANNIC_SIM_URL", sim.url().c_str(), 1);
  const std::string path = devtest::sourceDir() + "/tools:" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);

  // Process 1 on version 1.
  devtest::TempDir dir;
  const std::string output = dir.path() + "/out";
  fs::create_directories(output + "/notes");
  List testCaseList =
      TestCaseParse(devtest::sourceDir() + "/fixtures/apps/notes/notes_test.py", output, "notes").getTestCaseList();
  {
    searchtest::ConsoleLines quiet;
    Dict oldCaps = devtest::notesCaps("v1");
    RecordScreenAndWidget(devtest::notesPackage("v1"), testCaseList, oldCaps).instrumentDriver();
    ImageLabel(testCaseList).getXmlLabel();
  }

  // The search for every step of the first test case on version 2, acting
  // on each step's candidate to reach the next screen.
  Dict newCaps = devtest::notesCaps("v2");
  RepairV5 repairer(testCaseList, output + "/notes/repairedScript.py", Dict(), "notes", output, newCaps, true);
  repairer.setDriver(webdriver::Session(newCaps, sim.endpoint()));
  webdriver::Session& driver = repairer.session();

  struct Seen {
    MatchType matchedType;
    std::string locator;
    bool notNeedRepair = false;
  };
  std::vector<Seen> seen;
  std::vector<std::string> offered;
  const std::string kFab = "self.e.rid(\"org.brannic.notes:id/fab_add\")";
  const List steps = testCaseList[0].asList();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    Dict step = steps[i].asDict();
    const std::string handle = step.at("handle").asStr();
    if (classifyStepLine(handle) == StepLineKind::Wait) continue;
    SCOPED_TRACE(handle);
    ASSERT_TRUE(driver.get_screenshot_as_file(step.at("screenshotPath").asStr()));
    const std::string live = driver.page_source();

    searchtest::ConsoleLines quiet;
    auto search = [&](Dict record) {
      return repairer.obtain_candidate_this_time(record, static_cast<std::int64_t>(i), step.at("xml").asStr(), live,
                                                 false, true, Value(testCaseList), true);
    };
    StepMatchResult r = search(step);
    ASSERT_TRUE(r.isMatched);
    ASSERT_FALSE(r.isXmlFail);
    if (candidateValue(r.candidateThisTime).isNone()) {
      seen.push_back({r.matchedType, "None", false});
      break;
    }
    // A global candidate is [screen number, attribute map].
    auto element = [](const StepMatchResult& m) {
      return m.matchedType == MatchType::Global ? candidateValue(m.candidateThisTime).asList().at(1) : candidateValue(m.candidateThisTime);
    };
    if (r.matchedType == MatchType::Global && candidateValue(r.candidateThisTime).asList().at(0).asStr() != step.at("sIndex").str()) {
      // Seen on another screen: the run would first have to go there.
      seen.push_back({r.matchedType, "screen " + candidateValue(r.candidateThisTime).asList().at(0).asStr(), false});
      break;
    }
    LocatorRepair located = repairer.getCandidateThisTime(element(r), step);
    seen.push_back({r.matchedType, located.repairHandleStr, located.notNeedRepair});
    if (i == 0) {
      // The candidates this step offers over its tries.
      for (std::int64_t tried = 0; tried < step.at("candidateUpperBound").asInt(); ++tried) {
        Dict again = step.copy();
        again["hasTryCandidateNum"] = tried;
        StepMatchResult retry = search(again);
        ASSERT_FALSE(candidateValue(retry.candidateThisTime).isNone());
        LocatorRepair other = repairer.getCandidateThisTime(element(retry), again);
        offered.push_back(other.repairHandleStr);
        if (other.repairHandleStr == kFab) located = other;
      }
    }
    const std::string action = step.at("action").asStr();
    if (contains(action, ".click()")) located.el_repair.click();
    else if (contains(action, ".clear()")) located.el_repair.clear();
    else if (contains(action, ".send_keys(")) located.el_repair.send_keys(readTypedText(action));
  }
  driver.quit();

  ASSERT_EQ(seen.size(), 4u);
  // The renamed button shares no cue with any leaf of the live page (its
  // text is empty, its description and id changed), so it has no partner;
  // the one new leaf left without a partner, the "New note" button, is the
  // step's only global candidate, on this very screen.
  EXPECT_EQ(seen[0].matchedType, MatchType::Global);
  EXPECT_EQ(seen[0].locator, kFab);
  EXPECT_FALSE(seen[0].notNeedRepair);
  EXPECT_EQ(offered, std::vector<std::string>{kFab});
  EXPECT_EQ(steps[0].asDict().at("candidateUpperBound"), Value(1));
  // The unchanged widgets are sure matches that their recorded lines
  // already designate.
  EXPECT_EQ(seen[1].locator, "self.e.desc(\"Title\")");
  EXPECT_EQ(seen[2].locator, "self.e.desc(\"Body\")");
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(seen[k].matchedType, MatchType::Sure) << k;
    EXPECT_TRUE(seen[k].notNeedRepair) << k;
  }
  // Version 2 draws its Save button outside the page source: the old button
  // has no partner and no new element of the editor stayed without one, so
  // the global store offers what it holds from another screen, the list
  // screen's button, which the run would have to reach and validate first.
  EXPECT_EQ(seen[3].matchedType, MatchType::Global);
  EXPECT_EQ(seen[3].locator, "screen " + steps[0].asDict().at("sIndex").str());
  EXPECT_NE(steps[3].asDict().at("sIndex"), steps[0].asDict().at("sIndex"));
}

}  // namespace
}  // namespace brannic
