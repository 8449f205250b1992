#include "platform/os/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/interrupt.h"
#include "platform/os/owned_fd.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

namespace stdfs = std::filesystem;

std::string osErrorText(int err) { return "[Errno " + std::to_string(err) + "] " + std::strerror(err); }

std::string osErrorText(int err, std::string_view path) { return osErrorText(err) + ": " + reprStr(path); }

OSError osError(int err, const std::string& path) {
  return OSError(osErrorText(err, path), err, std::strerror(err), path);
}

OSError osError(int err) { return OSError(osErrorText(err), err, std::strerror(err)); }

namespace {
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }
}  // namespace

void refuseEmbeddedNul(const std::string& path) {
  if (holdsNul(path)) throw ValueError("embedded null byte");
}

bool pathExists(const std::string& path) {
  if (holdsNul(path)) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void makeFolder(const std::string& path) {
  refuseEmbeddedNul(path);
  if (::mkdir(path.c_str(), 0777) != 0) throw osError(errno, path);
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (!b.empty() && b.front() == '/') return b;
  if (a.empty() || a.back() == '/') return a + b;
  return a + "/" + b;
}

std::string parentFolder(const std::string& path) { return stdfs::path(path).parent_path().string(); }

std::string currentFolder() {
  std::error_code ec;
  const stdfs::path here = stdfs::current_path(ec);
  if (ec) throw osError(ec.value());
  return here.string();
}

std::string realPath(const std::string& path) {
  refuseEmbeddedNul(path);
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(path, ec);
  if (!ec) absolute = stdfs::weakly_canonical(absolute, ec);
  if (ec) throw osError(ec.value(), path);
  return absolute.string();
}

bool pathWithin(const std::string& path, const std::string& folder) {
  const stdfs::path p(path), f(folder);
  auto at = p.begin();
  for (const stdfs::path& part : f) {
    // A trailing separator of the folder is an empty last part.
    if (part.empty()) break;
    if (at == p.end() || *at != part) return false;
    ++at;
  }
  return true;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

PathKind pathKind(const std::string& path, bool followLinks) {
  refuseEmbeddedNul(path);
  std::error_code ec;
  const stdfs::file_status st = followLinks ? stdfs::status(path, ec) : stdfs::symlink_status(path, ec);
  // A path that names nothing is no error of the telling.
  if (ec && st.type() != stdfs::file_type::not_found) throw osError(ec.value(), path);
  switch (st.type()) {
    case stdfs::file_type::not_found:
    case stdfs::file_type::none: return PathKind::None;
    case stdfs::file_type::directory: return PathKind::Folder;
    case stdfs::file_type::symlink: return PathKind::Link;
    default: return PathKind::Other;
  }
}

void makeFolderIfMissing(const std::string& path) {
  refuseEmbeddedNul(path);
  std::error_code ec;
  stdfs::create_directory(path, ec);
  if (ec) throw osError(ec.value(), path);
}

void removeFolderTree(const std::string& path) {
  const PathKind kind = pathKind(path, false);
  if (kind == PathKind::Link) throw OSError("Cannot call rmtree on a symbolic link: '" + path + "'");
  if (kind != PathKind::Folder) throw osError(ENOTDIR, path);
  removeAll(path);
}

namespace {

// The names in the folder open as `fd` (the descriptor stays the caller's),
// "." and ".." left out.
std::vector<std::string> entriesOf(int fd, const std::string& path) {
  OwnedFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) throw osError(errno, path);
  const OwnedDir dir(::fdopendir(own.get()));
  if (!dir) throw osError(errno, path);
  own.release();  // the stream's now
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) throw osError(errno, path);
  return names;
}

// The longest the removal goes without looking for a stop request.
constexpr std::chrono::milliseconds kStopSlice(50);

// Looks for a stop request when a slice has passed since the last look.
class StopLooks {
 public:
  StopLooks() { checkInterrupt(); }
  void now() {
    const auto at = std::chrono::steady_clock::now();
    if (at - last_ >= kStopSlice) {
      last_ = at;
      checkInterrupt();
    }
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What the removal needs to know of an entry: its identity, whether it is
// a folder, and the mount it lies on. The mount is told by its number
// where the system gives one (Linux 5.8 on), which sets a bind mount of a
// folder of the same file system apart too; else by the file system's
// device alone.
struct EntryFacts {
  FileId id;
  bool folder = false;
  bool mountById = false;
  std::uint64_t mount = 0;
};

bool onSameMount(const EntryFacts& a, const EntryFacts& b) {
  if (a.mountById && b.mountById) return a.mount == b.mount;
  return a.id.device == b.id.device;
}

// The facts of `name` in the folder open as `dirFd` (`flags` as statx
// takes them: AT_EMPTY_PATH for the descriptor itself), never mounting
// anything on the way; 0, else the error number.
int entryFactsAt(int dirFd, const char* name, int flags, EntryFacts& facts) {
  unsigned mask = STATX_TYPE | STATX_INO;
#ifdef STATX_MNT_ID
  mask |= STATX_MNT_ID;
#endif
  struct statx sx;
  if (::statx(dirFd, name, flags | AT_NO_AUTOMOUNT, mask, &sx) == 0) {
    facts.id = FileId{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino};
    facts.folder = S_ISDIR(sx.stx_mode);
#ifdef STATX_MNT_ID
    facts.mountById = (sx.stx_mask & STATX_MNT_ID) != 0;
    facts.mount = sx.stx_mnt_id;
#endif
    return 0;
  }
  if (errno != ENOSYS) return errno;
  struct stat st;
  if (::fstatat(dirFd, name, &st, flags) != 0) return errno;
  facts.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.folder = S_ISDIR(st.st_mode);
  facts.mountById = false;
  return 0;
}

EntryFacts folderFacts(int fd, const std::string& path) {
  EntryFacts facts;
  if (const int err = entryFactsAt(fd, "", AT_EMPTY_PATH, facts)) throw osError(err, path);
  return facts;
}

// The error of a folder below the removed one that lies on another mount.
OSError mountPointError(const std::string& path) {
  const std::string reason = "a mount point, which the removal does not enter";
  return OSError("[Errno " + std::to_string(EXDEV) + "] " + reason + ": " + reprStr(path), EXDEV, reason, path);
}

// One folder of the walk: its descriptor (owned), its path for the errors,
// its names and the next one to remove.
struct OpenFolder {
  OwnedFd fd;
  std::string path;
  std::vector<std::string> names;
  std::size_t next = 0;
};

// Removes what is inside the folder open as `folderFd`, deepest first,
// every entry named relative to the descriptor of its folder: a link is
// removed as a link, and a folder swapped for a link while the walk runs is
// never followed (opened with O_NOFOLLOW, it is found to be a link and
// removed as one). A stack of folders rather than recursion: the depth is
// the file system's, not ours.
void removeInside(int folderFd, const std::string& path, const std::function<void(const std::string&)>& entering) {
  StopLooks stopLooks;
  OwnedFd own(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!own) throw osError(errno, path);
  // Every folder entered is checked to lie on this one's mount.
  const EntryFacts top = folderFacts(own.get(), path);
  std::vector<OpenFolder> folders;
  folders.push_back(OpenFolder{std::move(own), path, {}, 0});
  folders.back().names = entriesOf(folders.back().fd.get(), path);
  while (!folders.empty()) {
    stopLooks.now();
    OpenFolder& here = folders.back();
    if (here.next == here.names.size()) {
      const std::string donePath = std::move(here.path);
      folders.pop_back();
      if (folders.empty()) break;
      OpenFolder& parent = folders.back();
      const std::string& name = parent.names[parent.next - 1];
      if (::unlinkat(parent.fd.get(), name.c_str(), AT_REMOVEDIR) != 0) {
        // Swapped for something else since it was emptied: removed as
        // what it is now.
        if (errno == ENOTDIR) --parent.next;
        else if (errno != ENOENT) throw osError(errno, donePath);
      }
      continue;
    }
    const std::string& name = here.names[here.next++];
    if (::unlinkat(here.fd.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    const int unlinkError = errno;
    const std::string entry = joinPath(here.path, name);
    if (unlinkError != EISDIR && unlinkError != EPERM) throw osError(unlinkError, entry);
    if (entering) entering(entry);
    OwnedFd fd(::openat(here.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) continue;
      if (errno == ENOTDIR || errno == ELOOP) {
        // No folder (any more): a file or a link where the folder was.
        if (unlinkError == EPERM) throw osError(EPERM, entry);
        --here.next;
        continue;
      }
      throw osError(errno, entry);
    }
    if (!onSameMount(folderFacts(fd.get(), entry), top)) throw mountPointError(entry);
    folders.push_back(OpenFolder{std::move(fd), entry, {}, 0});
    folders.back().names = entriesOf(folders.back().fd.get(), entry);
  }
}

// Opens the folder at `path` itself, not through a link.
OwnedFd openFolderNoLink(const std::string& path) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw osError(errno, path);
  return fd;
}

}  // namespace

void removeFolderContents(const std::string& path) {
  refuseEmbeddedNul(path);
  removeInside(openFolderNoLink(path).get(), path, nullptr);
}

void removeFolderContentsAt(int folderFd, const std::string& path,
                            const std::function<void(const std::string& folder)>& entering) {
  removeInside(folderFd, path, entering);
}

void removeAll(const std::string& path) { removeAllAt(AT_FDCWD, path, path); }

void renamePath(const std::string& from, const std::string& to) { renameAt(AT_FDCWD, from, AT_FDCWD, to, from); }

FileId fileIdOf(int fd, const std::string& shownPath) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw osError(errno, shownPath);
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> fileIdAt(int folderFd, const std::string& name, const std::string& shownPath) {
  refuseEmbeddedNul(name);
  struct stat st;
  if (::fstatat(folderFd, name.c_str(), &st, 0) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw osError(errno, shownPath);
  }
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> fileIdOfPath(const std::string& path) { return fileIdAt(AT_FDCWD, path, path); }

bool pathWithinFolder(const std::string& path, const FileId& folder) {
  stdfs::path at(realPath(path.empty() ? "." : path));
  while (true) {
    if (const std::optional<FileId> id = fileIdAt(AT_FDCWD, at.string(), at.string()); id && *id == folder)
      return true;
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
}

std::optional<std::string> pathWithinFolders(const std::string& path, const std::map<FileId, std::string>& folders) {
  stdfs::path at(realPath(path.empty() ? "." : path));
  stdfs::path below;
  while (true) {
    if (const std::optional<FileId> id = fileIdAt(AT_FDCWD, at.string(), at.string())) {
      const auto found = folders.find(*id);
      if (found != folders.end()) return below.empty() ? found->second : joinPath(found->second, below.string());
    }
    if (!at.has_relative_path()) return std::nullopt;
    below = below.empty() ? at.filename() : at.filename() / below;
    at = at.parent_path();
  }
}

FolderTree surveyFolderTree(int folderFd, const std::string& path) {
  StopLooks stopLooks;
  FolderTree tree;
  const EntryFacts top = folderFacts(folderFd, path);
  tree.folders.emplace(top.id, path);
  // A folder waiting to be looked into: its name in its parent, open while
  // any of its entries waits (so that only the folders on the way down are
  // open at once, however wide the tree).
  struct Waiting {
    std::shared_ptr<OwnedFd> parent;
    std::string name;
    std::string path;
  };
  OwnedFd own(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!own) throw osError(errno, path);
  std::vector<Waiting> waiting;
  waiting.push_back(Waiting{std::make_shared<OwnedFd>(std::move(own)), ".", path});
  while (!waiting.empty()) {
    const Waiting next = std::move(waiting.back());
    waiting.pop_back();
    auto here = std::make_shared<OwnedFd>(
        ::openat(next.parent->get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*here) continue;
    std::vector<std::string> names;
    try {
      names = entriesOf(here->get(), next.path);
    } catch (const OSError&) {
      continue;
    }
    for (const std::string& name : names) {
      stopLooks.now();
      EntryFacts entry;
      if (entryFactsAt(here->get(), name.c_str(), AT_SYMLINK_NOFOLLOW, entry) != 0) continue;
      const std::string at = joinPath(next.path, name);
      if (!onSameMount(entry, top)) {
        tree.mountPoints.push_back(at);
        if (entry.folder) tree.folders.emplace(entry.id, at);
        continue;
      }
      if (!entry.folder) continue;
      tree.folders.emplace(entry.id, at);
      waiting.push_back(Waiting{here, name, at});
    }
  }
  return tree;
}

OwnedFd openFolder(const std::string& path) {
  refuseEmbeddedNul(path);
  return openFolderNoLink(path);
}

OwnedFd openWorkingFolder() {
  OwnedFd fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw osError(errno);
  return fd;
}

int folderWriteError(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  // A removed folder keeps its descriptor, but nothing can be made in it.
  if (st.st_nlink == 0) return ENOENT;
  if (::faccessat(fd, ".", W_OK | X_OK, 0) != 0) return errno;
  return 0;
}

PathKind pathKindAt(int folderFd, const std::string& name, bool followLinks, const std::string& shownPath) {
  refuseEmbeddedNul(name);
  struct stat st;
  if (::fstatat(folderFd, name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return PathKind::None;
    throw osError(errno, shownPath);
  }
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  if (S_ISLNK(st.st_mode)) return PathKind::Link;
  return PathKind::Other;
}

OwnedFd openFolderAt(int folderFd, const std::string& name, const std::string& shownPath) {
  refuseEmbeddedNul(name);
  OwnedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw osError(errno, shownPath);
  return fd;
}

void makeFolderAtIfMissing(int folderFd, const std::string& name, const std::string& shownPath) {
  refuseEmbeddedNul(name);
  if (::mkdirat(folderFd, name.c_str(), 0777) == 0) return;
  const int err = errno;
  if (err == EEXIST && pathKindAt(folderFd, name, true, shownPath) == PathKind::Folder) return;
  throw osError(err, shownPath);
}

void removeAllAt(int folderFd, const std::string& name, const std::string& shownPath) {
  refuseEmbeddedNul(name);
  if (::unlinkat(folderFd, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno != EISDIR && errno != EPERM) throw osError(errno, shownPath);
  const int unlinkError = errno;
  {
    const OwnedFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      if (errno == ENOENT) return;
      throw osError(errno == ENOTDIR || errno == ELOOP ? unlinkError : errno, shownPath);
    }
    removeInside(fd.get(), shownPath, nullptr);
  }
  if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw osError(errno, shownPath);
}

void renameAt(int fromFolderFd, const std::string& from, int toFolderFd, const std::string& to,
              const std::string& shownFrom) {
  refuseEmbeddedNul(from);
  refuseEmbeddedNul(to);
  if (::renameat(fromFolderFd, from.c_str(), toFolderFd, to.c_str()) != 0) throw osError(errno, shownFrom);
}

namespace {
thread_local int workingFolderInForce = AT_FDCWD;
}  // namespace

int scopedWorkingFolder() { return workingFolderInForce; }

WorkingFolderScope::WorkingFolderScope(int folderFd) : previous_(workingFolderInForce) {
  workingFolderInForce = folderFd;
}

WorkingFolderScope::~WorkingFolderScope() { workingFolderInForce = previous_; }

}  // namespace brannic
