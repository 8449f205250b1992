// The matcher's auxiliary tree operations: collecting attribute maps, a
// search by attribute map, ancestor lists, an ancestor pairing and a subtree
// matcher. Scripts that import the module call them; the page comparison
// does not. Every walk uses an explicit stack.
#include <algorithm>

#include "hierarchy/match_engine.h"
#include "hierarchy/xml_process.h"

namespace brannic {

namespace {

// Raises TypeError for a null node before any walk dereferences it. Each operation below that
// takes a node argument calls it first.
void requireNode(const NodeRef& n) {
  if (!n) throw TypeError("expected an element, got None");
}

// Raises the error a script gets when it reads a matcher attribute whose holder is unset.
[[noreturn]] void missingAttribute(const char* name) {
  throw AttributeError(std::string("'XmlProcess' object has no attribute '") + name + "'");
}

}  // namespace

List XmlProcess::getUIElementsList(const std::string& xmlFile) {
  // Starts a fresh list so that the result holds only the elements of this file.
  res = List();
  NodeRef root = parseHierarchyFile(xmlFile);
  printAllnodes(root);
  return *res;
}

// Walks in pre-order, pushing the children in reverse so that the leftmost child pops first and
// elements come in document order. Only elements with a class attribute are appended, as their
// attribute maps.
void XmlProcess::printAllnodes(const NodeRef& node) {
  requireNode(node);
  std::vector<UiNode*> stack{node.get()};
  while (!stack.empty()) {
    UiNode* n = stack.back();
    stack.pop_back();
    if (n->get("class").present()) {
      if (!res) missingAttribute("res");
      res->append(Value(n->attrib()));
    }
    const auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

// The same walk, but only childless elements are appended, whatever their attributes.
void XmlProcess::printAlChildnodes(const NodeRef& node) {
  requireNode(node);
  std::vector<UiNode*> stack{node.get()};
  while (!stack.empty()) {
    UiNode* n = stack.back();
    stack.pop_back();
    const auto& kids = n->children();
    if (kids.empty()) {
      if (!res) missingAttribute("res");
      res->append(Value(n->attrib()));
      continue;
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

void XmlProcess::findCertainNode(const NodeRef& root, const Dict& certainNodeMap) {
  if (!certainNode) missingAttribute("certainNode");
  requireNode(root);
  // The search runs only while certainNode holds the empty string. A call after a successful find
  // therefore does nothing, and when nothing matches, certainNode stays empty.
  auto searching = [this] { return certainNode->isStr() && certainNode->asStr().empty(); };
  std::vector<UiNode*> stack{root.get()};
  while (!stack.empty() && searching()) {
    UiNode* n = stack.back();
    stack.pop_back();
    // The first element in pre-order whose whole attribute map equals the given map wins.
    if (n->attribEquals(certainNodeMap)) {
      certainNode = Value(ObjectRef::strong(n->self()));
      return;
    }
    const auto& kids = n->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

// Collects at most parentLevel ancestors, nearest first. A level of zero or less gives an empty
// list, and the climb stops early at the root. For example, with parentLevel 3 from a child of the
// root, one ancestor is collected.
NodeList XmlProcess::getParentNodeListWithinGivenLevel(const NodeRef& givenNode, long long parentLevel) const {
  requireNode(givenNode);
  NodeList out;
  NodeRef current = givenNode;
  for (long long level = 0; level < parentLevel; ++level) {
    NodeRef p = current->parentNode();
    if (!p) break;
    out.push_back(p);
    current = std::move(p);
  }
  return out;
}

std::pair<bool, NodePairs> XmlProcess::denotePartialSameParentAsSameByMarchedChildNode(NodeRef oldNode,
                                                                                      NodeRef newNode) const {
  requireNode(oldNode);
  requireNode(newNode);
  // How many ancestors on each side a single round may look through.
  constexpr long long kReach = 3;
  hier::MatchContext ctx;
  auto rule = [&ctx](const NodeRef& a, const NodeRef& b, bool sure) {
    return hier::pairRule(ctx.at(ctx.indexOf(a)).key, ctx.at(ctx.indexOf(b)).key, sure);
  };
  NodePairs pairs;
  // Climbs both trees in step. In each round the old parent is sought by the sure rule among the
  // new node's nearest ancestors, then the new parent among the old node's, then the two parents
  // are tried with the looser rule. The first success records its pair and moves both sides there.
  // When all three fail, the result is false with the pairs found so far; reaching either root
  // gives true.
  for (;;) {
    NodeRef oldParent = oldNode->parentNode();
    if (!oldParent) break;
    NodeRef newParent = newNode->parentNode();
    if (!newParent) break;
    NodeList oldAncestors = getParentNodeListWithinGivenLevel(oldNode, kReach);
    NodeList newAncestors = getParentNodeListWithinGivenLevel(newNode, kReach);

    auto up = std::find_if(newAncestors.begin(), newAncestors.end(),
                           [&](const NodeRef& a) { return rule(oldParent, a, true); });
    if (up != newAncestors.end()) {
      pairs.set(oldParent, *up);
      oldNode = oldParent;
      newNode = *up;
      continue;
    }
    up = std::find_if(oldAncestors.begin(), oldAncestors.end(),
                      [&](const NodeRef& a) { return rule(a, newParent, true); });
    if (up != oldAncestors.end()) {
      pairs.set(*up, newParent);
      oldNode = *up;
      newNode = newParent;
      continue;
    }
    if (rule(oldParent, newParent, false)) {
      pairs.set(oldParent, newParent);
      oldNode = oldParent;
      newNode = newParent;
      continue;
    }
    return {false, std::move(pairs)};
  }
  return {true, std::move(pairs)};
}

bool XmlProcess::matchXml(const NodeRef& oldNode, const NodeRef& newNode, const NodePairs& matchedNodePairList) const {
  requireNode(oldNode);
  requireNode(newNode);
  hier::MatchContext ctx;
  auto sure = [&ctx](const UiNode* a, const UiNode* b) {
    return hier::pairRule(ctx.at(ctx.indexOf(*a)).key, ctx.at(ctx.indexOf(*b)).key, true);
  };
  auto mapped = [&matchedNodePairList](const UiNode* o) -> const UiNode* {
    const NodeRef* v = matchedNodePairList.find(o);
    return v ? v->get() : nullptr;
  };
  // The two roots must meet the sure rule or already be a given pair.
  if (!sure(oldNode.get(), newNode.get()) && mapped(oldNode.get()) != newNode.get()) return false;

  // The subtrees correspond when every pair the walk reaches has as many
  // paired children as the smaller child count. Nothing is written during
  // the walk, so the pairs can be checked in any order: the first pair that
  // fails decides, as in a depth-first recursion that stops at a failure.
  std::vector<std::pair<const UiNode*, const UiNode*>> stack{{oldNode.get(), newNode.get()}};
  std::vector<std::pair<const UiNode*, const UiNode*>> found;
  while (!stack.empty()) {
    auto [o, n] = stack.back();
    stack.pop_back();
    const auto& oldKids = o->children();
    const auto& newKids = n->children();
    found.clear();
    // An old child whose given partner is among the new children counts once. Otherwise every new
    // child meeting the sure rule with it is recorded, so one old child can add several pairs; a
    // count above the smaller child count fails the check as well.
    for (const UiNode* oc : oldKids) {
      const UiNode* m = mapped(oc);
      if (m && std::find(newKids.begin(), newKids.end(), m) != newKids.end()) {
        found.emplace_back(oc, m);
        continue;
      }
      for (const UiNode* nc : newKids)
        if (sure(oc, nc)) found.emplace_back(oc, nc);
    }
    if (found.size() != std::min(oldKids.size(), newKids.size())) return false;
    // Pushed in reverse so that the pairs are checked in child order.
    for (auto it = found.rbegin(); it != found.rend(); ++it) stack.push_back(*it);
  }
  return true;
}

}  // namespace brannic
