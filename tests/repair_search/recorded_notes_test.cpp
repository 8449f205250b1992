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
#include "platform/text.h"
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
  repairer.driver.emplace(newCaps, sim.endpoint());
  webdriver::Session& driver = repairer.session();

  struct Seen {
    std::string matchedType;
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
    if (r.candidateThisTime.isNone()) {
      seen.push_back({r.matchedType, "None", false});
      break;
    }
    LocatorRepair located = repairer.getCandidateThisTime(r.candidateThisTime, step);
    seen.push_back({r.matchedType, located.repairHandleStr, located.notNeedRepair});
    if (i == 0) {
      // The candidates this step offers over its tries.
      for (std::int64_t tried = 0; tried < RepairV5::candidatesUpperBound; ++tried) {
        Dict again = step.copy();
        again["hasTryCandidateNum"] = tried;
        StepMatchResult retry = search(again);
        ASSERT_FALSE(retry.candidateThisTime.isNone());
        LocatorRepair other = repairer.getCandidateThisTime(retry.candidateThisTime, again);
        offered.push_back(other.repairHandleStr);
        if (other.repairHandleStr == kFab) located = other;
      }
      EXPECT_EQ(step.at("candidateUpperBound"), Value(7));
    }
    const std::string action = step.at("action").asStr();
    if (contains(action, ".click()")) located.el_repair.click();
    else if (contains(action, ".clear()")) located.el_repair.clear();
    else if (contains(action, ".send_keys(")) located.el_repair.send_keys(readTypedText(action));
  }
  driver.quit();

  ASSERT_EQ(seen.size(), 4u);
  // The renamed button shares only its empty description with the live
  // page's leaves, so the page match gives it seven possible partners, the
  // "New note" button first. The keypoint ranking then puts first the list
  // rows where the old button's glyphs reappear (the new button is drawn
  // in other colours and holds none): the first try takes a list row. The
  // new button is still offered within the step's five tries.
  EXPECT_EQ(seen[0].matchedType, "isPossibleMatch");
  EXPECT_NE(seen[0].locator, kFab);
  EXPECT_FALSE(seen[0].notNeedRepair);
  EXPECT_NE(std::find(offered.begin(), offered.end(), kFab), offered.end());
  // The unchanged widgets are sure matches that their recorded lines
  // already designate.
  EXPECT_EQ(seen[1].locator, "self.e.desc(\"Title\")");
  EXPECT_EQ(seen[2].locator, "self.e.desc(\"Body\")");
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(seen[k].matchedType, "isSureMatch") << k;
    EXPECT_TRUE(seen[k].notNeedRepair) << k;
  }
  // Version 2 draws its Save button outside the page source. The recorded
  // page holds the button's rectangle, so the search stays on the hierarchy
  // road: the old button has no partner and no new element stayed without
  // one, so there is no candidate and the run gives the test case up.
  EXPECT_EQ(seen[3].matchedType, "noneMatch");
  EXPECT_EQ(seen[3].locator, "None");
  EXPECT_EQ(steps[3].asDict().at("candidateUpperBound"), Value(0));
}

}  // namespace
}  // namespace brannic
