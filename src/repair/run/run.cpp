// The repair run of one test case on the new app version: capture, search,
// act, validate global candidates and retry them after a restart.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/os/clock.h"
#include "platform/os/console.h"
#include "platform/os/fs.h"
#include "platform/values/errors.h"
#include "recording/replay.h"
#include "repair/candidate.h"
#include "repair/run/step_runner.h"
#include "repair/transition.h"

namespace brannic {

namespace {

// A wait's seconds as the run prints them: whole numbers as integers.
std::string secondsText(double seconds) {
  if (std::floor(seconds) == seconds && std::fabs(seconds) < 1e15)
    return std::to_string(static_cast<long long>(seconds));
  return reprFloat(seconds);
}

// Device steps act on the device, not on an element; the run tells them
// apart by their tokens, the key code by its loose spelling. Prints what
// the run prints for each: the back and swipe tokens.
bool announceDeviceStep(const std::string& handle) {
  const StepLineKind kind = deviceStepOf(handle, DeviceStepTest::TokenAnywhereLooseKeyCode);
  if (kind == StepLineKind::Back) consolePrint(std::string(token(StepToken::Back)));
  if (kind == StepLineKind::Swipe) consolePrint(std::string(token(StepToken::Swipe)));
  return isDeviceStep(kind);
}

// The transitions performed to reach a global candidate's screen, kept on
// the step for the script writer.
void rememberTransition(Dict& step, const Transition& transition) {
  Value* list = step.find(stepkey::transitionSteps);
  if (list == nullptr || !list->isList()) {
    step.set(stepkey::transitionSteps, List());
    list = step.find(stepkey::transitionSteps);
  }
  List transitions = list->asList();
  transitions.append(transition.toRecord());
}

bool holdsTransitionElement(const Value& additionAction) {
  return (additionAction.isDict() && !additionAction.asDict().empty()) || valueNode(additionAction) != nullptr;
}

// Why a global candidate of a step that performs nothing is never taken.
constexpr const char* kNothingToCheck = "no candidate can be checked for a step that performs nothing";

// Why a step kept its test case from its end when no candidate is left.
std::string noCandidateLeft(const Dict& step) {
  const Value* tried = step.find(stepkey::hasTryCandidateNum);
  const std::int64_t count = tried != nullptr && tried->isInt() ? tried->asInt() : 0;
  if (count <= 0) return "no candidate found for its widget on the new app";
  return "no candidate left after " + std::to_string(count) + (count == 1 ? " try" : " tries");
}

}  // namespace

StepRunner::StepRunner(Dict desired_caps, Logger log) : desired_caps_(std::move(desired_caps)), log_(std::move(log)) {}

webdriver::Session& StepRunner::session() {
  // The runner's session is the repairer's `driver` attribute.
  if (!driver_) throw AttributeError("'RepairV5' object has no attribute 'driver'");
  return *driver_;
}

void StepRunner::get_xml_as_file(const std::string& xml, const std::string& path) {
  if (path.empty()) throw osError(ENOENT, path);
  replay::writeHierarchyFile(xml, path);
}

void StepRunner::startRun() {
  consolePrint("\nuninstall the existing app...\n");
  replay::uninstallApp(desired_caps_.at("appPackage").asStr());
  // The previous test case's session is replaced without being quit.
  driver_ = replay::openSession(desired_caps_);
  consolePrint("\nwaiting...\n");
  sleepSeconds(10);
}

void StepRunner::takeCandidate(Dict& step, const StepMatchResult& found, const std::string& handle) {
  const Candidate& candidateThisTime = found.candidateThisTime;
  const bool sure = found.matchedType == MatchType::Sure;
  if (const auto* region = std::get_if<candidate::Region>(&candidateThisTime)) {
    // A region of the screenshots has no attributes: the step is done by
    // coordinates and always counts as repaired.
    step.set(stepkey::needRepair, true);
    performTestActionAtRegion(step, region->map);
  } else {
    // An element, or a device step's empty map, as the element actions
    // read them.
    const Value target = candidateValue(candidateThisTime);
    std::optional<webdriver::Element> el_repair;
    auto takeElement = [&] {
      const bool notNeedRepair = CandidateSearch::isInTargetNode(step, attributeMapOf(target));
      step.set(stepkey::needRepair, !notNeedRepair);
    };
    // A possible candidate is tested against the recorded locator before
    // anything else; a sure one only when it is an element.
    if (!sure) takeElement();
    if (!announceDeviceStep(handle)) {
      if (sure) takeElement();
      el_repair = getCandidateThisTime(target, step).el_repair;
    }
    performTestAction(step, el_repair);
  }
  consolePrint(sure ? "isChecked" : "isChecked:True");
}

bool StepRunner::reachScreen(Dict& step, const List& testCaseList, const List& testCase, std::int64_t pointer,
                             std::int64_t globalLabel) {
  if (Value(globalLabel) == step.at(stepkey::sIndex)) return true;
  auto [additionAction, additionTestStep] = queryModel(testCaseList, step.at(stepkey::sIndex), Value(globalLabel));
  if (holdsTransitionElement(additionAction)) {
    const Dict transitionStep = additionTestStep.asDict();
    const RecordedTarget reach = recordedTarget(additionAction);
    if (const auto* region = std::get_if<candidate::Region>(&reach)) {
      performTestActionAtRegion(transitionStep, region->map);
    } else {
      const LocatorRepair addition = getCandidateThisTime(additionAction, transitionStep);
      step.set(stepkey::additionAction, addition.repairHandleStr);
      performTestAction(transitionStep, addition.el_repair);
    }
    rememberTransition(step, Transition{Transition::Step{additionAction, transitionStep.at(stepkey::handle),
                                                         transitionStep.at(stepkey::action)}});
    return true;
  }
  if (pointer > 0 && Value(globalLabel) == testCase.at(pointer - 1).asDict().at(stepkey::sIndex)) {
    session().back();
    rememberTransition(step, Transition{Transition::Back{}});
    return true;
  }
  // Neither a recorded transition nor the previous screen: the candidate
  // cannot be reached.
  return false;
}

bool StepRunner::tryCandidate(Dict& step, const Value& candidate, const List& testCase, std::int64_t pointer,
                              const std::string& handle) {
  // Every error counts as a failed try.
  try {
    std::optional<webdriver::Element> el_repair;
    if (!announceDeviceStep(handle)) el_repair = getCandidateThisTime(candidate, step).el_repair;
    performTestAction(step, el_repair);
    return validateFix(testCase, pointer);
  } catch (const std::exception&) {
    log_.info("test step " + std::to_string(pointer) + " nonematch repair failure");
    return false;
  }
}

bool StepRunner::instrumentDriver(const List& testCaseList, std::int64_t testCaseIndex, CandidateSearch& searcher) {
  lastRunStop_ = RunStop();
  startRun();

  const std::int64_t candidateBounds = kCandidatesUpperBound;
  std::int64_t oldActionPointer = 0;
  const List testCase = testCaseList.at(testCaseIndex).asList();
  const auto testCaseLength = static_cast<std::int64_t>(testCase.size());

  while (oldActionPointer < testCaseLength) {
    lastRunStop_.step = oldActionPointer;
    Dict oldTestStep = testCase.at(oldActionPointer).asDict();
    const std::string handle = oldTestStep.at(stepkey::handle).asStr();
    consolePrint(handle);

    const ParsedStep parsed = parseStep(handle);
    if (parsed.kind == StepLineKind::Wait) {
      // Read without the white space at the line's ends: a blank after the
      // call or the carriage return of a CRLF script is no part of it.
      const double seconds = parsed.waitSecondsOfTrimmedLine.get();
      consolePrint(secondsText(seconds));
      sleepSeconds(seconds);
      ++oldActionPointer;
      continue;
    }
    // This try performs its own transitions, if any.
    oldTestStep.erase(stepkey::transitionSteps);

    // Capture and search.
    const std::string currentXml =
        replay::captureScreen(session(), oldTestStep.at(stepkey::screenshotPath).asStr(),
                              oldTestStep.at(stepkey::xmlPath).asStr());
    StepMatchResult found = searcher.obtain_candidate_this_time(oldTestStep, oldActionPointer,
                                                       oldTestStep.at(stepkey::xml).asStr(), currentXml,
                                                       /*isConsiderParentNode=*/false, /*isSureMatch=*/true,
                                                       Value(testCase), /*isUsedCVModule=*/true);

    if (!found.isMatched) {
      log_.info("初始状态前后状态无法匹配，请检查");
      // The vision road that finds nothing answers "not matched" too.
      lastRunStop_.why = found.isXmlFail
                            ? "its widget is missing from the recorded page and was not found on the screenshots"
                            : "screen not the recorded one";
      session().quit();
      return false;
    }
    if (std::holds_alternative<candidate::None>(found.candidateThisTime)) {
      lastRunStop_.why = noCandidateLeft(oldTestStep);
      return false;
    }

    // A global candidate is validated below; any other is taken as found.
    const auto* global = std::get_if<candidate::Global>(&found.candidateThisTime);
    if (!global) {
      takeCandidate(oldTestStep, found, handle);
      ++oldActionPointer;
      continue;
    }

    const Value candidate = global->attributes;
    const std::int64_t globalLabel = hostInt(global->screen);
    {
      const bool notNeedRepair = CandidateSearch::isInTargetNode(oldTestStep, attributeMapOf(candidate));
      oldTestStep.set(stepkey::needRepair, !notNeedRepair);
    }

    // A step that performs nothing (an assertion or a read after its
    // lookup) changes no screen: the check after a try would compare the
    // very screen the search already judged and pass whatever element was
    // taken. Such a try counts as failed without being made, and as every
    // candidate would fare alike, the step stays unrepaired.
    if (!performsAction(oldTestStep)) {
      oldTestStep.set(stepkey::hasTryCandidateNum, oldTestStep.at(stepkey::hasTryCandidateNum).asInt() + 1);
      lastRunStop_.why = kNothingToCheck;
      return false;
    }

    // Reaching the candidate's screen, when it was seen on another one,
    // then the trial; a candidate that cannot be reached counts as a failed
    // try.
    if (reachScreen(oldTestStep, testCaseList, testCase, oldActionPointer, globalLabel) &&
        tryCandidate(oldTestStep, candidate, testCase, oldActionPointer, handle)) {
      ++oldActionPointer;
      continue;
    }
    const std::int64_t tried = oldTestStep.at(stepkey::hasTryCandidateNum).asInt() + 1;
    oldTestStep.set(stepkey::hasTryCandidateNum, tried);
    if (tried >= std::min(oldTestStep.at(stepkey::candidateUpperBound).asInt(), candidateBounds)) {
      lastRunStop_.why = noCandidateLeft(oldTestStep);
      return false;
    }
    oldActionPointer = 0;
    restartApp();
  }
  return true;
}

}  // namespace brannic
