#include "platform/os/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/values/errors.h"
#include "platform/values/value.h"
#include "platform/os/file_bytes.h"
#include "platform/os/interrupt.h"
#include "platform/os/logger.h"
#include "platform/os/process.h"
#include "platform/services/store.h"
#include "platform/os/text_file.h"
#include "support/device_servers.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

TEST(PathParts, JoinAndParentAsTheHostDoes) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  };
  const Case cases[] = {
      {"root", "trallo_output", "root/trallo_output"},
      {"root/", "x.py", "root/x.py"},
      {"", "x.py", "x.py"},
      {"root", "/abs/x", "/abs/x"},
      {"root", "", "root/"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;

  EXPECT_EQ(parentFolder("out/notes/repaired.txt"), "out/notes");
  EXPECT_EQ(parentFolder("repaired.txt"), "");
  EXPECT_EQ(parentFolder("/repaired.txt"), "/");
}

// The number and the path of a failed call, as the host's OSError keeps them.
void expectOsError(const std::function<void()>& f, int errnum, const std::string& path) {
  try {
    f();
    ADD_FAILURE() << "no OSError";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), errnum) << e.what();
    EXPECT_EQ(e.filename(), std::optional<std::string>(path)) << e.what();
  }
}

TEST(Folders, KindsMakingRemovingAndMoving) {
  devtest::TempDir dir;
  const std::string folder = joinPath(dir.path(), "f");
  const std::string file = joinPath(dir.path(), "file");
  const std::string link = joinPath(dir.path(), "link");
  std::ofstream(file) << "x";
  makeFolderIfMissing(folder);
  makeFolderIfMissing(folder);  // already there: nothing happens
  stdfs::create_directory_symlink(folder, link);

  EXPECT_EQ(pathKind(folder, true), PathKind::Folder);
  EXPECT_EQ(pathKind(file, true), PathKind::Other);
  EXPECT_EQ(pathKind(link, true), PathKind::Folder);
  EXPECT_EQ(pathKind(link, false), PathKind::Link);
  EXPECT_EQ(pathKind(joinPath(dir.path(), "none"), true), PathKind::None);
  EXPECT_EQ(pathKind(joinPath(file, "below"), true), PathKind::None);  // through a file

  expectOsError([&] { makeFolderIfMissing(file); }, EEXIST, file);
  expectOsError([&] { removeFolderTree(file); }, ENOTDIR, file);
  try {
    removeFolderTree(link);
    ADD_FAILURE() << "a link was removed";
  } catch (const OSError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot call rmtree on a symbolic link: '" + link + "'");
  }
  EXPECT_EQ(pathKind(folder, false), PathKind::Folder);

  std::ofstream(joinPath(folder, "inner.txt")) << "y";
  renamePath(file, joinPath(folder, "moved"));
  EXPECT_EQ(pathKind(joinPath(folder, "moved"), false), PathKind::Other);
  expectOsError([&] { renamePath(file, joinPath(folder, "again")); }, ENOENT, file);
  removeFolderTree(folder);
  EXPECT_EQ(pathKind(folder, false), PathKind::None);
  removeAll(folder);  // nothing there: nothing happens
}

// The files below `folder`, links not followed: relative path -> content
// (a link as "-> target").
std::map<std::string, std::string> filesBelow(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (auto it = stdfs::recursive_directory_iterator(folder); it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string rel = stdfs::relative(it->path(), folder).string();
    if (it->is_symlink()) found[rel] = "-> " + stdfs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) found[rel] = devtest::slurp(it->path().string());
    else found[rel] = "folder";
  }
  return found;
}

