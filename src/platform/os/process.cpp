#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/values/errors.h"
#include "platform/os/fs.h"

extern char** environ;

namespace brannic {

namespace {

// Closes a descriptor once, when it is still open.
void closeOnce(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (errorOutput != nullptr) posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  closeOnce(errFds[1]);
  int out = fds[0];
  int err = errFds[0];
  if (rc != 0) {
    closeOnce(out);
    closeOnce(err);
    throw osError(rc, argv[0]);
  }

  std::string pending;
  char buf[8192];
  while (out >= 0 || err >= 0) {
    pollfd watched[2];
    nfds_t count = 0;
    if (out >= 0) watched[count++] = {out, POLLIN, 0};
    if (err >= 0) watched[count++] = {err, POLLIN, 0};
    if (poll(watched, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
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
  closeOnce(out);
  closeOnce(err);
  if (!pending.empty()) onLine(pending);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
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
