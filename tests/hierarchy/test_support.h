// Helpers of the hierarchy tests: page sources in the UiAutomator2 form,
// a capture of the "vesko" logger, and small accessors.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"
#include "hierarchy/xml_process.h"
#include "support/pages.h"

namespace brannic {
namespace hiertest {

// Page sources built from widgets, and a page parsed and annotated as the
// matcher does it.
using devtest::annotated;
using devtest::page;
using devtest::W;
using devtest::widget;

// Two pages as the page comparison prepares them: each parsed, annotated
// with counts of its own, and its candidate leaves and containers
// collected (`xp`'s lists are left empty).
struct PagePair {
  NodeRef oldRoot, newRoot;
  NodeList oldLeaves, newLeaves, oldParents, newParents;
};
PagePair preparePages(XmlProcess& xp, const std::string& oldXml, const std::string& newXml);

// The element found by following child positions from the root.
NodeRef at(const NodeRef& root, std::initializer_list<std::size_t> path);

// The first element in pre-order whose `name` attribute is `name`.
NodeRef named(const NodeRef& root, const std::string& name);

// `name` attributes of a list / of a pair map as "key->value" / of a
// candidate map as "key->[a,b]".
std::vector<std::string> names(const NodeList& list);
std::vector<std::string> names(const NodePairs& pairs);
std::vector<std::string> names(const NodeCandidates& pairs);

// The text of an attribute, or "<absent>".
std::string attr(const NodeRef& n, const std::string& key);
// The integer of an annotation; -999999 when absent.
long long num(const NodeRef& n, const std::string& key);

// Info lines sent to the "vesko" logger since the last call.
std::vector<std::string> takeVeskoLines();

// Reads a fixture file of this folder.
std::string fixture(const std::string& name);

}  // namespace hiertest
}  // namespace brannic
