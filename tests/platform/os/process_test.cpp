// Child processes: how they start, and that none outlives the process that
// started it, whatever ends that process.
#include "platform/os/process.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <exception>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/fs.h"
#include "platform/os/owned_fd.h"
#include "support/child_process.h"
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


extern "C" void noteSignal(int) {}

// What a child starts with: its own process group, input from /dev/null and
// no blocked signal; the job's own handlers are left as they were by the
// start (the child puts back the default actions in a table of its own).
TEST(Process, AChildStartsInItsOwnGroupReadingNothingWithTheJobLeftAsItWas) {
  struct sigaction noting {};
  noting.sa_handler = noteSignal;
  sigemptyset(&noting.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &noting, &before), 0);
  std::vector<std::string> lines;
  const int status = runStreaming(
      {"sh", "-c",
       "echo $$; cut -d' ' -f5 /proc/$$/stat; readlink /proc/$$/fd/0; cat; "
       "grep '^SigBlk:' /proc/self/status"},
      [&](const std::string& line) { lines.push_back(line); });
  struct sigaction after {};
  ::sigaction(SIGUSR1, &before, &after);
  EXPECT_EQ(after.sa_handler, &noteSignal);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], lines[0]);  // its group is its own number
  EXPECT_EQ(lines[2], "/dev/null\n");
  EXPECT_EQ(lines[3], "SigBlk:\t0000000000000000\n");
}

// The one-letter state of the process in /proc ('Z': ended, not reaped;
// nothing when it is gone).
char stateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(") ");
  return close == std::string::npos ? '\0' : text.at(close + 2);
}

