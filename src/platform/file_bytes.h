// Reading a whole file as raw bytes (a screenshot, a dump), closed again at
// once.
#pragma once

#include <string>

namespace brannic {

// The file's whole content. OSError "[Errno N] <reason>: '<path>'" when it
// cannot be opened or read; ValueError "embedded null byte" for a path
// holding a NUL.
std::string readFileBytes(const std::string& path);

}  // namespace brannic
