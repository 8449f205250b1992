// The repairer's state as the constructor leaves it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/values/errors.h"
#include "search_support.h"

namespace brannic {
namespace {

TEST(RepairerState, ConstructorKeepsSharedObjectsAndOpensItsLogForAppending) {
  devtest::TempDir dir;
  const std::string out = dir.path() + "/out";
  std::filesystem::create_directories(out + "/notes");
  // A line already in the log lets the test tell appending from truncation.
  std::ofstream(out + "/notes/main.log") << "earlier line\n";

  List testCaseList{Value(List{Dict{{"handle", "driver.back()"}}})};
  Dict caps{{"platformName", "Android"}};
  Dict bridge{{"0", Dict()}};
  RepairV5 r(testCaseList, out + "/notes/repairedScript.py", bridge, "notes", out, caps, true);

  // A new repairer starts with an empty globalTextUpdateList and no other detail.
  EXPECT_EQ(Value(r.repair_detail()).repr(), "{'globalTextUpdateList': {}}");
  // isFloat rules out an integer that merely compares equal to 0.5.
  EXPECT_TRUE(Value(r.givenThreshold()).isFloat());
  EXPECT_EQ(r.givenThreshold(), 0.5);
  EXPECT_EQ(r.repairedScript(), out + "/notes/repairedScript.py");
  EXPECT_EQ(r.repairedDB(), out + "/notes/repaired.db");
  EXPECT_EQ(r.generatedScriptPath(), out + "/notes/repaired.txt");
  EXPECT_EQ(RepairV5::candidatesUpperBound, 5);

  // The same objects as the caller's.
  EXPECT_TRUE(r.testCaseList().is(testCaseList));
  EXPECT_TRUE(r.desired_caps().is(caps));
  EXPECT_TRUE(r.sBridge().is(bridge));
  EXPECT_EQ(r.appName(), "notes");
  EXPECT_TRUE(r.enableHeuristic());
  // Setting a flag on the step read through the repairer shows up in the caller's list, so the
  // step maps are shared, not copied.
  Dict step = r.testCaseList()[0].asList()[0].asDict();
  step["needRepair"] = false;
  EXPECT_EQ(testCaseList[0].asList()[0].asDict().get("needRepair"), Value(false));

  // No session until the run opens one.
  EXPECT_FALSE(r.driver().has_value());
  // Until a session is set, driver() is empty and session() throws AttributeError.
  EXPECT_THROW(r.session(), AttributeError);

  r.mainLogger().info("new line");
  std::ifstream in(out + "/notes/main.log");
  std::stringstream text;
  text << in.rdbuf();
  // rfind with position 0 is a prefix test: the earlier line still opens the file.
  EXPECT_EQ(text.str().rfind("earlier line\n", 0), 0u) << "appended, never truncated";
  EXPECT_NE(text.str().find("[INFO] new line"), std::string::npos);
}

TEST(RepairerState, ItsPiecesWorkOnTheRepairersOwnState) {
  devtest::TempDir dir;
  auto r = searchtest::makeRepairer(dir);
  // The search sees the threshold and the store as they stand at the call.
  r->setGivenThreshold(0.7);
  // A minimal step: empty widget, screenshots read from /dev/null and empty hierarchies on both
  // sides.
  EXPECT_EQ(r->search().obtain_candidate_this_time(Dict{{"widget", Dict()}, {"handle", "driver.back()"},
                                                        {"screenshotPathInit", "/dev/null"},
                                                        {"screenshotPath", "/dev/null"}},
                                                   0, "<hierarchy/>", "<hierarchy/>", false, true, Value(), false)
                .givenThreshold,
            0.7);
  EXPECT_TRUE(r->search().repairDetail().is(r->repair_detail()));
  // The runner's session, capabilities and stop are the repairer's.
  EXPECT_TRUE(r->runner().desired_caps().is(r->desired_caps()));
  r->setLastRunStop(RunStop{-1, "stopped"});
  EXPECT_EQ(r->runner().lastRunStop().why, "stopped");
  // Equal addresses show that runner and repairer hold the same driver object.
  EXPECT_EQ(&r->driver(), &r->runner().driver());
}

TEST(RepairerState, AMissingAppFolderFailsWithTheFileSystemError) {
  devtest::TempDir dir;
  // The "absent" folder is never made under dir, so construction throws OSError.
  EXPECT_THROW(RepairV5(List(), "x", Dict(), "absent", dir.path(), Dict(), true), OSError);
}

}  // namespace
}  // namespace brannic
