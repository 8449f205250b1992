// Small readings shared by the repair run's operations: where a screen
// region is acted on, and what kind of wait a line is.
#pragma once

#include <utility>

#include "parsing/line_kind.h"
#include "parsing/step_keys.h"
#include "platform/values/value.h"

namespace brannic {
namespace run {

// The centre of a screen region {x, y, w, h}, in whole pixels.
inline std::pair<long long, long long> regionCentre(const Dict& region) {
  const long long x = region.at("x").asInt();
  const long long y = region.at("y").asInt();
  const long long w = region.at("w").asInt();
  const long long h = region.at("h").asInt();
  return {x + w / 2, y + h / 2};
}

// Whether a step's line is a wait: a `time.sleep(...)` call, not any line
// that holds "sleep(" somewhere (a comment, say).
inline bool isWaitLine(const std::string& handle) { return classifyStepLine(handle) == StepLineKind::Wait; }

}  // namespace run
}  // namespace brannic
