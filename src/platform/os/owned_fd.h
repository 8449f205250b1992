// A file descriptor with one owner: closed when its owner goes, however
// that goes (a return, an error), so that no path of a function has to
// close it by hand. Moved, never copied.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace brannic {

class OwnedFd {
 public:
  OwnedFd() noexcept = default;
  // Takes `fd` (-1: none, as a failed open gives it).
  explicit OwnedFd(int fd) noexcept : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its close's error is lost) and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes it now, for a caller to whom the close's error matters (a write
  // the file system reports only then): the error number, else 0. An
  // interrupted close has closed the descriptor and is no error.
  int close() noexcept {
    if (fd_ < 0) return 0;
    const int fd = release();
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int fd_ = -1;
};

// A folder's entry stream with one owner, as OwnedFd for a descriptor:
// closed (with the descriptor it was opened on) when its owner goes, so
// that an error while reading it leaks nothing. Moved, never copied.
class OwnedDir {
 public:
  OwnedDir() noexcept = default;
  // Takes `dir` (nullptr: none, as a failed open gives it).
  explicit OwnedDir(DIR* dir) noexcept : dir_(dir) {}
  OwnedDir(OwnedDir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  OwnedDir& operator=(OwnedDir&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  OwnedDir(const OwnedDir&) = delete;
  OwnedDir& operator=(const OwnedDir&) = delete;
  ~OwnedDir() { reset(); }

  DIR* get() const noexcept { return dir_; }
  explicit operator bool() const noexcept { return dir_ != nullptr; }

 private:
  // Closes the stream held (its close's error is lost: a stream read from
  // has nothing left to write).
  void reset() noexcept {
    if (dir_ != nullptr) ::closedir(std::exchange(dir_, nullptr));
  }
  DIR* dir_ = nullptr;
};

// Both ends of a pipe.
struct OwnedPipe {
  OwnedFd read;
  OwnedFd write;
};

}  // namespace brannic
