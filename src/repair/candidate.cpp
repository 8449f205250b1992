#include "repair/candidate.h"

#include "repair/search/search_values.h"

namespace brannic {

Value nodeValue(const NodeRef& node) {
  if (!node) return Value();
  return Value(ObjectRef::strong(node));
}

NodeRef valueNode(const Value& v) {
  if (!v.isObject()) return nullptr;
  return v.asObjectRef().as<UiNode>();
}

Value candidateValue(const Candidate& c) {
  struct Visit {
    Value operator()(const candidate::None&) const { return Value(); }
    Value operator()(const candidate::NoElementNeeded&) const { return Value(Dict()); }
    Value operator()(const candidate::NoRegion&) const { return Value(List()); }
    Value operator()(const candidate::Region& r) const { return Value(r.map); }
    Value operator()(const candidate::Element& e) const { return e.value; }
    Value operator()(const candidate::Global& g) const { return Value(List{g.screen, g.attributes}); }
  };
  return std::visit(Visit{}, c);
}

Candidate recordedTarget(const Value& targetNode) {
  if (search::isScreenRegion(targetNode)) return candidate::Region{targetNode.asDict()};
  return candidate::Element{targetNode};
}

}  // namespace brannic
