// Helpers of the repair run tests: the fixture app pairs of fixtures/apps
// built into packages, a recording of their old version (process 1) on the
// device simulator, a repairer on their new version, and captures of the
// console, the repairer's log, the device's events and the waits.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/value.h"
#include "platform/values/value_json.h"
#include "repair/repair_v5.h"
#include "support/console_lines.h"
#include "support/device_servers.h"
#include "support/service_override.h"

namespace brannic {
namespace runtest {

devtest::Simulator& sim();

// Points the system's endpoint and the stand-in adb at the shared simulator.
void useSimulator();

// fixtures/apps/<scenario>/<version>/app-model.json packed into a package
// (built once into the build folder); version "old" or "new".
std::string fixturePackage(const std::string& scenario, const std::string& version);
// The package id of the scenario's app.
std::string fixturePackageId(const std::string& scenario);
// The desired capabilities the system builds, for the scenario's app in
// the given version.
Dict fixtureCaps(const std::string& scenario, const std::string& version);
// fixtures/apps/<scenario>/<scenario>_test.py
std::string fixtureScript(const std::string& scenario);

// A recorded scenario: process 1 run on the old app (parse, record, label)
// in a temporary output root, and a repairer made as the job makes it, on
// the new app.
struct Recorded {
  std::unique_ptr<devtest::TempDir> dir;
  std::string output;   // <dir>/out
  std::string appName;  // the scenario's name
  List testCaseList;
  Dict caps;            // switched to the new app
  std::unique_ptr<RepairV5> repairer;

  std::string appFolder() const { return output + "/" + appName; }
  std::string logPath() const { return appFolder() + "/main.log"; }
  // Step `i` of test case `k`.
  Dict step(std::size_t k, std::size_t i) const;
};
Recorded recordScenario(const std::string& scenario);

// A repairer on an app (no recording), its output in a new temporary folder.
struct Bare {
  std::unique_ptr<devtest::TempDir> dir;
  std::unique_ptr<RepairV5> repairer;
  std::string logPath() const;
};
Bare bareRepairer(const Dict& caps, const List& testCaseList = List());

// A bare repairer on the "unchanged" app's old version, its session open on
// the app's start screen.
class LiveUnchangedApp : public ::testing::Test {
 protected:
  void SetUp() override;
  RepairV5& repairer() { return *bare_.repairer; }

  Dict caps_;
  Bare bare_;
};

// The messages of the log's lines (the part after "[time] [LEVEL] ").
std::vector<std::string> logMessages(const std::string& path);

// Collects the console lines while alive.
using devtest::ConsoleLines;

// A journal of what the device did and when the system paused, in order:
// device events as "click", "tap:540,300", "long_press:540,420", "back",
// "key:82", "swipe:540,1500,540,500", "text:Ann", "session", "quit",
// "install", "uninstall"; pauses as "pause:1".
class Journal {
 public:
  Journal();
  // The entries since the journal began (or since the last clear()).
  std::vector<std::string> entries();
  // The entries that `keep` accepts, in order.
  std::vector<std::string> entriesWhere(const std::function<bool(const std::string&)>& keep);
  void clear();

 private:
  void catchUp();
  std::size_t seen_ = 0;
  std::shared_ptr<std::vector<std::string>> entries_;
  devtest::ServiceOverride services_;
};

// Whether a journal entry is a touch at a point ("tap:x,y").
bool isTapEntry(const std::string& e);

// The events of the simulator's state as journal entries.
std::vector<std::string> deviceEvents();

// Whether a file exists and is not empty.
bool nonEmptyFile(const std::string& path);

}  // namespace runtest
}  // namespace brannic
