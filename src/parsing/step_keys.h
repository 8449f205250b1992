// The key names of a step record, in one place: every folder names a key
// of a step record through these constants, never by a string literal of
// its own, so that a typo cannot hide in one. The records themselves stay
// plain shared maps (order, absence and sharing as the value model gives
// them); these are only their keys.
#pragma once

namespace brannic {
namespace stepkey {

// Made by the parser.
inline constexpr const char* handle = "handle";
inline constexpr const char* action = "action";
inline constexpr const char* widget = "widget";
inline constexpr const char* screenshotPathInit = "screenshotPathInit";
inline constexpr const char* isHeuristic = "isHeuristic";
inline constexpr const char* screenshotPathNext = "screenshotPathNext";
inline constexpr const char* screenshotPath = "screenshotPath";
inline constexpr const char* sIndex = "sIndex";
inline constexpr const char* needRepair = "needRepair";
inline constexpr const char* repairWidget = "repairWidget";
inline constexpr const char* isRepair = "isRepair";
inline constexpr const char* mustRepair = "mustRepair";
inline constexpr const char* testCaseFunctionIndex = "testCaseFunctionIndex";
inline constexpr const char* timeCost = "timeCost";
inline constexpr const char* timeCostScreenshot = "timeCostScreenshot";
inline constexpr const char* timeCostMap = "timeCostMap";
inline constexpr const char* appWaitActivity = "appWaitActivity";
inline constexpr const char* xml = "xml";
inline constexpr const char* xmlPathInit = "xmlPathInit";
inline constexpr const char* xmlPath = "xmlPath";
inline constexpr const char* xmlPathNext = "xmlPathNext";
inline constexpr const char* line = "line";
inline constexpr const char* tapX = "tapX";
inline constexpr const char* tapY = "tapY";

// Added by the recorder.
inline constexpr const char* nextXml = "nextXml";

// Added by the repairer.
inline constexpr const char* hasTryCandidateNum = "hasTryCandidateNum";
inline constexpr const char* candidateUpperBound = "candidateUpperBound";
inline constexpr const char* targetNode = "targetNode";
inline constexpr const char* repairHandleStr = "repairHandleStr";
inline constexpr const char* additionAction = "additionAction";
// The transitions the repair run performed to reach a global candidate's
// screen, as a list of {"handle": line, "action": line} maps the script
// writer turns into runnable lines.
inline constexpr const char* transitionSteps = "transitionSteps";

}  // namespace stepkey
}  // namespace brannic
