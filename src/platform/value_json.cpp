#include "platform/value_json.h"

#include <limits>
#include <string>

#include "platform/errors.h"

namespace brannic {

Json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::None: return nullptr;
    case Value::Type::Bool: return v.asBool();
    case Value::Type::Int: return v.asInt();
    case Value::Type::Float: return v.asFloat();
    case Value::Type::Str: return v.asStr();
    case Value::Type::Dict: {
      Json j = Json::object();
      for (const auto& [k, x] : v.asDict()) j[k] = toJson(x);
      return j;
    }
    case Value::Type::List: {
      Json j = Json::array();
      for (const auto& x : v.asList()) j.push_back(toJson(x));
      return j;
    }
    case Value::Type::Object: {
      auto obj = v.asObject();
      return obj ? Json(obj->repr()) : Json(nullptr);
    }
  }
  return nullptr;
}

Value fromJson(const Json& j) {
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
      Dict d;
      for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), fromJson(it.value()));
      return d;
    }
    case Json::value_t::array: {
      List l;
      for (const auto& x : j) l.append(fromJson(x));
      return l;
    }
    default: return Value();
  }
}

}  // namespace brannic
