#include "repair/repair_v5.h"

#include "parsing/step_record.h"
#include "platform/fs.h"

namespace brannic {

Value nodeValue(const NodeRef& node) {
  if (!node) return Value();
  return Value(ObjectRef::strong(node));
}

NodeRef valueNode(const Value& v) {
  if (!v.isObject()) return nullptr;
  return v.asObjectRef().as<UiNode>();
}

RepairV5::RepairV5(List testCaseList_, std::string repairScriptPath, Dict sBridge_, std::string appName_,
                   std::string output, Dict desired_caps_, bool enableHeuristic_)
    : testCaseList(std::move(testCaseList_)),
      repairedScript(std::move(repairScriptPath)),
      desired_caps(std::move(desired_caps_)),
      repairedDB(joinPath(joinPath(output, appName_), "repaired.db")),
      repair_detail{{"globalTextUpdateList", Dict()}},
      mainLogger(joinPath(joinPath(output, appName_), "main.log")),
      givenThreshold(0.5),
      generatedScriptPath(joinPath(joinPath(output, appName_), "repaired.txt")),
      sBridge(std::move(sBridge_)),
      appName(std::move(appName_)),
      enableHeuristic(enableHeuristic_) {}

webdriver::Session& RepairV5::session() {
  if (!driver) throw AttributeError("'RepairV5' object has no attribute 'driver'");
  return *driver;
}

}  // namespace brannic
