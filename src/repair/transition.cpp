#include "repair/transition.h"

#include "parsing/step_keys.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

// The record's texts, written in one place.
constexpr const char* kKind = "kind";
constexpr const char* kBack = "back";
constexpr const char* kStep = "step";

}  // namespace

Value Transition::toRecord() const {
  if (std::holds_alternative<Back>(move)) return Value(Dict{{kKind, kBack}});
  const Step& s = std::get<Step>(move);
  return Value(Dict{{kKind, kStep},
                    {stepkey::targetNode, s.targetNode},
                    {stepkey::handle, s.handle},
                    {stepkey::action, s.action}});
}

std::optional<Transition> Transition::fromRecord(const Value& record, const std::string& which, std::string& why) {
  if (!record.isDict()) {
    why = which + " is not a transition record";
    return std::nullopt;
  }
  const Dict& t = record.asDict();
  const Value kindValue = t.get(kKind);
  // A kind that is no text reads as its text form, None as the empty text.
  const std::string kind = kindValue.isNone() ? "" : kindValue.isStr() ? kindValue.asStr() : kindValue.str();
  if (kind == kBack) return Transition{Back{}};
  if (kind != kStep) {
    why = which + " has the unknown kind " + reprStr(kind);
    return std::nullopt;
  }
  return Transition{Step{t.get(stepkey::targetNode), t.get(stepkey::handle), t.get(stepkey::action)}};
}

}  // namespace brannic
