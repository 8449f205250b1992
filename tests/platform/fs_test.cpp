/*
 * Tests the file helpers against the host's behaviour. joinPath and parentFolder follow the host's
 * path rules, and failing folder and file calls throw OSError carrying the errno and the path.
 * writeWholeFileOrNone returns false and leaves no file behind when a write fails. Each test works
 * inside its own TempDir.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/errors.h"
#include "platform/file_bytes.h"
#include "support/device_servers.h"

namespace brannic {
namespace {

namespace stdfs = std::filesystem;

// An absolute second part replaces the first, an empty second part leaves a trailing separator,
// and an empty first part adds none.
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

  // The parent of a bare name is "", and the parent of a file at the root is "/".
  EXPECT_EQ(parentFolder("out/notes/repaired.txt"), "out/notes");
  EXPECT_EQ(parentFolder("repaired.txt"), "");
  EXPECT_EQ(parentFolder("/repaired.txt"), "/");
}

// The number and the path of a failed call, as the host's OSError keeps them.
void expectOsError(const std::function<void()>& f, int errnum, const std::string& path) {
  // Runs f and requires an OSError with exactly this errno and filename; returning normally counts
  // as a failure.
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

  // The second argument decides whether a link is followed: the link reads as Folder when followed
  // and as Link when not. A path that runs through a file gives None, not an error.
  EXPECT_EQ(pathKind(folder, true), PathKind::Folder);
  EXPECT_EQ(pathKind(file, true), PathKind::Other);
  EXPECT_EQ(pathKind(link, true), PathKind::Folder);
  EXPECT_EQ(pathKind(link, false), PathKind::Link);
  EXPECT_EQ(pathKind(joinPath(dir.path(), "none"), true), PathKind::None);
  EXPECT_EQ(pathKind(joinPath(file, "below"), true), PathKind::None);  // through a file

  // On an existing file, making the folder fails with EEXIST and removing the tree fails with
  // ENOTDIR. Removing a link is refused with its own message and leaves the target folder in
  // place.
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
  // The first rename moved the source away, so a second rename fails with ENOENT naming the
  // source. removeFolderTree then deletes the folder together with its contents.
  expectOsError([&] { renamePath(file, joinPath(folder, "again")); }, ENOENT, file);
  removeFolderTree(folder);
  EXPECT_EQ(pathKind(folder, false), PathKind::None);
  removeAll(folder);  // nothing there: nothing happens
}

TEST(WholeFiles, AWriteThatFailsLeavesNoFile) {
  devtest::TempDir dir;
  const std::string path = joinPath(dir.path(), "shot.png");
  // Bytes that include a NUL are written and read back whole. A missing parent folder gives false
  // and creates no folder.
  EXPECT_TRUE(writeWholeFileOrNone(path, std::string("\x89PNG\0data", 9)));
  EXPECT_EQ(readFileBytes(path), std::string("\x89PNG\0data", 9));
  EXPECT_FALSE(writeWholeFileOrNone(joinPath(dir.path(), "missing/shot.png"), "x"));
  EXPECT_EQ(pathKind(joinPath(dir.path(), "missing"), false), PathKind::None);
  if (stdfs::exists("/dev/full")) {
    // A full device refuses the bytes after the file was opened.
    EXPECT_FALSE(writeWholeFileOrNone("/dev/full", "x"));
    EXPECT_TRUE(stdfs::exists("/dev/full"));  // no regular file: left alone
  }
  // A path with an embedded NUL throws ValueError instead of returning false.
  EXPECT_THROW(writeWholeFileOrNone(std::string("a\0b", 3), "x"), ValueError);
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
  // Each path is tried both by checkFileReadable and by readFileBytes. Both give the same errno,
  // filename and "[Errno N] reason: 'path'" message.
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

}  // namespace
}  // namespace brannic