// A folder swapped for a link (or a file) by another process while the
// removal runs is removed as what it has become; the link is never
// followed, so the user's folder behind it stays whole.
TEST(Removal, AFolderSwappedForALinkWhileTheRemovalRunsIsRemovedAsTheLink) {
  struct Case {
    const char* what;
    const char* swapped;  // the folder swapped as the removal is about to open it
    std::function<void(const std::string& at, const std::string& user, const std::string& aside)> swap;
  };
  const auto linkToUser = [](const std::string& at, const std::string& user, const std::string& aside) {
    stdfs::rename(at, aside);
    stdfs::create_directory_symlink(user, at);
  };
  const auto linkToUserFile = [](const std::string& at, const std::string& user, const std::string& aside) {
    stdfs::rename(at, aside);
    stdfs::create_symlink(joinPath(user, "keep.txt"), at);
  };
  const auto file = [](const std::string& at, const std::string&, const std::string& aside) {
    stdfs::rename(at, aside);
    std::ofstream(at) << "a file now";
  };
  const Case cases[] = {
      {"a top folder for a link to the user's folder", "old", linkToUser},
      {"a deeper folder for a link to the user's folder", "old/0", linkToUser},
      {"a folder for a link to a user's file", "old/0", linkToUserFile},
      {"a folder for a file", "old", file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devtest::TempDir dir;
    const std::string root = joinPath(dir.path(), "out");
    const std::string user = joinPath(dir.path(), "user");
    for (const char* folder : {"out", "out/old", "out/old/0", "user", "user/inner"})
      makeFolder(joinPath(dir.path(), folder));
    for (const char* f : {"out/a.txt", "out/old/b.txt", "out/old/0/01.png", "user/keep.txt", "user/inner/k.txt"})
      std::ofstream(joinPath(dir.path(), f)) << f;
    const auto userBefore = filesBelow(user);
    const std::string swappedAt = joinPath(root, c.swapped);
    int swaps = 0;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    removeFolderContentsAt(fd, root, [&](const std::string& folder) {
      if (folder == swappedAt && swaps++ == 0) c.swap(folder, user, joinPath(dir.path(), "aside"));
    });
    ::close(fd);
    EXPECT_EQ(swaps, 1);
    EXPECT_EQ(filesBelow(root), (std::map<std::string, std::string>{}));
    EXPECT_EQ(filesBelow(user), userBefore);
  }

  // The path-named forms take a link for a link too.
  devtest::TempDir dir;
  const std::string user = joinPath(dir.path(), "user");
  makeFolder(user);
  std::ofstream(joinPath(user, "keep.txt")) << "keep";
  const std::string link = joinPath(dir.path(), "link");
  stdfs::create_directory_symlink(user, link);
  removeAll(link);
  EXPECT_EQ(pathKind(link, false), PathKind::None);
  EXPECT_EQ(devtest::slurp(joinPath(user, "keep.txt")), "keep");
  stdfs::create_directory_symlink(user, link);
  expectOsError([&] { removeFolderContents(link); }, ENOTDIR, link);
  EXPECT_EQ(devtest::slurp(joinPath(user, "keep.txt")), "keep");
}

// A stop request ends the removal within a slice, the rest left in place.
TEST(Removal, AStopRequestEndsItWithTheRestLeft) {
  devtest::TempDir dir;
  const std::string root = joinPath(dir.path(), "out");
  makeFolder(root);
  for (int i = 0; i < 20; ++i) {
    const std::string folder = joinPath(root, "f" + std::to_string(i));
    makeFolder(folder);
    for (int j = 0; j < 10; ++j) std::ofstream(joinPath(folder, std::to_string(j))) << j;
  }
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool interrupted = false;
  try {
    // A stop asked for as the first folder is entered, the removal then
    // taking longer than a slice on it.
    removeFolderContentsAt(fd, root, [](const std::string&) {
      if (interruptRequested()) return;
      requestInterrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
    });
  } catch (const Interrupted&) {
    interrupted = true;
  }
  ::close(fd);
  clearInterrupt();
  EXPECT_TRUE(interrupted);
  EXPECT_GE(filesBelow(root).size(), 19u * 11u);
}

TEST(WholeFiles, AWriteThatFailsLeavesNoFile) {
  devtest::TempDir dir;
  const std::string path = joinPath(dir.path(), "shot.png");
  EXPECT_TRUE(writeWholeFileOrNone(path, std::string("\x89PNG\0data", 9)));
  EXPECT_EQ(readFileBytes(path), std::string("\x89PNG\0data", 9));
  EXPECT_FALSE(writeWholeFileOrNone(joinPath(dir.path(), "missing/shot.png"), "x"));
  EXPECT_EQ(pathKind(joinPath(dir.path(), "missing"), false), PathKind::None);
  if (stdfs::exists("/dev/full")) {
    // A full device refuses the bytes after the file was opened.
    EXPECT_FALSE(writeWholeFileOrNone("/dev/full", "x"));
    EXPECT_TRUE(stdfs::exists("/dev/full"));  // no regular file: left alone
  }
  EXPECT_THROW(writeWholeFileOrNone(std::string("a\0b", 3), "x"), ValueError);
}

// A NUL cuts a path short at the system call: "<dir>/keep\0/x" would name
// "<dir>/keep". Every function of the layer that hands a path to the system
// refuses such a path with the host's ValueError before touching anything,
// so the folder (and the file) the cut path names keep every byte.
TEST(EmbeddedNul, EveryPathFunctionRefusesItAndTouchesNothing) {
  devtest::TempDir dir;
  const std::string folder = joinPath(dir.path(), "keep");
  const std::string file = joinPath(folder, "data.bin");
  const std::string other = joinPath(dir.path(), "other.txt");
  const std::string content("old\0content\n", 12);
  makeFolder(folder);
  { std::ofstream(file, std::ios::binary) << content; }
  { std::ofstream(other) << "other"; }
  // Cut at the NUL, each names the folder or the file above.
  const std::string cutFolder = folder + std::string(1, '\0') + "/trallo_output";
  const std::string cutFile = file + std::string(1, '\0') + ".new";

  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"pathKind", [&] { pathKind(cutFolder, true); }},
      {"pathKind of a link", [&] { pathKind(cutFolder, false); }},
      {"makeFolder", [&] { makeFolder(cutFolder); }},
      {"makeFolderIfMissing", [&] { makeFolderIfMissing(cutFolder); }},
      {"removeFolderTree", [&] { removeFolderTree(cutFolder); }},
      {"removeAll", [&] { removeAll(cutFolder); }},
      {"removeAll of a file", [&] { removeAll(cutFile); }},
      {"renamePath from", [&] { renamePath(cutFile, joinPath(dir.path(), "moved")); }},
      {"renamePath to", [&] { renamePath(other, cutFile); }},
      {"readFileBytes", [&] { readFileBytes(cutFile); }},
      {"checkFileReadable", [&] { checkFileReadable(cutFile); }},
      {"writeWholeFileOrNone", [&] { writeWholeFileOrNone(cutFile, "new"); }},
      {"TextFile truncating", [&] { TextFile(cutFile, TextFile::Mode::Truncate); }},
      {"TextFile appending", [&] { TextFile(cutFile, TextFile::Mode::Append); }},
      {"writeTextFile", [&] { writeTextFile(cutFile, "new"); }},
      {"Store", [&] { Store store(cutFile); }},
      {"Logger", [&] { Logger logger(cutFile); }},
      {"runAndWait", [&] { runAndWait({"rm", "-rf", cutFolder}); }},
      {"runAndWait program", [&] { runAndWait({std::string("rm\0x", 4), "-rf", folder}); }},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), "embedded null byte") << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
    EXPECT_EQ(devtest::slurp(file), content) << c.name;
    EXPECT_EQ(devtest::slurp(other), "other") << c.name;
    // Nothing made or moved beside them.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 2) << c.name;
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()), 1) << c.name;
  }
  // Whether something is there is only asked: no, as the host's
  // os.path.exists answers.
  EXPECT_FALSE(pathExists(cutFolder));
}

