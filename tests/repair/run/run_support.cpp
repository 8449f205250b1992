/*
 * Points the repair system at the shared device simulator through environment variables, builds
 * fixture packages from app models when they are missing or stale, and assembles capabilities,
 * recorded scenarios and bare repairers in temporary folders. recordScenario runs parsing,
 * recording on the old package and labelling in that order, then makes a RepairV5 on the new
 * version's capabilities; bareRepairer skips everything but the repairer. logMessages strips the
 * time and level from log lines. Journal merges the simulator's event list with observed sleeps
 * into one ordered list of text entries, remembering the last event sequence number it has read.
 */
#include "run_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "parsing/script_parser.h"
#include "platform/os/clock.h"
#include "platform/os/process.h"
#include "recording/image_label.h"
#include "recording/record_screen_and_widget.h"
#include "recording/replay.h"

namespace fs = std::filesystem;

namespace brannic {
namespace runtest {

devtest::Simulator& sim() { return devtest::sharedSimulator(); }

void useSimulator() {
  // Both variables are overwritten on every call.
  setenv("BRANNIC_APPIUM_URL", sim().endpoint().c_str(), 1);
  setenv("BRANNIC_SIM_URL", sim().url().c_str(), 1);
  // The flag makes the tools folder be put in front of PATH only once per process; without it,
  // every call would prepend it again.
  static bool pathSet = false;
  if (!pathSet) {
    std::string path = devtest::sourceDir() + "/tools:" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    pathSet = true;
  }
}

namespace {

using devtest::slurp;

std::string modelPath(const std::string& scenario, const std::string& version) {
  return devtest::sourceDir() + "/fixtures/apps/" + scenario + "/" + version + "/app-model.json";
}

}  // namespace

std::string fixturePackage(const std::string& scenario, const std::string& version) {
  const std::string dir = devtest::binaryDir() + "/device-fixtures";
  const std::string out = dir + "/" + scenario + "-" + version + ".apk";
  const std::string model = modelPath(scenario, version);
  fs::create_directories(dir);
  // The built package is reused while it is no older than its model; editing the model triggers a
  // rebuild.
  if (fs::exists(out) && fs::last_write_time(out) >= fs::last_write_time(model)) return out;
  // Built under a name of its own and renamed, so that test programs running
  // side by side never see half a package.
  const std::string tmp = out + "." + std::to_string(getpid()) + ".tmp";
  auto result =
      runAndWait({"python3", devtest::sourceDir() + "/tools/simulator/make_apk.py", model, "--out", tmp});
  // When the build fails, the exception is thrown before the rename, so out is never replaced by a
  // failed build.
  if (result.exitCode != 0) throw std::runtime_error("building " + out + " failed");
  fs::rename(tmp, out);
  return out;
}

std::string fixturePackageId(const std::string& scenario) {
  // The id is always read from the old version's model, whatever version the caps are for.
  return Json::parse(slurp(modelPath(scenario, "old")))["package"].get<std::string>();
}

Dict fixtureCaps(const std::string& scenario, const std::string& version) {
  Dict caps;
  caps["platformName"] = "Android";
  caps["automationName"] = "UiAutomator2";
  caps["autoGrantPermissions"] = true;
  caps["unicodeKeyboard"] = true;
  caps["resetKeyboard"] = true;
  // Of these entries, only "app" depends on the version.
  caps["appPackage"] = fixturePackageId(scenario);
  caps["appActivity"] = ".MainActivity";
  caps["bundleId"] = ".MainActivity";
  caps["app"] = fixturePackage(scenario, version);
  caps["platformVersion"] = "10";
  return caps;
}

std::string fixtureScript(const std::string& scenario) {
  return devtest::sourceDir() + "/fixtures/apps/" + scenario + "/" + scenario + "_test.py";
}

Dict Recorded::step(std::size_t k, std::size_t i) const { return testCaseList[k].asList()[i].asDict(); }

Recorded recordScenario(const std::string& scenario) {
  useSimulator();
  Recorded r;
  r.dir = std::make_unique<devtest::TempDir>();
  r.output = r.dir->path() + "/out";
  r.appName = scenario;
  fs::create_directory(r.output);
  r.testCaseList = TestCaseParse(fixtureScript(scenario), r.output, scenario).getTestCaseList();
  Dict oldCaps = fixtureCaps(scenario, "old");
  {
    ConsoleLines quiet;  // the recorder's progress lines are not under test here
    // The recorder lives only in this block, so it is gone before labelling starts.
    RecordScreenAndWidget recorder(fixturePackage(scenario, "old"), r.testCaseList, oldCaps);
    recorder.instrumentDriver();
  }
  ImageLabel label(r.testCaseList);
  label.getXmlLabel();
  // Recording used the old caps; the repairer gets those of the new version.
  r.caps = fixtureCaps(scenario, "new");
  r.repairer = std::make_unique<RepairV5>(r.testCaseList, r.appFolder() + "/repairedScript.py", label.getSBridge(),
                                          scenario, r.output, r.caps, true);
  return r;
}

// This matches bareRepairer's layout: output root <dir>/out, app name "app".
std::string Bare::logPath() const { return dir->path() + "/out/app/main.log"; }

Bare bareRepairer(const Dict& caps, const List& testCaseList) {
  useSimulator();
  Bare b;
  b.dir = std::make_unique<devtest::TempDir>();
  // The folder must exist before the repairer is made, since its script path and logPath() both
  // lie inside it.
  fs::create_directories(b.dir->path() + "/out/app");
  b.repairer = std::make_unique<RepairV5>(testCaseList, b.dir->path() + "/out/app/repairedScript.py", Dict(), "app",
                                          b.dir->path() + "/out", caps, true);
  return b;
}

void LiveUnchangedApp::SetUp() {
  caps_ = fixtureCaps("unchanged", "old");
  bare_ = bareRepairer(caps_);
  // The session is opened with the same caps the repairer was made with and then handed to it.
  bare_.repairer->setDriver(replay::openSession(caps_));
}

std::vector<std::string> logMessages(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  std::string line;
  while (std::getline(in, line)) {
    // "[2024-01-01 10:00:00] [INFO] message"
    std::size_t at = line.find("] [");
    if (at == std::string::npos) continue;
    std::size_t end = line.find("] ", at + 3);
    if (end == std::string::npos) continue;
    out.push_back(line.substr(end + 2));
  }
  return out;
}

namespace {

std::string number(double d) {
  // Whole numbers print with no decimal point (1.0 gives "1"); any other value goes through the
  // stream's default format (0.5 gives "0.5").
  if (std::floor(d) == d) return std::to_string(static_cast<long long>(d));
  std::ostringstream s;
  s << d;
  return s.str();
}

std::string entryOf(const Json& e) {
  const std::string kind = e["kind"].get<std::string>();
  auto n = [&](const char* key) { return std::to_string(e[key].get<long long>()); };
  if (kind == "tap" || kind == "long_press") return kind + ":" + n("x") + "," + n("y");
  if (kind == "key") return "key:" + n("code");
  if (kind == "swipe") return "swipe:" + n("x1") + "," + n("y1") + "," + n("x2") + "," + n("y2");
  if (kind == "text") return "text:" + e["text"].get<std::string>();
  // Kinds with no coordinates, such as click, back, session or quit, are returned as their bare
  // kind.
  return kind;
}

long long lastSeq() {
  const Json events = sim().state()["events"];
  // With no events this is 0; otherwise it is the seq of the last event in the list.
  return events.empty() ? 0 : events.back()["seq"].get<long long>();
}

}  // namespace

std::vector<std::string> deviceEvents() {
  std::vector<std::string> out;
  const Json state = sim().state();
  // Unlike Journal, this returns every event in the simulator's state, with no starting point and
  // no pauses.
  for (const Json& e : state["events"]) out.push_back(entryOf(e));
  return out;
}

Journal::Journal() : entries_(std::make_shared<std::vector<std::string>>()) {
  // Events from before the journal's creation are treated as already seen.
  seen_ = static_cast<std::size_t>(lastSeq());
  services_.sleepObserver([this](double seconds) {
    // Device events are caught up before the pause is appended, so the pause lands after the
    // events that preceded it.
    catchUp();
    entries_->push_back("pause:" + number(seconds));
  });
}

// Example: with seen_ at 4 and events 3 to 6, entries for 5 and 6 are appended and seen_ becomes
// 6.
void Journal::catchUp() {
  const Json state = sim().state();
  for (const Json& e : state["events"]) {
    const auto seq = static_cast<std::size_t>(e["seq"].get<long long>());
    if (seq <= seen_) continue;
    entries_->push_back(entryOf(e));
    seen_ = seq;
  }
}

std::vector<std::string> Journal::entries() {
  // Catching up here also includes events that came after the last observed sleep.
  catchUp();
  return *entries_;
}

std::vector<std::string> Journal::entriesWhere(const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> kept;
  for (const std::string& e : entries())
    if (keep(e)) kept.push_back(e);
  return kept;
}

// "long_press:" entries do not match this prefix.
bool isTapEntry(const std::string& e) { return e.rfind("tap:", 0) == 0; }

void Journal::clear() {
  // Catching up before clearing marks the current events as seen, so they do not come back at the
  // next catch-up.
  catchUp();
  entries_->clear();
}

bool nonEmptyFile(const std::string& path) {
  std::error_code ec;
  // Both calls take an error code, so a missing path gives false instead of an exception.
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

}  // namespace runtest
}  // namespace brannic
