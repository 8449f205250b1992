// The repairer's vocabulary of candidates, shared by the candidate search
// and the run: what the search offers for one step and try, and the
// readings of a candidate value (is it a screen region, its attribute map,
// its entries).
//
// The kinds of an offer are told apart by type, not by the shape of a
// value; `candidateValue` gives the value the host and the logs have always
// seen (None, an empty map, an empty list, a region map, an element, or the
// pair [screen number text, attribute map]).
#pragma once

#include <utility>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "hierarchy/ui_node.h"
#include "platform/values/value.h"

namespace brannic {

// How many candidates a possible or a global step offers at most, and the
// bound of a step's global tries.
inline constexpr int kCandidatesUpperBound = 5;

// A `UiNode` as a value (the reference keeps its page alive).
Value nodeValue(const NodeRef& node);
// The node a value refers to, or nullptr when it holds none.
NodeRef valueNode(const Value& v);

// The two readings of "a region of the screenshots" (x, y, w, h and
// perhaps text and type, found by vision): such a target has no attributes
// to look it up by and is acted on by its coordinates. They differ on
// purpose, each keeping what its callers have always done:
//
// isScreenRegion: the search and the run's test of a candidate. A map
// that has the keys x, y, w and h (of any kind) and neither `class` nor
// `bounds`; an element is never one. Element maps always carry `class` or
// `bounds`.
//
// isNumericScreenRegion: the script writer's test of a kept target map
// (which may come from the host). A map whose x, y, w and h are numbers
// and that has no `class`; `bounds` is not looked at.
//
// Both say yes to every region vision produces (numeric x, y, w, h, no
// `class`, no `bounds`) and no to every element map of a page (the page
// reader gives the rectangle, as numbers, only to elements with a
// `class`). They disagree only on maps neither produces: one with
// `bounds`, no `class` and numeric coordinates (writer yes, search no), and
// one with all four keys, no `class` or `bounds`, and some coordinate that
// is no number, such as a page element without a class whose own
// attributes are named x, y, w and h (search yes, writer no). The writer
// also reads an element's own map where the search says no to any element.
bool isScreenRegion(const Value& candidate);
bool isNumericScreenRegion(const Dict& target);

// The centre of a screen region {x, y, w, h}, in whole pixels (rounded
// down), where the run acts on a region found on the screenshots.
std::pair<long long, long long> regionCentre(const Dict& region);

// The attribute map a candidate stands for: an element's own map, or the
// map itself. TypeError for anything else.
Dict attributeMapOf(const Value& candidate);

// The host's int() of a stored entry: integers as they are, booleans as 0/1,
// reals truncated toward zero, texts parsed (ValueError when not an
// integer); TypeError for other kinds.
std::int64_t hostInt(const Value& v);

// An element's attribute as the host sees it (None when absent, or when
// there is no element).
inline Value attr(const NodeRef& node, std::string_view key) {
  return node ? node->get(key).toValue() : Value();
}

// A candidate's entry as the host sees it, whether the candidate is an
// element or an attribute map (None when absent).
Value entryOf(const Value& candidate, std::string_view key);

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
// A sure or possible partner on the live page: the element itself.
struct Element {
  NodeRef node;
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

namespace candidate {

// A step's kept target that is no screen region: the chosen element's
// attribute map as the search kept it, or whatever else a script host put
// on the step (an element, say). It is looked up on the live page by its
// attributes.
struct Kept {
  Value target;
};

}  // namespace candidate

// A step's kept target (its `targetNode`) as the run acts on it: a screen
// region by its coordinates, anything else by a lookup of its attributes.
using RecordedTarget = std::variant<candidate::Region, candidate::Kept>;
RecordedTarget recordedTarget(const Value& targetNode);

}  // namespace brannic
