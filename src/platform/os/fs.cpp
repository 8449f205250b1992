#include "platform/os/fs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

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

// The names in the folder at `path`, "." and ".." left out.
std::vector<std::string> entriesOf(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) throw osError(errno, path);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) throw osError(err, path);
  return names;
}

bool isFolderNoLink(const std::string& path, bool& exists) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) throw osError(errno, path);
    exists = false;
    return false;
  }
  exists = true;
  return S_ISDIR(st.st_mode);
}

// Removes what is inside `folder`, deepest first. A stack of folders
// rather than recursion: the depth is the file system's, not ours.
void removeInside(const std::string& folder) {
  // Each folder with whether its entries were taken care of already.
  std::vector<std::pair<std::string, bool>> folders{{folder, false}};
  while (!folders.empty()) {
    auto& [path, emptied] = folders.back();
    if (emptied) {
      const std::string done = path;
      folders.pop_back();
      if (!folders.empty() && ::rmdir(done.c_str()) != 0 && errno != ENOENT) throw osError(errno, done);
      continue;
    }
    emptied = true;
    const std::string here = path;
    for (const std::string& name : entriesOf(here)) {
      const std::string entry = joinPath(here, name);
      bool exists = false;
      if (isFolderNoLink(entry, exists)) {
        folders.emplace_back(entry, false);
      } else if (exists && ::unlink(entry.c_str()) != 0 && errno != ENOENT) {
        throw osError(errno, entry);
      }
    }
  }
}

}  // namespace

void removeFolderContents(const std::string& path) {
  refuseEmbeddedNul(path);
  removeInside(path);
}

void removeAll(const std::string& path) {
  refuseEmbeddedNul(path);
  bool exists = false;
  if (!isFolderNoLink(path, exists)) {
    if (exists && ::unlink(path.c_str()) != 0 && errno != ENOENT) throw osError(errno, path);
    return;
  }
  removeInside(path);
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) throw osError(errno, path);
}

void renamePath(const std::string& from, const std::string& to) {
  refuseEmbeddedNul(from);
  refuseEmbeddedNul(to);
  std::error_code ec;
  stdfs::rename(from, to, ec);
  if (ec) throw osError(ec.value(), from);
}

}  // namespace brannic
