#include "platform/os/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/value.h"

namespace brannic {

TextFile::TextFile(const std::string& path, Mode mode) : path_(path) {
  refuseEmbeddedNul(path);
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  fd_ = ::open(path.c_str(), flags, 0666);
  if (fd_ < 0) throw osError(errno, path);
}

TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TextFile::write(std::string_view text) {
  if (fd_ < 0) throw ValueError("I/O operation on closed file.");
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw osError(errno, path_);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TextFile::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw osError(errno, path_);
}

void writeTextFile(const std::string& path, std::string_view text) {
  TextFile file(path, TextFile::Mode::Truncate);
  file.write(text);
  file.close();
}

}  // namespace brannic
