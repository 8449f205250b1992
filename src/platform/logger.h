// The system's logging wrapper: one object per log file. It takes the named
// logger of the logging facility whose name is the file's path, and gives it
// a handler on standard error and one on the file (append mode, opened at
// once), both in the system's line format.
#pragma once

#include <memory>
#include <string>

#include "platform/logging.h"

namespace brannic {

class Logger {
 public:
  // Default thresholds of both handlers, fixed when the module loads.
  static constexpr int kDefaultLevel = loglevel::DEBUG;

  explicit Logger(const std::string& path, int clevel = kDefaultLevel, int Flevel = kDefaultLevel);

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

}  // namespace brannic
