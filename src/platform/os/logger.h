// The system's logging wrapper: one object per log file. It takes the named
// logger of the logging facility whose name is the file's path, and gives it
// a handler on standard error and one on the file (append mode, opened at
// once), both in the system's line format. A second Logger on the same path
// (the next job's, in one process) shares the named logger and puts its
// pair in the place of the first's, so that a line is written once.
#pragma once

#include <memory>
#include <string>

#include "platform/os/logging.h"

namespace brannic {

class Logger {
 public:
  // Default thresholds of both handlers, fixed when the module loads.
  static constexpr int kDefaultLevel = loglevel::DEBUG;

  explicit Logger(const std::string& path, int clevel = kDefaultLevel, int Flevel = kDefaultLevel);
  // Wraps a named logger as it stands: no handler is attached, no file opened.
  explicit Logger(std::shared_ptr<NamedLogger> named);

  void debug(const std::string& message);
  void info(const std::string& message);
  void war(const std::string& message);
  void error(const std::string& message);
  void cri(const std::string& message);
  // Shuts down the logging of the whole process: every handler of every
  // logger is flushed and closed, not only this object's.
  void close();

  // The wrapped logger, owned by the facility's registry.
  std::shared_ptr<NamedLogger> logger;
};

// The core's two log channels that receive lines: the matcher's logger
// ("vesko") and the module's main log (the image analysis diagnostics).
// The core only looks them up here; whoever sets the process up (the
// module's load in entry/, or a test) installs them. With nothing installed
// both write nowhere, so calling the matcher or the image analysis opens no
// file and prints nothing.
NamedLogger& veskoLogger();
Logger& moduleMainLogger();
// Installs a channel; nullptr restores the silent default. A channel that is
// replaced stays alive until the process ends, so a line being written
// through it while it is replaced is never cut short.
void installVeskoLogger(std::shared_ptr<NamedLogger> logger);
void installModuleMainLogger(std::shared_ptr<Logger> logger);

}  // namespace brannic
