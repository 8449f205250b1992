// The repairer's own work: its state, and process 2 as a whole (the repaired
// script's head, the run of every test case, the reports, the script's
// body, the repaired store).
#include "repair/repair_v5.h"

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"
#include "parsing/script_check.h"
#include "parsing/step_keys.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/os/interrupt.h"
#include "platform/services/store.h"
#include "platform/values/text.h"
#include "platform/os/text_file.h"
#include "platform/services/webdriver/webdriver.h"
#include "repair/writer.h"

namespace brannic {

RepairV5::RepairV5(List testCaseList, std::string repairScriptPath, Dict sBridge, std::string appName,
                   std::string output, Dict desired_caps, bool enableHeuristic, ScriptText inputScript)
    : testCaseList_(std::move(testCaseList)),
      repairedScript_(std::move(repairScriptPath)),
      repairedDB_(joinPath(joinPath(output, appName), "repaired.db")),
      repair_detail_{{"globalTextUpdateList", Dict()}},
      mainLogger_(joinPath(joinPath(output, appName), "main.log")),
      givenThreshold_(0.5),
      generatedScriptPath_(joinPath(joinPath(output, appName), "repaired.txt")),
      sBridge_(std::move(sBridge)),
      appName_(std::move(appName)),
      enableHeuristic_(enableHeuristic),
      inputScript_(std::move(inputScript)),
      runner_(std::move(desired_caps), mainLogger_) {}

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

// Why a job that ended with a stop request or with an error of the host
// itself (platform/values/errors.h) stopped, as its marks say it; empty for any
// other error. Neither is the outcome of the test case at hand, and the
// host's own text (a traceback, a path of this machine) is not quoted.
std::string stopReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Interrupted&) {
    return "interrupted";
  } catch (const HostError& e) {
    return "stopped by " + e.kind() + " raised by the host";
  } catch (...) {
  }
  return "";
}

// The last part of a path: texts written for the user name a file of the
// job, not where this machine keeps it.
std::string lastPathPart(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// An error's kind as the caller sees it (the host's type name) and its text
// as the log and the script say it: the file an error of the system names
// by its last part, only the first line of a foreign error's text.
std::pair<std::string, std::string> errorKindAndText(const std::exception_ptr& error) {
  std::string kind = "RuntimeError";
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const OSError& e) {
    kind = e.hostType();
    text = e.what();
    if (e.errnum() != 0 && e.filename() && text == osErrorText(e.errnum(), *e.filename()))
      text = osErrorText(e.errnum(), lastPathPart(*e.filename()));
  } catch (const Error& e) {
    kind = e.hostType();
    text = e.what();
  } catch (const std::bad_alloc& e) {
    kind = "MemoryError";
  } catch (const std::exception& e) {
    text = e.what();
    text = text.substr(0, text.find('\n'));
  } catch (...) {
    text = "unknown error";
  }
  return {kind, text};
}

// An error as the caller sees it: the host's type name, then its text.
std::string describeError(const std::exception_ptr& error) {
  const auto [kind, text] = errorKindAndText(error);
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

// The script line of step `index` of a test case, when it has one.
std::optional<std::int64_t> lineOfStep(const Value& testCase, std::int64_t index) {
  if (!testCase.isList() || index < 0 || index >= static_cast<std::int64_t>(testCase.asList().size()))
    return std::nullopt;
  const Value& item = testCase.asList().at(index);
  if (!item.isDict()) return std::nullopt;
  const Value* line = item.asDict().find(stepkey::line);
  if (line == nullptr || !line->isInt()) return std::nullopt;
  return line->asInt();
}

}  // namespace

namespace {

// What the blocks of the repaired script say about the steps left broken,
// each said in the log and on standard output as well.
class BrokenStepNotes {
 public:
  BrokenStepNotes(Logger& log, std::size_t count) : log_(log), blocks_(count) {}

