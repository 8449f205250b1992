/*
 * Tests of Logger, checked through what reaches the log file and standard error. Each test gets a
 * fresh logging registry and its own empty temporary folder from the fixture, and TearDown shuts
 * the facility down before that folder is removed. Most tests capture standard error around the
 * calls and compare it with the file, since one Logger writes each line to both.
 */
#include "platform/os/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/values/errors.h"
#include "platform/os/logging.h"
#include "support/device_servers.h"
#include "support/service_override.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

using devtest::slurp;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh native registry per test, so loggers of one test do not leak
    // handlers into the next.
    services_.logging(nullptr);
    // The process number and test name in the folder keep concurrent runs and separate tests
    // apart; remove_all first clears whatever an earlier run left there.
    dir_ = fs::temp_directory_path() / ("brannic-logger-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    logFacility().shutdown();
    fs::remove_all(dir_);
  }
  devtest::ServiceOverride services_;
  fs::path dir_;
};

TEST_F(LoggerTest, WritesLevelNamesInTheLineFormatToFileAndStandardError) {
  std::string path = (dir_ / "main.log").string();
  // Constructing the Logger already creates the file, empty, before any line is logged.
  Logger log(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(slurp(path), "");

  ::testing::internal::CaptureStderr();
  log.debug("d");
  // Percent signs and braces must come out as given, so the message is written literally and never
  // used as a format.
  log.info("100% {done} %s %(x)s");
  log.war("w");
  log.error("e");
  log.cri("c");
  std::string err = ::testing::internal::GetCapturedStderr();

  std::string text = slurp(path);
  // File and console get identical text here, so one regex pass over the file checks both.
  EXPECT_EQ(text, err);
  const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] .*)");
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string l; std::getline(lines, l);) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    // The first "] [" ends the timestamp; skipping two characters leaves "[LEVEL] message" for the
    // comparison below.
    got.push_back(l.substr(l.find("] [") + 2));
  }
  EXPECT_THAT(got, ::testing::ElementsAre("[DEBUG] d", "[INFO] 100% {done} %s %(x)s", "[WARNING] w",
                                          "[ERROR] e", "[CRITICAL] c"));
}

TEST_F(LoggerTest, ExistingContentStaysAndLinesAreAppended) {
  std::string path = (dir_ / "TestResult").string();
  { std::ofstream(path) << "earlier\n"; }
  Logger log(path);
  ::testing::internal::CaptureStderr();
  log.info("later");
  ::testing::internal::GetCapturedStderr();
  std::string text = slurp(path);
  // rfind at position 0 returning 0 means the file still starts with the earlier content.
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
  EXPECT_THAT(text, ::testing::EndsWith("[INFO] later\n"));
}

TEST_F(LoggerTest, HandlerThresholdsSplitConsoleAndFile) {
  std::string fileOnly = (dir_ / "a.log").string();
  std::string consoleOnly = (dir_ / "b.log").string();
  // Going by the expectations, the second argument is the console threshold and the third the
  // file's: a logs INFO only to its file, b only to the console.
  Logger a(fileOnly, loglevel::WARNING, loglevel::DEBUG);
  Logger b(consoleOnly, loglevel::DEBUG, loglevel::WARNING);
  ::testing::internal::CaptureStderr();
  a.info("to the file");
  b.info("to the console");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(slurp(fileOnly), ::testing::HasSubstr("to the file"));
  EXPECT_EQ(slurp(consoleOnly), "");
  EXPECT_THAT(err, ::testing::HasSubstr("to the console"));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("to the file")));
}

// The next job of a process makes its repairer's Logger on the same
// main.log again: every line is written once, and to the file now at the
// path even when the earlier file was removed while still open (a job that
// ended with an error never shuts logging down).
TEST_F(LoggerTest, LaterLoggersOnOnePathWriteEveryLineOnceToTheFileNowThere) {
  std::string path = (dir_ / "main.log").string();
  auto count = [](const std::string& s, const std::string& what) {
    std::size_t n = 0;
    // The search restarts one character past each match, so every occurrence is counted.
    for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  };
  Logger first(path);
  ::testing::internal::CaptureStderr();
  first.info("first job");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(slurp(path), "[INFO] first job\n"), 1u);
  EXPECT_EQ(count(err, "[INFO] first job\n"), 1u);
  // first still holds the removed file open; the later Loggers must find and write to the new file
  // at the path.
  fs::remove(path);  // the output root emptied by the next job

  for (const char* job : {"second job", "third job"}) {
    Logger again(path);
    ::testing::internal::CaptureStderr();
    again.info(job);
    // Logging through first's named logger directly must also land once in the new file, so
    // repeated Loggers on one path do not stack handlers.
    first.logger->info(std::string(job) + " direct");
    err = ::testing::internal::GetCapturedStderr();
    std::string text = slurp(path);
    EXPECT_EQ(count(text, std::string("[INFO] ") + job + "\n"), 1u) << text;
    EXPECT_EQ(count(text, std::string("[INFO] ") + job + " direct\n"), 1u) << text;
    EXPECT_EQ(count(err, std::string("[INFO] ") + job + "\n"), 1u) << err;
    EXPECT_EQ(count(err, std::string("[INFO] ") + job + " direct\n"), 1u) << err;
    // The first job's line went with the removed file and must not be copied into the new one.
    EXPECT_EQ(count(text, "first job"), 0u);
  }
}

TEST_F(LoggerTest, CloseClosesEveryLogFileOfTheProcess) {
  std::string p1 = (dir_ / "one.log").string();
  std::string p2 = (dir_ / "two.log").string();
  Logger one(p1);
  Logger two(p2);
  ::testing::internal::CaptureStderr();
  one.close();
  two.info("after close");
  std::string err = ::testing::internal::GetCapturedStderr();
  // close on one Logger stops both the file and console output of another, so it acts on every
  // handler of the process.
  EXPECT_EQ(slurp(p2), "");
  EXPECT_EQ(err, "");
}

TEST_F(LoggerTest, MissingFolderFailsAndCreatesNoFile) {
  std::string path = (dir_ / "missing" / "x.log").string();
  EXPECT_THROW(Logger{path}, OSError);
  EXPECT_FALSE(fs::exists(path));
  // The named logger exists but got no handler from the failed attempt.
  ::testing::internal::CaptureStderr();
  // The failed constructor still registered the named logger, which now prints nothing.
  logFacility().getLogger(path)->info("nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LoggerTest, UnconfiguredLoggerEmitsNothingAtInfo) {
  ::testing::internal::CaptureStderr();
  logFacility().getLogger("vesko")->info("bounds of elements should be examined.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace brannic
