#include "parsing/step_record.h"

#include "parsing/step_keys.h"
#include "platform/os/fs.h"
#include "platform/values/text.h"

namespace brannic {

// The three cases below give one rule in effect (at least two digits), kept
// apart because steps 1-8 pad both stems, step 9 pads only the current one.
std::string stepStem(std::int64_t n) {
  if (n <= 9) return "0" + std::to_string(n);
  return std::to_string(n);
}

std::string nextStepStem(std::int64_t n) {
  if (n < 9) return "0" + std::to_string(n + 1);
  return std::to_string(n + 1);
}

StepPaths makeStepPaths(const std::string& outputPath, const std::string& appName,
                        std::int64_t k, std::int64_t n) {
  const std::string appFolder = joinPath(outputPath, appName);
  const std::string oldFolder = joinPath(appFolder, std::to_string(k));
  const std::string newFolder = joinPath(appFolder, std::to_string(k) + "_");
  const std::string current = stepStem(n);
  const std::string next = nextStepStem(n);
  StepPaths p;
  p.screenshotPathInit = joinPath(oldFolder, current + ".png");
  p.screenshotPath = joinPath(newFolder, current + ".png");
  p.screenshotPathNext = joinPath(oldFolder, next + ".png");
  p.xmlPathInit = joinPath(oldFolder, current + ".xml");
  p.xmlPath = joinPath(newFolder, current + ".xml");
  p.xmlPathNext = joinPath(oldFolder, next + ".xml");
  return p;
}

std::string stepHandle(const std::string& line) {
  // Byte by byte: a byte that is not UTF-8 stays as the script holds it, so
  // that the handle reads as the script's line does.
  std::size_t begin = 0, end = line.size();
  while (begin < end && line[begin] == '\n') ++begin;
  while (end > begin && line[end - 1] == '\n') --end;
  return line.substr(begin, end - begin);
}

namespace {

// Both forms of step record share their keys and most of their order; only
// `isHeuristic` and `screenshotPathNext` come in a different order, so each
// form sets those two itself between the head and the tail below. The order
// is observable (the records are printed and compared as texts).
Dict stepHead(const std::string& line, const std::string& action, const StepPaths& paths) {
  Dict d;
  d.set(stepkey::handle, stepHandle(line));
  d.set(stepkey::action, action);
  d.set(stepkey::widget, Dict());
  d.set(stepkey::screenshotPathInit, paths.screenshotPathInit);
  return d;
}

void setStepTail(Dict& d, const StepPaths& paths, std::int64_t sIndex, bool needRepair, bool isRepair,
                 std::int64_t testCaseFunctionIndex, std::int64_t index) {
  d.set(stepkey::screenshotPath, paths.screenshotPath);
  d.set(stepkey::sIndex, sIndex);
  d.set(stepkey::needRepair, needRepair);
  d.set(stepkey::repairWidget, Dict());
  d.set(stepkey::isRepair, isRepair);
  d.set(stepkey::mustRepair, false);
  d.set(stepkey::testCaseFunctionIndex, testCaseFunctionIndex);
  d.set(stepkey::timeCost, 0);
  d.set(stepkey::timeCostScreenshot, 0);
  d.set(stepkey::timeCostMap, 0);
  d.set(stepkey::appWaitActivity, "");
  d.set(stepkey::xml, "");
  d.set(stepkey::xmlPathInit, paths.xmlPathInit);
  d.set(stepkey::xmlPath, paths.xmlPath);
  d.set(stepkey::xmlPathNext, paths.xmlPathNext);
  d.set(stepkey::line, index + 1);
}

}  // namespace

Dict makeNumberedStep(const std::string& line, const std::string& action,
                      const StepPaths& paths, std::int64_t testCaseFunctionIndex,
                      std::int64_t index) {
  Dict d = stepHead(line, action, paths);
  d.set(stepkey::isHeuristic, 0);
  d.set(stepkey::screenshotPathNext, paths.screenshotPathNext);
  setStepTail(d, paths, 0, true, false, testCaseFunctionIndex, index);
  return d;
}

Dict makeTapStep(const std::string& line, const std::string& action, const StepPaths& paths,
                 std::int64_t testCaseFunctionIndex, std::int64_t index, std::int64_t tapX,
                 std::int64_t tapY) {
  Dict d = makeNumberedStep(line, action, paths, testCaseFunctionIndex, index);
  d.set(stepkey::tapX, tapX);
  d.set(stepkey::tapY, tapY);
  return d;
}

Dict makeWaitStep(const std::string& line, std::int64_t testCaseFunctionIndex, std::int64_t index) {
  const StepPaths none;  // a wait has no screenshots and no pages
  Dict d = stepHead(line, "", none);
  d.set(stepkey::screenshotPathNext, "");
  d.set(stepkey::isHeuristic, 0);
  setStepTail(d, none, -1, false, true, testCaseFunctionIndex, index);
  return d;
}

}  // namespace brannic
