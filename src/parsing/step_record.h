// Step records of a test script.
//
// A step record is a `Dict` on the shared value model: its keys keep the
// order in which the parser inserts them, and later stages (recording,
// labelling, the repairer) read, change and add keys in place on the very
// same object. A test case is a `List` of step records and the job's
// `testCaseList` is a `List` of test cases.
//
// Three forms exist:
//   * numbered step (a locator or device line): 22 keys;
//   * tap step: the same 22 keys followed by `tapX` and `tapY`;
//   * wait step: 22 keys with empty paths, `screenshotPathNext` standing
//     before `isHeuristic`.
#pragma once

#include <cstdint>
#include <string>

#include "platform/values/value.h"

namespace brannic {

// The six files of a numbered step: screenshots and hierarchy dumps of the
// old version (before and after the step, folder <k>) and of the new
// version (before the step, folder <k>_).
struct StepPaths {
  std::string screenshotPathInit;
  std::string screenshotPath;
  std::string screenshotPathNext;
  std::string xmlPathInit;
  std::string xmlPath;
  std::string xmlPathNext;
};

// File stem of step number `n`: at least two digits ("01" .. "09", "10",
// ..., "100"). The next stem of step n is the current stem of step n + 1.
std::string stepStem(std::int64_t n);
std::string nextStepStem(std::int64_t n);

// The six paths of step `n` of the test case with folder index `k`, under
// <outputPath>/<appName>. Text work only: nothing on disk is looked at.
StepPaths makeStepPaths(const std::string& outputPath, const std::string& appName,
                        std::int64_t k, std::int64_t n);

// The step's line with the line feeds at its ends removed; everything else
// (indentation, trailing blanks, bytes that are not UTF-8) stays as it is.
std::string stepHandle(const std::string& line);

// A locator or device step. `line` is the step's line as read, `action` the
// next line as read, `index` the line's 0-based position in the script.
Dict makeNumberedStep(const std::string& line, const std::string& action,
                      const StepPaths& paths, std::int64_t testCaseFunctionIndex,
                      std::int64_t index);

// A tap step: the numbered form followed by `tapX` and `tapY`.
Dict makeTapStep(const std::string& line, const std::string& action, const StepPaths& paths,
                 std::int64_t testCaseFunctionIndex, std::int64_t index, std::int64_t tapX,
                 std::int64_t tapY);

// A wait step: no files, no action.
Dict makeWaitStep(const std::string& line, std::int64_t testCaseFunctionIndex, std::int64_t index);

}  // namespace brannic
