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

// The whole content of a file that must be a regular file (a script the
// job reads): opened without waiting (a FIFO's open would wait for a
// writer) and refused before anything is read when it is not a regular
// file, since reading a FIFO or a device such as /dev/zero may never end:
// ValueError "<what> '<path>' is a FIFO, not a regular file" (or "a
// character device", "a block device", "a socket"). The errors of
// `readFileBytes` otherwise (IsADirectoryError for a folder).
std::string readRegularFileBytes(const std::string& path, const std::string& what);

// Writes `bytes` as the whole content of the file at `path` (created or
// replaced) through a StagedFile (platform/os/text_file.h): the name holds
// the whole content or what it held before, never a file cut short. The
// OSError of the cause naming `path` when it cannot be written (no space
// left, a file-size limit, a folder that cannot be written).
void writeFileWhole(const std::string& path, std::string_view bytes);

// The same for `name` relative to the folder open as `folderFd` (the
// caller's, kept open), never through the working directory of the moment;
// `shownPath` names the file in the errors.
void writeFileWholeAt(int folderFd, const std::string& name, const std::string& shownPath, std::string_view bytes);

// The same, returning false instead of raising an OSError (true when
// written).
bool writeWholeFileOrNone(const std::string& path, std::string_view bytes);

}  // namespace brannic
