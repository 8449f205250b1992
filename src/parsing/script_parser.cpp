#include "parsing/script_parser.h"

#include "parsing/line_kind.h"
#include "parsing/script_text.h"
#include "parsing/step_grammar.h"
#include "parsing/step_lines.h"
#include "parsing/step_record.h"
#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/text.h"

namespace brannic {
namespace {

std::string linePrefix(std::int64_t lineNumber) { return "line " + std::to_string(lineNumber) + ": "; }

}  // namespace

std::pair<std::int64_t, std::int64_t> readTapPoint(const std::string& line, std::int64_t lineNumber) {
  const std::vector<std::string> afterCall = pySplit(pyStrip(lineCode(line)), token(StepToken::TapPoint));
  if (afterCall.size() < 2)
    throw IndexError(linePrefix(lineNumber) + "the tap line does not hold \"driver.tap([(\"");
  const std::vector<std::string> fields = pySplit(afterCall[1], ",");
  std::int64_t x, y;
  try {
    x = pyInt(fields[0]);
  } catch (const ValueError& e) {
    throw ValueError(linePrefix(lineNumber) + "tap x is not a decimal integer: " + e.what());
  }
  if (fields.size() < 2)
    throw IndexError(linePrefix(lineNumber) + "the tap line has no \",\" before its y value");
  const std::string yText = pySplit(fields[1], ")")[0];
  try {
    y = pyInt(yText);
  } catch (const ValueError& e) {
    throw ValueError(linePrefix(lineNumber) + "tap y is not a decimal integer: " + e.what());
  }
  return {x, y};
}

TestCaseParse::TestCaseParse(const std::string& inputScript, const std::string& outputPath_,
                             const std::string& appName_)
    : TestCaseParse(readScriptText(inputScript), outputPath_, appName_) {}

TestCaseParse::TestCaseParse(const ScriptText& script, const std::string& outputPath_, const std::string& appName_)
    : outputPath(outputPath_), appName(appName_), fileLines(script.lines) {
  const std::string appFolder = joinPath(outputPath, appName);
  if (!pathExists(appFolder)) makeFolder(appFolder);
}

List walkTestCases(const std::vector<std::string>& fileLines, const std::string& outputPath,
                   const std::string& appName) {
  List testCaseList;
  List testCase;
  std::int64_t iList = 0;
  std::int64_t testCaseIndex = 0;
  std::int64_t opr = 0;

  // The line after a numbered step is its action, whatever it holds.
  auto actionLineAfter = [&](std::size_t index) -> const std::string& {
    if (index + 1 >= fileLines.size())
      throw IndexError(linePrefix(static_cast<std::int64_t>(index) + 1) +
                       "the step is on the script's last line and has no next line to take as its action");
    return fileLines[index + 1];
  };

  for (std::size_t index = 0; index < fileLines.size(); ++index) {
    const std::string& line = fileLines[index];
    const auto position = static_cast<std::int64_t>(index);
    const ScriptLineRoles roles = scriptLineRoles(line);
    if (roles.testCaseMarker) ++testCaseIndex;

    if (roles.driverCreation) {
      opr = 0;
      ++iList;
      // The first driver-creation line keeps the steps read before it in
      // the first test case; every later one closes the case being filled.
      if (iList != 1) {
        testCaseList.append(testCase);
        testCase = List();
      }
      continue;
    }
    if (roles.numberedStep) {
      ++opr;
      const StepPaths paths = makeStepPaths(outputPath, appName, iList - 1, opr);
      testCase.append(makeNumberedStep(line, actionLineAfter(index), paths, testCaseIndex, position));
    }
    if (roles.tapStep) {
      ++opr;
      const StepPaths paths = makeStepPaths(outputPath, appName, iList - 1, opr);
      const auto [tapX, tapY] = readTapPoint(line, position + 1);
      testCase.append(makeTapStep(line, actionLineAfter(index), paths, testCaseIndex, position, tapX, tapY));
    }
    if (roles.waitStep) {
      testCase.append(makeWaitStep(line, testCaseIndex, position));
    }
  }
  testCaseList.append(testCase);
  return testCaseList;
}

List TestCaseParse::getTestCaseList() {
  List testCaseList = walkTestCases(fileLines, outputPath, appName);
  const std::string appFolder = joinPath(outputPath, appName);
  for (std::size_t dicIndex = 0; dicIndex < testCaseList.size(); ++dicIndex) {
    const std::string oldFolder = joinPath(appFolder, std::to_string(dicIndex));
    if (pathExists(oldFolder)) continue;
    makeFolder(oldFolder);
    makeFolder(oldFolder + "_");
  }
  return testCaseList;
}

}  // namespace brannic
