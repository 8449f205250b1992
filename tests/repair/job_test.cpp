// The repair job as a whole on the device simulator: the script's head and
// bodies, the reports, the repaired store and the log, also when a test
// case's run ends with an error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/values/errors.h"
#include "platform/os/logging.h"
#include "platform/services/store.h"
#include "platform/os/text_file.h"
#include "platform/services/webdriver/webdriver.h"
#include "repair/repair_v5.h"
#include "repair/writer.h"
#include "writer_support.h"
#include "support/service_override.h"

namespace {

using namespace brannic;
using namespace writertest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

class RepairJob : public ::testing::Test {
 protected:
  void SetUp() override {
    devtest::Simulator& sim = devtest::sharedSimulator();
    setenv("BRANNIC_APPIUM_URL", sim.endpoint().c_str(), 1);
    setenv("BRANNIC_SIM_URL", sim.url().c_str(), 1);
    static const std::string path = devtest::sourceDir() + "/tools:" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    services_.logging(nullptr);
    fs::create_directories(app());
  }
  void TearDown() override { logFacility().shutdown(); }

  devtest::ServiceOverride services_;

  std::string app() const { return dir_.path() + "/notes"; }
  std::string file(const std::string& name) const { return app() + "/" + name; }

  devtest::TempDir dir_;
};

TEST_F(RepairJob, HeadBodiesReportsStoreAndLogOfAJobWhoseRunsAllReachTheirEnd) {
  // Thirteen test cases without steps: each is run (a session on the new
  // app) and reaches its end at once.
  List testCaseList;
  for (int k = 0; k < 13; ++k) testCaseList.append(List());
  // An existing script is appended to.
  writeTextFile(file("repairedScript.py"), "# kept\n");
  Dict caps = devtest::notesCaps("v2");
  RepairV5 repairer(testCaseList, file("repairedScript.py"), Dict(), "notes", dir_.path(), caps, true);
  ::testing::internal::CaptureStdout();
  repairer.repair();
  ::testing::internal::GetCapturedStdout();

  const std::string driverLine =
      "driver = webdriver.Remote('" + webdriver::appiumEndpoint() + "', desired_caps)\n\ndriver.quit()\n";
  std::string bodies;
  for (int k = 0; k < 13; ++k) bodies += driverLine;
  EXPECT_EQ(slurp(file("repairedScript.py")),
            "# kept\n"
            "import time\nfrom appium import webdriver\n"
            "from appium.webdriver.common.touch_action import TouchAction\ndesired_caps = {}\n"
            + devtest::androidCapabilityLines(devtest::notesPackage("v2")) + bodies);
  // The report of test case k is repaired<k>.txt beside the script; a test
  // case without steps has an empty one.
  for (int k = 0; k < 13; ++k) {
    ASSERT_TRUE(fs::exists(file("repaired" + std::to_string(k) + ".txt"))) << k;
    EXPECT_EQ(slurp(file("repaired" + std::to_string(k) + ".txt")), "");
  }
  EXPECT_FALSE(fs::exists(file("repaired.txt")));

  const std::string log = slurp(file("main.log"));
  std::size_t at = 0;
  for (int k = 0; k < 13; ++k) {
    at = log.find("] [INFO] ==========test case " + std::to_string(k) + " is tried===========\n", at);
    ASSERT_NE(at, std::string::npos) << k;
    at = log.find("] [INFO] isRepaired: True\n", at);
    ASSERT_NE(at, std::string::npos) << k;
  }

  Store store(file("repaired.db"));
  std::optional<Value> stored = store.get("repairedTestCaseList");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, Value(testCaseList));
  // The capabilities map is the job's own and is left as it was.
  EXPECT_EQ(caps.at("app").asStr(), devtest::notesPackage("v2"));
}

