// The fixture apps' test scripts with the real Appium Python client 1.x on
// the simulator: each runs on the old version of its app, and each fails on
// the new version unless the app did not change, which is what the repair
// is for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/process.h"
#include "run_support.h"

namespace brannic {
namespace {

bool clientInstalled() {
  return std::filesystem::is_directory(devtest::sourceDir() + "/.deps/python/appium");
}

// Runs a script with the client, the package and the endpoint given by the
// environment, as the scripts expect; returns its exit status.
int runScript(const std::string& scenario, const std::string& version) {
  runtest::useSimulator();
  const std::string package = runtest::fixturePackage(scenario, version);
  setenv("PYTHONPATH", (devtest::sourceDir() + "/.deps/python").c_str(), 1);
  setenv("BRANNIC_APP", package.c_str(), 1);
  const ProcessResult done = runAndWait({"python3", runtest::fixtureScript(scenario)});
  unsetenv("PYTHONPATH");
  unsetenv("BRANNIC_APP");
  return done.exitCode;
}

TEST(FixtureScripts, RunOnTheOldAppAndBreakOnTheNewOne) {
  if (!clientInstalled()) {
    if (std::getenv("CI") != nullptr) FAIL() << "the Appium Python client is not installed in .deps/python";
    GTEST_SKIP() << "the Appium Python client is not installed (scripts/install-deps.sh)";
  }
  const char* const scenarios[] = {"unchanged", "renamed", "lookalike", "moved", "moved_up",
                                   "retry", "exhausted", "screen_changed", "vision"};
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    EXPECT_EQ(runScript(scenario, "old"), 0);
    const int onNew = runScript(scenario, "new");
    if (std::string(scenario) == "unchanged")
      EXPECT_EQ(onNew, 0);
    else
      EXPECT_NE(onNew, 0);
  }
}

}  // namespace
}  // namespace brannic
