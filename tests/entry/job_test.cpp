#include "entry/job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "parsing/script_check.h"
#include "platform/os/fs.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"
#include "repair/repair_v5.h"
#include "support/service_override.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

// Runs in a fresh working directory, restored afterwards.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("brannic-job-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  fs::path previous_, dir_;
};

TEST_F(InTempDir, GatheringEmptiesLogAndMovesWhatExists) {
  fs::create_directory("log");
  std::ofstream("log/earlier.txt") << "old";
  std::ofstream("main.log") << "m";
  std::ofstream("TestResult") << "t";
  fs::create_directory("12.png");  // a folder of that name moves too
  gatherLogs(openWorkingFolder().get(), dir_.string());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("log")) names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("main.log", "TestResult", "12.png"));
  EXPECT_FALSE(fs::exists("main.log"));
}

TEST_F(InTempDir, APlainFileNamedLogFailsAndMovesNothing) {
  std::ofstream("log") << "not a folder";
  std::ofstream("main.log") << "m";
  // The host's FileExistsError: the number and the path are kept.
  try {
    gatherLogs(openWorkingFolder().get(), dir_.string());
    ADD_FAILURE() << "gatherLogs() did not fail";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EEXIST);
    EXPECT_EQ(e.filename(), std::optional<std::string>((dir_ / "log").string()));
  }
  EXPECT_TRUE(fs::exists("main.log"));
}

TEST_F(InTempDir, AnOutputRootThatIsNoFolderEndsTheJobAndStays) {
  fs::create_directory("root");
  std::ofstream("root/file_output") << "keep";
  fs::create_directory("elsewhere");
  std::ofstream("elsewhere/kept.txt") << "kept";
  fs::create_directory_symlink(fs::absolute("elsewhere"), "root/link_output");
  // Inputs the job takes, so that the output root is what ends it.
  std::ofstream("root/t.py") << "driver = webdriver.Remote(endpoint, desired_caps)\n";
  std::ofstream("old.apk") << "package";
  std::ofstream("new.apk") << "package";
  for (const char* tool : {"file", "link"}) {
    EXPECT_THROW(runJob("notes", "t", "root", "old.apk", "new.apk", "10", tool), OSError) << tool;
  }
  std::ifstream in("root/file_output");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "keep");
  EXPECT_TRUE(fs::is_symlink("root/link_output"));
  EXPECT_TRUE(fs::exists("elsewhere/kept.txt"));
}

// The host's error for a repaired script that does not compile names a
// file that is there: the written script, in place and holding what the
// host compiled, when the host compiles it.
TEST_F(InTempDir, TheRepairedScriptIsInPlaceWhenTheHostCompilesIt) {
  fs::create_directories("out/app");
  std::string seen = "not compiled";
  devtest::ServiceOverride services;
  services.compileScript([&](const std::string& source, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    seen = !in ? "no file at " + path : text.str() == source ? "in place" : "another text";
    throw ValueError("invalid syntax (" + path + ", line 1)");
  });
  RepairV5 repairer(List(), "out/app/repairedScript.py", Dict(), "app", "out", Dict(), true);
  EXPECT_THROW(repairer.repair(), ValueError);
  EXPECT_EQ(seen, "in place");
  EXPECT_TRUE(fs::exists("out/app/repaired.db"));
}

}  // namespace
}  // namespace brannic
