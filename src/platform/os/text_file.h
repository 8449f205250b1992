// Text files written by the system (the repaired script, the reports):
// opened for appending or truncated, written in pieces, closed. Texts are
// written as they are (UTF-8, "\n" line ends, as on Linux in text mode).
#pragma once

#include <string>
#include <string_view>

namespace brannic {

class TextFile {
 public:
  enum class Mode { Truncate, Append };

  // Opens (creating when missing) the file at `path`. OSError in the host's
  // wording ("[Errno 2] No such file or directory: '<path>'") when it cannot
  // be opened; ValueError "embedded null byte" for a path holding a NUL.
  TextFile(const std::string& path, Mode mode);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Writes the whole text; OSError when the system refuses.
  void write(std::string_view text);
  // Closes the file (idempotent); OSError when the last write fails then.
  void close();
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Writes `text` as the whole content of the file at `path` (created or
// emptied first).
void writeTextFile(const std::string& path, std::string_view text);

}  // namespace brannic
