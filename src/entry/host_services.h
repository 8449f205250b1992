// What the core asks of the program that hosts it, in one place.
//
// The core runs without a host (its own tests, the benchmarks, the fuzz
// targets); each service below then has the behaviour its comment names.
// The extension module fills every one from the interpreter once, when it
// loads (`installHostServices`); a test replaces only the ones it needs, for
// its own length, and the ones replaced come back when it ends.
#pragma once

#include <functional>
#include <memory>

#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "platform/os/console.h"
#include "platform/os/logging.h"

namespace brannic {

struct HostServices {
  // Named loggers with their handlers, and the shutdown at a job's end.
  // Without a host: the native facility, which writes the log files itself.
  std::shared_ptr<LogFacility> logging;
  // Standard output, for the progress lines. Without a host: the process's
  // own standard output.
  ConsoleSink console;
  // Compiles a job's test script as the host would run it, raising the
  // host's SyntaxError. Without a host: nothing is compiled.
  ScriptCompiler compileScript;
  // The host compiler's complaint about a script the job wrote. Without a
  // host: none.
  GeneratedSourceCheck checkWrittenScript;
  // The character of a \N{...} escape in a script's literal. Without a
  // host: such an escape cannot be read (ValueError).
  pysource::CharacterNameLookup characterNames;
  // Whether the user asked to stop (Ctrl-C). Without a host: never.
  std::function<bool()> stopRequested;
};

// Installs every service of `services`, an empty one as the behaviour
// without a host.
void installHostServices(HostServices services);

}  // namespace brannic
