// Process 2 as a whole: the repaired script's head, the run of every test
// case, the reports, the script's body, the repaired store.
#include <exception>

#include "parsing/step_keys.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/store.h"
#include "platform/text.h"
#include "platform/text_file.h"
#include "platform/webdriver/webdriver.h"
#include "repair/repair_v5.h"
#include "repair/run/writer.h"

namespace brannic {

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

}  // namespace

void RepairV5::repair() {
  TextFile script(repairedScript, TextFile::Mode::Append);
  script.write(scriptHeader());
  script.write(capabilityLines(desired_caps));

  // An error of one test case's run ends the runs, but not before the
  // script's body, the store and the logging shutdown are done: what was
  // learnt stays on disk, then the error passes on.
  std::exception_ptr failure;
  const auto count = static_cast<std::int64_t>(testCaseList.size());
  for (std::int64_t k = 0; k < count && !failure; ++k) {
    runStage(failure, [&] {
      bool isRepaired;
      try {
        isRepaired = instrumentDriver(k, Value());
      } catch (const Interrupted&) {
        // A stop request is no outcome of the test case: nothing is logged.
        throw;
      } catch (const std::exception& e) {
        mainLogger.info("==========test case " + std::to_string(k) + " is tried===========");
        mainLogger.info("test case " + std::to_string(k) + " ended with an error: " + e.what());
        throw;
      }
      const List testCase = testCaseList.at(k).asList();
      // A run that reached its end is no repair when a step that needed
      // one got nothing runnable in its place.
      const auto missing = isRepaired ? stepsWithoutReplacement(testCase)
                                      : std::vector<std::pair<std::size_t, std::string>>();
      mainLogger.info("==========test case " + std::to_string(k) + " is tried===========");
      mainLogger.info(std::string("isRepaired: ") + (isRepaired && missing.empty() ? "True" : "False"));
      for (const auto& [index, why] : missing) {
        const Dict step = testCase.at(static_cast<long long>(index)).asDict();
        mainLogger.info("test step " + std::to_string(index) + " (line " + step.get(stepkey::line).str() +
                        ") needs repair and got no runnable replacement: " + why);
      }
      if (isRepaired) geneRepairedScript(testCase, reportPath(generatedScriptPath, k));
    });
  }

  runStage(failure, [&] {
    const std::string endpoint = webdriver::appiumEndpoint();
    std::string body;
    for (const Value& testCase : testCaseList) body += testCaseBlock(testCase.asList(), endpoint);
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

void RepairV5::writeToFile(const std::string& file, const std::string& bytes) {
  // The file is created or emptied before the text is decoded, so bytes
  // that are not UTF-8 leave it empty.
  TextFile out(file, TextFile::Mode::Truncate);
  decodeUtf8(bytes);
  out.write(bytes);
  out.close();
}

}  // namespace brannic
