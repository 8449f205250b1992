/*
 * Each method forwards to the facility's logger named by the file path. The constructor sets that
 * logger to DEBUG, so the console and file handlers' own thresholds decide what is written.
 */
#include "platform/logger.h"

namespace brannic {

Logger::Logger(const std::string& path, int clevel, int Flevel) {
  logger = logFacility().getLogger(path);
  logger->setLevel(loglevel::DEBUG);
  logger->attachConsoleAndFile(path, clevel, Flevel);
}

void Logger::debug(const std::string& m) { logger->log(loglevel::DEBUG, m); }
void Logger::info(const std::string& m) { logger->log(loglevel::INFO, m); }
void Logger::war(const std::string& m) { logger->log(loglevel::WARNING, m); }
void Logger::error(const std::string& m) { logger->log(loglevel::ERROR, m); }
void Logger::cri(const std::string& m) { logger->log(loglevel::CRITICAL, m); }
void Logger::close() { logFacility().shutdown(); }

}  // namespace brannic
