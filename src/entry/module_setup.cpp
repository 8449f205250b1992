#include "entry/module_setup.h"

#include <atomic>
#include <mutex>

#include "platform/os/fs.h"
#include "platform/os/text_file.h"

namespace brannic {

namespace {

const char* const kModuleLogFiles[] = {"RepairResult.log", "TestResult", "xmlProcess.log", "main.log"};

std::atomic<bool> setUpDone{false};
std::atomic<bool> logsGathered{false};

ModuleState& moduleState() {
  static ModuleState s;
  return s;
}

}  // namespace

ModuleState& moduleSetup() {
  static std::once_flag once;
  std::call_once(once, [] {
    ModuleState& state = moduleState();
    state.logger = logFacility().getLogger("vesko");
    state.outputPath = currentFolder() + "/";
    state.folder = fileIdOf(openWorkingFolder().get(), state.outputPath);
    state.repairResultLogger = std::make_shared<Logger>(state.outputPath + "RepairResult.log");
    state.testResultLogger = std::make_shared<Logger>(state.outputPath + "TestResult");
    state.xmlProcessLogger = std::make_shared<Logger>(state.outputPath + "xmlProcess.log");
    state.mainLogger = std::make_shared<Logger>(state.outputPath + "main.log");
    installVeskoLogger(state.logger);
    installModuleMainLogger(state.mainLogger);
    setUpDone = true;
  });
  return moduleState();
}

void noteModuleLogsGathered() { logsGathered = true; }

void remakeGatheredModuleLogs(int workingFolderFd) {
  if (!setUpDone || !logsGathered.exchange(false)) return;
  const ModuleState& state = moduleState();
  // Opened for appending and closed again, as the set-up left them: the
  // loggers' handlers, closed by the earlier job's logging shutdown, open
  // their file again by its path when they next write. In a job's working
  // folder that is the folder of the load they are made through the job's
  // descriptor of it, as every file the job makes there.
  const bool inWorkingFolder = fileIdOf(workingFolderFd, state.outputPath) == state.folder;
  for (const char* name : kModuleLogFiles) {
    TextFile file = inWorkingFolder
                        ? TextFile(workingFolderFd, name, state.outputPath + name, TextFile::Mode::Append)
                        : TextFile(state.outputPath + name, TextFile::Mode::Append);
    file.close();
  }
}

}  // namespace brannic
