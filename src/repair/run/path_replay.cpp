// The recorded path between two screen states, and its replay on the
// running app. Nothing of the repair run calls them; a script that imports
// the module may.
#include <exception>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/step_keys.h"
#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "recording/replay.h"
#include "repair/candidate.h"
#include "repair/run/step_runner.h"

namespace brannic {

List StepRunner::findPendedPath(const List& testCaseList, const Value& currentState,
                                const Value& globalRepairCandidateState, std::int64_t upperStep) {
  for (const Value& testCaseValue : testCaseList) {
    const List& steps = testCaseValue.asList();
    const auto n = static_cast<std::int64_t>(steps.size());
    for (std::int64_t indexStep = 0; indexStep < n; ++indexStep) {
      if (steps.at(indexStep).asDict().at(stepkey::sIndex) != currentState) continue;
      // Look ahead at most `upperStep` positions, never past the test
      // case's last step (which may so be examined several times).
      std::int64_t targetIndex = -1;
      for (std::int64_t i = 0; i < upperStep; ++i) {
        const std::int64_t q = std::min(indexStep + i + 1, n - 1);
        if (steps.at(q).asDict().at(stepkey::sIndex) == globalRepairCandidateState) {
          targetIndex = q;
          break;
        }
      }
      if (targetIndex == -1) continue;
      List path;
      for (std::int64_t k = indexStep; k < targetIndex; ++k) path.append(steps.at(k));
      return path;
    }
  }
  return List();
}

namespace {

// `needRepair` false (or a number equal to 0) and every true value replay
// the step alike; a value that is neither (None, "") passes it over.
bool replaysStep(const Value& needRepair) { return needRepair == Value(false) || needRepair.truthy(); }

}  // namespace

void StepRunner::instrumentGivenTestPath(const Value& pendedPath) {
  try {
    for (const Value& stepValue : pendedPath.asList()) {
      const Dict step = stepValue.asDict();
      if (const Value* heuristic = step.find(stepkey::isHeuristic); heuristic && *heuristic != Value(0)) return;
      if (!replaysStep(step.at(stepkey::needRepair))) continue;
      const std::string h = step.at(stepkey::handle).asStr();
      // The kind is read as every other reader reads it (a commented line
      // is none of the device steps; blanks before a parenthesis are
      // allowed).
      const ParsedStep parsed = parseStep(h);
      const StepLineKind kind = parsed.kind;
      if (isDeviceStep(kind)) {
        replay::performDeviceStep([this]() -> webdriver::Session& { return session(); }, h, parsed, step,
                                  DeviceStepCaller::PathReplay);
      } else if (kind == StepLineKind::Wait) {
        sleepSeconds(parsed.waitSeconds.get());
      } else {
        const RecordedTarget target = recordedTarget(step.at(stepkey::targetNode));
        if (const auto* region = std::get_if<candidate::Region>(&target)) {
          performTestActionAtRegion(step, region->map);
        } else {
          const LocatorRepair found = getCandidateThisTime(std::get<candidate::Kept>(target).target, step);
          performTestAction(step, found.el_repair);
        }
      }
    }
  } catch (const std::exception&) {
    log_.info("global repair failed.");
  }
}

}  // namespace brannic
