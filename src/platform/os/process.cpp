#include "platform/os/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/os/fs.h"
#include "platform/os/interrupt.h"
#include "platform/os/owned_fd.h"
#include "platform/os/settings.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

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

// Stops the child and everything of its group, then reaps the child; the
// child's exit status as reap() gives it.
int stopGroup(pid_t pid) {
  kill(-pid, SIGTERM);
  const Clock::time_point until = Clock::now() + kTermGrace;
  while (!hasEnded(pid) && Clock::now() < until) pause(Millis(10));
  // The child when it did not end, and whatever of its group is left.
  kill(-pid, SIGKILL);
  return reap(pid);
}

// ---------------------------------------------------------------- ends of the job's process
//
// A SIGTERM or SIGHUP whose action is the default one would end the job's
// process at once and leave a running child (in its group of its own) to
// run on. While a child runs, such a signal is only noted; the run that sees
// it stops its child's group as a stop does, and the signal is then raised
// again with its default action, so the process ends as the signal means it
// to. A signal the host handles (its own handler) or ignores is left as it
// is: the handler's stop reaches the run through the stop request.

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP};

std::atomic<int> endingSignalSeen{0};

extern "C" void noteEndingSignal(int sig) { endingSignalSeen.store(sig); }

struct EndingSignals {
  std::mutex m;
  int runningChildren = 0;
  // For each ending signal: whether its action was replaced, and the action
  // to put back.
  bool replaced[2] = {false, false};
  struct sigaction before[2];
};

EndingSignals& endingSignals() {
  static EndingSignals* s = new EndingSignals();  // used until the process ends
  return *s;
}

// Held for the whole run of a child, from before its start to its reaping.
class EndingSignalsNoted {
 public:
  EndingSignalsNoted() {
    EndingSignals& s = endingSignals();
    std::lock_guard<std::mutex> lock(s.m);
    if (s.runningChildren++ > 0) return;
    for (std::size_t i = 0; i < 2; ++i) {
      struct sigaction noting;
      std::memset(&noting, 0, sizeof noting);
      noting.sa_handler = noteEndingSignal;
      sigemptyset(&noting.sa_mask);
      noting.sa_flags = SA_RESTART;
      s.replaced[i] = false;
      if (sigaction(kEndingSignals[i], nullptr, &s.before[i]) != 0) continue;
      if ((s.before[i].sa_flags & SA_SIGINFO) != 0 || s.before[i].sa_handler != SIG_DFL) continue;
      s.replaced[i] = sigaction(kEndingSignals[i], &noting, nullptr) == 0;
    }
  }
  ~EndingSignalsNoted() {
    EndingSignals& s = endingSignals();
    std::lock_guard<std::mutex> lock(s.m);
    if (--s.runningChildren > 0) return;
    for (std::size_t i = 0; i < 2; ++i) {
      // Put back only while the action is still the noting one: a handler
      // the host installed meanwhile stays.
      struct sigaction now;
      if (s.replaced[i] && sigaction(kEndingSignals[i], nullptr, &now) == 0 &&
          (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == noteEndingSignal)
        sigaction(kEndingSignals[i], &s.before[i], nullptr);
    }
    // Every child is stopped: the signal now has its own effect.
    if (const int sig = endingSignalSeen.exchange(0)) kill(getpid(), sig);
  }
  EndingSignalsNoted(const EndingSignalsNoted&) = delete;
  EndingSignalsNoted& operator=(const EndingSignalsNoted&) = delete;
};

// Raises Interrupted when an ending signal was noted: the run stops its
// child, and the signal takes its effect when the last run ends.
void checkEndingSignal() {
  if (endingSignalSeen.load() != 0) throw Interrupted();
}

// ---------------------------------------------------------------- the start

// The files the program's name may stand for, in the order the system's own
// search (execvp) tries them: the name itself when it holds a separator,
// else the name in each folder of PATH.
std::vector<std::string> programCandidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find(':', start);
    const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    candidates.push_back(folder.empty() ? name : folder + "/" + name);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return candidates;
}

// What the started child needs, prepared by the parent: the child shares
// the parent's memory until it becomes the program, so it allocates
// nothing and only makes calls that are safe there (async-signal-safe).
struct ChildStart {
  char* const* candidates;  // ends with nullptr
  char* const* args;
  int out;
  int err;  // -1: the caller's
  pid_t parent;
  // Written by the child when it could not become the program: the reason.
  // The parent reads it once the child has become the program or ended.
  int number;
};

