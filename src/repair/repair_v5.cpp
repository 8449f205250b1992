#include "repair/repair_v5.h"

#include "platform/fs.h"

namespace brannic {

RepairV5::RepairV5(List testCaseList_, std::string repairScriptPath, Dict sBridge_, std::string appName_,
                   std::string output, Dict desired_caps_, bool enableHeuristic_)
    : testCaseList(std::move(testCaseList_)),
      repairedScript(std::move(repairScriptPath)),
      repairedDB(joinPath(joinPath(output, appName_), "repaired.db")),
      repair_detail{{"globalTextUpdateList", Dict()}},
      mainLogger(joinPath(joinPath(output, appName_), "main.log")),
      givenThreshold(0.5),
      generatedScriptPath(joinPath(joinPath(output, appName_), "repaired.txt")),
      sBridge(std::move(sBridge_)),
      appName(std::move(appName_)),
      enableHeuristic(enableHeuristic_),
      runner(std::move(desired_caps_), mainLogger),
      desired_caps(runner.desired_caps),
      driver(runner.driver),
      lastRunStop(runner.lastRunStop) {}

}  // namespace brannic
