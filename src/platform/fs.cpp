/*
 * Builds the host-worded OSError texts and errors from an errno value, and wraps stat and mkdir. A
 * path holding a NUL gets false from pathExists and a ValueError from makeFolder before any system
 * call is made.
 */
#include "platform/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/value.h"

namespace brannic {

std::string osErrorText(int err) { return "[Errno " + std::to_string(err) + "] " + std::strerror(err); }

// The path is appended in the host's repr, e.g. "[Errno 2] No such file or directory: 'a/b.txt'".
std::string osErrorText(int err, std::string_view path) { return osErrorText(err) + ": " + reprStr(path); }

OSError osError(int err, const std::string& path) {
  return OSError(osErrorText(err, path), err, std::strerror(err), path);
}

OSError osError(int err) { return OSError(osErrorText(err), err, std::strerror(err)); }

int lastOsError() { return errno; }

namespace {
// A NUL would cut a path short at the system call and name another file.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }
}  // namespace

bool pathExists(const std::string& path) {
  if (holdsNul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void makeFolder(const std::string& path) {
  if (holdsNul(path)) throw ValueError("embedded null byte");
  // errno is read in the same statement as the failed call, before anything can overwrite it; the
  // process umask narrows 0777.
  if (::mkdir(path.c_str(), 0777) != 0) throw osError(errno, path);
}

}  // namespace brannic
