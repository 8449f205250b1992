// Reading and writing a whole file as raw bytes (a screenshot, a dump),
// closed again at once.
#pragma once

#include <string>
#include <string_view>

namespace brannic {

// The file's whole content. OSError "[Errno N] <reason>: '<path>'" when it
// cannot be opened or read (IsADirectoryError for a folder, as the host's
// open() gives); ValueError "embedded null byte" for a path holding a NUL.
std::string readFileBytes(const std::string& path);

// Opens the file for reading and closes it again, reading nothing: the
// errors `readFileBytes` would raise on opening, for a caller that reads
// the content only when it needs it but must fail at once on a file that
// cannot be read.
void checkFileReadable(const std::string& path);

// Writes `bytes` as the whole content of the file at `path` (created or
// emptied first) and returns true; returns false when the system refuses
// to open or write it, and then leaves no file cut short at `path` (a
// regular file begun is removed), so that a file there is the whole
// content. ValueError "embedded null byte" for a path holding a NUL.
bool writeWholeFileOrNone(const std::string& path, std::string_view bytes);

}  // namespace brannic
