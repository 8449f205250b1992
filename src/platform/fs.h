// The file-system calls of the layers above platform, and the one builder
// of operating-system error texts.
//
// Error texts are worded as the script host words its OSError, the path in
// the host's repr: "[Errno 2] No such file or directory: 'a/b.txt'".
// A port to another system changes this file's implementation only.
#pragma once

#include <string>
#include <string_view>

#include "platform/errors.h"

namespace brannic {

// "[Errno N] <the system's reason>: <repr of path>".
std::string osErrorText(int err, std::string_view path);
// "[Errno N] <the system's reason>", for errors that concern no path.
std::string osErrorText(int err);
// The error a failed system call raises: the text of osErrorText with the
// number, the reason and the path kept for the host.
OSError osError(int err, const std::string& path);
OSError osError(int err);
// The number and reason of the last failed system call on this thread.
int lastOsError();

// Whether something exists at `path` (false for a path holding a NUL).
bool pathExists(const std::string& path);
// Makes one folder; its parent must exist. OSError (e.g. "[Errno 17] File
// exists: 'x'") when it cannot; ValueError "embedded null byte" for a path
// holding a NUL.
void makeFolder(const std::string& path);

}  // namespace brannic