TEST(WholeFiles, AFolderIsRefusedWhenCheckedAsWhenRead) {
  // open(2) lets a folder be opened for reading: checking a file must not
  // take it for one. Both ways give the host's IsADirectoryError, as a
  // missing file gives its error both ways.
  devtest::TempDir dir;
  const std::string folder = joinPath(dir.path(), "01.png");
  makeFolder(folder);
  const std::string missing = joinPath(dir.path(), "02.png");
  struct Case {
    std::string path;
    int errnum;
    const char* reason;
  };
  for (const Case& c : {Case{folder, EISDIR, "Is a directory"}, Case{missing, ENOENT, "No such file or directory"}}) {
    for (const auto& [how, op] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"checked", [&c] { checkFileReadable(c.path); }}, {"read", [&c] { readFileBytes(c.path); }}}) {
      SCOPED_TRACE(c.path + " " + how);
      try {
        op();
        ADD_FAILURE() << "no error";
      } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), c.errnum);
        EXPECT_EQ(e.filename(), std::optional<std::string>(c.path));
        EXPECT_EQ(std::string(e.what()),
                  "[Errno " + std::to_string(c.errnum) + "] " + c.reason + ": '" + c.path + "'");
      }
    }
  }
}

// The working directory of the moment, changed for the scope and put back.
class ChangedWorkingDirectory {
 public:
  explicit ChangedWorkingDirectory(const std::string& to) : previous_(stdfs::current_path()) {
    stdfs::current_path(to);
  }
  ~ChangedWorkingDirectory() { stdfs::current_path(previous_); }

