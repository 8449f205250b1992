// An exclusive lock on a folder between processes (and between jobs of one
// process), held through an open descriptor of the folder itself.
//
// The operating system drops the lock when the descriptor is closed, so it
// ends with its holder however that ends: a process killed with SIGKILL
// leaves no stale lock behind, and no lock file stands anywhere. The
// descriptor is closed on exec, so a program started never keeps it. The
// lock is advisory: it keeps out only those who ask for it.
//
// A process forked while the lock is held (os.fork, a process pool of the
// script) does not hold it: the lock belongs to the open file description,
// which a fork shares, so the forked process's copy of the descriptor is
// replaced at once by a new description of the same folder that holds no
// lock. The lock then ends when its holder lets it go, whatever the forked
// process goes on doing, and the forked process can neither keep it nor
// let it go.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/os/owned_fd.h"

namespace brannic {

class FolderLock {
 public:
  // Takes the lock on the folder at `path` (not through a link), without
  // waiting: nullptr when another holder has it. OSError naming `path`
  // when the folder cannot be opened (missing, a link, not a folder) or
  // locked.
  static std::unique_ptr<FolderLock> tryTake(const std::string& path);
  // The same on the folder open as `folderFd` (still the caller's), which
  // is opened anew for the lock; `shownPath` names it in the errors.
  static std::unique_ptr<FolderLock> tryTakeAt(int folderFd, const std::string& shownPath);
  ~FolderLock();
  // The open descriptor of the locked folder (the lock's own: never to be
  // closed by the caller), for work relative to the folder itself.
  int fd() const { return fd_.get(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;
};

}  // namespace brannic
