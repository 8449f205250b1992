// The logging facility: a process-wide registry of named loggers with
// handlers, levels and a shutdown, as the script host's logging works.
// Inside the host the module installs a facility backed by the host's own
// logging, so that a named logger is the host's logger of that name; the
// native facility here serves the core on its own (tests, tools).
#pragma once

#include <memory>
#include <string>

namespace brannic {

namespace loglevel {
constexpr int NOTSET = 0;
constexpr int DEBUG = 10;
constexpr int INFO = 20;
constexpr int WARNING = 30;
constexpr int ERROR = 40;
constexpr int CRITICAL = 50;
}  // namespace loglevel

// The system's one line format and its date format.
inline constexpr const char* kLogFormat = "[%(asctime)s] [%(levelname)s] %(message)s";
inline constexpr const char* kLogDateFormat = "%Y-%m-%d %H:%M:%S";

// One named logger of the registry.
class NamedLogger {
 public:
  virtual ~NamedLogger() = default;
  virtual const std::string& name() const = 0;
  virtual void setLevel(int level) = 0;
  // Sends one record; the message is never treated as a format pattern.
  virtual void log(int level, const std::string& message) = 0;
  // Makes a handler on standard error and one on the file at `path`
  // (append mode, opened at once), both in the system's line format, and
  // attaches them in that order. When the file cannot be opened, OSError is
  // raised and nothing changes. A logger holds at most one such pair: a
  // later call (a second Logger on the same path, the next job's) replaces
  // the pair of the earlier one, whose file is closed, so that every line
  // is written once, to the file now at `path`.
  virtual void attachConsoleAndFile(const std::string& path, int consoleLevel, int fileLevel) = 0;

  void debug(const std::string& m) { log(loglevel::DEBUG, m); }
  void info(const std::string& m) { log(loglevel::INFO, m); }
  void warning(const std::string& m) { log(loglevel::WARNING, m); }
  void error(const std::string& m) { log(loglevel::ERROR, m); }
};

class LogFacility {
 public:
  virtual ~LogFacility() = default;
  // The logger of that name, made on first request.
  virtual std::shared_ptr<NamedLogger> getLogger(const std::string& name) = 0;
  // Flushes and closes every handler of every logger of the process.
  virtual void shutdown() = 0;
};

// The facility in force: the native one unless the host installed its own.
// Installing none installs the native one; the facility replaced is
// returned, so that an installer can put it back.
LogFacility& logFacility();
std::shared_ptr<LogFacility> setLogFacility(std::shared_ptr<LogFacility> facility);

// The level's name as the host writes it ("DEBUG", "WARNING", ...).
std::string levelName(int level);
// One line in the system's format (without line end), stamped now.
std::string formatLogLine(int level, const std::string& message);

}  // namespace brannic
