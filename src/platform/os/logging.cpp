/*
 * Provides the native logging facility: a registry that makes one NativeLogger per name on first
 * request and returns that same object afterwards. Every logger of one facility shares the
 * facility's logMu_, so records from all of them are written one whole line at a time and a
 * shutdown cannot close a file in the middle of a write. A record must pass the logger's level,
 * then each open handler's, and is flushed at once. The facility in force sits in a function-local
 * slot guarded by its own mutex and can be swapped.
 */
#include "platform/os/logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/os/clock.h"
#include "platform/values/errors.h"
#include "platform/os/fs.h"

namespace brannic {

std::string levelName(int level) {
  switch (level) {
    case loglevel::DEBUG: return "DEBUG";
    case loglevel::INFO: return "INFO";
    case loglevel::WARNING: return "WARNING";
    case loglevel::ERROR: return "ERROR";
    case loglevel::CRITICAL: return "CRITICAL";
    case loglevel::NOTSET: return "NOTSET";
    // A level without a name, such as 25, is printed as "Level 25".
    default: return "Level " + std::to_string(level);
  }
}

std::string formatLogLine(int level, const std::string& message) {
  return "[" + localTimeText(kLogDateFormat) + "] [" + levelName(level) + "] " + message;
}

namespace {

struct Handler {
  int level = loglevel::NOTSET;
  std::FILE* file = nullptr;  // nullptr: standard error
  bool closed = false;
};

class NativeFacility;

class NativeLogger : public NamedLogger {
 public:
  NativeLogger(std::string name, std::mutex& mu) : name_(std::move(name)), mu_(mu) {}
  const std::string& name() const override { return name_; }
  void setLevel(int level) override {
    std::lock_guard<std::mutex> lock(mu_);
    level_ = level;
  }
  void log(int level, const std::string& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    // An unset level defers to the root logger's default, WARNING.
    int threshold = level_ == loglevel::NOTSET ? loglevel::WARNING : level_;
    if (level < threshold) return;
    // The line is formatted once, so every handler gets the same timestamp.
    std::string line = formatLogLine(level, message) + "\n";
    for (auto& h : handlers_) {
      if (h.closed || level < h.level) continue;
      std::FILE* f = h.file ? h.file : stderr;
      std::fwrite(line.data(), 1, line.size(), f);
      std::fflush(f);
    }
  }
  void attachConsoleAndFile(const std::string& path, int consoleLevel, int fileLevel) override {
    // The file is opened before the lock is taken, and a failure throws before any handler is
    // touched, so the earlier pair stays in place.
    refuseEmbeddedNul(path);
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) throw osError(errno, path);
    std::lock_guard<std::mutex> lock(mu_);
    // The handlers are the pair of the last call only (see the header).
    for (auto& h : handlers_)
      if (!h.closed && h.file) std::fclose(h.file);
    handlers_.clear();
    handlers_.push_back(Handler{consoleLevel, nullptr, false});
    handlers_.push_back(Handler{fileLevel, f, false});
  }
  void closeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& h : handlers_) {
      if (h.closed) continue;
      if (h.file) std::fclose(h.file);
      h.closed = true;
    }
  }

 private:
  std::string name_;
  std::mutex& mu_;
  int level_ = loglevel::NOTSET;
  std::vector<Handler> handlers_;
};

class NativeFacility : public LogFacility {
 public:
  std::shared_ptr<NamedLogger> getLogger(const std::string& name) override {
    std::lock_guard<std::mutex> lock(regMu_);
    auto& slot = loggers_[name];
    // A name asked for twice gets the same logger, which is how a second Logger on one path shares
    // the first's.
    if (!slot) slot = std::make_shared<NativeLogger>(name, logMu_);
    return slot;
  }
  void shutdown() override {
    std::vector<std::shared_ptr<NativeLogger>> all;
    {
      std::lock_guard<std::mutex> lock(regMu_);
      // Loggers are copied out under regMu_ and closed after it is released, so closing never
      // holds both mutexes; closed handlers stay in the list until a later attachConsoleAndFile
      // replaces them.
      for (auto& [_, l] : loggers_) all.push_back(l);
    }
    for (auto& l : all) l->closeAll();
  }

 private:
  std::mutex regMu_;
  std::mutex logMu_;
  std::map<std::string, std::shared_ptr<NativeLogger>> loggers_;
};

std::mutex& facilityMutex() {
  static std::mutex m;
  return m;
}
// Function-local statics are built on first use, so the facility exists even when logFacility is
// called during other static initialisation.
std::shared_ptr<LogFacility>& facilitySlot() {
  static std::shared_ptr<LogFacility> f = std::make_shared<NativeFacility>();
  return f;
}

}  // namespace

LogFacility& logFacility() {
  std::lock_guard<std::mutex> lock(facilityMutex());
  return *facilitySlot();
}

std::shared_ptr<LogFacility> setLogFacility(std::shared_ptr<LogFacility> facility) {
  std::lock_guard<std::mutex> lock(facilityMutex());
  // Installing nullptr puts a fresh native facility in place, whose registry starts empty.
  return std::exchange(facilitySlot(), facility ? std::move(facility) : std::make_shared<NativeFacility>());
}

}  // namespace brannic
