/*
 * Logger passes each level's message to a NamedLogger taken from the facility in force; the path
 * constructor also gives that logger its console and file pair. Channels holds the two
 * process-wide channels: installs run under its mutex and push each logger into a keep list, while
 * lookups only read an atomic raw pointer, so a channel replaced while a line goes through it is
 * never freed.
 */
#include "platform/os/logger.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace brannic {

Logger::Logger(const std::string& path, int clevel, int Flevel) {
  logger = logFacility().getLogger(path);
  // The logger's own level is set to DEBUG so that every record these methods send passes it,
  // leaving the choice to the handler levels clevel and Flevel.
  logger->setLevel(loglevel::DEBUG);
  logger->attachConsoleAndFile(path, clevel, Flevel);
}

Logger::Logger(std::shared_ptr<NamedLogger> named) : logger(std::move(named)) {}

void Logger::debug(const std::string& m) { logger->log(loglevel::DEBUG, m); }
void Logger::info(const std::string& m) { logger->log(loglevel::INFO, m); }
void Logger::war(const std::string& m) { logger->log(loglevel::WARNING, m); }
void Logger::error(const std::string& m) { logger->log(loglevel::ERROR, m); }
void Logger::cri(const std::string& m) { logger->log(loglevel::CRITICAL, m); }
void Logger::close() { logFacility().shutdown(); }

namespace {

// A logger that drops every record and refuses no call.
class SilentLogger : public NamedLogger {
 public:
  const std::string& name() const override { return name_; }
  void setLevel(int) override {}
  void log(int, const std::string&) override {}
  void attachConsoleAndFile(const std::string&, int, int) override {}

 private:
  std::string name_ = "silent";
};

struct Channels {
  std::mutex m;
  // Every channel ever installed, kept to the end (see the header).
  std::vector<std::shared_ptr<NamedLogger>> keptNamed;
  std::vector<std::shared_ptr<Logger>> keptLoggers;
  std::atomic<NamedLogger*> vesko{nullptr};
  std::atomic<Logger*> main{nullptr};

  // Installing silent defaults at construction means veskoLogger and moduleMainLogger never
  // dereference nullptr, even before anything is installed.
  Channels() { reset(); }
  void reset() {
    installVesko(nullptr);
    installMain(nullptr);
  }
  void installVesko(std::shared_ptr<NamedLogger> l) {
    if (!l) l = std::make_shared<SilentLogger>();
    keptNamed.push_back(l);
    vesko.store(l.get());
  }
  void installMain(std::shared_ptr<Logger> l) {
    // The silent main channel is wrapped with the Logger(named) constructor, so no handler is
    // attached and no file is opened.
    if (!l) l = std::make_shared<Logger>(std::make_shared<SilentLogger>());
    keptLoggers.push_back(l);
    main.store(l.get());
  }
};

Channels& channels() {
  // Never destroyed: loggers may be used by threads still running at exit.
  static Channels* c = new Channels();
  return *c;
}

}  // namespace

NamedLogger& veskoLogger() { return *channels().vesko.load(); }
Logger& moduleMainLogger() { return *channels().main.load(); }

void installVeskoLogger(std::shared_ptr<NamedLogger> logger) {
  Channels& c = channels();
  std::lock_guard<std::mutex> lock(c.m);
  c.installVesko(std::move(logger));
}

void installModuleMainLogger(std::shared_ptr<Logger> logger) {
  Channels& c = channels();
  std::lock_guard<std::mutex> lock(c.m);
  c.installMain(std::move(logger));
}

}  // namespace brannic
