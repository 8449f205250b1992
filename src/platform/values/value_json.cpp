#include "platform/values/value_json.h"

#include <limits>
#include <string>

#include "platform/values/errors.h"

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

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape "\uXXXX" at text[i] (-1 when there is none).
long escapeAt(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int h = hexValue(text[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

std::string replaceLoneSurrogates(std::string_view text) {
  std::string out(text);
  bool inString = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      const long unit = escapeAt(out, i);
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const long low = escapeAt(out, i + 6);
        if (low >= 0xdc00 && low <= 0xdfff) {
          i += 11;  // a proper pair
          continue;
        }
      }
      if (unit >= 0xd800 && unit <= 0xdfff) out.replace(i, 6, "\\ufffd");
      // Skips the escaped character (an escaped quote does not end the
      // string); a \u escape's digits are plain characters.
      ++i;
    }
  }
  return out;
}

}  // namespace brannic
