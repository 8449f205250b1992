// Validation of a global candidate against the recorded next screen, the
// recorded transition between two screen states, and the app restart
// before a replay.
#include "hierarchy/xml_process.h"
#include "parsing/step_keys.h"
#include "platform/os/clock.h"
#include "platform/values/errors.h"
#include "recording/replay.h"
#include "repair/run/step_runner.h"
#include "parsing/line_kind.h"

namespace brannic {

std::pair<Value, Value> StepRunner::queryModel(const List& testCaseList, const Value& sStart, const Value& sEnd) {
  for (const Value& testCaseValue : testCaseList) {
    // The steps that are not waits, in script order: two steps with only
    // waits between them are neighbours.
    std::vector<Dict> steps;
    for (const Value& stepValue : testCaseValue.asList()) {
      const Dict& step = stepValue.asDict();
      if (classifyStepLine(step.at(stepkey::handle).asStr()) != StepLineKind::Wait) steps.push_back(step);
    }
    for (std::size_t pointer = 0; pointer + 1 < steps.size(); ++pointer) {
      if (steps[pointer].at(stepkey::sIndex) == sStart && steps[pointer + 1].at(stepkey::sIndex) == sEnd) {
        // A step the search has not chosen an element for (a device step,
        // or one the run has not reached) gives no transition element; the
        // caller then tries the back key.
        return {steps[pointer].get(stepkey::targetNode), Value(steps[pointer])};
      }
    }
  }
  return {Value(), Value()};
}

std::string StepRunner::loadLayout(const List& testCase, std::int64_t stepIndex) {
  const Dict step = testCase.at(stepIndex).asDict();
  if (const Value* next = step.find(stepkey::nextXml)) return next->asStr();
  for (std::int64_t i = 1;; ++i) {
    const Dict later = testCase.at(stepIndex + i).asDict();
    const Value& xml = later.at(stepkey::xml);
    if (xml != Value("")) return xml.asStr();
  }
}

bool StepRunner::validateFix(const List& testCase, std::int64_t oldActionPointer) {
  // The live page is read before the expected one is looked up.
  const std::string xmlNewNode = session().page_source();
  const std::string oracleXmlAsOldNode = loadLayout(testCase, oldActionPointer);
  XmlProcess xmlCheck;
  return xmlCheck.isXmlMatch(oracleXmlAsOldNode, xmlNewNode, false, true, 0.5).isMatchedTwoChildList;
}

void StepRunner::restartApp() {
  session().quit();
  sleepSeconds(1);
  driver_ = replay::openSession(desired_caps_);
}

}  // namespace brannic