  const BlockNotes& block(std::int64_t k) const { return blocks_[static_cast<std::size_t>(k)]; }

  // Whether the test case at hand has its stop noted already.
  bool stopNoted = false;

  // A step left broken: its reason above it in its block.
  void step(std::int64_t k, const List& testCase, std::size_t index, const std::string& why) {
    const std::string text = stepPlace(testCase, index) + ": " + why;
    at(k).aboveStep.emplace_back(index, text);
    say(text);
  }

  // A kept line that reads a name no written line binds: the note goes
  // right above that line.
  void line(std::int64_t k, const UnboundRead& read) {
    const std::string text = "line " + std::to_string(read.line + 1) + ": " + read.why;
    at(k).aboveLine.emplace_back(read.line, text);
    say(text);
  }

  // Where a run stopped short of its end (at step `stopStep`): the stop
  // itself, and every step before it whose replacement was found but is
  // not written. Every mark is in the block before the first is said: the
  // log or the console can fail too (a job stopped by its host).
  // `rendered`: the test case's steps as the caller rendered them, if it did.
  void stop(std::int64_t k, const List& testCase, std::int64_t stopStep, const std::string& why,
            const StepRenderings* rendered = nullptr) {
    stopNoted = true;
    BlockNotes& block = at(k);
    if (testCase.empty()) {
      block.atTop = why;
      say(why);
      return;
    }
    const std::size_t stop = static_cast<std::size_t>(
        std::clamp<std::int64_t>(stopStep, 0, static_cast<std::int64_t>(testCase.size()) - 1));
    const std::size_t first = block.aboveStep.size();
    for (std::size_t i = 0; i < stop; ++i) {
      if (!testCase.at(static_cast<long long>(i)).isDict()) continue;
      const StepRendering r = rendered != nullptr && rendered->at(i)
                                  ? *rendered->at(i)
                                  : renderRepairedStep(testCase.at(static_cast<long long>(i)).asDict());
      if (!r.reported) continue;
      const std::string found = r.rule ? "driver." + r.rule->text()
                                       : (r.newHandle ? pyStrip(*r.newHandle) : std::string("a replacement"));
      block.aboveStep.emplace_back(i, stepPlace(testCase, i) + ": needs repair; " + found +
                                          " was found, but it is not written since the test case stopped at " +
                                          stepPlace(testCase, stop));
    }
    block.aboveStep.emplace_back(stop, stepPlace(testCase, stop) + ": " + why);
    for (std::size_t i = first; i < block.aboveStep.size(); ++i) say(block.aboveStep[i].second);
  }

  // A test case whose repaired block does not compile: the host's
  // complaint at the top of its block.
  void doesNotCompile(std::int64_t k, const std::string& complaint) {
    const std::string text = "test case " + std::to_string(k) + ": its repaired block does not compile: " + complaint;
    at(k).atTop = text;
    say(text);
  }

  // A test case that was not tried: the text at the top of its block.
  void notTried(std::int64_t k, const std::string& text) { at(k).atTop = text; }

 private:
  BlockNotes& at(std::int64_t k) { return blocks_[static_cast<std::size_t>(k)]; }
  void say(const std::string& text) {
    log_.info("not repaired: " + text);
    consolePrint("not repaired: " + text);
  }

