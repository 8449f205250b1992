// What the candidate search offers for one step and try, as the repairer
// handles it. The kinds are told apart by type, not by the shape of a
// value; `candidateValue` gives the value the host and the logs have always
// seen (None, an empty map, an empty list, a region map, an element or its
// map, or the pair [screen number text, attribute map]).
#pragma once

#include <string>
#include <variant>

#include "hierarchy/ui_node.h"
#include "platform/value.h"

namespace brannic {

// How many candidates a possible or a global step offers at most, and the
// bound of a step's global tries.
inline constexpr int kCandidatesUpperBound = 5;

// A `UiNode` as a value (the reference keeps its page alive).
Value nodeValue(const NodeRef& node);
// The node a value refers to, or nullptr when it holds none.
NodeRef valueNode(const Value& v);

namespace candidate {

// No candidate is left to try.
struct None {};
// A device step's sure answer: it acts on the device and needs no element.
struct NoElementNeeded {};
// The vision road found no region on the live screenshot.
struct NoRegion {};
// A region of the screenshots (x, y, w, h and perhaps text and type): it
// has no attributes to look it up by and is acted on by its coordinates.
// The map is the one kept as the step's target, not a copy.
struct Region {
  Dict map;
};
// A partner on the live page: the element itself, or an element's attribute
// map.
struct Element {
  Value value;
};
// A global candidate: an element's attribute map from the global store
// (the store's own map) and the number, as the store's text key, of the
// screen it was seen on.
struct Global {
  Value screen;
  Value attributes;
};

}  // namespace candidate

using Candidate = std::variant<candidate::None, candidate::NoElementNeeded, candidate::NoRegion, candidate::Region,
                               candidate::Element, candidate::Global>;

// The candidate as a value outside the repairer.
Value candidateValue(const Candidate& c);

// The kind of a recorded step's target: a screen region or an element (or
// its map).
Candidate recordedTarget(const Value& targetNode);

}  // namespace brannic
