// What the module makes once per process when it loads: the "vesko" logger
// of the hierarchy matcher, the four log files in the working directory and
// the class constant of the candidate bound.
#pragma once

#include <memory>
#include <string>

#include "platform/logger.h"
#include "platform/logging.h"

namespace brannic {

struct ModuleState {
  // The working directory at load followed by "/".
  std::string outputPath;
  // The host's logger named "vesko": no handler, no threshold of its own.
  std::shared_ptr<NamedLogger> logger;
  std::unique_ptr<Logger> repairResultLogger;
  std::unique_ptr<Logger> testResultLogger;
  std::unique_ptr<Logger> xmlProcessLogger;
  // Receives the diagnostic lines of the screen image analysis.
  std::unique_ptr<Logger> mainLogger;
};

// Runs the set-up on first call (the module calls it at load; the core's
// own users get it lazily) and returns the process-wide state.
ModuleState& moduleSetup();

// Shorthands for the objects the subsystems use.
inline NamedLogger& veskoLogger() { return *moduleSetup().logger; }
inline Logger& moduleMainLogger() { return *moduleSetup().mainLogger; }

}  // namespace brannic