 private:
  stdfs::path previous_;
};

// A bind mount of a folder for the scope (read-only when asked); `ok` is
// false where the process may not mount (then nothing is mounted).
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& at, bool readOnly) : at_(at) {
    ok_ = ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (ok_ && readOnly &&
        ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount2(at.c_str(), MNT_DETACH);
      ok_ = false;
    }
  }
  ~BindMount() {
    if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::string at_;
  bool ok_ = false;
};

// A job's working folder is held open: every entry it makes, moves or
// removes there is named relative to that descriptor, so a change of the
// working directory meanwhile (another thread's chdir) moves nothing of it
// to the other folder.
TEST(FolderDescriptor, EntriesGoToTheFolderHeldWhateverTheWorkingDirectoryIs) {
  devtest::TempDir dir;
  const std::string held = joinPath(dir.path(), "held");
  const std::string other = joinPath(dir.path(), "other");
  makeFolder(held);
  makeFolder(other);
  makeFolder(joinPath(other, "log"));
  std::ofstream(joinPath(other, "log/mine.txt")) << "the user's";
  std::ofstream(joinPath(other, "main.log")) << "the other folder's";
  const OwnedFd fd = openFolderAt(AT_FDCWD, held, held);
  const ChangedWorkingDirectory inOther(other);

  std::ofstream(joinPath(held, "log")) << "a file";
  expectOsError([&] { makeFolderAtIfMissing(fd.get(), "log", "shown/log"); }, EEXIST, "shown/log");
  removeAllAt(fd.get(), "log", "shown/log");
  EXPECT_EQ(pathKindAt(fd.get(), "log", false, "shown/log"), PathKind::None);
  makeFolderAtIfMissing(fd.get(), "log", "shown/log");
  makeFolderAtIfMissing(fd.get(), "log", "shown/log");  // already there: nothing happens
  std::ofstream(joinPath(held, "log/earlier.txt")) << "earlier";
  writeFileWholeAt(fd.get(), "12.png", "shown/12.png", "png");
  TextFile appended(fd.get(), "main.log", "shown/main.log", TextFile::Mode::Append);
  appended.write("line\n");
  appended.close();
  EXPECT_EQ(pathKindAt(fd.get(), "12.png", false, "shown/12.png"), PathKind::Other);
  EXPECT_EQ(pathKindAt(fd.get(), "log", true, "shown/log"), PathKind::Folder);

  removeAllAt(fd.get(), "log", "shown/log");
  makeFolderAtIfMissing(fd.get(), "log", "shown/log");
  const OwnedFd log = openFolderAt(fd.get(), "log", "shown/log");
  renameAt(fd.get(), "12.png", log.get(), "12.png", "shown/12.png");
  renameAt(fd.get(), "main.log", log.get(), "main.log", "shown/main.log");
  expectOsError([&] { renameAt(fd.get(), "gone", log.get(), "gone", "shown/gone"); }, ENOENT, "shown/gone");

  EXPECT_EQ(filesBelow(held), (std::map<std::string, std::string>{
                                  {"log", "folder"}, {"log/12.png", "png"}, {"log/main.log", "line\n"}}));
  EXPECT_EQ(filesBelow(other), (std::map<std::string, std::string>{{"log", "folder"},
                                                                   {"log/mine.txt", "the user's"},
                                                                   {"main.log", "the other folder's"}}));

  // The folder in force for a thread's own files: the working directory
  // outside a scope, the one held inside it, and the earlier one after it;
  // another thread keeps its own.
  EXPECT_EQ(scopedWorkingFolder(), AT_FDCWD);
  {
    const WorkingFolderScope scope(fd.get());
    EXPECT_EQ(scopedWorkingFolder(), fd.get());
    int seenByAnother = 0;
    std::thread([&seenByAnother] { seenByAnother = scopedWorkingFolder(); }).join();
    EXPECT_EQ(seenByAnother, AT_FDCWD);
  }
  EXPECT_EQ(scopedWorkingFolder(), AT_FDCWD);
}

