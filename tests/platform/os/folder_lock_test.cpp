// The folder lock and a fork: a process forked while a job holds its locks
// (os.fork, a process pool of the script) holds none of them, can let none
// of them go, and a later holder takes the folder once the job lets it go,
// with the forked process still running.
#include "platform/os/folder_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/os/owned_fd.h"
#include "support/device_servers.h"

namespace brannic {
namespace {

// Whether another process can take the lock on `path` now.
bool anotherProcessTakes(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(FolderLock::tryTake(path) ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a forked process finds under the lock's number, and what it does
// to it, told in one letter each on `report`:
//   'k' its copy still holds the lock (taking it on that number succeeds,
//       as it does for the description that holds it), 'f' it does not;
//   's' the number opens the same folder, 'o' another file;
// then it lets go of whatever it holds there (LOCK_UN), closes the number
// (`close`) or keeps it, and waits for a byte on `go` before it ends.
void forkedChild(int lockFd, const struct stat& folder, int report, int go, bool close) {
  char said[2];
  said[0] = ::flock(lockFd, LOCK_EX | LOCK_NB) == 0 ? 'k' : 'f';
  struct stat seen {};
  said[1] = ::fstat(lockFd, &seen) == 0 && seen.st_dev == folder.st_dev && seen.st_ino == folder.st_ino ? 's' : 'o';
  ::flock(lockFd, LOCK_UN);
  if (close) ::close(lockFd);
  if (::write(report, said, 2) != 2) ::_exit(1);
  char byte;
  if (::read(go, &byte, 1) < 0) ::_exit(1);
  ::_exit(0);
}

TEST(FolderLockAfterFork, AForkedProcessHoldsNoLockOfTheJobAndCannotLetOneGo) {
  for (const bool byFd : {false, true}) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::string(byFd ? "taken through a descriptor" : "taken by path") +
                   (close ? ", the copy closed" : ", the copy kept"));
      devtest::TempDir dir;
      struct stat folder {};
      ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
      const OwnedFd open(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      std::unique_ptr<FolderLock> lock =
          byFd ? FolderLock::tryTakeAt(open.get(), dir.path()) : FolderLock::tryTake(dir.path());
      ASSERT_TRUE(lock);
      int report[2], go[2];
      ASSERT_EQ(::pipe(report), 0);
      ASSERT_EQ(::pipe(go), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) forkedChild(lock->fd(), folder, report[1], go[0], close);
      ::close(report[1]);
      ::close(go[0]);
      char said[2] = {0, 0};
      ASSERT_EQ(::read(report[0], said, 2), 2);
      ::close(report[0]);
      // The forked process's number holds a description of the same folder
      // that has no lock: taking the lock there fails while the job holds it.
      EXPECT_EQ(said[0], 'f');
      EXPECT_EQ(said[1], 's');
      // Its unlock and its close let nothing go: the job still holds the
      // folder, and its own number is as it was.
      EXPECT_FALSE(anotherProcessTakes(dir.path()));
      EXPECT_EQ(::flock(lock->fd(), LOCK_EX | LOCK_NB), 0);
      // The job ends; the forked process runs on and keeps nothing.
      lock.reset();
      EXPECT_TRUE(anotherProcessTakes(dir.path()));
      EXPECT_EQ(::kill(child, 0), 0);
      if (::write(go[1], "x", 1) != 1) ADD_FAILURE();
      ::close(go[1]);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
}

// A fork in a process whose descriptors are all taken leaves the forked
// process without the lock too: its number then holds /dev/null.
TEST(FolderLockAfterFork, AForkWithNoDescriptorLeftLeavesNoLockEither) {
  devtest::TempDir dir;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // The job's process: it holds the lock, takes every descriptor left,
  // forks, and then lets the lock go.
  const pid_t job = ::fork();
  ASSERT_GE(job, 0);
  if (job == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    std::unique_ptr<FolderLock> lock = FolderLock::tryTake(dir.path());
    if (!lock) ::_exit(1);
    rlimit lowered{};
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    lowered.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    const pid_t forked = ::fork();
    if (forked == 0) {
      struct stat seen {};
      const char said = ::fstat(lock->fd(), &seen) == 0 && S_ISCHR(seen.st_mode) ? 'n' : 'x';
      char byte;
      if (::write(ready[1], &said, 1) != 1 || ::read(go[0], &byte, 1) < 0) ::_exit(1);
      ::_exit(0);
    }
    lock.reset();
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    int status = 0;
    ::waitpid(forked, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
  }
  ::close(ready[1]);
  ::close(go[0]);
  std::string said;
  char byte;
  while (said.size() < 2 && ::read(ready[0], &byte, 1) == 1) said += byte;
  ::close(ready[0]);
  // The job has let the lock go and the forked process runs (it waits on
  // `go`): the folder is free.
  EXPECT_TRUE(said == "nr" || said == "rn") << said;
  EXPECT_TRUE(anotherProcessTakes(dir.path()));
  ::close(go[1]);
  int status = 0;
  ::waitpid(job, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace brannic