TEST_F(RepairJob, AnErrorOfOneRunStillLeavesEveryBodyTheStoreAndTheLogThenPassesOn) {
  // A step record without the path of its new hierarchy dump: the run of
  // the first test case ends with a key error, the second is never run.
  Dict broken = lookupStep("el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')", "el1.click()\n", 5);
  broken.set("screenshotPath", file("01.png"));
  Dict later = lookupStep("el2 = driver.find_element_by_id('org.brannic.notes:id/save')",
                          "el3 = driver.find_element_by_id('x')\n", 9);
  List testCaseList{List{broken}, List{later, waitStep("time.sleep(1)", 10)}};
  RepairV5 repairer(testCaseList, file("repairedScript.py"), Dict(), "notes", dir_.path(),
                    devtest::notesCaps("v2"), true);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(repairer.repair(), KeyError);
  ::testing::internal::GetCapturedStdout();

  const std::string script = slurp(file("repairedScript.py"));
  const std::string driverLine = "driver = webdriver.Remote('" + webdriver::appiumEndpoint() + "', desired_caps)\n\n";
  // The step the run stopped on says why, and the test case never tried
  // says so at its top.
  EXPECT_THAT(script, HasSubstr(driverLine +
                                "# not repaired: line 5: KeyError: 'xmlPath'\n"
                                "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\n"
                                "el1.click()\n\n"
                                "driver.quit()\n" +
                                driverLine +
                                "# not repaired: not tried, test case 0 ended with KeyError: 'xmlPath'\n"
                                "el2 = driver.find_element_by_id('org.brannic.notes:id/save')\n\n"
                                "time.sleep(1)\n\n"
                                "driver.quit()\n"));
  EXPECT_FALSE(fs::exists(file("repaired0.txt")));
  Store store(file("repaired.db"));
  ASSERT_TRUE(store.get("repairedTestCaseList"));
  EXPECT_EQ(store.get("repairedTestCaseList")->asList().size(), 2u);
  const std::string log = slurp(file("main.log"));
  EXPECT_THAT(log, HasSubstr("==========test case 0 is tried===========\n"));
  const std::size_t tried = log.find("==========test case 0 is tried===========\n");
  ASSERT_NE(tried, std::string::npos);
  EXPECT_EQ(log.find("] [INFO] ", tried), log.find("] [INFO] isRepaired: False\n", tried));
  EXPECT_THAT(log, HasSubstr("test case 0 ended with an error: 'xmlPath'\n"));
  EXPECT_THAT(log, HasSubstr("] [INFO] not repaired: line 5: KeyError: 'xmlPath'\n"));
  EXPECT_THAT(log, HasSubstr("] [INFO] test case 1 not repaired: not tried, test case 0 ended with KeyError: "
                             "'xmlPath'\n"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("test case 1 is tried")));
}

// The script and the log are the user's to keep and pass on: an error that
// names a file of the job names it by its last part, not by where this
// machine keeps it.
TEST_F(RepairJob, AnErrorNamingAFileNamesItByItsLastPartInTheScriptAndTheLog) {
  Dict broken = lookupStep("el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')", "el1.click()\n", 5);
  const std::string missing = dir_.path() + "/gone/01.png";
  broken.set("screenshotPath", missing);
  broken.set("xmlPath", dir_.path() + "/gone/01.xml");
  RepairV5 repairer(List{Value(List{broken})}, file("repairedScript.py"), Dict(), "notes", dir_.path(),
                    devtest::notesCaps("v2"), true);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(repairer.repair(), OSError);
  ::testing::internal::GetCapturedStdout();
  const std::string script = slurp(file("repairedScript.py"));
  const std::string log = slurp(file("main.log"));
  EXPECT_THAT(script, HasSubstr("# not repaired: line 5: OSError: [Errno 2] No such file or directory: '01.png'\n"));
  EXPECT_THAT(log, HasSubstr("] [INFO] test case 0 ended with an error: [Errno 2] No such file or directory: "
                             "'01.png'\n"));
  EXPECT_EQ(script.find(dir_.path()), std::string::npos) << script;
  EXPECT_EQ(log.find(dir_.path()), std::string::npos) << log;
}

TEST(DeltaTime, TheDaysOfTheDifferenceAreNotCounted) {
  constexpr std::int64_t s = 1000000;
  struct Case {
    std::int64_t before, after;
    double seconds;
  } cases[] = {
      {0, 0, 0.0},
      {1600000000 * s, 1600000000 * s + 2250000, 2.25},
      {5 * s, 5 * s + (86400 + 3600) * s + 500000, 3600.5},
      {10 * s, 9 * s, 86399.0},
      {10 * s, 10 * s - 1, 86399.999999},
      {-86400 * s * 365, 7 * s + 1, 7.000001},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(RepairV5::getDeltaTime(c.before, c.after), c.seconds);
}

TEST(WriteToFile, WritesTheTextAndLeavesTheFileEmptyOnBytesThatAreNotUtf8) {
  devtest::TempDir dir;
  const std::string path = dir.path() + "/out.txt";
  RepairV5::writeToFile(path, "caf\xc3\xa9\nline 2\n");
  EXPECT_EQ(slurp(path), "caf\xc3\xa9\nline 2\n");
  EXPECT_THROW(RepairV5::writeToFile(path, "ok \xff\xfe"), UnicodeDecodeError);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(slurp(path), "");
  EXPECT_THROW(RepairV5::writeToFile(dir.path() + "/missing/out.txt", "x"), OSError);
}

}  // namespace
