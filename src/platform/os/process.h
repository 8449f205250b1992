// Child processes, always started with an argument vector and never through
// a shell: a path or package name with blanks or shell characters stays one
// argument, and nothing in it can run a command.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brannic {

struct ProcessResult {
  int exitCode = 0;     // the exit status, or 128 + signal number
  std::string output;   // standard output, when captured
};

// Runs `argv` (argv[0] looked up on PATH), hands each line of its standard
// output to `onLine` as it arrives (the line end kept; a last line without
// one too), and waits for the exit. Standard input and standard error are
// the caller's own. OSError when the program cannot be started (the text
// names the program); ValueError "embedded null byte" when an argument
// holds a NUL, before anything is started.
int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine);

// The same, with the child's standard error captured into `errorOutput`
// (not passed on to the caller's), read while its standard output streams.
int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine, std::string& errorOutput);

// Runs `argv` and waits; standard output is captured into the result.
ProcessResult runAndWait(const std::vector<std::string>& argv);

}  // namespace brannic
