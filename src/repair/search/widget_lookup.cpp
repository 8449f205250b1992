// Finding the recorded widget among the old page's elements of a page
// match: by its exact rectangle (leaves first, then containers), and when no
// element has that rectangle, by the first old leaf inside it.
#include "hierarchy/xml_process.h"
#include "parsing/step_keys.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "repair/candidate.h"
#include "repair/search/candidate_search.h"

namespace brannic {

namespace {

// Maps a recorded widget rectangle to an old-page element and the new-page partners it may match.
// The child search tries four pools in order: sure leaf pairs, sure container pairs, possible
// pairs, then unmatched old leaves. `getMatchedCandidateThisTime` runs it first and returns any
// hit flagged as a leaf. Otherwise it asks the container search with `widget`. If that finds
// nothing too, it replaces the step's widget with the first old element lying inside the rectangle
// and runs the child search again. Every failure on that last path throws this one message.
const char* const kDegradeError =
    "checkLabel: parent node can not be degreed into child node.parent node has not enough info while the child "
    "as well";

// Whether the element's rectangle annotations equal the rectangle's entries,
// compared in the order x, y, w, h and stopping at the first difference. An
// element without an annotation equals no rectangle.
bool hasRectangle(const NodeRef& node, const Dict& rect) {
  for (const char* k : {"x", "y", "w", "h"}) {
    if (!(attr(node, k) == rect.at(k))) return false;
  }
  return true;
}

// `a <= b` of two stored numbers; the host refuses to order a missing
// annotation.
bool lessEqual(const Value& a, const Value& b) {
  if (!a.isNumber() || !b.isNumber())
    throw TypeError(std::string("'<=' not supported between instances of '") + a.typeName() + "' and '" +
                    b.typeName() + "'");
  // Mixed kinds compare as reals (3 <= 3.5 is true); two integers stay integers, so large
  // coordinates keep their exact value.
  if (a.isFloat() || b.isFloat()) return a.asFloat() <= b.asFloat();
  return a.asInt() <= b.asInt();
}

Value plus(const Value& a, const Value& b) {
  if (!a.isNumber() || !b.isNumber())
    throw TypeError(std::string("unsupported operand type(s) for +: '") + a.typeName() + "' and '" + b.typeName() +
                    "'");
  // As in `lessEqual`, integer plus integer stays an integer and any real makes the sum real.
  if (a.isFloat() || b.isFloat()) return Value(a.asFloat() + b.asFloat());
  return Value(a.asInt() + b.asInt());
}

// Whether the element lies inside the rectangle, its edges included.
bool liesInside(const NodeRef& node, const Dict& rect) {
  const Value x = attr(node, "x"), y = attr(node, "y");
  const Value w = attr(node, "w"), h = attr(node, "h");
  const Value& rx = rect.at("x");
  // Worked case: rect x=0, w=100 and element x=10, w=90 pass, since 10+90 <= 0+100; with w=91 the
  // right edge sticks out and the test fails. The y checks run only after both x checks pass, so
  // an element without y is rejected without a throw if its x already fails.
  if (!lessEqual(rx, x)) return false;
  if (!lessEqual(plus(x, w), plus(rx, rect.at("w")))) return false;
  const Value& ry = rect.at("y");
  if (!lessEqual(ry, y)) return false;
  return lessEqual(plus(y, h), plus(ry, rect.at("h")));
}

Dict rectangleOf(const NodeRef& node) {
  Dict out;
  // The values are copied as `attr` returns them, so the result can be passed straight back to
  // `hasRectangle` and the child search.
  for (const char* k : {"x", "y", "w", "h"}) out[k] = attr(node, k);
  return out;
}

}  // namespace

OldNodeMatch CandidateSearch::getMatchedChildNodeByOldNode(const Dict& oldWidget, const NodePairs& matchedNodePair,
                                                    const NodeCandidates& possibleMatchPair,
                                                    const NodeList& notMatchedOldNodeList,
                                                    const NodeList& notMatchedNewNodeList,
                                                    const NodePairs& matchedParentNodePairList) {
  // Each loop returns at the first element whose rectangle matches, so on duplicates the earlier
  // pool and the earlier entry win.
  for (const auto& [oldNode, partner] : matchedNodePair)
    if (hasRectangle(oldNode, oldWidget)) return {true, oldNode, MatchType::Sure, {partner, {}}};
  for (const auto& [oldNode, partner] : matchedParentNodePairList)
    if (hasRectangle(oldNode, oldWidget)) return {false, oldNode, MatchType::Sure, {partner, {}}};
  for (const auto& [oldNode, partners] : possibleMatchPair)
    if (hasRectangle(oldNode, oldWidget)) return {true, oldNode, MatchType::Possible, {nullptr, partners}};
  for (const NodeRef& oldNode : notMatchedOldNodeList)
    if (hasRectangle(oldNode, oldWidget)) return {true, oldNode, MatchType::Global, {nullptr, notMatchedNewNodeList}};
  // NotFound carries a null node; callers test the node or isLeaf before using it.
  return {false, nullptr, MatchType::NotFound, {}};
}

OldNodeMatch CandidateSearch::getMatchedParentNodeByOldNode(const Dict& oldWidget, const NodePairs& matchedNodePair,
                                                     const NodeCandidates& possibleMatchPair,
                                                     const NodeList& notMatchedNewNodeList) {
  log_.info("oldWidget:" + Value(oldWidget).repr());
  for (const auto& [oldNode, partner] : matchedNodePair)
    if (hasRectangle(oldNode, oldWidget)) return {true, oldNode, MatchType::Sure, {partner, {}}};
  for (const auto& [oldNode, partners] : possibleMatchPair)
    if (hasRectangle(oldNode, oldWidget)) return {true, oldNode, MatchType::Possible, {nullptr, partners}};
  // The Global fallback has a null node, and the caller reads that as "not found" and moves on to
  // the child-rectangle path.
  return {true, nullptr, MatchType::Global, {nullptr, notMatchedNewNodeList}};
}

std::optional<Dict> CandidateSearch::getMaxCoverdChildNodeByParentNode(const Dict& parentWidget,
                                                                const NodePairs& matchedNodePair,
                                                                const NodeCandidates& possibleMatchPair,
                                                                const NodeList& notMatchedOldNodeList) {
  log_.info("oldWidget:" + Value(parentWidget).repr());
  // Returns the first element inside the rectangle in pool order, not a chosen best one. nullopt
  // means nothing lies inside.
  for (const auto& entry : matchedNodePair) {
    if (liesInside(entry.first, parentWidget)) {
      log_.info("child node in sureMatchedPair of the oldWidget:" + Value(entry.first->attrib()).repr());
      return rectangleOf(entry.first);
    }
  }
  for (const auto& entry : possibleMatchPair) {
    if (liesInside(entry.first, parentWidget)) {
      log_.info("child node in possibleMatchedPair of the oldWidget:" + Value(entry.first->attrib()).repr());
      return rectangleOf(entry.first);
    }
  }
  for (const NodeRef& leaf : notMatchedOldNodeList) {
    if (liesInside(leaf, parentWidget)) {
      log_.info("child node in notMatchedPair of the oldWidget:" + Value(leaf->attrib()).repr());
      return rectangleOf(leaf);
    }
  }
  return std::nullopt;
}

WidgetLookup CandidateSearch::getMatchedCandidateThisTime(const Dict& oldWidget, const NodePairs& matchedChildNodePairList,
                                                   const NodeCandidates& possibleMatchPair,
                                                   const NodeList& notMatchedOldNodeList,
                                                   const NodeList& notMatchedNewNodeList,
                                                   const NodePairs& matchedParentNodePairList,
                                                   const NodeCandidates& possibleParentMatchPair, Dict base_step,
                                                   const Dict& widget) {
  OldNodeMatch leaf = getMatchedChildNodeByOldNode(oldWidget, matchedChildNodePairList, possibleMatchPair,
                                                   notMatchedOldNodeList, notMatchedNewNodeList,
                                                   matchedParentNodePairList);
  // The console line reads the old element's `bounds` annotation, so the old element is expected
  // to carry it.
  if (leaf.isLeaf)
    consolePrint("isChild " + attr(leaf.oldNode, "bounds").str() + " " + std::string(matchTypeText(leaf.matchedType)));
  // Gives the try counter a start of 0 without overwriting a count the step already has.
  if (!base_step.contains(stepkey::hasTryCandidateNum)) base_step[stepkey::hasTryCandidateNum] = 0;
  // Returns only hits from the sure-leaf, possible or unmatched pools. A container-pair hit still
  // goes on to the container search below.
  if (leaf.isLeaf) return {leaf.oldNode, leaf.matchedType, leaf.partners};

  OldNodeMatch container =
      getMatchedParentNodeByOldNode(widget, matchedParentNodePairList, possibleParentMatchPair, notMatchedNewNodeList);
  if (container.oldNode) return {container.oldNode, container.matchedType, container.partners};

  // No element has the widget's rectangle: stand in for it by the first old
  // leaf inside it.
  const Value current = base_step.at(stepkey::widget);
  // Before degrading, the step's current widget must itself be a map with some old element inside
  // it; otherwise the run stops here.
  if (!current.isDict() ||
      !getMaxCoverdChildNodeByParentNode(current.asDict(), matchedChildNodePairList, possibleMatchPair,
                                         notMatchedOldNodeList))
    throw RuntimeError(kDegradeError);
  std::optional<Dict> child =
      getMaxCoverdChildNodeByParentNode(widget, matchedChildNodePairList, possibleMatchPair, notMatchedOldNodeList);
  if (!child) throw RuntimeError(kDegradeError);
  base_step[stepkey::widget] = *child;

  OldNodeMatch degraded = getMatchedChildNodeByOldNode(*child, matchedChildNodePairList, possibleMatchPair,
                                                       notMatchedOldNodeList, notMatchedNewNodeList,
                                                       matchedParentNodePairList);
  // The chosen leaf has its own rectangle, so this search always finds an
  // element; the guard keeps a broken page match from going unnoticed.
  if (!degraded.oldNode) throw RuntimeError(kDegradeError);
  return {degraded.oldNode, degraded.matchedType, degraded.partners};
}

}  // namespace brannic
