#include "platform/os/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/os/owned_fd.h"
#include "platform/os/text_file.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

OwnedFd openForReading(const std::string& path, int extraFlags = 0) {
  refuseEmbeddedNul(path);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags));
  if (!fd) throw osError(errno, path);
  // open(2) lets a folder be opened for reading; only the read would fail.
  // The host's open() refuses it at once, and so does this: a caller that
  // only checks a file must get the same error as one that reads it.
  struct stat st;
  int err = 0;
  if (::fstat(fd.get(), &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  if (err != 0) throw osError(err, path);
  return fd;
}

}  // namespace

void checkFileReadable(const std::string& path) { openForReading(path); }

namespace {

// Reads what is left of `fd`.
std::string readToEnd(const OwnedFd& fd, const std::string& path) {
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw osError(errno, path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

const char* specialKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

std::string readFileBytes(const std::string& path) { return readToEnd(openForReading(path), path); }

std::string readRegularFileBytes(const std::string& path, const std::string& what) {
  const OwnedFd fd = openForReading(path, O_NONBLOCK);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw osError(errno, path);
  if (!S_ISREG(st.st_mode))
    throw ValueError(what + " " + reprStr(path) + " is " + specialKind(st.st_mode) + ", not a regular file");
  return readToEnd(fd, path);
}

void writeFileWhole(const std::string& path, std::string_view bytes) {
  StagedFile file(path, StagedFile::Mode::Truncate);
  file.write(bytes);
  file.close();
}

void writeFileWholeAt(int folderFd, const std::string& name, const std::string& shownPath, std::string_view bytes) {
  StagedFile file(folderFd, name, shownPath, StagedFile::Mode::Truncate);
  file.write(bytes);
  file.close();
}

bool writeWholeFileOrNone(const std::string& path, std::string_view bytes) {
  try {
    writeFileWhole(path, bytes);
    return true;
  } catch (const OSError&) {
    return false;
  }
}

}  // namespace brannic
