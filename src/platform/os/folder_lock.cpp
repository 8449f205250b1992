#include "platform/os/folder_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/os/fs.h"

namespace brannic {

namespace {

// The descriptors of the locks this process holds. A fork copies every
// descriptor, and a lock of flock belongs to the open file description the
// copies share: the forked process would keep the folder locked for as
// long as it lives (a pool's worker, for hours), and could let the lock go
// (LOCK_UN) while its holder still works. So in the forked process each
// copy is replaced by a description of its own (replaceCopiesInChild).
//
// The mutex is held across a fork (taken before it, let go after it on
// both sides), so the child finds the list whole; and it is held from the
// open of a lock's descriptor to its registering, and from its
// unregistering to its close, so that no fork falls in between and copies
// a lock the list does not name.
struct HeldLocks {
  std::mutex m;
  std::vector<int> fds;
};

HeldLocks& heldLocks() {
  static HeldLocks* const held = new HeldLocks();  // used by the fork handlers until the process ends
  return *held;
}

void lockBeforeFork() { heldLocks().m.lock(); }

void unlockAfterForkInParent() { heldLocks().m.unlock(); }

// In the forked process, which has one thread and may make only
// async-signal-safe calls here: the copy `fd` gets a description of its
// own of the same folder, under the same number. Closing the copy alone
// would not do: it frees its number for another file, which the forked
// process's copy of the lock object would close when it goes.
void replaceCopy(int fd) {
  int fresh = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fresh < 0) {
    // No descriptor left: the copy goes first and its number takes
    // /dev/null (work relative to it then fails, reaching no other folder).
    ::close(fd);
    fresh = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fresh < 0 || fresh == fd) return;
  }
  ::dup3(fresh, fd, O_CLOEXEC);
  ::close(fresh);
}

void replaceCopiesInChild() {
  HeldLocks& held = heldLocks();
  for (const int fd : held.fds) replaceCopy(fd);
  held.m.unlock();
}

void watchForks() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(lockBeforeFork, unlockAfterForkInParent, replaceCopiesInChild); });
}

// Takes the lock of flock on `fd` without waiting: whether it was taken.
// flock: a lock of the open file description, which another descriptor of
// the same folder (another job in this process) does not share.
bool lockNow(int fd, const std::string& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK) return false;
    throw osError(err, path);
  }
  return true;
}

}  // namespace

std::unique_ptr<FolderLock> FolderLock::tryTake(const std::string& path) {
  refuseEmbeddedNul(path);
  watchForks();
  HeldLocks& held = heldLocks();
  const std::lock_guard<std::mutex> guard(held.m);
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw osError(errno, path);
  if (!lockNow(fd.get(), path)) return nullptr;
  held.fds.push_back(fd.get());
  return std::unique_ptr<FolderLock>(new FolderLock(std::move(fd)));
}

std::unique_ptr<FolderLock> FolderLock::tryTakeAt(int folderFd, const std::string& shownPath) {
  watchForks();
  HeldLocks& held = heldLocks();
  const std::lock_guard<std::mutex> guard(held.m);
  // A descriptor of its own (an open file description of its own), so that
  // the lock is this holder's alone, as tryTake's is.
  OwnedFd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw osError(errno, shownPath);
  if (!lockNow(fd.get(), shownPath)) return nullptr;
  held.fds.push_back(fd.get());
  return std::unique_ptr<FolderLock>(new FolderLock(std::move(fd)));
}

FolderLock::~FolderLock() {
  HeldLocks& held = heldLocks();
  const std::lock_guard<std::mutex> guard(held.m);
  const auto at = std::find(held.fds.begin(), held.fds.end(), fd_.get());
  if (at != held.fds.end()) held.fds.erase(at);
  fd_.reset();
}

}  // namespace brannic
