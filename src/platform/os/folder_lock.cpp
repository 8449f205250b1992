#include "platform/os/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os/fs.h"

namespace brannic {

std::unique_ptr<FolderLock> FolderLock::tryTake(const std::string& path) {
  refuseEmbeddedNul(path);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw osError(errno, path);
  return lockOpen(std::move(fd), path);
}

std::unique_ptr<FolderLock> FolderLock::tryTakeAt(int folderFd, const std::string& shownPath) {
  // A descriptor of its own (an open file description of its own), so that
  // the lock is this holder's alone, as tryTake's is.
  OwnedFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw osError(errno, shownPath);
  return lockOpen(std::move(fd), shownPath);
}

std::unique_ptr<FolderLock> FolderLock::lockOpen(OwnedFd fd, const std::string& path) {
  // flock: a lock of the open file description, which another descriptor
  // of the same folder (another job in this process) does not share.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return nullptr;
    throw osError(err, path);
  }
  return std::unique_ptr<FolderLock>(new FolderLock(std::move(fd)));
}

}  // namespace brannic
