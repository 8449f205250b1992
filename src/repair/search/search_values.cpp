/*
 * Classifies candidate values as screen regions or as elements and attribute maps, and reads their
 * entries and integer ordinals as the host language would. The search code can then treat an
 * element and its attribute map alike.
 */
#include "repair/search/search_values.h"

#include <cmath>

#include "platform/errors.h"
#include "platform/text.h"
#include "repair/repair_v5.h"

namespace brannic {
namespace search {

// Anything that is not a map is never a region. A map is a region only when it has all four
// coordinates and neither class nor bounds.
bool isScreenRegion(const Value& candidate) {
  if (!candidate.isDict()) return false;
  const Dict& d = candidate.asDict();
  if (d.contains("class") || d.contains("bounds")) return false;
  for (const char* k : {"x", "y", "w", "h"})
    if (!d.contains(k)) return false;
  return true;
}

// This is stricter on the coordinates, which must be integers or reals. Only a class entry
// excludes the map here, and bounds is not checked.
bool isNumericScreenRegion(const Dict& target) {
  for (const char* key : {"x", "y", "w", "h"}) {
    const Value* v = target.find(key);
    if (v == nullptr || !(v->isInt() || v->isFloat())) return false;
  }
  return !target.contains("class");
}

Dict attributeMapOf(const Value& candidate) {
  if (candidate.isDict()) return candidate.asDict();
  if (NodeRef node = valueNode(candidate)) return node->attrib();
  throw TypeError(std::string("an element or an attribute map was expected, not '") + candidate.typeName() + "'");
}

// Examples: 2.9 gives 2, -2.9 gives -2, and true gives 1. NaN and infinities raise ValueError,
// with the host's wording.
std::int64_t hostInt(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int:
    case Value::Type::Bool:
      return v.asInt();
    case Value::Type::Float: {
      double d = v.asFloat();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case Value::Type::Str:
      return pyInt(v.asStr());
    default:
      throw TypeError(std::string("int() argument must be a string, a bytes-like object or a number, not '") +
                      v.typeName() + "'");
  }
}

// Reads the entry from a map or from an element. Any other value yields None.
Value entryOf(const Value& candidate, std::string_view key) {
  if (candidate.isDict()) return candidate.asDict().get(key);
  if (NodeRef node = valueNode(candidate)) return attr(node, key);
  return Value();
}

}  // namespace search
}  // namespace brannic