  Logger& log_;
  std::vector<BlockNotes> blocks_;
};

// Notes a run that ended with an error, then lets the error pass on naming
// the script line of the step it came from. The run's own error is the one
// that passes on, whatever happens while it is noted.
[[noreturn]] void passOnRunError(RepairV5& r, std::int64_t k, BrokenStepNotes& notes, std::exception& e) {
  try {
    r.mainLogger().info("==========test case " + std::to_string(k) + " is tried===========");
    r.mainLogger().info("isRepaired: False");
    r.mainLogger().info("test case " + std::to_string(k) +
                      " ended with an error: " + errorKindAndText(std::current_exception()).second);
    notes.stop(k, r.testCaseList().at(k).asList(), r.lastRunStop().step, describeError(std::current_exception()));
  } catch (...) {
  }
  // Once noted (the note names the line itself), the error names the line.
  if (auto* error = dynamic_cast<Error*>(&e))
    placeAtLine(*error, lineOfStep(r.testCaseList().at(k), r.lastRunStop().step));
  throw;
}

// The block test case k gets in the repaired script once its report has
// rewritten its steps, made from copies of its steps: the steps themselves
// are rewritten only after its outcome is logged.
std::string previewBlock(RepairV5& r, std::int64_t k, const BrokenStepNotes& notes, const RepairReport& report) {
  const List testCase = r.testCaseList().at(k).asList();
  List preview;
  for (const Value& step : testCase) preview.append(step.isDict() ? Value(step.asDict().copy()) : step);
  applyRewrites(preview, report.rewrites);
  return testCaseBlock(preview, webdriver::appiumEndpoint(), r.inputScript(), static_cast<std::size_t>(k),
                       notes.block(k));
}

// One test case: its run, its outcome in the log and on standard output,
// its marks, its report.
void tryTestCase(RepairV5& r, std::int64_t k, BrokenStepNotes& notes) {
  notes.stopNoted = false;
  bool isRepaired;
  try {
    isRepaired = r.instrumentDriver(k, Value());
    // A stop asked for while the run's last request was on its way stops
    // the run there, before its outcome, as one asked for a request earlier.
    checkInterrupt();
  } catch (std::exception& e) {
    passOnRunError(r, k, notes, e);
  }
  const List testCase = r.testCaseList().at(k).asList();
  // Every step rendered once: the checks below, the report and the block
  // read the same rendering.
  const StepRenderings rendered = renderSteps(testCase);
  // A run that reached its end is no repair when a step that needed one
  // got nothing runnable in its place.
  const auto missing =
      isRepaired ? stepsWithoutReplacement(rendered) : std::vector<std::pair<std::size_t, std::string>>();
  // Nor is it one when a line the block keeps would read a variable that
  // nothing written binds any more.
  const std::vector<UnboundRead> unbound =
      isRepaired ? unboundReads(testCase, r.inputScript(), static_cast<std::size_t>(k), rendered)
                 : std::vector<UnboundRead>();
  bool repaired = isRepaired && missing.empty() && unbound.empty();
  // Nor when the block the script gets for it would not compile.
  std::optional<std::string> complaint;
  const std::optional<RepairReport> report =
      isRepaired ? std::optional<RepairReport>(repairReport(testCase, rendered)) : std::nullopt;
  if (repaired)
    complaint = compileProblem(r.scriptHead() + previewBlock(r, k, notes, *report), r.generatedScriptPath());
  if (complaint) repaired = false;
  bool anyRepaired = false;
  for (const std::optional<StepRendering>& step : rendered)
    if (step && step->reported) anyRepaired = true;
  r.mainLogger().info("==========test case " + std::to_string(k) + " is tried===========");
  r.mainLogger().info(std::string("isRepaired: ") + (repaired ? "True" : "False"));
  if (repaired && !anyRepaired) {
    // "Ran unchanged" reads differently from "repaired some steps".
    r.mainLogger().info("nothing needed repair");
    consolePrint("nothing needed repair");
  }
  if (complaint) notes.doesNotCompile(k, *complaint);
  for (const auto& [index, why] : missing)
    notes.step(k, testCase, index, "needs repair and got no runnable replacement: " + why);
  for (const UnboundRead& read : unbound) notes.line(k, read);
  if (!isRepaired)
    notes.stop(k, testCase, r.lastRunStop().step,
               r.lastRunStop().why.empty() ? "the run stopped here" : r.lastRunStop().why, &rendered);
  if (isRepaired) r.writeReport(testCase, *report, reportPath(r.generatedScriptPath(), k));
}

// The test cases after the one that ended with an error (`failedAt`) were
// not tried: their blocks, the log and standard output say so.
void noteNotTried(RepairV5& r, std::int64_t failedAt, std::int64_t count, BrokenStepNotes& notes,
                  std::exception_ptr& failure) {
  const std::string stopped = stopReason(failure);
  const std::string text = "not tried, test case " + std::to_string(failedAt) +
                           (stopped.empty() ? " ended with " + describeError(failure) : " was " + stopped);
  for (std::int64_t k = failedAt + 1; k < count; ++k) {
    notes.notTried(k, text);
    runStage(failure, [&] {
      r.mainLogger().info("test case " + std::to_string(k) + " not repaired: " + text);
      consolePrint("test case " + std::to_string(k) + " not repaired: " + text);
    });
  }
}

}  // namespace