// A folder is known by its identity, whatever path reaches it: a link, a
// path below it that does not exist yet, a bind mount.
TEST(FolderIdentity, AnyPathToTheFolderIsInsideItAndNoOtherIs) {
  devtest::TempDir dir;
  const std::string log = joinPath(dir.path(), "log");
  const std::string beside = joinPath(dir.path(), "beside");
  makeFolder(log);
  makeFolder(joinPath(log, "mine"));
  makeFolder(beside);
  stdfs::create_directory_symlink(log, joinPath(dir.path(), "link"));
  const OwnedFd fd = openFolderAt(AT_FDCWD, log, log);
  const FileId id = fileIdOf(fd.get(), log);
  EXPECT_EQ(fileIdAt(AT_FDCWD, log, log), std::optional<FileId>(id));
  EXPECT_EQ(fileIdAt(AT_FDCWD, joinPath(dir.path(), "none"), "none"), std::nullopt);
  EXPECT_NE(fileIdAt(AT_FDCWD, beside, beside), std::optional<FileId>(id));

  const std::pair<std::string, bool> cases[] = {
      {log, true},
      {joinPath(log, "mine/t.py"), true},
      {joinPath(dir.path(), "link/mine"), true},
      {joinPath(dir.path(), "link/not/yet"), true},
      {joinPath(beside, "../log/mine"), true},
      {beside, false},
      {joinPath(beside, "t.py"), false},
      {dir.path(), false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(pathWithinFolder(path, id), inside) << path;

  const std::string mounted = joinPath(beside, "bound");
  makeFolder(mounted);
  const BindMount bound(log, mounted, false);
  if (!bound.ok()) GTEST_SKIP() << "this process may not mount (bind mounts need CAP_SYS_ADMIN)";
  EXPECT_TRUE(pathWithinFolder(mounted, id));
  EXPECT_TRUE(pathWithinFolder(joinPath(mounted, "mine/t.py"), id));
  EXPECT_FALSE(pathWithinFolder(beside, id));
}

// Whether a folder can be written is asked of the system, which knows a
// removed folder and a read-only mount (root included, whom mode bits do
// not stop).
TEST(FolderIdentity, AFolderThatCannotBeWrittenIsToldWhy) {
  devtest::TempDir dir;
  const std::string plain = joinPath(dir.path(), "plain");
  const std::string removed = joinPath(dir.path(), "removed");
  const std::string readOnly = joinPath(dir.path(), "ro");
  for (const std::string& f : {plain, removed, readOnly}) makeFolder(f);
  const OwnedFd plainFd = openFolderAt(AT_FDCWD, plain, plain);
  const OwnedFd removedFd = openFolderAt(AT_FDCWD, removed, removed);
  removeAll(removed);
  EXPECT_EQ(folderWriteError(plainFd.get()), 0);
  EXPECT_EQ(folderWriteError(removedFd.get()), ENOENT);

  const BindMount mount(plain, readOnly, true);
  if (!mount.ok()) GTEST_SKIP() << "this process may not mount a read-only bind mount (CAP_SYS_ADMIN)";
  const OwnedFd readOnlyFd = openFolderAt(AT_FDCWD, readOnly, readOnly);
  EXPECT_EQ(folderWriteError(readOnlyFd.get()), EROFS);
  EXPECT_EQ(folderWriteError(plainFd.get()), 0);
}

// What an emptying of a folder would meet, found before anything is
// removed: its folders by identity (a folder mounted below it included, so
// that a path to that folder from anywhere is known to lie inside) and its
// mount points; a link is not followed. The removal itself never enters a
// mount point.
TEST(FolderTree, FoldersByIdentityAndMountPointsNotEntered) {
  devtest::TempDir dir;
  const std::string out = joinPath(dir.path(), "out");
  const std::string work = joinPath(dir.path(), "work");
  const std::string elsewhere = joinPath(dir.path(), "elsewhere");
  for (const std::string& f : {out, joinPath(out, "a"), joinPath(out, "a/b"), work, elsewhere}) makeFolder(f);
  std::ofstream(joinPath(out, "f")) << "x";
  std::ofstream(joinPath(work, "mine.txt")) << "the user's";
  stdfs::create_directory_symlink(elsewhere, joinPath(out, "link"));
  const auto idOf = [](const std::string& path) { return *fileIdOfPath(path); };

  {
    const OwnedFd fd = openFolder(out);
    const FolderTree tree = surveyFolderTree(fd.get(), out);
    const std::map<FileId, std::string> folders = {
        {idOf(out), out}, {idOf(joinPath(out, "a")), joinPath(out, "a")}, {idOf(joinPath(out, "a/b")), joinPath(out, "a/b")}};
    EXPECT_EQ(tree.folders, folders);
    EXPECT_TRUE(tree.mountPoints.empty());
    EXPECT_EQ(pathWithinFolders(joinPath(dir.path(), "link/../out/a/t.py"), tree.folders), joinPath(out, "a/t.py"));
    EXPECT_EQ(pathWithinFolders(joinPath(out, "link/t.py"), tree.folders), std::nullopt);
    EXPECT_EQ(pathWithinFolders(joinPath(work, "t.py"), tree.folders), std::nullopt);
  }

  const std::string bound = joinPath(out, "a/bound");
  const std::string tmpfs = joinPath(out, "t");
  makeFolder(bound);
  makeFolder(tmpfs);
  const BindMount bind(work, bound, false);
  if (!bind.ok()) GTEST_SKIP() << "this process may not mount (bind mounts need CAP_SYS_ADMIN)";
  ASSERT_EQ(::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{tmpfs};
  std::ofstream(joinPath(tmpfs, "kept.txt")) << "on another file system";

  const OwnedFd fd = openFolder(out);
  const FolderTree tree = surveyFolderTree(fd.get(), out);
  std::vector<std::string> mountPoints = tree.mountPoints;
  std::sort(mountPoints.begin(), mountPoints.end());
  EXPECT_EQ(mountPoints, (std::vector<std::string>{bound, tmpfs}));
  // The working folder mounted below is known by its identity, from its
  // own path too.
  EXPECT_EQ(pathWithinFolders(joinPath(work, "log"), tree.folders), joinPath(bound, "log"));
  EXPECT_EQ(pathWithinFolders(elsewhere, tree.folders), std::nullopt);

  // The removal stops at a mount point, naming it, and what is mounted
  // there is whole.
  try {
    removeFolderContents(out);
    ADD_FAILURE() << "no error";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), EXDEV) << e.what();
    EXPECT_TRUE(e.filename() == std::optional<std::string>(bound) || e.filename() == std::optional<std::string>(tmpfs))
        << e.what();
    EXPECT_EQ(std::string(e.what()), "[Errno 18] a mount point, which the removal does not enter: " +
                                         reprStr(*e.filename()));
  }
  EXPECT_TRUE(stdfs::is_regular_file(joinPath(work, "mine.txt")));
  EXPECT_TRUE(stdfs::is_regular_file(joinPath(tmpfs, "kept.txt")));
  EXPECT_TRUE(stdfs::is_directory(elsewhere));
}

}  // namespace
}  // namespace brannic
