/*
 * Starts a program looked up on PATH with its standard output sent into a pipe, passes each output
 * line to a callback as it arrives, then waits for the program and returns its exit status.
 * runAndWait builds on runStreaming by gathering every line into one string.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/fs.h"

extern char** environ;

namespace brannic {

int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine) {
  if (argv.empty()) throw ValueError("empty argument vector");
  // An argument holding a NUL would reach the program cut short (a package
  // path naming another file), as the host's subprocess refuses it too.
  for (const auto& a : argv) refuseEmbeddedNul(a);
  int fds[2];
  // Both ends are close-on-exec; the child gets the write end only as its stdout through the dup2
  // file action.
  if (pipe2(fds, O_CLOEXEC) != 0) throw OSError(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read returns 0 once the child's output ends, instead
  // of waiting forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw osError(rc, argv[0]);
  }

  std::string pending;
  char buf[8192];
  while (true) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A read error other than EINTR ends reading as end of output would.
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      onLine(pending.substr(start, nl + 1 - start));
    pending.erase(0, start);
  }
  close(fds[0]);
  // A last line without a newline is still delivered.
  if (!pending.empty()) onLine(pending);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137, as shells
  // report it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ProcessResult runAndWait(const std::vector<std::string>& argv) {
  ProcessResult r;
  r.exitCode = runStreaming(argv, [&](const std::string& line) { r.output += line; });
  return r;
}

}  // namespace brannic
