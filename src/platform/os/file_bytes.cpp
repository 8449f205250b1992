#include "platform/os/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/os/text_file.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

int openForReading(const std::string& path) {
  refuseEmbeddedNul(path);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw osError(errno, path);
  // open(2) lets a folder be opened for reading; only the read would fail.
  // The host's open() refuses it at once, and so does this: a caller that
  // only checks a file must get the same error as one that reads it.
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  if (err != 0) {
    ::close(fd);
    throw osError(err, path);
  }
  return fd;
}

}  // namespace

void checkFileReadable(const std::string& path) { ::close(openForReading(path)); }

std::string readFileBytes(const std::string& path) {
  int fd = openForReading(path);
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      throw osError(err, path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

bool writeWholeFileOrNone(const std::string& path, std::string_view bytes) {
  bool opened = false;
  try {
    TextFile file(path, TextFile::Mode::Truncate);
    opened = true;
    file.write(bytes);
    file.close();
    return true;
  } catch (const OSError&) {
    struct stat st;
    if (opened && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
    return false;
  }
}

}  // namespace brannic
