/*
 * Writes text files in two ways. TextFile opens the file itself, truncating or appending, and
 * writes straight into it. StagedFile writes into a new hidden file beside the target and renames
 * it over the target on close. Both send every write through writeAll, which loops until the whole
 * text is out. StagedFile keeps folderFd_, target_ and staged_ so that drop (on an error or in the
 * destructor) unlinks the staged file and close renames it; in Append mode the staged file is
 * first filled with the target's content by copyInto. The calls go constructor, any number of
 * writes, then close; destroying an unclosed StagedFile discards its content.
 */
#include "platform/os/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

// Writes all of `text` to `fd`; the error number of a failed write, else 0.
int writeAll(int fd, std::string_view text) {
  // A write may take fewer bytes than asked; removing only those and looping sends the rest, e.g.
  // 10 bytes with n = 4 leave 6 for the next call.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // EINTR means the call was interrupted before writing anything, so the same bytes are tried
      // again.
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Copies the file at `from` (relative to `folderFd`) to the end of `fd`; the error number, else 0.
int copyInto(int folderFd, const std::string& from, int fd) {
  const OwnedFd in(::openat(folderFd, from.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing source counts as empty: appending to no file copies nothing and returns 0.
  if (!in) return errno == ENOENT ? 0 : errno;
  char buf[65536];
  int err = 0;
  while (err == 0) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    // n == 0 is end of file and ends the loop with err still 0; a read error breaks after err
    // takes errno.
    if (n <= 0) break;
    err = writeAll(fd, std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return err;
}

// Tells staged files of one process apart.
std::atomic<unsigned> stagedCount{0};

}  // namespace

TextFile::TextFile(const std::string& path, Mode mode) : TextFile(AT_FDCWD, path, path, mode) {}

TextFile::TextFile(int folderFd, const std::string& name, const std::string& shownPath, Mode mode)
    : path_(shownPath) {
  refuseEmbeddedNul(name);
  // Truncate empties an existing file as it opens; Append sends every write to the current end.
  // The process umask narrows 0666.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
  fd_.reset(::openat(folderFd, name.c_str(), flags, 0666));
  if (!fd_) throw osError(errno, shownPath);
}

void TextFile::write(std::string_view text) {
  if (!fd_) throw ValueError("I/O operation on closed file.");
  if (const int err = writeAll(fd_.get(), text)) throw osError(err, path_);
}

void TextFile::close() {
  if (const int err = fd_.close()) throw osError(err, path_);
}

void writeTextFile(const std::string& path, std::string_view text) {
  TextFile file(path, TextFile::Mode::Truncate);
  file.write(text);
  file.close();
}

StagedFile::StagedFile(const std::string& path, Mode mode) : StagedFile(AT_FDCWD, path, path, mode) {}

StagedFile::StagedFile(int folderFd, const std::string& name, const std::string& shownPath, Mode mode)
    : path_(shownPath), target_(name), folderFd_(folderFd) {
  refuseEmbeddedNul(name);
  struct stat st;
  // AT_SYMLINK_NOFOLLOW examines the name itself, so a link is found and target_ becomes what it
  // points at; a rename onto the link's own name would replace the link rather than its target.
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    if (folderFd == AT_FDCWD) {
      target_ = realPath(name);
    } else {
      // The link's own text: relative to the folder that holds the link
      // (openat takes it so from the folder's descriptor), absolute as it is.
      char buf[4096];
      const ssize_t n = ::readlinkat(folderFd, name.c_str(), buf, sizeof buf);
      if (n < 0) throw osError(errno, shownPath);
      const std::size_t slash = name.rfind('/');
      const std::string text(buf, static_cast<std::size_t>(n));
      // Relative link text is joined to the link's folder, e.g. name "out/r.txt" with text
      // "../x.txt" gives "out/../x.txt"; an absolute text or a name with no slash keeps the text
      // as it is.
      target_ = text.front() == '/' || slash == std::string::npos ? text : name.substr(0, slash + 1) + text;
    }
  }
  // Without AT_SYMLINK_NOFOLLOW this follows any further links; a missing target leaves present
  // false and a new file is staged.
  const bool present = ::fstatat(folderFd, target_.c_str(), &st, 0) == 0;
  if (present && S_ISDIR(st.st_mode)) throw osError(EISDIR, path_);
  if (present && !S_ISREG(st.st_mode)) {
    // Nothing of a device or a FIFO can be cut short: written as it is.
    const int flags = O_WRONLY | O_CLOEXEC | (mode == Mode::Append ? O_APPEND : O_TRUNC);
    fd_.reset(::openat(folderFd, target_.c_str(), flags));
    if (!fd_) throw osError(errno, path_);
    return;
  }
  // Splits target_ at its last slash, e.g. "a/b.txt" gives folder "a/" and base "b.txt", so the
  // staged file "a/.b.txt.<pid>.<n>.part" sits in the target's folder and the rename stays within
  // it.
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = target_.substr(slash == std::string::npos ? 0 : slash + 1);
  for (int attempt = 0; !fd_; ++attempt) {
    staged_ = folder + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(stagedCount++) + ".part";
    // O_EXCL fails on an existing name instead of reusing it; the counter advances on each
    // attempt, so up to 101 names are tried.
    fd_.reset(::openat(folderFd, staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // A name left by a killed process of the same number is passed over.
    if (!fd_ && (errno != EEXIST || attempt >= 100)) {
      const int err = errno;
      staged_.clear();
      throw osError(err, path_);
    }
  }
  int err = 0;
  // The staged file takes the existing file's permission bits, so the rename leaves them as they
  // were.
  if (present && ::fchmod(fd_.get(), st.st_mode & 07777) != 0) err = errno;
  if (err == 0 && present && mode == Mode::Append) err = copyInto(folderFd, target_, fd_.get());
  if (err != 0) {
    // The destructor does not run for a constructor that throws, so drop is called here to unlink
    // the partial staged file.
    drop();
    throw osError(err, path_);
  }
}

StagedFile::~StagedFile() { drop(); }

void StagedFile::drop() {
  // fd_ is reset first, so a later write sees a closed file; clearing staged_ afterwards makes a
  // second drop do nothing.
  fd_.reset();
  if (!staged_.empty()) ::unlinkat(folderFd_, staged_.c_str(), 0);
  staged_.clear();
}

void StagedFile::write(std::string_view text) {
  if (!fd_) throw ValueError("I/O operation on closed file.");
  const int err = writeAll(fd_.get(), text);
  if (err != 0) {
    drop();
    throw osError(err, path_);
  }
}

void StagedFile::close() {
  // A second close, or a close after a failed write dropped the file, finds fd_ empty and returns
  // without error.
  if (!fd_) return;
  int err = fd_.close();
  // The rename runs only after the close succeeded, so a failed last flush never replaces the
  // target; a file written in place has staged_ empty and skips it.
  if (err == 0 && !staged_.empty() && ::renameat(folderFd_, staged_.c_str(), folderFd_, target_.c_str()) != 0) err = errno;
  if (err != 0) {
    drop();
    throw osError(err, path_);
  }
  // The staged name is gone after the rename, so the destructor's drop has nothing left to unlink.
  staged_.clear();
}

}  // namespace brannic
