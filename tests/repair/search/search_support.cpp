/*
 * Builds the objects the search tests share: a repairer or a bare candidate search rooted at
 * <dir>/out/app, the path of the log both write to, a reader that strips each log line's time and
 * level prefix, and small record builders. A global test environment also moves every test program
 * linking this file into a fresh temporary working directory for its whole run, then returns to
 * the previous directory.
 */
#include "search_support.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace brannic {
namespace searchtest {

std::unique_ptr<RepairV5> makeRepairer(const devtest::TempDir& dir) {
  const std::string out = dir.path() + "/out";
  // The app folder is made first because the repairer's constructor fails with OSError when it is
  // missing.
  std::filesystem::create_directories(out + "/app");
  return std::make_unique<RepairV5>(List(), out + "/app/repairedScript.py", Dict(), "app", out, Dict(), true);
}

std::unique_ptr<CandidateSearch> makeSearch(const devtest::TempDir& dir) {
  std::filesystem::create_directories(dir.path() + "/out/app");
  // The log lies in the folder made just above, so this search and a repairer from makeRepairer
  // write to the same file.
  return std::make_unique<CandidateSearch>(Logger(mainLogPath(dir)), Dict{{"globalTextUpdateList", Dict()}});
}

std::string mainLogPath(const devtest::TempDir& dir) { return dir.path() + "/out/app/main.log"; }

std::vector<std::string> logMessages(const std::string& path, std::size_t from) {
  std::ifstream in(path);
  std::vector<std::string> out;
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    // Lines are skipped by count, so a caller can take the log's size before an action and read
    // only the lines it added.
    if (n++ < from) continue;
    // "[date time] [LEVEL] message"
    std::size_t level = line.find("] [");
    // The second "] " is looked for past the level's opening bracket, so for "[t] [INFO] msg" the
    // message starts two characters after the level's closing bracket; a line lacking either
    // marker is kept whole.
    std::size_t msg = level == std::string::npos ? std::string::npos : line.find("] ", level + 3);
    out.push_back(msg == std::string::npos ? line : line.substr(msg + 2));
  }
  return out;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

Dict stepRecord(const std::string& handle, const Dict& widget, const std::string& shotOld,
                const std::string& shotNew, std::int64_t sIndex) {
  return Dict{{"handle", handle},     {"action", ""},          {"widget", widget},
              {"screenshotPathInit", shotOld}, {"screenshotPath", shotNew}, {"sIndex", sIndex},
              {"needRepair", true}};
}

Dict rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return Dict{{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

}  // namespace searchtest
}  // namespace brannic

namespace {

// Every test program of this folder works in a temporary folder of its own:
// the keypoint matching writes its drawing and the image analysis its log
// into the working directory.
class InTemporaryFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    dir_ = std::make_unique<devtest::TempDir>();
    // Every relative path written during the run now lands in this folder.
    std::filesystem::current_path(dir_->path());
  }
  void TearDown() override {
    // The old directory is restored before the folder is deleted, so the process never stands in a
    // removed directory.
    std::filesystem::current_path(previous_);
    dir_.reset();
  }

 private:
  std::filesystem::path previous_;
  std::unique_ptr<devtest::TempDir> dir_;
};

// Registered during static initialisation, so the environment applies without any code in main;
// gtest owns and deletes it.
const auto* const kInTemporaryFolder = ::testing::AddGlobalTestEnvironment(new InTemporaryFolder);

}  // namespace
