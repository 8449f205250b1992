#include "platform/value_json.h"

#include <limits>
#include <string>

#include "platform/errors.h"

namespace brannic {

namespace {

// Both conversions walk a value recursively, one call per nesting level, so
// the depth is bounded: stored records and answers nest a few levels, and
// a text that nests deeper (or a map that holds itself) is refused instead
// of overflowing the stack.
void checkDepth(int depth) {
  if (depth > kMaxJsonDepth)
    throw ValueError("value nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

Json toJsonAt(const Value& v, int depth);
Value fromJsonAt(const Json& j, int depth);

}  // namespace

Json toJson(const Value& v) { return toJsonAt(v, 0); }
Value fromJson(const Json& j) { return fromJsonAt(j, 0); }

namespace {

Json toJsonAt(const Value& v, int depth) {
  switch (v.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Bool: return v.asBool();
    case Value::Type::Int: return v.asInt();
    case Value::Type::Float: return v.asFloat();
    case Value::Type::Str: return v.asStr();
    case Value::Type::Dict: {
      Json j = Json::object();
      checkDepth(depth + 1);
      for (const auto& [k, x] : v.asDict()) j[k] = toJsonAt(x, depth + 1);
      return j;
    }
    case Value::Type::List: {
      Json j = Json::array();
      checkDepth(depth + 1);
      for (const auto& x : v.asList()) j.push_back(toJsonAt(x, depth + 1));
      return j;
    }
    case Value::Type::Object: {
      auto obj = v.asObject();
      return obj ? Json(obj->repr()) : Json(nullptr);
    }
  }
  return nullptr;
}

Value fromJsonAt(const Json& j, int depth) {
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return j.get<bool>();
    case Json::value_t::number_integer: return j.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      // The value model's integers are 64-bit signed: a larger number must
      // not come back as a negative one.
      std::uint64_t u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw ValueError("integer out of range: " + std::to_string(u));
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: return j.get<double>();
    case Json::value_t::string: return j.get<std::string>();
    case Json::value_t::object: {
      checkDepth(depth + 1);
      Dict d;
      for (auto it = j.begin(); it != j.end(); ++it)
        d.set(it.key(), fromJsonAt(it.value(), depth + 1));
      return d;
    }
    case Json::value_t::array: {
      checkDepth(depth + 1);
      List l;
      for (const auto& x : j) l.append(fromJsonAt(x, depth + 1));
      return l;
    }
    default: return Value();
  }
}

}  // namespace

}  // namespace brannic
