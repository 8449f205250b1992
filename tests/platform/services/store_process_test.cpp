#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/values/errors.h"
#include "platform/os/interrupt.h"
#include "platform/os/process.h"
#include "platform/services/store.h"
#include "platform/values/value_json.h"
#include "support/service_override.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

fs::path tempDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("brannic-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

TEST(Store, WritesReplacesAndReopensWithOrderKept) {
  fs::path dir = tempDir("store");
  std::string path = (dir / "testOldVersion.db").string();
  Dict step{{"handle", "driver.back()"}, {"widget", Dict{{"y", 2}, {"x", 1}}}, {"sIndex", 0},
            {"needRepair", true}, {"ratio", 0.5}, {"none", Value()}};
  {
    Store s(path);
    s.put("testCaseList", List{Value(List{step})});
    step.set("sIndex", 3);
    s.put("testCaseList", List{Value(List{step})});
    s.close();
  }
  Store again(path);
  EXPECT_THAT(again.keys(), ::testing::ElementsAre("testCaseList"));
  auto v = again.get("testCaseList");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->repr(),
            "[[{'handle': 'driver.back()', 'widget': {'y': 2, 'x': 1}, 'sIndex': 3, 'needRepair': True, "
            "'ratio': 0.5, 'none': None}]]");
  EXPECT_FALSE(again.get("other").has_value());
  fs::remove_all(dir);
}

TEST(Store, AFileThatIsNotAStoreIsRefusedAndKept) {
  fs::path dir = tempDir("notstore");
  std::string path = (dir / "repaired.db").string();
  { std::ofstream(path) << "this is a text file, not a database\n"; }
  EXPECT_THROW(Store{path}, OSError);
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "this is a text file, not a database");
  fs::remove_all(dir);
}

TEST(JsonValues, IntegersKeepTheirValueOrAreRefused) {
  EXPECT_EQ(fromJson(Json::parse("9223372036854775807")).repr(), "9223372036854775807");
  EXPECT_EQ(fromJson(Json::parse("-9223372036854775808")).repr(), "-9223372036854775808");
  // One past the largest signed value: refused, never wrapped to a negative.
  EXPECT_THROW(fromJson(Json::parse("9223372036854775808")), ValueError);
  EXPECT_THROW(fromJson(Json::parse("{\"x\": [18446744073709551615]}")), ValueError);
}

TEST(Process, ArgumentsStayWholeAndNothingRunsThroughAShell) {
  fs::path dir = tempDir("proc");
  fs::path marker = dir / "pwned";
  std::vector<std::string> lines;
  std::string tricky = "a b; touch " + marker.string() + " $(id) `x` 'q'";
  int rc = runStreaming({"printf", "%s\\n%s", tricky, "last"},
                        [&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(lines, ::testing::ElementsAre(tricky + "\n", "last"));
  EXPECT_FALSE(fs::exists(marker));
  fs::remove_all(dir);
}

TEST(Process, ExitCodeAndMissingProgram) {
  EXPECT_EQ(runAndWait({"sh", "-c", "echo out; exit 3"}).exitCode, 3);
  EXPECT_EQ(runAndWait({"sh", "-c", "echo out; exit 3"}).output, "out\n");
  try {
    runAndWait({"brannic-no-such-program"});
    ADD_FAILURE();
  } catch (const OSError& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("brannic-no-such-program"));
  }
}

// A store write that the file system refuses (a size limit, as a full disk)
// is the error of its cause naming the file; a store the write created is
// then not there at all, one that was there keeps what it held.
TEST(Store, AWriteTheFileSystemRefusesNamesTheFileAndLeavesNoStoreCutShort) {
  fs::path dir = tempDir("store-limit");
  const std::string path = (dir / "repaired.db").string();
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const auto limited = [&](rlim_t bytes, const std::function<void()>& write) {
    rlimit small = old;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
    try {
      write();
      ADD_FAILURE() << "no error under a limit of " << bytes;
    } catch (const OSError& e) {
      EXPECT_EQ(e.errnum(), EFBIG) << e.what();
      EXPECT_EQ(e.filename().value_or(""), path) << e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
  };
  // Too small for the store itself, then for its value.
  limited(4096, [&] { Store s(path); });
  EXPECT_FALSE(fs::exists(path));
  limited(64 * 1024, [&] {
    Store s(path);
    s.put("repairedTestCaseList", Value(std::string(200 * 1024, 'x')));
  });
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + "-journal"));
  {
    Store s(path);
    s.put("repairedTestCaseList", Value("small"));
  }
  limited(static_cast<rlim_t>(fs::file_size(path)), [&] {
    Store s(path);
    s.put("repairedTestCaseList", Value(std::string(200 * 1024, 'x')));
  });
  std::signal(SIGXFSZ, oldHandler);
  Store again(path);
  EXPECT_EQ(again.get("repairedTestCaseList"), std::optional<Value>(Value("small")));
  again.close();
  fs::remove_all(dir);
}

// Whether the process is still running (a zombie is not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(") ");
  return close != std::string::npos && text.at(close + 2) != 'Z';
}

// Whether the process ends within `limit`. A signal sent to a process is
// acted on when the process next runs: a stopped child's own child may still
// be running for a moment after the stop returns, on a busy machine.
bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

pid_t pidIn(const fs::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// A child that does not end (a hung adb or aapt) ends at the limit or at
// once on a stop request, with what it started: a shell whose own child
// sleeps. Generous bounds show that it ends rather than hangs.
TEST(Process, AHungChildEndsAtItsLimitOrAtAStopWithEverythingItStarted) {
  fs::path dir = tempDir("hung");
  const std::string started = (dir / "sleeper").string();
  const std::vector<std::string> hung = {"sh", "-c", "sleep 120 & echo $! > " + started + "; wait"};
  using Clock = std::chrono::steady_clock;

  ::setenv("BRANNIC_CHILD_TIMEOUT", "0.5", 1);
  Clock::time_point start = Clock::now();
  try {
    runAndWait(hung);
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), ETIMEDOUT);
    EXPECT_EQ(e.reason(), "the command sh -c 'sleep 120 & echo $! > " + started +
                              "; wait' did not end within 0.5 s (the limit BRANNIC_CHILD_TIMEOUT) and was stopped");
    EXPECT_EQ(std::string(e.what()), "[Errno " + std::to_string(ETIMEDOUT) + "] " + e.reason());
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(endsWithin(pidIn(started), std::chrono::seconds(30)));

  // No limit (0): a stop request ends the wait. It is asked for once the
  // child's own child has started (its number is written), so that the
  // stop finds everything the child started.
  ::setenv("BRANNIC_CHILD_TIMEOUT", "0", 1);
  fs::remove(started);
  const std::vector<std::string> hungWhole = {
      "sh", "-c", "sleep 120 & echo $! > " + started + ".part; mv " + started + ".part " + started + "; wait"};
  std::atomic<bool> stop{false}, over{false};
  bool interrupted = false;
  {
    devtest::ServiceOverride services;
    services.stopRequested([&stop] { return stop.load(); });
    std::thread asker([&stop, &over, &started] {
      while (!over && !fs::exists(started)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stop = true;
    });
    start = Clock::now();
    try {
      runStreaming(hungWhole, [](const std::string&) {});
    } catch (const Interrupted&) {
      interrupted = true;
    }
    over = true;
    asker.join();
  }
  clearInterrupt();
  ::unsetenv("BRANNIC_CHILD_TIMEOUT");
  EXPECT_TRUE(interrupted);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(endsWithin(pidIn(started), std::chrono::seconds(30)));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brannic
