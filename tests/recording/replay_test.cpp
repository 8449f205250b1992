// The replay primitives the recorder and the repair run share, on the
// device simulator running the Notes app: a session with its implicit wait,
// the removal of the installed app through adb, the capture of a screen and
// the lookup by locator form and index.
#include "recording/replay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "support/device_servers.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

devtest::Simulator& sim() { return devtest::sharedSimulator(); }

const std::string kPkg = "org.brannic.notes:id/";

using devtest::slurp;

bool installed(const std::string& package) {
  const Json state = sim().state();
  for (const Json& p : state["packages"])
    if (p == package) return true;
  return false;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("BRANNIC_APPIUM_URL", sim().endpoint().c_str(), 1);
    setenv("BRANNIC_SIM_URL", sim().url().c_str(), 1);
    path_ = std::getenv("PATH");
    setenv("PATH", (devtest::sourceDir() + "/tools:" + path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", path_.c_str(), 1); }

  std::string path_;
};

TEST_F(ReplayTest, SessionWithItsImplicitWait) {
  webdriver::Session driver = replay::openSession(devtest::notesCaps("v1"));
  EXPECT_EQ(driver.execute("GET", "/timeouts")["implicit"], 20000);
  EXPECT_EQ(sim().state()["screen"], "main");
  driver.quit();
}

TEST_F(ReplayTest, UninstallThroughAdb) {
  webdriver::Session driver = replay::openSession(devtest::notesCaps("v1"));
  ASSERT_TRUE(installed("org.brannic.notes"));
  replay::uninstallApp("org.brannic.notes");
  EXPECT_FALSE(installed("org.brannic.notes"));
  // Nothing listed: nothing removed, no error.
  replay::uninstallApp("org.brannic.notes");
  // An adb that cannot be started is reported, not raised.
  setenv("PATH", "/nonexistent", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(replay::uninstallApp("org.brannic.notes"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("adb: "), std::string::npos);
}

TEST_F(ReplayTest, CaptureScreenshotAndHierarchy) {
  webdriver::Session driver = replay::openSession(devtest::notesCaps("v1"));
  devtest::TempDir dir;
  const std::string png = dir.path() + "/01.png", xml = dir.path() + "/01.xml";
  const std::string source = replay::captureScreen(driver, png, xml);
  EXPECT_EQ(slurp(xml), source);
  EXPECT_NE(source.find("add_note"), std::string::npos);
  EXPECT_EQ(slurp(png).substr(1, 3), "PNG");

  // Empty paths save nothing; the page source is still read.
  EXPECT_EQ(replay::captureScreen(driver, "", ""), source);
  // A screenshot or a dump that cannot be saved is the error of its cause,
  // naming the file.
  for (const std::string& nowhere : {dir.path() + "/missing/02.png", dir.path() + "/missing/02.xml"}) {
    try {
      if (nowhere.back() == 'g')
        replay::captureScreen(driver, nowhere, "");
      else
        replay::writeHierarchyFile("<h/>", nowhere);
      ADD_FAILURE() << "no error for " << nowhere;
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum(), ENOENT) << e.what();
      EXPECT_EQ(e.filename().value_or(""), nowhere);
    }
  }
  driver.quit();
}

TEST_F(ReplayTest, LookupByFormAndIndex) {
  webdriver::Session driver = replay::openSession(devtest::notesCaps("v1"));
  auto at = [&](const std::string& line) { return replay::locate(driver, *readLookup(line)); };
  auto y = [](const webdriver::Element& e) { return e.location().get("y").asInt(); };
  struct Case {
    std::string line;
    std::int64_t top;
  };
  const std::vector<Case> cases = {
      {"el = driver.find_element_by_id('" + kPkg + "add_note')", 200},
      {"el = driver.find_element_by_accessibility_id('Settings')", 30},
      {"el = driver.find_element_by_class_name('android.widget.Button')", 200},
      {"el = driver.find_elements_by_id('" + kPkg + "note_title')[1]", 670},
      {"el = driver.find_elements_by_id('" + kPkg + "note_title')[-1]", 950},
      {"el = driver.find_elements_by_accessibility_id('Banner')[0]", 1280},
      {"el = driver.find_elements_by_class_name('android.widget.TextView')[2]", 510},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(y(at(c.line)), c.top);
  }
  // The same elements through the form and an index.
  EXPECT_EQ(replay::findNth(driver, LocatorAttribute::ResourceId, kPkg + "note_title", 2),
            at("el = driver.find_elements_by_id('" + kPkg + "note_title')[2]"));
  EXPECT_EQ(replay::findAll(driver, LocatorAttribute::AccessibilityId, "Settings").size(), 1u);
  // Out of range, and an index that is no integer.
  EXPECT_THROW(at("el = driver.find_elements_by_id('" + kPkg + "note_title')[3]"), IndexError);
  EXPECT_THROW(at("el = driver.find_elements_by_id('" + kPkg + "note_title')[-4]"), IndexError);
  EXPECT_THROW(at("el = driver.find_elements_by_id('" + kPkg + "note_title')[i]"), ValueError);
  EXPECT_EQ(devtest::errorName([&] { at("el = driver.find_element_by_id('" + kPkg + "nothing')"); }),
            "no such element");
  driver.quit();
}

}  // namespace
}  // namespace brannic
