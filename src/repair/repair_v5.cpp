// The repairer's own work: its state, and process 2 as a whole (the repaired
// script's head, the run of every test case, the reports, the script's
// body, the repaired store).
#include "repair/repair_v5.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "hierarchy/ui_node.h"
#include "parsing/step_keys.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/fs.h"
#include "platform/store.h"
#include "platform/text.h"
#include "platform/text_file.h"
#include "platform/webdriver/webdriver.h"
#include "repair/run/writer.h"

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
namespace {

// Runs one stage of the job's ending; the first error is kept for the
// caller, and the later stages run all the same.
template <typename F>
void runStage(std::exception_ptr& first, F&& stage) {
  try {
    stage();
  } catch (...) {
    if (!first) first = std::current_exception();
  }
}

// An error as the caller sees it: the host's type name, then its text.
std::string describeError(const std::exception_ptr& error) {
  std::string kind = "RuntimeError";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted& e) {
    kind = "KeyboardInterrupt";
    text = e.what();
  } catch (const Error& e) {
    kind = e.hostType();
    text = e.what();
  } catch (const std::bad_alloc& e) {
    kind = "MemoryError";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown error";
  }
  return text.empty() ? kind : kind + ": " + text;
}

// "line 24" for a step read from the script, else its place in the test
// case.
std::string stepPlace(const List& testCase, std::size_t index) {
  const Value& item = testCase.at(static_cast<long long>(index));
  if (item.isDict())
    if (const Value* line = item.asDict().find(stepkey::line)) return "line " + line->str();
  return "test step " + std::to_string(index);
}

}  // namespace

void RepairV5::repair() {
  TextFile script(repairedScript, TextFile::Mode::Append);
  script.write(scriptHeader());
  script.write(capabilityLines(desired_caps));

  const auto count = static_cast<std::int64_t>(testCaseList.size());
  // What each block says about the steps left broken.
  std::vector<BlockNotes> notes(static_cast<std::size_t>(count));
  // A step left broken gets its reason in its block, in the log and on
  // standard output.
  const auto noteStep = [&](std::int64_t k, const List& testCase, std::size_t index, const std::string& why) {
    const std::string text = stepPlace(testCase, index) + ": " + why;
    notes[static_cast<std::size_t>(k)].aboveStep.emplace_back(index, text);
    mainLogger.info("not repaired: " + text);
    consolePrint("not repaired: " + text);
  };
  // Where a run stopped short of its end: the stop itself, and every step
  // before it whose replacement was found but is not written.
  const auto noteStop = [&](std::int64_t k, const std::string& why) {
    const List testCase = testCaseList.at(k).asList();
    if (testCase.empty()) {
      notes[static_cast<std::size_t>(k)].atTop = why;
      mainLogger.info("not repaired: " + why);
      consolePrint("not repaired: " + why);
      return;
    }
    const std::size_t stop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(lastRunStop.step, 0, static_cast<std::int64_t>(testCase.size()) - 1));
    for (std::size_t i = 0; i < stop; ++i) {
      if (!testCase.at(static_cast<long long>(i)).isDict()) continue;
      const StepRendering r = renderRepairedStep(testCase.at(static_cast<long long>(i)).asDict());
      if (!r.reported) continue;
      const std::string found = r.rule ? "driver." + r.rule->text()
                                       : (r.newHandle ? pyStrip(*r.newHandle) : std::string("a replacement"));
      noteStep(k, testCase, i,
               "needs repair; " + found + " was found, but it is not written since the test case stopped at " +
                   stepPlace(testCase, stop));
    }
    noteStep(k, testCase, stop, why);
  };

  // An error of one test case's run ends the runs, but not before the
  // script's body, the store and the logging shutdown are done: what was
  // learnt stays on disk, then the error passes on.
  std::exception_ptr failure;
  std::int64_t failedAt = -1;
  for (std::int64_t k = 0; k < count && !failure; ++k) {
    runStage(failure, [&] {
      bool isRepaired;
      try {
        isRepaired = instrumentDriver(k, Value());
      } catch (const std::exception& e) {
        // The run's own error is the one that passes on, whatever happens
        // while it is noted.
        try {
          mainLogger.info("==========test case " + std::to_string(k) + " is tried===========");
          mainLogger.info("isRepaired: False");
          mainLogger.info("test case " + std::to_string(k) + " ended with an error: " + e.what());
          noteStop(k, describeError(std::current_exception()));
        } catch (...) {
        }
        throw;
      }
      const List testCase = testCaseList.at(k).asList();
      // A run that reached its end is no repair when a step that needed
      // one got nothing runnable in its place.
      const auto missing = isRepaired ? stepsWithoutReplacement(testCase)
                                      : std::vector<std::pair<std::size_t, std::string>>();
      bool anyRepaired = false;
      for (const Value& step : testCase)
        if (step.isDict() && renderRepairedStep(step.asDict()).reported) anyRepaired = true;
      mainLogger.info("==========test case " + std::to_string(k) + " is tried===========");
      mainLogger.info(std::string("isRepaired: ") + (isRepaired && missing.empty() ? "True" : "False"));
      if (isRepaired && missing.empty() && !anyRepaired) {
        // "Ran unchanged" reads differently from "repaired some steps".
        mainLogger.info("nothing needed repair");
        consolePrint("nothing needed repair");
      }
      for (const auto& [index, why] : missing)
        noteStep(k, testCase, index, "needs repair and got no runnable replacement: " + why);
      if (!isRepaired) noteStop(k, lastRunStop.why.empty() ? "the run stopped here" : lastRunStop.why);
      if (isRepaired) geneRepairedScript(testCase, reportPath(generatedScriptPath, k));
    });
    if (failure) failedAt = k;
  }

  // The test cases after the one that ended with an error were not tried.
  if (failure) {
    const std::string error = describeError(failure);
    for (std::int64_t k = failedAt + 1; k < count; ++k) {
      const std::string text = "not tried, test case " + std::to_string(failedAt) + " ended with " + error;
      notes[static_cast<std::size_t>(k)].atTop = text;
      runStage(failure, [&] {
        mainLogger.info("test case " + std::to_string(k) + " not repaired: " + text);
        consolePrint("test case " + std::to_string(k) + " not repaired: " + text);
      });
    }
  }

  runStage(failure, [&] {
    const std::string endpoint = webdriver::appiumEndpoint();
    std::string body;
    for (std::int64_t k = 0; k < count; ++k)
      body += testCaseBlock(testCaseList.at(k).asList(), endpoint, inputScriptLines, static_cast<std::size_t>(k),
                            notes[static_cast<std::size_t>(k)]);
    script.write(body);
  });
  runStage(failure, [&] { script.close(); });
  runStage(failure, [&] {
    Store store(repairedDB);
    store.put("repairedTestCaseList", testCaseList);
    store.close();
  });
  runStage(failure, [&] { mainLogger.close(); });
  if (failure) std::rethrow_exception(failure);
}

