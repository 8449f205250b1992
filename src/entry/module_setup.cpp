#include "entry/module_setup.h"

#include <filesystem>
#include <mutex>

namespace brannic {

ModuleState& moduleSetup() {
  static ModuleState state;
  static std::once_flag once;
  std::call_once(once, [] {
    state.logger = logFacility().getLogger("vesko");
    state.outputPath = std::filesystem::current_path().string() + "/";
    state.repairResultLogger = std::make_shared<Logger>(state.outputPath + "RepairResult.log");
    state.testResultLogger = std::make_shared<Logger>(state.outputPath + "TestResult");
    state.xmlProcessLogger = std::make_shared<Logger>(state.outputPath + "xmlProcess.log");
    state.mainLogger = std::make_shared<Logger>(state.outputPath + "main.log");
    installVeskoLogger(state.logger);
    installModuleMainLogger(state.mainLogger);
  });
  return state;
}

}  // namespace brannic