// Closes every descriptor of the started child but its standard streams:
// the program gets none of the job's (its connections to the Appium
// server, its folders and files, whatever a library of the host opened
// without close-on-exec), so nothing it leaves running holds them after the
// job. System calls alone, as the child may make (async-signal-safe).
__attribute__((no_sanitize_address)) void closeAboveStandardStreams() {
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  // A kernel without close_range: the descriptors /proc lists, read again
  // from the start until a reading finds none left to close.
  const int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(struct dirent64) char entries[2048];
    for (bool closed = true; closed;) {
      closed = false;
      if (lseek(dir, 0, SEEK_SET) != 0) break;
      for (ssize_t n; (n = getdents64(dir, entries, sizeof entries)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
          at += entry->d_reclen;
          int fd = 0;
          const char* digit = entry->d_name;
          for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
          if (*digit != '\0' || digit == entry->d_name || fd <= STDERR_FILENO || fd == dir) continue;
          close(fd);
          closed = true;
        }
      }
    }
    close(dir);
    return;
  }
  // Nor /proc: every number below the limit.
  struct rlimit limit;
  const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < top; ++fd) close(static_cast<int>(fd));
}

// What the started child does before it becomes the program. Records the
// reason it could not start in `start.number` and ends. Not instrumented by
// AddressSanitizer: it runs on a stack the sanitizer does not know, and
// must not touch the allocator the job shares with it.
__attribute__((no_sanitize_address)) int becomeProgram(void* what) {
  ChildStart& start = *static_cast<ChildStart*>(what);
  // Killed when the job's process dies, whatever kills it. The parent may
  // have died before this line: then no signal would come, so the parent
  // is asked after it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != start.parent) _exit(127);
  setpgid(0, 0);
  // The parent's handlers are not the program's, and the parent blocked
  // every signal around the start. The child has a table of handlers of its
  // own (no CLONE_SIGHAND): the parent's stays as it is.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) != 0) continue;
    if ((action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
      action.sa_flags = 0;
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  }
  // The pipes first take their places among the standard streams, then
  // every other descriptor goes (the child has a table of descriptors of its
  // own: the parent's stay open). The input from /dev/null is opened after
  // that, so a table that was full still has room for it.
  int number = 0;
  if (dup2(start.out, STDOUT_FILENO) < 0 || (start.err >= 0 && dup2(start.err, STDERR_FILENO) < 0)) {
    number = errno;
  } else {
    closeAboveStandardStreams();
    const int input = open("/dev/null", O_RDONLY);
    if (input < 0 || (input != STDIN_FILENO && dup2(input, STDIN_FILENO) < 0)) number = errno;
    if (input > STDERR_FILENO) close(input);
  }
  if (number == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool denied = false;
    number = ENOENT;
    for (char* const* candidate = start.candidates; *candidate != nullptr; ++candidate) {
      execve(*candidate, start.args, environ);
      if (errno == EACCES) denied = true;
      else if (errno != ENOENT && errno != ENOTDIR) {
        number = errno;
        break;
      }
      number = denied ? EACCES : errno;
    }
  }
  start.number = number != 0 ? number : ENOEXEC;
  _exit(127);
}

// The bytes a program's arguments and environment take when it starts
// (each string with its NUL, and its pointer), and the longest string.
std::pair<std::size_t, std::size_t> startBytes(char* const* args) {
  std::size_t total = 0, longest = 0;
  for (char* const* list : {args, static_cast<char* const*>(environ)}) {
    for (char* const* at = list; at != nullptr && *at != nullptr; ++at) {
      const std::size_t n = std::strlen(*at) + 1;
      total += n + sizeof(char*);
      longest = std::max(longest, n);
    }
  }
  return {total, longest};
}

// Why a program could not be started, in words, for the error number
// `number`; "" when the system's reason says it all.
std::string whyNotStarted(int number, const std::string& program, char* const* args) {
  switch (number) {
    case ENOENT:
    case ENOTDIR:
      return program.find('/') != std::string::npos ? "there is no such file"
                                                     : "no program of that name is in any folder of PATH";
    case EACCES:
      return "the file is not executable, or a folder on its way may not be searched";
    case ENOEXEC:
      return "the file is not a program the system can run (no executable format it knows, and no #! line)";
    case E2BIG: {
      const auto [total, longest] = startBytes(args);
      return "its arguments and environment are more than the system passes to a program (" +
             std::to_string(total) + " bytes together, the longest string " + std::to_string(longest) + " bytes)";
    }
    case EMFILE: {
      struct rlimit limit;
      const bool known = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
      return "the process has no file descriptor left" +
             (known ? " (its limit RLIMIT_NOFILE is " + std::to_string(limit.rlim_cur) + ")" : std::string());
    }
    case ENFILE:
      return "the system has no file descriptor left";
    case EAGAIN: {
      struct rlimit limit;
      const bool known = getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
      return "no process could be made: the user's limit of processes" +
             (known ? " (RLIMIT_NPROC, " + std::to_string(limit.rlim_cur) + ")" : std::string(" (RLIMIT_NPROC)")) +
             " or the system's is reached";
    }
    case ENOMEM:
      return "there is not enough memory to start a process";
    default:
      return "";
  }
}

// The program of `argv` could not be started, for the system's reason
// `number`: the OSError of that number, naming the program and the cause
// ("[Errno 2] cannot start aapt: no program of that name is in any folder
// of PATH (No such file or directory): 'aapt'").
ProgramNotStarted notStarted(int number, const std::vector<std::string>& argv, char* const* args) {
  const std::string why = whyNotStarted(number, argv[0], args);
  const std::string reason =
      "cannot start " + argv[0] + ": " + (why.empty() ? std::string() : why + " (") + std::strerror(number) +
      (why.empty() ? "" : ")");
  return ProgramNotStarted(
      OSError("[Errno " + std::to_string(number) + "] " + reason + ": " + reprStr(argv[0]), number, reason, argv[0]));
}

// A pipe whose ends close on exec, for the start of `argv`.
OwnedPipe makePipe(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw notStarted(errno, argv, nullptr);
  return OwnedPipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// The stack the started child runs on until it becomes the program.
constexpr std::size_t kChildStackBytes = 64 * 1024;

// Starts the program of `argv` in a process group of its own, its standard
// output on `out` and its standard error on `err` (-1: the caller's).
// ProgramNotStarted when it could not become the program.
//
// The child is started without a copy of the job's memory (a fork copies
// every page the job writes afterwards, as long as the child has not
// become the program): it shares it, on a stack of its own, and the parent
// waits until it has become the program or ended (CLONE_VM | CLONE_VFORK,
// as the C library's posix_spawn does, which cannot ask for the parent's
// death signal).
pid_t startChild(const std::vector<std::string>& argv, int out, int err) {
  const std::vector<std::string> candidates = programCandidates(argv[0]);
  std::vector<char*> candidatePointers;
  for (const auto& c : candidates) candidatePointers.push_back(const_cast<char*>(c.c_str()));
  candidatePointers.push_back(nullptr);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::unique_ptr<char[]> stack(new char[kChildStackBytes]);
  // The stack grows down from its aligned top.
  void* const top = reinterpret_cast<void*>(
      (reinterpret_cast<std::uintptr_t>(stack.get()) + kChildStackBytes) & ~static_cast<std::uintptr_t>(15));

  ChildStart start{candidatePointers.data(), args.data(), out, err, getpid(), 0};
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = clone(becomeProgram, top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int startError = errno;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) throw notStarted(startError, argv, args.data());
  // The child has become the program or ended: its reason is written.
  if (start.number != 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw notStarted(start.number, argv, args.data());
  }
  return pid;
}

// ---------------------------------------------------------------- a run in three parts

// A started child: its number and the read ends of its pipes (the error
// pipe's only when its standard error is captured).
struct RunningChild {
  pid_t pid;
  OwnedFd out;
  OwnedFd err;
};

// The time limit of a run. The limit judges the child alone: the job's own
// process may have been stopped (SIGSTOP, Ctrl-Z) past the limit while the
// child, in a group of its own, ran on and ended. A child found ended when
// the limit is met has not overrun it, whatever the clock says, so the child
// is looked at before it is judged.
struct RunLimit {
  const std::vector<std::string>& argv;
  pid_t pid;
  double seconds;  // 0: none
  Clock::time_point started;

  // The next wait: at most a slice, and never past the limit. At the limit,
  // nothing when the child has ended by itself, and TimeoutError when it
  // still runs.
  std::optional<Millis> nextWait() const {
    if (seconds <= 0) return kStopSlice;
    const auto left = std::chrono::duration_cast<Millis>(
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) -
        Clock::now());
    if (left.count() > 0) return std::min(kStopSlice, left + Millis(1));
    if (hasEnded(pid)) return std::nullopt;
    throw timedOut(argv, seconds);
  }
};

// Part 1: the start, with the pipes of its standard output and (when
// `captureErrors`) standard error; the child's ends are closed here once it
// has them.
RunningChild startRun(const std::vector<std::string>& argv, bool captureErrors) {
  OwnedPipe out = makePipe(argv);
  OwnedPipe err;
  if (captureErrors) err = makePipe(argv);
  const pid_t pid = startChild(argv, out.write.get(), err.write.get());
  return RunningChild{pid, std::move(out.read), std::move(err.read)};
}

// Part 2: reads both pipes as the child writes them, so that neither fills
// up while the other is waited on, until both are closed: each line of the
// output to `onLine`, the error output to `errorOutput`.
void pumpPipes(RunningChild& child, const RunLimit& limit,
               const std::function<void(const std::string& line)>& onLine, std::string* errorOutput) {
  std::string pending;
  char buf[8192];
  while (child.out || child.err) {
    checkEndingSignal();
    checkInterrupt();
    // Past the limit with the child ended, what it wrote is read without
    // waiting: a pipe still open then is held by something it left behind.
    const std::optional<Millis> next = limit.nextWait();
    const Millis wait = next ? *next : Millis(0);
    pollfd watched[2];
    nfds_t count = 0;
    if (child.out) watched[count++] = {child.out.get(), POLLIN, 0};
    if (child.err) watched[count++] = {child.err.get(), POLLIN, 0};
    const int ready = poll(watched, count, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;  // a signal: the loop looks for a stop first
      throw osError(errno);
    }
    if (ready == 0 && !next) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      OwnedFd& from = watched[i].fd == child.out.get() ? child.out : child.err;
      const bool isOut = &from == &child.out;
      ssize_t n = read(from.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        from.reset();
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
}

// Part 3: both pipes closed, the child has ended or is about to; a child
// that closed them and went on running is waited for like one that writes.
// A stop, an ending signal or the limit met on the way raise.
void waitForEnd(pid_t pid, const RunLimit& limit) {
  Millis nap(1);
  while (!hasEnded(pid)) {
    checkEndingSignal();
    checkInterrupt();
    const std::optional<Millis> next = limit.nextWait();
    if (!next) break;  // it ended just now
    pause(std::min(nap, *next));
    nap = std::min(nap * 2, Millis(50));
  }
}

// Runs `argv` with its standard output streamed to `onLine` and, when
// `errorOutput` is given, its standard error gathered there. Whatever ends
// the run early stops the child with its group.
int runChild(const std::vector<std::string>& argv, const std::function<void(const std::string& line)>& onLine,
             std::string* errorOutput) {
  if (argv.empty()) throw ValueError("empty argument vector");
  // An argument holding a NUL would reach the program cut short (a package
  // path naming another file), as the host's subprocess refuses it too.
  for (const auto& a : argv) refuseEmbeddedNul(a);
  // Read before the start: a bad setting cannot leave a child behind.
  const double seconds = std::min(childTimeLimitSeconds(), kLongestSecondsSetting);
  const EndingSignalsNoted endingSignalsNoted;
  RunningChild child = startRun(argv, errorOutput != nullptr);
  const RunLimit limit{argv, child.pid, seconds, Clock::now()};
  try {
    pumpPipes(child, limit, onLine, errorOutput);
    waitForEnd(child.pid, limit);
  } catch (...) {
    child.out.reset();
    child.err.reset();
    stopGroup(child.pid);
    throw;
  }
  // The child ended by itself past the limit with its pipes still held by
  // what it started: that is stopped as at the limit, and the child's own
  // end is its result.
  if (child.out || child.err) {
    child.out.reset();
    child.err.reset();
    return stopGroup(child.pid);
  }
  return reap(child.pid);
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
