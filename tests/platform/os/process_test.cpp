// Child processes: how they start, and that none outlives the process that
// started it, whatever ends that process.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/fs.h"
#include "support/device_servers.h"

namespace brannic {
namespace {

using Clock = std::chrono::steady_clock;

// Whether the process is still running (a zombie is not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(") ");
  return close != std::string::npos && text.at(close + 2) != 'Z';
}

// The process number written to `file` (whole: renamed into place), once
// it is there; 0 when `job` ended without writing it.
pid_t pidIn(const std::string& file, pid_t job) {
  while (running(job)) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether the process ends within 10 s.
bool endsSoon(pid_t pid) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
  while (running(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !running(pid);
}

TEST(Process, AProgramIsFoundOnPathRunsWithItsArgumentsOrIsNamedWhenItCannotStart) {
  devtest::TempDir dir;
  std::string errors;
  std::vector<std::string> lines;
  const int status = runStreaming({"sh", "-c", "echo \"$1\"; echo two; echo err >&2; exit 3", "sh", "a b;c"},
                                  [&](const std::string& line) { lines.push_back(line); }, errors);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(lines, (std::vector<std::string>{"a b;c\n", "two\n"}));
  EXPECT_EQ(errors, "err\n");

  const std::string plain = joinPath(dir.path(), "plain");
  std::ofstream(plain) << "#!/bin/sh\necho never\n";
  struct Case {
    std::string program;
    int number;
  };
  const Case cases[] = {
      {"brannic-no-such-program", ENOENT},
      {joinPath(dir.path(), "missing"), ENOENT},
      {plain, EACCES},  // not executable
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    try {
      runAndWait({c.program, "x"});
      ADD_FAILURE() << "started";
    } catch (const ProgramNotStarted& e) {
      EXPECT_EQ(e.errnum(), c.number) << e.what();
      EXPECT_EQ(e.filename(), std::optional<std::string>(c.program));
    }
  }
}

// The "job": a process of its own that runs a hung child (a shell whose
// own child sleeps, as a hung adb or aapt), the numbers of both written to
// files. Returns the job's process number.
pid_t startJobWithHungChild(const std::string& shellPid, const std::string& sleeperPid, bool sleeperIsTheChild) {
  const pid_t job = ::fork();
  if (job != 0) return job;
  // The job takes the ending signals as one started from a terminal does,
  // whatever the test program was started with (nohup ignores SIGHUP).
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  const auto write = [](const std::string& what, const std::string& file) {
    return "echo " + what + " > " + file + ".part; mv " + file + ".part " + file + "; ";
  };
  const std::string script = sleeperIsTheChild
                                 ? write("$$", shellPid) + write("$$", sleeperPid) + "exec sleep 120"
                                 : write("$$", shellPid) + "sleep 120 & " + write("$!", sleeperPid) + "wait";
  try {
    runAndWait({"sh", "-c", script});
  } catch (...) {
  }
  ::_exit(0);
}

// SIGKILL to the job: the system kills its child at once.
TEST(Process, AChildIsKilledWhenTheJobIsKilled) {
  devtest::TempDir dir;
  const std::string shellPid = joinPath(dir.path(), "shell"), sleeperPid = joinPath(dir.path(), "sleeper");
  const pid_t job = startJobWithHungChild(shellPid, sleeperPid, true);
  ASSERT_GT(job, 0);
  const pid_t child = pidIn(sleeperPid, job);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(running(child));
  ::kill(job, SIGKILL);
  int status = 0;
  ::waitpid(job, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(endsSoon(child));
}

// SIGTERM or SIGHUP of default action: the child's whole group is stopped,
// then the job ends by the signal, as it would have without a child.
TEST(Process, AnEndingSignalStopsTheChildsGroupThenEndsTheJobAsItMeans) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    devtest::TempDir dir;
    const std::string shellPid = joinPath(dir.path(), "shell"), sleeperPid = joinPath(dir.path(), "sleeper");
    const pid_t job = startJobWithHungChild(shellPid, sleeperPid, false);
    ASSERT_GT(job, 0);
    const pid_t shell = pidIn(shellPid, job), sleeper = pidIn(sleeperPid, job);
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    ::kill(job, sig);
    int status = 0;
    ::waitpid(job, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_TRUE(endsSoon(shell));
    EXPECT_TRUE(endsSoon(sleeper));
  }
}

}  // namespace
}  // namespace brannic
