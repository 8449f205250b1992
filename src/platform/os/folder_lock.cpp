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
