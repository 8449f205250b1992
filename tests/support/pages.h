// Pages for the tests: a page source parsed and annotated as the matcher
// does it, and an element of it found by one attribute.
#pragma once

#include <string>

#include "hierarchy/ui_node.h"

namespace devtest {

// The page parsed and annotated as the matcher does it (positions,
// ordinals, parent links); returns the root (the `hierarchy` element).
brannic::NodeRef annotated(const std::string& xml);
// The first element in pre-order whose attribute `key` is `value`.
brannic::NodeRef find(const brannic::NodeRef& root, const std::string& key, const std::string& value);

}  // namespace devtest