// The job's process stopped (SIGSTOP, Ctrl-Z) longer than the child limit
// while its child runs: the limit judges the child alone. The child writes
// a first line (the job has started counting once it has it: the job marks
// a file), then waits on a FIFO that is opened only once the job is seen
// stopped; the job is continued once the limit has passed.
TEST(Process, AJobStoppedPastTheLimitReportsWhatItsChildDid) {
  struct Case {
    const char* name;
    std::string afterGo;  // the child's script once the FIFO lets it go
    bool childEnds;       // whether it ends by itself during the stop
    std::string expected;
  };
  const Case cases[] = {
      {"ended by itself", "echo \"got $line\"; exit 3", true, "status 3: ready|got go|"},
      {"ended, leaving a process that holds its output", "sleep 600 & echo $! > \"$dir/left\"; echo left; exit 4",
       true, "status 4: ready|left|"},
      {"still running", "echo late; exec sleep 600", false,
       "OSError 110: [Errno 110] the command sh -c <script> did not end within 1 s (the limit "
       "BRANNIC_CHILD_TIMEOUT) and was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devtest::TempDir dir;
    const std::string fifo = joinPath(dir.path(), "go"), seen = joinPath(dir.path(), "seen");
    const std::string childPid = joinPath(dir.path(), "child"), result = joinPath(dir.path(), "result");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string script = "dir=" + dir.path() + "; echo $$ > \"$dir/child.part\"; mv \"$dir/child.part\" " +
                               "\"$dir/child\"; echo ready; read line < \"$dir/go\"; " + c.afterGo;
    const pid_t job = ::fork();
    ASSERT_GE(job, 0);
    if (job == 0) {
      ::setenv("BRANNIC_CHILD_TIMEOUT", "1", 1);
      std::string text;
      try {
        std::string lines;
        const int status = runStreaming({"sh", "-c", script}, [&](const std::string& line) {
          if (lines.empty()) std::ofstream(seen) << ::getpid();
          lines += line.substr(0, line.size() - 1) + "|";
        });
        text = "status " + std::to_string(status) + ": " + lines;
      } catch (const OSError& e) {
        text = "OSError " + std::to_string(e.errnum()) + ": " + e.what();
        const std::size_t at = text.find(script);
        if (at != std::string::npos) text.replace(at - 1, script.size() + 2, "<script>");
      }
      std::ofstream(result) << text;
      ::_exit(0);
    }
    const pid_t child = pidIn(childPid, job);
    ASSERT_GT(child, 0);
    ASSERT_GT(pidIn(seen, job), 0);  // the job is counting the child's run
    ::kill(job, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(job, &status, WUNTRACED), job);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The job started its count before it was stopped: once the limit has
    // passed from here, it has passed for the job.
    const Clock::time_point pastLimit = Clock::now() + std::chrono::milliseconds(1100);
    {
      std::ofstream go(fifo);  // opens once the child reads
      go << "go\n";
    }
    if (c.childEnds) {
      const Clock::time_point until = Clock::now() + std::chrono::seconds(30);
      while (stateOf(child) != 'Z' && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(stateOf(child), 'Z');
    }
    std::this_thread::sleep_until(pastLimit);
    ::kill(job, SIGCONT);
    ASSERT_EQ(::waitpid(job, &status, 0), job);
    std::ifstream in(result);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(endsSoon(child));
    std::ifstream leftIn(joinPath(dir.path(), "left"));
    pid_t left = 0;
    if (leftIn >> left) EXPECT_TRUE(endsSoon(left));  // what the child left running is stopped
  }
}

// ---------------------------------------------------------------- what a child is given, and a start that fails

// The descriptors fillDescriptors took, given back by releaseDescriptors.
std::vector<int>& filledDescriptors() {
  static std::vector<int> taken;
  return taken;
}

void releaseDescriptors() {
  for (const int fd : filledDescriptors()) ::close(fd);
  filledDescriptors().clear();
}

// The outcome of a start of `argv`: "started: <status>", or the
// ProgramNotStarted's number, filename, text and reason on lines. The error
// is read once the descriptors a case took are given back: the sanitizers'
// checks of an object open descriptors of their own.
std::string startOutcome(const std::vector<std::string>& argv) {
  std::exception_ptr error;
  try {
    return "started: " + std::to_string(runAndWait(argv).exitCode);
  } catch (...) {
    error = std::current_exception();
  }
  releaseDescriptors();
  try {
    std::rethrow_exception(error);
  } catch (const ProgramNotStarted& e) {
    return std::to_string(e.errnum()) + "\n" + e.filename().value_or("(none)") + "\n" + e.what() + "\n" + e.reason();
  }
}

// Takes every descriptor number left below the limit `limit` sets, but
// `spare` of them.
void fillDescriptors(rlim_t limit, int spare) {
  rlimit lowered{};
  ::getrlimit(RLIMIT_NOFILE, &lowered);
  lowered.rlim_cur = limit;
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  std::vector<int>& taken = filledDescriptors();
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
  for (int i = 0; i < spare && !taken.empty(); ++i) {
    ::close(taken.back());
    taken.pop_back();
  }
}

// A program that cannot be started is the OSError of the system's number,
// its filename the program as given and its text naming the program and the
// cause, whatever the cause: not found, not executable, not a program, too
// large a start, no descriptor or no process left. A table of descriptors
// with room for the output's pipe alone still starts the program: the child
// needs no descriptor of its own beyond it.
TEST(Process, AProgramThatCannotStartNamesItselfAndItsCause) {
  devtest::TempDir dir;
  const std::string plain = joinPath(dir.path(), "plain"), garbage = joinPath(dir.path(), "garbage");
  std::ofstream(plain) << "#!/bin/sh\necho never\n";
  std::ofstream(garbage) << std::string("\x7f\x01\x02 no program\n");
  ASSERT_EQ(::chmod(garbage.c_str(), 0755), 0);
  const std::string longArgument(200 * 1024, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::function<std::string()> prepare;  // "" when done, else why the case is skipped
    int number;                            // 0: the program starts
    std::string words;                     // the cause in the reason, before the system's reason
  };
  const auto nothing = [] { return std::string(); };
  const Case cases[] = {
      {"not on PATH", {"brannic-no-such-program", "x"}, nothing, ENOENT,
       "cannot start brannic-no-such-program: no program of that name is in any folder of PATH"},
      {"no such file", {joinPath(dir.path(), "missing")}, nothing, ENOENT,
       "cannot start " + joinPath(dir.path(), "missing") + ": there is no such file"},
      {"not executable", {plain}, nothing, EACCES,
       "cannot start " + plain + ": the file is not executable, or a folder on its way may not be searched"},
      {"not a program", {garbage}, nothing, ENOEXEC,
       "cannot start " + garbage + ": the file is not a program the system can run (no executable format it "
                                   "knows, and no #! line)"},
      {"an argument of 200 KiB", {"true", longArgument}, nothing, E2BIG,
       "cannot start true: its arguments and environment are more than the system passes to a program ("},
      {"an environment of 4 MiB", {"true"},
       [] {
         for (int i = 0; i < 40; ++i)
           ::setenv(("BRANNIC_BIG_" + std::to_string(i)).c_str(), std::string(100 * 1024, 'e').c_str(), 1);
         return std::string();
       },
       E2BIG, "cannot start true: its arguments and environment are more than the system passes to a program ("},
      {"no descriptor left", {"true"},
       [] {
         fillDescriptors(64, 0);
         return std::string();
       },
       EMFILE, "cannot start true: the process has no file descriptor left (its limit RLIMIT_NOFILE is 64)"},
      {"one descriptor left, the pipe needs two", {"true"},
       [] {
         fillDescriptors(64, 1);
         return std::string();
       },
       EMFILE, "cannot start true: the process has no file descriptor left (its limit RLIMIT_NOFILE is 64)"},
      {"room for the output's pipe alone", {"sh", "-c", "read x; exit 7"},
       [] {
         fillDescriptors(64, 2);
         return std::string();
       },
       0, "started: 7"},
      {"no process left", {"true"},
       [] {
         // Root's processes are not counted: the process becomes nobody.
         if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
           return std::string("skip: cannot become nobody");
         const rlimit none{0, 0};
         if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("skip: cannot set RLIMIT_NPROC");
         return std::string();
       },
       EAGAIN, "cannot start true: no process could be made: the user's limit of processes (RLIMIT_NPROC, 0) or the "
               "system's is reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string outcome = devtest::inAProcessOfItsOwn([&] {
      const std::string skip = c.prepare();
      return skip.empty() ? startOutcome(c.argv) : skip;
    });
    if (outcome.rfind("skip: ", 0) == 0) {
      std::cout << c.name << ": " << outcome << "\n";
      continue;
    }
    if (c.number == 0) {
      EXPECT_EQ(outcome, c.words);
      continue;
    }
    std::vector<std::string> parts;
    for (std::size_t at = 0, nl; parts.size() < 3 && (nl = outcome.find('\n', at)) != std::string::npos; at = nl + 1)
      parts.push_back(outcome.substr(at, nl - at));
    ASSERT_EQ(parts.size(), 3u) << outcome;
    const std::string reason = outcome.substr(parts[0].size() + parts[1].size() + parts[2].size() + 3);
    EXPECT_EQ(parts[0], std::to_string(c.number));
    EXPECT_EQ(parts[1], c.argv[0]);
    // "[Errno N] <reason>: '<program>'", as the host words an OSError.
    EXPECT_EQ(parts[2], "[Errno " + std::to_string(c.number) + "] " + reason + ": '" + c.argv[0] + "'");
    EXPECT_EQ(reason.rfind(c.words, 0), 0u) << reason;
    const std::string system = std::string("(") + std::strerror(c.number) + ")";
    EXPECT_EQ(reason.substr(reason.size() - std::min(reason.size(), system.size())), system) << reason;
  }
}

// The descriptors a started child holds, as a child of its own lists them.
std::vector<std::string> descriptorsOfAChild(bool captureErrors) {
  std::vector<std::string> lines;
  std::string errors;
  const auto onLine = [&](const std::string& line) { lines.push_back(line); };
  const std::vector<std::string> argv = {"sh", "-c", "ls /proc/$$/fd"};
  const int status = captureErrors ? runStreaming(argv, onLine, errors) : runStreaming(argv, onLine);
  EXPECT_EQ(status, 0) << errors;
  return lines;
}

// A child holds its standard streams and nothing else of the job's: not a
// file, a socket or a pipe the job opened without close-on-exec (as a
// library of the host may), at any number; the job's own stay open.
TEST(Process, AChildHoldsNothingButItsStandardStreams) {
  devtest::TempDir dir;
  const OwnedFd file(::open(joinPath(dir.path(), "kept").c_str(), O_CREAT | O_WRONLY, 0600));
  const OwnedFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const OwnedFd pipeRead(ends[0]), pipeWrite(ends[1]);
  const OwnedFd high(::dup2(file.get(), 900));
  ASSERT_TRUE(file && socket && high);
  for (const bool captureErrors : {false, true}) {
    SCOPED_TRACE(captureErrors ? "standard error captured" : "standard error the job's");
    EXPECT_EQ(descriptorsOfAChild(captureErrors), (std::vector<std::string>{"0\n", "1\n", "2\n"}));
  }
  for (const int fd : {file.get(), socket.get(), pipeRead.get(), pipeWrite.get(), high.get()})
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << fd;
}

}  // namespace
}  // namespace brannic
