/*
 * Turns nodes into values and back, and tells region maps from element maps. It reads a
 * candidate's attribute map, entries and integers the way the host does. `candidateValue` maps
 * each Candidate kind to the value the host sees, and `recordedTarget` splits a step's kept target
 * into coordinates or an attribute lookup.
 */
#include "repair/candidate.h"

#include <cmath>

#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

Value nodeValue(const NodeRef& node) {
  // A null node becomes None, so valueNode of the result gives nullptr again.
  if (!node) return Value();
  return Value(ObjectRef::strong(node));
}

NodeRef valueNode(const Value& v) {
  if (!v.isObject()) return nullptr;
  return v.asObjectRef().as<UiNode>();
}

bool isScreenRegion(const Value& candidate) {
  if (!candidate.isDict()) return false;
  const Dict& d = candidate.asDict();
  // Element markers are checked first, so a map with class or bounds is never a region, whatever
  // its coordinates.
  if (d.contains("class") || d.contains("bounds")) return false;
  for (const char* k : {"x", "y", "w", "h"})
    if (!d.contains(k)) return false;
  return true;
}

bool isNumericScreenRegion(const Dict& target) {
  for (const char* key : {"x", "y", "w", "h"}) {
    const Value* v = target.find(key);
    if (v == nullptr || !(v->isInt() || v->isFloat())) return false;
  }
  return !target.contains("class");
}

std::pair<long long, long long> regionCentre(const Dict& region) {
  const long long x = region.at("x").asInt();
  const long long y = region.at("y").asInt();
  const long long w = region.at("w").asInt();
  const long long h = region.at("h").asInt();
  // Division rounds down for positive sizes: x=10, w=5 gives a centre x of 12.
  return {x + w / 2, y + h / 2};
}

Dict attributeMapOf(const Value& candidate) {
  if (candidate.isDict()) return candidate.asDict();
  // A value that is neither a map nor a node falls through to the TypeError.
  if (NodeRef node = valueNode(candidate)) return node->attrib();
  throw TypeError(std::string("an element or an attribute map was expected, not '") + candidate.typeName() + "'");
}

std::int64_t hostInt(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int:
    case Value::Type::Bool:
      return v.asInt();
    case Value::Type::Float: {
      double d = v.asFloat();
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw ValueError("cannot convert float infinity to integer");
      // The value is truncated toward zero: 2.7 gives 2 and -2.7 gives -2.
      return static_cast<std::int64_t>(std::trunc(d));
    }
    case Value::Type::Str:
      return pyInt(v.asStr());
    default:
      throw TypeError(std::string("int() argument must be a string, a bytes-like object or a number, not '") +
                      v.typeName() + "'");
  }
}

Value entryOf(const Value& candidate, std::string_view key) {
  if (candidate.isDict()) return candidate.asDict().get(key);
  if (NodeRef node = valueNode(candidate)) return attr(node, key);
  // Anything that is neither a map nor a node reads as None, never as an error.
  return Value();
}

Value candidateValue(const Candidate& c) {
  struct Visit {
    Value operator()(const candidate::None&) const { return Value(); }
    Value operator()(const candidate::NoElementNeeded&) const { return Value(Dict()); }
    Value operator()(const candidate::NoRegion&) const { return Value(List()); }
    Value operator()(const candidate::Region& r) const { return Value(r.map); }
    Value operator()(const candidate::Element& e) const { return nodeValue(e.node); }
    Value operator()(const candidate::Global& g) const { return Value(List{g.screen, g.attributes}); }
  };
  return std::visit(Visit{}, c);
}

RecordedTarget recordedTarget(const Value& targetNode) {
  // This uses the search's reading of a region, not isNumericScreenRegion, so a map with bounds is
  // looked up by its attributes.
  if (isScreenRegion(targetNode)) return candidate::Region{targetNode.asDict()};
  return candidate::Kept{targetNode};
}

}  // namespace brannic
