// Child processes, always started with an argument vector and never through
// a shell: a path or package name with blanks or shell characters stays one
// argument, and nothing in it can run a command. A child is started
// without a copy of the job's memory: it shares it until it becomes the
// program, while the job waits. It inherits no descriptor of the job but
// its standard streams: every other one is closed in it before the program
// starts, whoever opened it and however (so what it leaves running holds
// none of the job's connections or files).
//
// Every child runs in a process group of its own, with its standard input
// read from /dev/null, and is waited for within a limit:
//   * the limit is BRANNIC_CHILD_TIMEOUT seconds, read at every start (in a
//     job, the value fixed when the job started: platform/os/settings.h)
//     (default 600; 0: no limit). A child still running at the limit (a
//     hung `adb` or `aapt`) is stopped with its group and the run raises
//     the host's TimeoutError (an OSError of number ETIMEDOUT) naming the
//     command and the limit. A child that has ended by itself when the
//     limit is met (the job's process was stopped past it while the child
//     ran) is no timeout: the run gives what the child wrote and its status,
//     and only what it left running (holding its output open) is stopped;
//   * the wait looks for a stop request (platform/os/interrupt.h) whenever a
//     signal interrupts it and at least every 0.1 s; on a stop the child is
//     stopped with its group and Interrupted passes on, whatever the child
//     wrote so far.
// Stopping a group: SIGTERM, then SIGKILL to whatever of it is left 2 s
// later (or at once when the child has ended), so that nothing it started
// outlives the run either. The group of its own also keeps a terminal's
// Ctrl-C from reaching the child: the job alone sees it and stops the
// child, so a child killed by Ctrl-C is never read as a child that ended.
// The input from /dev/null keeps a child that reads its input from waiting
// on the terminal, where a process group in the background is stopped.
//
// No child outlives the process that started it:
//   * the system kills it (SIGKILL) when that process dies, however it dies
//     (set in the child before the program starts, and the parent asked
//     for after, so that no death is missed);
//   * a SIGTERM or SIGHUP whose action is the default one, reaching the
//     process while a child runs, stops the child with its group as a stop
//     does and then takes its effect (the process ends by that signal). A
//     signal the host handles or ignores is left to the host.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/values/errors.h"

namespace brannic {

struct ProcessResult {
  int exitCode = 0;     // the exit status, or 128 + signal number
  std::string output;   // standard output, when captured
};

// The program could not be started: the OSError of the system's reason,
// its filename the program as given, its text naming the program and the
// cause in words ("[Errno 2] cannot start aapt: no program of that name is
// in any folder of PATH (No such file or directory): 'aapt'"). The causes:
// not found (ENOENT), not executable (EACCES), not a program (ENOEXEC),
// arguments and environment too large (E2BIG), no descriptor left for its
// pipes (EMFILE, ENFILE), no process left (EAGAIN: RLIMIT_NPROC), no
// memory (ENOMEM). Callers that tell a tool that could not start from one
// that ran catch this one alone; a child that started and then timed out,
// or was stopped, passes them.
class ProgramNotStarted : public OSError {
 public:
  explicit ProgramNotStarted(const OSError& e) : OSError(e) {}
};

// The limit in force for the next child, in seconds (0: none).
double childTimeLimitSeconds();

// Runs `argv` (argv[0] looked up on PATH), hands each line of its standard
// output to `onLine` as it arrives (the line end kept; a last line without
// one too), and waits for the exit. Standard error is the caller's own.
// ProgramNotStarted when the program cannot be started; ValueError
// "embedded null byte" when an argument holds a NUL, before anything is
// started; TimeoutError and Interrupted as above. An error raised by
// `onLine` stops the child as well and passes on.
int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine);

// The same, with the child's standard error captured into `errorOutput`
// (not passed on to the caller's), read while its standard output streams.
int runStreaming(const std::vector<std::string>& argv,
                 const std::function<void(const std::string& line)>& onLine, std::string& errorOutput);

// Runs `argv` and waits; standard output is captured into the result.
ProcessResult runAndWait(const std::vector<std::string>& argv);

}  // namespace brannic