double RepairV5::getDeltaTime(std::int64_t timeBeforeMicros, std::int64_t timeAfterMicros) {
  // A calendar time difference keeps whole days apart from the seconds and
  // microseconds within the last day; the days are not counted.
  constexpr std::int64_t kDay = 86400LL * 1000000LL;
  const std::int64_t diff = timeAfterMicros - timeBeforeMicros;
  std::int64_t withinDay = diff % kDay;
  if (withinDay < 0) withinDay += kDay;
  const std::int64_t seconds = withinDay / 1000000;
  const std::int64_t micros = withinDay % 1000000;
  return static_cast<double>(seconds) + static_cast<double>(micros) / 1000000.0;
}

void RepairV5::geneRepairedScript(const List& testCase, const std::string& outputPath) {
  TextFile report(outputPath, TextFile::Mode::Truncate);
  const RepairReport made = repairReport(testCase);
  for (const std::string& line : made.consoleLines) consolePrint(line);
  for (const std::string& line : made.logLines) mainLogger.info(line);
  report.write(made.text);
  // The steps' lines are rewritten once their report is made: the script's
  // body is written from them.
  for (const RepairReport::StepRewrite& rewrite : made.rewrites) {
    Dict step = testCase[rewrite.index].asDict();
    if (rewrite.handle) step.set(stepkey::handle, *rewrite.handle);
    if (rewrite.scriptLines) {
      List lines;
      for (const std::string& line : *rewrite.scriptLines) lines.append(line);
      step.set(kScriptLinesKey, lines);
    }
  }
  report.close();
}

void RepairV5::writeToFile(const std::string& file, const std::string& bytes) {
  // The file is created or emptied before the text is decoded, so bytes
  // that are not UTF-8 leave it empty.
  TextFile out(file, TextFile::Mode::Truncate);
  decodeUtf8(bytes);
  out.write(bytes);
  out.close();
}

}  // namespace brannic
