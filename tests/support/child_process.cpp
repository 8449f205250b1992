/*
 * Runs a function in a forked child and returns its text through a pipe. The child writes the
 * whole text and leaves with _exit. The parent reads until end of file, then reaps the child.
 */
#include "support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace devtest {

std::string inAProcessOfItsOwn(const std::function<std::string()>& run) {
  int result[2];
  if (::pipe(result) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    std::string text;
    try {
      text = run();
    } catch (const std::exception& e) {
      text = std::string("error: ") + e.what();
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(result[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  std::string text;
  char buf[4096];
  // End of file comes only once every write end is closed, which is why the parent closes its own
  // copy of result[1] first.
  for (ssize_t n; (n = ::read(result[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

}  // namespace devtest
