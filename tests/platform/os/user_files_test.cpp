// The job's files and folders where they meet the user's: results that are
// whole or not there, a script that is no regular file, a folder locked for
// one holder at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/os/file_bytes.h"
#include "platform/os/folder_lock.h"
#include "platform/os/fs.h"
#include "platform/os/text_file.h"
#include "platform/values/errors.h"
#include "support/device_servers.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

std::size_t entriesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()));
}

// A file-size limit for the scope, as a full disk would cut a write: the
// write fails with EFBIG (SIGXFSZ ignored, as the host ignores it).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST(StagedFile, AResultIsWholeOrAsItWasAndNothingIsLeftBeside) {
  devtest::TempDir dir;
  const std::string script = joinPath(dir.path(), "repairedScript.py");
  writeTextFile(script, "head\n");
  {
    // Appending, in two moments: the place shows the result at the close.
    StagedFile file(script, StagedFile::Mode::Append);
    file.write("body\n");
    EXPECT_EQ(devtest::slurp(script), "head\n");
    file.write("tail\n");
    file.close();
  }
  EXPECT_EQ(devtest::slurp(script), "head\nbody\ntail\n");

  // A write cut by a size limit: the error of its cause naming the result,
  // the place as it was.
  try {
    FileSizeLimit limit(64 * 1024);
    StagedFile file(script, StagedFile::Mode::Append);
    file.write(std::string(100 * 1024, 'x'));
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EFBIG) << e.what();
    EXPECT_EQ(e.filename().value_or(""), script);
  }
  EXPECT_EQ(devtest::slurp(script), "head\nbody\ntail\n");

  // An error between the writes and the close (the file is not closed):
  // nothing is put in place.
  const std::string report = joinPath(dir.path(), "repaired0.txt");
  {
    StagedFile file(report, StagedFile::Mode::Truncate);
    file.write("half of a report");
  }
  EXPECT_FALSE(stdfs::exists(report));
  EXPECT_EQ(entriesIn(dir.path()), 1u);

  // A whole file through a link replaces the link's target, and the limit
  // cuts none.
  const std::string target = joinPath(dir.path(), "target.png");
  const std::string link = joinPath(dir.path(), "01.png");
  writeFileWhole(target, "old");
  stdfs::create_symlink(target, link);
  writeFileWhole(link, "new picture");
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(devtest::slurp(target), "new picture");
  try {
    FileSizeLimit limit(4 * 1024);
    writeFileWhole(link, std::string(8 * 1024, 'p'));
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EFBIG) << e.what();
    EXPECT_EQ(e.filename().value_or(""), link);
  }
  EXPECT_EQ(devtest::slurp(target), "new picture");
  EXPECT_EQ(entriesIn(dir.path()), 3u);
}

TEST(RegularFile, AScriptThatIsNoRegularFileIsRefusedBeforeItIsRead) {
  devtest::TempDir dir;
  const std::string fifo = joinPath(dir.path(), "t.py");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string words;
  };
  // A FIFO without a writer would block its reader; /dev/zero never ends.
  const Case cases[] = {
      {fifo, "the script '" + fifo + "' is a FIFO, not a regular file"},
      {"/dev/zero", "the script '/dev/zero' is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    try {
      readRegularFileBytes(c.path, "the script");
      ADD_FAILURE() << c.path;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.words);
    }
  }
  try {
    readRegularFileBytes(dir.path(), "the script");
    ADD_FAILURE() << "a folder";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EISDIR);
  }
  writeTextFile(joinPath(dir.path(), "s.py"), "x = 1\n");
  EXPECT_EQ(readRegularFileBytes(joinPath(dir.path(), "s.py"), "the script"), "x = 1\n");
}

TEST(PathChecks, RealPathsWithinAFolderAndPlainNames) {
  devtest::TempDir dir;
  const std::string root = realPath(joinPath(dir.path(), "trallo_output"));
  makeFolder(root);
  makeFolder(joinPath(root, "notes"));
  writeTextFile(joinPath(root, "notes/t.py"), "");
  const std::string link = joinPath(dir.path(), "t.py");
  stdfs::create_symlink(joinPath(root, "notes/t.py"), link);
  EXPECT_TRUE(pathWithin(realPath(link), root));
  EXPECT_TRUE(pathWithin(realPath(joinPath(dir.path(), "trallo_output/../trallo_output/x/y")), root));
  EXPECT_TRUE(pathWithin(root, root));
  EXPECT_FALSE(pathWithin(realPath(joinPath(dir.path(), "trallo_output2/t.py")), root));
  EXPECT_FALSE(pathWithin(realPath(dir.path()), root));
  for (const char* bad : {"", ".", "..", "team/notes", "/tmp/notes", "notes/"}) EXPECT_FALSE(isPlainName(bad)) << bad;
  for (const char* good : {"notes", "my app", ".notes", "no..tes"}) EXPECT_TRUE(isPlainName(good)) << good;
}

TEST(FolderLock, OneHolderAtATimeAndNoStaleLockAfterAKill) {
  devtest::TempDir dir;
  std::unique_ptr<FolderLock> first = FolderLock::tryTake(dir.path());
  ASSERT_TRUE(first);
  // Another holder in the same process (another job) is kept out too.
  EXPECT_FALSE(FolderLock::tryTake(dir.path()));
  first.reset();
  EXPECT_TRUE(FolderLock::tryTake(dir.path()));

  // A process that holds the lock and is killed leaves none behind.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const std::unique_ptr<FolderLock> held = FolderLock::tryTake(dir.path());
    const char said = held ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(1);
    while (true) ::pause();
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  EXPECT_EQ(said, 'y');
  EXPECT_FALSE(FolderLock::tryTake(dir.path()));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(FolderLock::tryTake(dir.path()));

  // Only a folder itself is locked: a link to it is refused.
  const std::string link = joinPath(dir.path(), "link");
  stdfs::create_symlink(dir.path(), link);
  EXPECT_THROW(FolderLock::tryTake(link), OSError);

  // Taken through a descriptor of the folder (a job's working folder), the
  // lock is that folder's and its holder's own: the descriptor given stays
  // the caller's and holds no lock of its own.
  const OwnedFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  std::unique_ptr<FolderLock> byFd = FolderLock::tryTakeAt(folder.get(), dir.path());
  ASSERT_TRUE(byFd);
  EXPECT_NE(byFd->fd(), folder.get());
  EXPECT_FALSE(FolderLock::tryTake(dir.path()));
  EXPECT_FALSE(FolderLock::tryTakeAt(folder.get(), dir.path()));
  byFd.reset();
  EXPECT_TRUE(FolderLock::tryTake(dir.path()));
}

}  // namespace
}  // namespace brannic