void RepairV5::repair() {
  // Staged beside its place and put there when closed: a write that fails
  // never leaves a script cut short under its name.
  StagedFile script(repairedScript_, StagedFile::Mode::Append);
  // The names the input script defines before its first test case (its
  // constants, imports and helpers) are read by the lines its blocks keep.
  scriptHead_ = scriptHeaderFor(carriedHead(inputScript_, testCaseList_, desired_caps()), desired_caps());
  script.write(withLineEnds(scriptHead_, inputScript_));

  const auto count = static_cast<std::int64_t>(testCaseList_.size());
  BrokenStepNotes notes(mainLogger_, static_cast<std::size_t>(count));

  // An error of one test case's run ends the runs, but not before the
  // script's body, the store and the logging shutdown are done: what was
  // learnt stays on disk, then the error passes on.
  std::exception_ptr failure;
  std::int64_t failedAt = -1;
  for (std::int64_t k = 0; k < count && !failure; ++k) {
    runStage(failure, [&] {
      try {
        tryTestCase(*this, k, notes);
      } catch (...) {
        // Stopped from outside (Ctrl-C, or the host's own error in a log or
        // console line): no outcome of the test case is logged, but its
        // block says where it stopped, unless it already says why its run
        // ended.
        const std::string why = stopReason(std::current_exception());
        if (!why.empty() && !notes.stopNoted) {
          try {
            notes.stop(k, testCaseList_.at(k).asList(), lastRunStop().step, why);
          } catch (...) {
          }
        }
        throw;
      }
    });
    if (failure) failedAt = k;
  }
  if (failure) noteNotTried(*this, failedAt, count, notes, failure);

  std::string body;
  runStage(failure, [&] {
    const std::string endpoint = webdriver::appiumEndpoint();
    for (std::int64_t k = 0; k < count; ++k)
      body += testCaseBlock(testCaseList_.at(k).asList(), endpoint, inputScript_, static_cast<std::size_t>(k),
                            notes.block(k));
    script.write(withLineEnds(body, inputScript_));
  });
  runStage(failure, [&] { script.close(); });
  // A script that does not run is no repair: the host's own error for it,
  // once it is in place, so that the file and the line it names are there
  // to be read.
  if (!failure) runStage(failure, [&] { compileWithHost(scriptHead_ + body, repairedScript_); });
  runStage(failure, [&] {
    Store store(repairedDB_);
    store.put("repairedTestCaseList", testCaseList_);
    store.close();
  });
  runStage(failure, [&] { mainLogger_.close(); });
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
  writeReport(testCase, repairReport(testCase), outputPath);
}

void RepairV5::writeReport(const List& testCase, const RepairReport& made, const std::string& outputPath) {
  StagedFile report(outputPath, StagedFile::Mode::Truncate);
  for (const std::string& line : made.consoleLines) consolePrint(line);
  for (const std::string& line : made.logLines) mainLogger_.info(line);
  report.write(made.text);
  // The steps' lines are rewritten once their report is made: the script's
  // body is written from them.
  applyRewrites(testCase, made.rewrites);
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
