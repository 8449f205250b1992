/*
 * Reads a step's line into a ParsedStep: classifyStepLine picks the kind, and only that kind's
 * parts are read, each at once. Any error a reader raises is kept in its LineReading and raised
 * again by get(), so each phase meets it only when it asks for the part.
 */
#include "parsing/parsed_step.h"

#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

template <class T>
const T& LineReading<T>::get() const {
  // A failed reading raises its own error first, so a read part never looks unread.
  if (error_) std::rethrow_exception(error_);
  if (!value_) throw AssertionError();
  return *value_;
}

// get() is defined only in this file, so each part type ParsedStep holds is built here.
template class LineReading<std::optional<LookupCall>>;
template class LineReading<std::vector<std::int64_t>>;
template class LineReading<std::int64_t>;
template class LineReading<double>;

ParsedStep parseStep(const std::string& handle) {
  ParsedStep step;
  step.kind = classifyStepLine(handle);
  step.variable = assignedVariable(handle);
  step.comment = trailingComment(handle);
  switch (step.kind) {
    case StepLineKind::Lookup:
      // of() calls the lambda before it returns, so capturing handle by reference is bound to this
      // call.
      step.lookup = LineReading<std::optional<LookupCall>>::of([&] { return readLookup(handle); });
      break;
    case StepLineKind::Swipe:
      step.swipe = LineReading<std::vector<std::int64_t>>::of([&] { return readSwipe(handle); });
      break;
    case StepLineKind::KeyCode:
      step.keyCode = LineReading<std::int64_t>::of([&] { return readKeyCode(handle); });
      step.keyCodeOfTrimmedLine = LineReading<std::int64_t>::of([&] { return readKeyCode(pyStrip(handle)); });
      break;
    case StepLineKind::Wait:
      step.waitSeconds = LineReading<double>::of([&] { return readWaitSeconds(handle); });
      step.waitSecondsOfTrimmedLine = LineReading<double>::of([&] { return readWaitSeconds(pyStrip(handle)); });
      break;
    // These kinds read no parts; get() on any of them raises AssertionError.
    case StepLineKind::Back:
    case StepLineKind::Tap:
    case StepLineKind::Other: break;
  }
  return step;
}

}  // namespace brannic
