// The sink of the system's progress lines (standard output). When the
// module is loaded by the host, the host's own standard output is installed
// here, so that the host's output capture sees the lines.
#pragma once

#include <functional>
#include <string>

namespace brannic {

using ConsoleSink = std::function<void(const std::string& text)>;

// Writes the text as it is (no line end added).
void consoleWrite(const std::string& text);
// Writes the text followed by a line end (the host's print()).
void consolePrint(const std::string& line);
// Replaces the sink; an empty function restores the process's stdout.
// Returns the sink it replaces.
ConsoleSink setConsoleSink(ConsoleSink sink);

}  // namespace brannic
