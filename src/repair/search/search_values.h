// Small readings shared by the candidate search's operations: what kind of
// candidate a value is, an element's attribute as a value, the host's int()
// of a stored entry, and the body of a double-quoted literal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hierarchy/ui_node.h"
#include "platform/value.h"

namespace brannic {
namespace search {

// Whether a candidate is a vision candidate: a screen region map (x, y, w, h
// and perhaps text and type) rather than an element or an element's
// attribute map. Element maps always carry `class` or `bounds`; a region
// carries neither. Such a candidate has no attributes to look it up by: it
// is acted on by its coordinates.
bool isScreenRegion(const Value& candidate);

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

}  // namespace search
}  // namespace brannic
