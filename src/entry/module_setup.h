// What the module makes once per process when it loads: the "vesko" logger
// of the hierarchy matcher, the four log files in the working directory and
// the class constant of the candidate bound. The set-up installs the "vesko"
// logger and the main log as the core's log channels (platform/os/logger.h);
// the core itself never runs this set-up, so using the matcher or the image
// analysis outside the module opens no file.
#pragma once

#include <memory>
#include <string>

#include "platform/os/fs.h"
#include "platform/os/logger.h"
#include "platform/os/logging.h"

namespace brannic {

struct ModuleState {
  // The working directory at load followed by "/": the module's four log
  // files are there, named by that path.
  std::string outputPath;
  // That folder's identity, to tell a job's working folder that is it.
  FileId folder;
  // The host's logger named "vesko": no handler, no threshold of its own.
  std::shared_ptr<NamedLogger> logger;
  std::shared_ptr<Logger> repairResultLogger;
  std::shared_ptr<Logger> testResultLogger;
  std::shared_ptr<Logger> xmlProcessLogger;
  // Receives the diagnostic lines of the screen image analysis.
  std::shared_ptr<Logger> mainLogger;
};

// Runs the set-up on first call (the module calls it at load) and returns
// the process-wide state.
ModuleState& moduleSetup();

// A finished job gathers the module's log files into "log" (entry/job.h);
// it tells so here.
void noteModuleLogsGathered();
// Called when a job starts: when an earlier job of this process gathered the
// module's log files away, makes them again where the set-up made them, so
// that this job leaves its own files to gather (through `workingFolderFd`,
// the job's working folder, when that is the folder of the set-up).
// Nothing happens when the set-up never ran (the core's own tests) or no
// job gathered the files.
void remakeGatheredModuleLogs(int workingFolderFd);

}  // namespace brannic
