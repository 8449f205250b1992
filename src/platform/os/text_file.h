// Text files written by the system (the repaired script, the reports):
// opened for appending or truncated, written in pieces, closed. Texts are
// written as they are (UTF-8, "\n" line ends, as on Linux in text mode).
#pragma once

#include <string>
#include <string_view>

#include "platform/os/owned_fd.h"

namespace brannic {

class TextFile {
 public:
  enum class Mode { Truncate, Append };

  // Opens (creating when missing) the file at `path`. OSError in the host's
  // wording ("[Errno 2] No such file or directory: '<path>'") when it cannot
  // be opened; ValueError "embedded null byte" for a path holding a NUL.
  TextFile(const std::string& path, Mode mode);
  // The same for `name` relative to the folder open as `folderFd` (the
  // caller's), never through the working directory of the moment;
  // `shownPath` names the file in the errors.
  TextFile(int folderFd, const std::string& name, const std::string& shownPath, Mode mode);
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Writes the whole text; OSError when the system refuses.
  void write(std::string_view text);
  // Closes the file (idempotent); OSError when the last write fails then.
  void close();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  OwnedFd fd_;
};

// Writes `text` as the whole content of the file at `path` (created or
// emptied first).
void writeTextFile(const std::string& path, std::string_view text);

// A result file written beside its place and put there whole when it is
// closed (a rename within its folder), so that its name never holds a file
// cut short: a write that fails (no space left, a file-size limit), an
// error before the close or a process killed midway leave the place as it
// was (no file, or the earlier one) and drop what was staged. In Append
// mode the staged file starts as a copy of the file in place, so that the
// content put in place is what appending to it would have made. A link at
// `path` is written through (its target is replaced); a place that holds
// no regular file (a device, a FIFO) is written in place. The staged file
// is "<folder>/.<name>.<process>.<n>.part".
//
// Every error is the OSError of its cause naming `path`, after which the
// staged file is gone; ValueError "embedded null byte" for a path holding a
// NUL.
class StagedFile {
 public:
  using Mode = TextFile::Mode;

  StagedFile(const std::string& path, Mode mode);
  // The same for `name` relative to the folder open as `folderFd` (never
  // the working directory of the moment; the descriptor stays the
  // caller's and must stay open until the file is closed or dropped);
  // `shownPath` names the file in the errors. A link there is written
  // through to what its text names from that folder.
  StagedFile(int folderFd, const std::string& name, const std::string& shownPath, Mode mode);
  // A file not closed is dropped: the place keeps what it had.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Writes the whole text; on an error the staged file is dropped and every
  // later write raises ValueError "I/O operation on closed file.".
  void write(std::string_view text);
  // Puts the content in place (idempotent; nothing after a failed write).
  void close();
  const std::string& path() const { return path_; }

 private:
  void drop();

  std::string path_;    // as given, for the errors
  std::string target_;  // the place: a link's target for a link
  std::string staged_;  // beside the place; empty when written in place
  int folderFd_;        // what target_ and staged_ are relative to
  OwnedFd fd_;
};

}  // namespace brannic
