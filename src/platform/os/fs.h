// The file-system calls of the layers above the OS layer, the one join of
// path parts and the one builder of operating-system errors.
//
// Error texts are worded as the script host words its OSError, the path in
// the host's repr: "[Errno 2] No such file or directory: 'a/b.txt'".
// A port to another system changes this file's implementation only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/owned_fd.h"

#include "platform/values/errors.h"

namespace brannic {

// "[Errno N] <the system's reason>: <repr of path>".
std::string osErrorText(int err, std::string_view path);
// "[Errno N] <the system's reason>", for errors that concern no path.
std::string osErrorText(int err);
// The error a failed system call raises: the text of osErrorText with the
// number, the reason and the path kept for the host.
OSError osError(int err, const std::string& path);
OSError osError(int err);

// ValueError "embedded null byte" when `path` holds a NUL, as the host's
// own file functions refuse one: the system call would cut the path there
// and act on another file or folder (a parent folder, to be emptied).
// Every function of this layer that hands a path to the system checks it.
void refuseEmbeddedNul(const std::string& path);

// Joins two path parts with one separator; an absolute `b` replaces `a`;
// an empty `b` leaves `a` ending in a separator (the host's os.path.join).
std::string joinPath(const std::string& a, const std::string& b);
// The path without its last part ("a/b" for "a/b/c.txt", "" for "c.txt").
std::string parentFolder(const std::string& path);
// The working directory. OSError when it cannot be told.
std::string currentFolder();
// The absolute path with every link resolved, as the host's
// os.path.realpath gives it: the part of the path that does not exist yet
// is kept as written (without "." and ".." parts). OSError naming `path`
// when a part that exists cannot be read.
std::string realPath(const std::string& path);
// Whether `path` is `folder` or lies below it, part by part as written
// (pass real paths to compare what they name).
bool pathWithin(const std::string& path, const std::string& folder);
// Whether `name` is one plain folder name: not empty, not "." or "..", and
// without a path separator (so that joined to a folder it names an entry
// of that folder, never the folder itself, its parent or another place).
bool isPlainName(const std::string& name);

// What a path names. The errors of a system call that tells it (a folder on
// the way that cannot be searched) raise OSError; a path that names nothing
// (or runs through a file) is None. Like every function below but
// pathExists, ValueError "embedded null byte" for a path holding a NUL,
// before anything is touched.
enum class PathKind { None, Folder, Link, Other };
// `followLinks`: a link counts as what it points to (a dangling one as
// None); otherwise a link is Link.
PathKind pathKind(const std::string& path, bool followLinks);

// Whether something exists at `path` (false for a path holding a NUL).
bool pathExists(const std::string& path);
// Makes one folder; its parent must exist. OSError (e.g. "[Errno 17] File
// exists: 'x'") when it cannot; ValueError "embedded null byte" for a path
// holding a NUL.
void makeFolder(const std::string& path);
// Makes one folder unless a folder is already there (a file of that name is
// an OSError "[Errno 17] File exists").
void makeFolderIfMissing(const std::string& path);
// Removes the folder at `path` and everything in it, as the host's
// shutil.rmtree does: a link is refused with OSError "Cannot call rmtree on
// a symbolic link: '<path>'", anything else that is no folder with
// "[Errno 20] Not a directory: '<path>'"; the first error of the removal
// raises the OSError naming the entry that could not be removed (or
// listed).
void removeFolderTree(const std::string& path);
// Removes everything inside the folder at `path` (not through a link) and
// keeps the folder. Every entry is named relative to its folder's open
// descriptor, so a link inside is removed, never followed, even a folder
// swapped for a link while the removal runs (another process writing
// there). The removal never leaves the folder's own mount: a folder below
// it that is a mount point (another file system, a bind mount) is not
// entered, and raises OSError "[Errno 18] a mount point, which the removal
// does not enter: '<path>'" (see surveyFolderTree to find them before
// anything is removed). The first error raises the OSError naming the entry
// that could not be removed or listed; what was removed before it stays
// removed. The removal looks for a stop request (platform/os/interrupt.h)
// at least every 0.1 s: Interrupted leaves the rest in place. removeAll
// below removes the same way.
void removeFolderContents(const std::string& path);
// The same inside the folder open as `folderFd` (kept open, still the
// caller's; `path` names it in the errors). `entering`, when given, is
// called with each folder's path as the removal is about to open it.
void removeFolderContentsAt(int folderFd, const std::string& path,
                            const std::function<void(const std::string& folder)>& entering = nullptr);
// Removes the folder at `path` and everything in it, or the file there;
// nothing when nothing is there. The first error raises the OSError naming
// the entry that could not be removed.
void removeAll(const std::string& path);
// Moves what is at `from` to `to` (replacing a file there). OSError naming
// `from` when it cannot; ValueError when either path holds a NUL.
void renamePath(const std::string& from, const std::string& to);

// A file's identity: its device and inode numbers, the same whatever path
// reaches it (a link, a relative path, a hard link, a bind mount of it).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
  bool operator!=(const FileId& other) const { return !(*this == other); }
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};
// The identity of what `fd` is open on; OSError naming `shownPath` when
// it cannot be told.
FileId fileIdOf(int fd, const std::string& shownPath);
// The identity of what `path` names (a link followed); none when nothing
// is there. OSError naming `path` for any other error of the telling.
std::optional<FileId> fileIdOfPath(const std::string& path);
// The identity of what `name` names relative to the folder open as
// `folderFd` (a link followed); none when nothing is there. OSError naming
// `shownPath` for any other error of the telling.
std::optional<FileId> fileIdAt(int folderFd, const std::string& name, const std::string& shownPath);
// Whether the folder of identity `folder` is what `path` names or one of
// the folders that hold it: the path is resolved as realPath does, then
// it and every folder above it that exists is compared by identity, so a
// path through a link or a bind mount of that folder counts as inside it.
bool pathWithinFolder(const std::string& path, const FileId& folder);
// The same against many folders, each known by its identity with a path
// that reaches it: the path `path` has through the first of them found
// from `path` up (that folder's path joined with the rest of `path` below
// it), or none when it lies in none of them.
std::optional<std::string> pathWithinFolders(const std::string& path, const std::map<FileId, std::string>& folders);

