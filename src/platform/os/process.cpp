#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/os/fs.h"
#include "platform/os/interrupt.h"
#include "platform/os/settings.h"
#include "platform/values/errors.h"

extern char** environ;

namespace brannic {

double childTimeLimitSeconds() { return secondsSetting("BRANNIC_CHILD_TIMEOUT", 600, true); }

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The longest the wait goes without looking for a stop request.
constexpr Millis kStopSlice(100);
// How long a stopped child's group has to end on SIGTERM before SIGKILL.
constexpr Millis kTermGrace(2000);

// Closes a descriptor once, when it is still open.
void closeOnce(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The command as a person would type it: an argument that holds anything
// but letters, digits and a few plain marks is quoted.
std::string commandText(const std::vector<std::string>& argv) {
  std::string out;
  for (const std::string& a : argv) {
    if (!out.empty()) out += ' ';
    const bool plain = !a.empty() && std::all_of(a.begin(), a.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("@%+=:,./_-", c) != nullptr;
    });
    if (plain) {
      out += a;
      continue;
    }
    out += '\'';
    for (char c : a) out += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    out += '\'';
  }
  return out;
}

OSError timedOut(const std::vector<std::string>& argv, double limit) {
  const std::string reason = "the command " + commandText(argv) + " did not end within " + secondsText(limit) +
                             " (the limit BRANNIC_CHILD_TIMEOUT) and was stopped";
  return OSError("[Errno " + std::to_string(ETIMEDOUT) + "] " + reason, ETIMEDOUT, reason);
}

// Waits `ms` (less when a signal comes).
void pause(Millis ms) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ms.count() / 1000);
  ts.tv_nsec = static_cast<long>((ms.count() % 1000) * 1000000);
  nanosleep(&ts, nullptr);
}

// Whether the child has ended, leaving it unreaped: until it is reaped its
// process id, which is also its group's id, stays taken, so a signal to the
// group cannot reach another process.
bool hasEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return true;  // nothing left to wait for
  return info.si_pid == pid;
}

// Reaps the child; its exit status, or 128 + the signal that ended it.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Stops the child and everything of its group, then reaps the child.
void stopGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  const Clock::time_point until = Clock::now() + kTermGrace;
  while (!hasEnded(pid) && Clock::now() < until) pause(Millis(10));
  // The child when it did not end, and whatever of its group is left.
  kill(-pid, SIGKILL);
  reap(pid);
}

// Runs `argv` with its standard output streamed to `onLine` and, when
// `errorOutput` is given, its standard error gathered there. Both pipes are
// read as the child writes them, so that neither fills up while the other
// is waited on.
int runChild(const std::vector<std::string>& argv, const std::function<void(const std::string& line)>& onLine,
             std::string* errorOutput) {
  if (argv.empty()) throw ValueError("empty argument vector");
  // An argument holding a NUL would reach the program cut short (a package
  // path naming another file), as the host's subprocess refuses it too.
  for (const auto& a : argv) refuseEmbeddedNul(a);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));
  int errFds[2] = {-1, -1};
  if (errorOutput != nullptr && pipe2(errFds, O_CLOEXEC) != 0) {
    const int number = errno;
    close(fds[0]);
    close(fds[1]);
    throw OSError(std::string("pipe: ") + std::strerror(number));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (errorOutput != nullptr) posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Read before the start: a bad setting cannot leave a child behind.
  const double limit = std::min(childTimeLimitSeconds(), 1e8);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  const Clock::time_point started = Clock::now();
  close(fds[1]);
  closeOnce(errFds[1]);
  int out = fds[0];
  int err = errFds[0];
  if (rc != 0) {
    closeOnce(out);
    closeOnce(err);
    throw ProgramNotStarted(osError(rc, argv[0]));
  }

  // The next wait: at most a slice, and never past the limit (the limit
  // reached raises).
  const auto waitSlice = [&]() -> Millis {
    if (limit <= 0) return kStopSlice;
    const auto left = std::chrono::duration_cast<Millis>(
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit)) - Clock::now());
    if (left.count() <= 0) throw timedOut(argv, limit);
    return std::min(kStopSlice, left + Millis(1));
  };

  try {
    std::string pending;
    char buf[8192];
    while (out >= 0 || err >= 0) {
      checkInterrupt();
      const Millis wait = waitSlice();
      pollfd watched[2];
      nfds_t count = 0;
      if (out >= 0) watched[count++] = {out, POLLIN, 0};
      if (err >= 0) watched[count++] = {err, POLLIN, 0};
      if (poll(watched, count, static_cast<int>(wait.count())) < 0) {
        if (errno == EINTR) continue;  // a signal: the loop looks for a stop first
        throw osError(errno);
      }
      for (nfds_t i = 0; i < count; ++i) {
        if (watched[i].revents == 0) continue;
        const bool isOut = watched[i].fd == out;
        ssize_t n = read(watched[i].fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          closeOnce(isOut ? out : err);
          continue;
        }
        if (!isOut) {
          errorOutput->append(buf, static_cast<std::size_t>(n));
          continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
          onLine(pending.substr(start, nl + 1 - start));
        pending.erase(0, start);
      }
    }
    if (!pending.empty()) onLine(pending);

    // Both pipes closed: the child has ended or is about to; a child that
    // closed them and went on running is waited for like one that writes.
    Millis nap(1);
    while (!hasEnded(pid)) {
      checkInterrupt();
      pause(std::min(nap, waitSlice()));
      nap = std::min(nap * 2, Millis(50));
    }
  } catch (...) {
    closeOnce(out);
    closeOnce(err);
    stopGroup(pid);
    throw;
  }
  return reap(pid);
}

}  // namespace

int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine) {
  return runChild(argv, onLine, nullptr);
}

int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine, std::string& errorOutput) {
  return runChild(argv, onLine, &errorOutput);
}

ProcessResult runAndWait(const std::vector<std::string>& argv) {
  ProcessResult r;
  r.exitCode = runStreaming(argv, [&](const std::string& line) { r.output += line; });
  return r;
}

}  // namespace brannic
