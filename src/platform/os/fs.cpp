#include "platform/os/fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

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

void removeAll(const std::string& path) {
  refuseEmbeddedNul(path);
  std::error_code ec;
  stdfs::remove_all(path, ec);
  if (ec) throw osError(ec.value(), path);
}

void renamePath(const std::string& from, const std::string& to) {
  refuseEmbeddedNul(from);
  refuseEmbeddedNul(to);
  std::error_code ec;
  stdfs::rename(from, to, ec);
  if (ec) throw osError(ec.value(), from);
}

}  // namespace brannic