// What lies below the folder open as `folderFd` (kept open, still the
// caller's; `path` names it) on the folder's own mount, as its removal
// would meet it: every folder (the folder itself included) by identity
// with its path, and the mount points below it (entries on another mount:
// another file system or a bind mount, a mounted file included), in the
// order found. A mount point is listed and not entered; a mounted folder's
// identity (that of the folder mounted there) is among the folders. Links
// are not followed. A folder that cannot be opened or listed is left out
// (its removal names it). Looks for a stop request as the removal does.
struct FolderTree {
  std::map<FileId, std::string> folders;
  std::vector<std::string> mountPoints;
};
FolderTree surveyFolderTree(int folderFd, const std::string& path);

// The folder at `path` itself opened (not through a link). OSError naming
// `path` when it cannot be.
OwnedFd openFolder(const std::string& path);
// The working directory, opened: the folder itself, which a later change of
// the working directory (another thread's chdir) does not move, and which
// stays that folder if it is renamed. OSError when it cannot be opened.
OwnedFd openWorkingFolder();
// 0 when entries can be made and removed in the folder open as `fd` (it
// still exists, this process may write in it and search it, and its file
// system is mounted for writing); else the error number of why not
// (ENOENT for a folder removed, EROFS, EACCES). Asks the system
// (faccessat), so it holds for root too on a read-only mount.
int folderWriteError(int fd);

// The calls below name an entry relative to the folder open as `folderFd`
// (kept open, still the caller's), never through the working directory of
// the moment; `shownPath` names the entry in their errors, which are those
// of the calls above of the same name.
PathKind pathKindAt(int folderFd, const std::string& name, bool followLinks, const std::string& shownPath);
// The folder `name` itself opened (not through a link).
OwnedFd openFolderAt(int folderFd, const std::string& name, const std::string& shownPath);
void makeFolderAtIfMissing(int folderFd, const std::string& name, const std::string& shownPath);
// As removeAll: the folder `name` and everything in it, or the file or
// link there; nothing when nothing is there.
void removeAllAt(int folderFd, const std::string& name, const std::string& shownPath);
// Moves `from` in the folder open as `fromFolderFd` to `to` in the folder
// open as `toFolderFd` (replacing a file there). OSError naming
// `shownFrom` when it cannot.
void renameAt(int fromFolderFd, const std::string& from, int toFolderFd, const std::string& to,
              const std::string& shownFrom);

// The folder that a job's own files of its working folder (the keypoint
// drawing) are named relative to on this thread: the descriptor of the
// WorkingFolderScope in force, else the working directory of the moment
// (AT_FDCWD: the core used outside a job).
int scopedWorkingFolder();
// Puts `folderFd` (kept open by the caller for the scope's life) in force
// on this thread until the scope ends, when the earlier one is back.
class WorkingFolderScope {
 public:
  explicit WorkingFolderScope(int folderFd);
  ~WorkingFolderScope();
  WorkingFolderScope(const WorkingFolderScope&) = delete;
  WorkingFolderScope& operator=(const WorkingFolderScope&) = delete;

 private:
  int previous_;
};

}  // namespace brannic
