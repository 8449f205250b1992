// The moves the run makes to reach a global candidate's screen before it
// tries the candidate there. The run builds them typed; the step record
// keeps them as maps (the writer and the host read them from there).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/values/value.h"

namespace brannic {

struct Transition {
  // One screen back.
  struct Back {};
  // A recorded step performed on its element or region. `targetNode` is
  // the recorded value itself (not a copy): the writer reads the same map
  // the run acted on.
  struct Step {
    Value targetNode;
    Value handle;
    Value action;
  };
  std::variant<Back, Step> move;

  // The map kept in the step's `transitionSteps`: {"kind": "back"}, or
  // {"kind": "step", "targetNode", "handle", "action"} in that key order.
  Value toRecord() const;

  // The transition a kept map describes; nothing, with the reason in `why`
  // (naming it `which`), when the value is not a map or its kind is
  // unknown. Absent entries of a step read as None.
  static std::optional<Transition> fromRecord(const Value& record, const std::string& which, std::string& why);
};

}  // namespace brannic
