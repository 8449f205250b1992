#include "hierarchy/xml_process.h"

#include <algorithm>
#include <charconv>

#include "entry/module_setup.h"
#include "hierarchy/match_engine.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace brannic {

using hier::IndexCandidates;
using hier::IndexPairs;
using hier::MatchContext;

// ---------------------------------------------------------------- CountingMap

std::int64_t CountingMap::increment(std::string_view key) {
  auto it = index_.find(key);
  if (it != index_.end()) return ++entries_[it->second].second;
  entries_.emplace_back(std::string(key), 1);
  index_.emplace(entries_.back().first, entries_.size() - 1);
  return 1;
}

std::int64_t CountingMap::get(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? 0 : entries_[it->second].second;
}

void CountingMap::clear() {
  index_.clear();
  entries_.clear();
}

Dict CountingMap::toDict() const {
  Dict d;
  for (const auto& [k, v] : entries_) d.set(k, Value(v));
  return d;
}

// ---------------------------------------------------------------- helpers

namespace {

void requireNode(const NodeRef& n) {
  if (!n) throw TypeError("expected an element, got None");
}

// The host's int() of a text; nullopt where it would raise.
std::optional<std::int64_t> readInt(std::string_view s) {
  // Plain digits (the usual bounds piece) without the general parser.
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  if (s.size() > start && s.size() < 19 &&
      std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }
  try {
    return pyInt(s);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> difference(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Writes `x`, `y`, `w`, `h` from a bounds text "[x1,y1][x2,y2]", each as soon
// as it is known; returns false at the first value that cannot be read.
bool readBounds(Dict& d, const Value& bounds) {
  if (!bounds.isStr()) return false;
  std::vector<std::string> pieces = pySplit(bounds.asStr(), ",");
  auto x1 = readInt(pySlice(pieces[0], 1));
  if (!x1) return false;
  d.set("x", Value(*x1));
  if (pieces.size() < 2) return false;
  const std::string& p1 = pieces[1];
  auto y1 = readInt(pySplit(p1, "]")[0]);
  if (!y1) return false;
  d.set("y", Value(*y1));
  std::vector<std::string> afterOpen = pySplit(p1, "[");
  if (afterOpen.size() < 2) return false;
  auto x2 = readInt(afterOpen[1]);
  if (!x2) return false;
  auto w = difference(*x2, *x1);
  if (!w) return false;
  d.set("w", Value(*w));
  if (pieces.size() < 3) return false;
  auto y2 = readInt(pySlice(pieces[2], 0, -1));
  if (!y2) return false;
  auto h = difference(*y2, *y1);
  if (!h) return false;
  d.set("h", Value(*h));
  return true;
}

// The rectangle of an element with a class; false when it cannot be read.
bool annotateRectangle(Dict& d) {
  if (const Value* b = d.find("bounds")) return readBounds(d, *b);
  const Value* width = d.find("width");
  const Value* height = d.find("height");
  if (width && height) {
    if (!width->isStr() || !height->isStr()) {
      d.set("x", Value(0));
      d.set("y", Value(0));
      return false;
    }
    std::string wText = width->asStr(), hText = height->asStr();
    d.set("x", Value(0));
    d.set("y", Value(0));
    auto w = readInt(wText);
    if (!w) return false;
    d.set("w", Value(*w));
    auto h = readInt(hText);
    if (!h) return false;
    d.set("h", Value(*h));
    d.set("bounds", Value("[0,0][" + wText + "," + hText + "]"));
    return true;
  }
  d.set("x", Value(0));
  d.set("y", Value(0));
  d.set("w", Value(0));
  d.set("h", Value(0));
  d.set("bounds", Value("[0,0][0,0]"));
  return true;
}

void countOrdinal(Dict& d, std::string_view attr, CountingMap& counts, std::string_view indexKey) {
  const Value* v = d.find(attr);
  if (!v) return;
  std::int64_t n = v->isStr() ? counts.increment(v->asStr()) : counts.increment(v->repr());
  d.set(indexKey, Value(n - 1));
}

bool notEmptyText(const Value* v) { return !v || !v->isStr() || !v->asStr().empty(); }

// The classes that the two list tests know.
constexpr std::string_view kListView = "android.widget.ListView";
constexpr std::string_view kRecyclerView = "android.support.v7.widget.RecyclerView";
constexpr std::string_view kView = "android.view.View";
constexpr std::string_view kGridView = "android.widget.GridView";

bool isCandidateLeaf(const UiNode& n) {
  const Dict& d = n.attrib();
  const Value* cls = d.find("class");
  std::string_view c = (cls && cls->isStr()) ? std::string_view(cls->asStr()) : std::string_view();
  bool hasTextClass = cls && cls->isStr();
  if (hasTextClass && (c == kListView || c == kRecyclerView || c == kGridView)) return false;
  if (hasTextClass && c == kView)
    return notEmptyText(d.find("text")) || notEmptyText(d.find("content-desc")) ||
           notEmptyText(d.find("resource-id"));
  if (notEmptyText(d.find("text"))) return true;
  // An element whose size is unknown (no class, or a rectangle that could
  // not be read) does not pass the size test.
  const Value* w = d.find("w");
  if (!w || !w->isInt() || w->asInt() < 30) return false;
  const Value* h = d.find("h");
  return h && h->isInt() && h->asInt() >= 30;
}

bool isListContainerLeaf(const UiNode& n) {
  const Value* cls = n.attrib().find("class");
  if (!cls || !cls->isStr()) return false;
  const std::string& c = cls->asStr();
  return c == kListView || c == kRecyclerView || c == kGridView;
}

NodePairs toNodePairs(const MatchContext& ctx, const IndexPairs& m) {
  NodePairs out;
  for (const auto& [k, v] : m.entries) out.set(ctx.ref(k), ctx.ref(v));
  return out;
}

NodeList toNodeList(const MatchContext& ctx, const std::vector<int>& l) {
  NodeList out;
  out.reserve(l.size());
  for (int i : l) out.push_back(ctx.ref(i));
  return out;
}

NodeCandidates toNodeCandidates(const MatchContext& ctx, const IndexCandidates& m) {
  NodeCandidates out;
  for (const auto& [k, v] : m.entries) out.set(ctx.ref(k), toNodeList(ctx, v));
  return out;
}

IndexPairs toIndexPairs(MatchContext& ctx, const NodePairs& m) {
  IndexPairs out;
  for (const auto& [k, v] : m) out.set(ctx.indexOf(k), ctx.indexOf(v));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- page model

NodeRef XmlProcess::getRoot(std::string_view xmlText) { return parseHierarchy(xmlText); }

void XmlProcess::initIDDic() {
  classDic.clear();
  idDic.clear();
  descriptDic.clear();
  textDic.clear();
}

void XmlProcess::denoteCurrentXmlIndex(const NodeRef& root) {
  requireNode(root);
  std::shared_ptr<UiPage> page = root->page().shared_from_this();
  std::vector<std::pair<UiNode*, UiNode*>> stack;  // (element, its parent or null)
  stack.emplace_back(root.get(), nullptr);
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    Dict& d = node->attrib();
    if (parent) d.set("parent", Value(ObjectRef::weak(std::shared_ptr<Object>(page, parent))));
    if (d.contains("class")) {
      if (!annotateRectangle(d)) veskoLogger().info("bounds of elements should be examined.");
      countOrdinal(d, "class", classDic, "classIndex");
      countOrdinal(d, "resource-id", idDic, "idIndex");
      countOrdinal(d, "content-desc", descriptDic, "content-descIndex");
      countOrdinal(d, "text", textDic, "textIndex");
    }
    const auto& kids = node->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, node);
  }
}

void XmlProcess::getChildNodeList(const NodeRef& root) {
  requireNode(root);
  std::shared_ptr<UiPage> page = root->page().shared_from_this();
  std::vector<UiNode*> stack{root.get()};
  while (!stack.empty()) {
    UiNode* node = stack.back();
    stack.pop_back();
    const auto& kids = node->children();
    if (kids.empty()) {
      if (isCandidateLeaf(*node)) childNodeRes.push_back(NodeRef(page, node));
      continue;
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

void XmlProcess::getParentNodeList(const NodeRef& root) {
  requireNode(root);
  std::shared_ptr<UiPage> page = root->page().shared_from_this();
  // Post-order: (element, index of the next child to visit).
  std::vector<std::pair<UiNode*, std::size_t>> stack;
  stack.emplace_back(root.get(), 0);
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const auto& kids = node->children();
    if (next < kids.size()) {
      UiNode* child = kids[next++];
      stack.emplace_back(child, 0);
      continue;
    }
    if (!kids.empty() || isListContainerLeaf(*node)) parentNodeRes.push_back(NodeRef(page, node));
    stack.pop_back();
  }
}

// ---------------------------------------------------------------- pair rule

bool XmlProcess::isNodeMatched(const NodeRef& node1, const NodeRef& node2, bool isCompleteMatched,
                               bool /*isChildNode*/) const {
  requireNode(node1);
  requireNode(node2);
  hier::Interner interner;
  hier::Facts a = hier::factsOf(*node1, interner);
  hier::Facts b = hier::factsOf(*node2, interner);
  return hier::pairRule(a.key, b.key, isCompleteMatched);
}

std::pair<bool, NodeRef> XmlProcess::getMostNearNode(const NodeList& temp_SimilarNode, const NodeRef& oldNode) const {
  requireNode(oldNode);
  const Value* oldBounds = oldNode->attrib().find("bounds");
  for (const NodeRef& node : temp_SimilarNode) {
    requireNode(node);
    const Value* b = node->attrib().find("bounds");
    if ((!b && !oldBounds) || (b && oldBounds && *b == *oldBounds)) return {true, node};
  }
  return {false, nullptr};
}

// ---------------------------------------------------------------- overlap, item containers

bool XmlProcess::isCoveredTwoNode(const NodeRef& node1, const NodeRef& node2,
                                  bool isConsiderNode1LargerThanNode2) const {
  requireNode(node1);
  requireNode(node2);
  hier::Interner interner;
  return hier::covered(hier::factsOf(*node1, interner), hier::factsOf(*node2, interner),
                       isConsiderNode1LargerThanNode2);
}

bool XmlProcess::isCoveredNodeList(const NodeList& nodeList) const {
  MatchContext ctx;
  return hier::anyTwoCovered(ctx, ctx.indexesOf(nodeList));
}

NodeList XmlProcess::getNodeListParent(const NodeList& nodeList) const {
  NodeList out;
  out.reserve(nodeList.size());
  for (const NodeRef& n : nodeList) {
    requireNode(n);
    NodeRef p = n->parentNode();
    if (!p) throw RuntimeError("no parent node exists, check the method of define areas");
    out.push_back(std::move(p));
  }
  return out;
}

std::pair<NodePairs, NodePairs> XmlProcess::denoteMaxNoneCoveredParentToChildNode(
    const NodeList& oldChildNodeList, const NodeList& newChildNodeList) const {
  MatchContext ctx;
  std::vector<int> oldIdx = ctx.indexesOf(oldChildNodeList);
  std::vector<int> newIdx = ctx.indexesOf(newChildNodeList);
  auto maps = hier::repeatedIdContainers(ctx, oldIdx, newIdx);
  return {toNodePairs(ctx, maps.first), toNodePairs(ctx, maps.second)};
}

// ---------------------------------------------------------------- propagation, promotion

std::pair<NodePairs, NodeList> XmlProcess::denoteSublingNodeAsSureMatch(
    const NodeRef& oldNode, const NodeRef& sureMatchCandidateNode, const NodePairs& oldChild2ParentDic,
    const NodePairs& newChild2ParentDic, const NodeList& newChildNodeList,
    NodePairs& subingMatchedParentNodePairs) const {
  const NodeRef* oldItem = oldChild2ParentDic.find(oldNode);
  const NodeRef* newItem = newChild2ParentDic.find(sureMatchCandidateNode);
  if (!oldItem || !newItem) return {};
  subingMatchedParentNodePairs.set(*oldItem, *newItem);

  MatchContext ctx;
  IndexPairs oldC2P = toIndexPairs(ctx, oldChild2ParentDic);
  IndexPairs newC2P = toIndexPairs(ctx, newChild2ParentDic);
  std::vector<int> newIdx = ctx.indexesOf(newChildNodeList);
  hier::Propagator propagator(ctx, oldC2P, newC2P, newIdx);
  IndexPairs recorded;
  const std::vector<std::pair<int, int>>* proposals = nullptr;
  const std::vector<int>* shouldUse = nullptr;
  propagator.run(ctx.indexOf(oldNode), ctx.indexOf(sureMatchCandidateNode), recorded, proposals, shouldUse);
  NodePairs props;
  for (const auto& [os, p] : *proposals) props.set(ctx.ref(os), ctx.ref(p));
  return {std::move(props), toNodeList(ctx, *shouldUse)};
}

std::pair<NodePairs, NodeCandidates> XmlProcess::sublingProcessPossibleParentMatchPair(
    const NodeCandidates& possibleParentMatchPair, const NodePairs& sublingMatchedParentNodePairs) const {
  MatchContext ctx;
  IndexCandidates possible;
  for (const auto& [k, v] : possibleParentMatchPair) possible.set(ctx.indexOf(k), ctx.indexesOf(v));
  IndexPairs recorded = toIndexPairs(ctx, sublingMatchedParentNodePairs);
  auto out = hier::promoteContainers(ctx, possible, recorded);
  return {toNodePairs(ctx, out.first), toNodeCandidates(ctx, out.second)};
}

// ---------------------------------------------------------------- pairing, verdict

LeafMatchResult XmlProcess::matchNodePair(const NodeList& oldChildNodeList, const NodeList& newChildNodeList,
                                          const NodePairs& oldChild2ParentDic,
                                          const NodePairs& newChild2ParentDic) const {
  MatchContext ctx;
  std::vector<int> oldIdx = ctx.indexesOf(oldChildNodeList);
  std::vector<int> newIdx = ctx.indexesOf(newChildNodeList);
  IndexPairs oldC2P = toIndexPairs(ctx, oldChild2ParentDic);
  IndexPairs newC2P = toIndexPairs(ctx, newChild2ParentDic);
  hier::IndexLeafResult r = hier::pairElements(ctx, oldIdx, newIdx, oldC2P, newC2P);
  LeafMatchResult out;
  out.matchedPairs = toNodePairs(ctx, r.pairs);
  out.possibleMatchPair = toNodeCandidates(ctx, r.possible);
  out.notMatchedOldNodeList = toNodeList(ctx, r.notMatchedOld);
  out.notMatchedNewNodeList = toNodeList(ctx, r.notMatchedNew);
  out.subingMatchedParentNodePairs = toNodePairs(ctx, r.recorded);
  return out;
}

PageMatchResult XmlProcess::isXmlMatch(std::string_view xml1, std::string_view xml2, bool isSureLevelMatch,
                                       bool isSureMatch, double givenThreshold, bool /*isBuildSBridge*/) {
  NodeRef oldRoot = getRoot(xml1);
  NodeRef newRoot = getRoot(xml2);
  denoteCurrentXmlIndex(oldRoot);
  initIDDic();
  denoteCurrentXmlIndex(newRoot);
  initIDDic();

  getChildNodeList(oldRoot);
  NodeList oldLeaves = std::move(childNodeRes);
  childNodeRes = NodeList();
  getChildNodeList(newRoot);
  NodeList newLeaves = std::move(childNodeRes);
  childNodeRes = NodeList();
  getParentNodeList(oldRoot);
  NodeList oldParents = std::move(parentNodeRes);
  parentNodeRes = NodeList();
  getParentNodeList(newRoot);
  NodeList newParents = std::move(parentNodeRes);
  parentNodeRes = NodeList();

  // One snapshot of both annotated pages serves the whole comparison.
  MatchContext ctx;
  ctx.indexOf(*oldRoot);
  ctx.indexOf(*newRoot);
  std::vector<int> oldLeafIdx = ctx.indexesOf(oldLeaves);
  std::vector<int> newLeafIdx = ctx.indexesOf(newLeaves);
  auto [oldC2P, newC2P] = hier::repeatedIdContainers(ctx, oldLeafIdx, newLeafIdx);

  hier::IndexLeafResult leaves = hier::pairElements(ctx, oldLeafIdx, newLeafIdx, oldC2P, newC2P);

  double threshold = isSureMatch ? givenThreshold - 0.1 : givenThreshold;
  PageMatchResult out;
  if (oldLeaves.empty()) {
    // No share can be taken of nothing: two pages without candidate leaves
    // match, an empty old page matches no page that has some.
    bool bothEmpty = newLeaves.empty();
    out.isMatchedTwoChildList = bothEmpty;
    out.scoreMappingBig = bothEmpty ? 1.0 : 0.0;
  } else {
    double matched = static_cast<double>(leaves.pairs.entries.size());
    double possible = static_cast<double>(leaves.possible.entries.size());
    double denominator = matched + possible + static_cast<double>(leaves.notMatchedOld.size());
    double big = (matched + possible) / denominator;
    double sure = matched / denominator;
    out.isMatchedTwoChildList = (isSureLevelMatch ? sure : big) >= threshold;
    out.scoreMappingBig = big;
  }

  std::vector<int> oldParentIdx = ctx.indexesOf(oldParents);
  std::vector<int> newParentIdx = ctx.indexesOf(newParents);
  hier::IndexLeafResult containers = hier::pairElements(ctx, oldParentIdx, newParentIdx, oldC2P, newC2P);
  auto [promoted, stillPossible] = hier::promoteContainers(ctx, containers.possible, leaves.recorded);
  for (const auto& [k, v] : containers.pairs.entries) promoted.set(k, v);

  out.matchedChildNodePairList = toNodePairs(ctx, leaves.pairs);
  out.matchedParentNodePairListAfterSublingProcess = toNodePairs(ctx, promoted);
  out.possibleMatchPair = toNodeCandidates(ctx, leaves.possible);
  out.possibleParentMatchPairAfterSublingProcess = toNodeCandidates(ctx, stillPossible);
  out.notMatchedOldNodeList = toNodeList(ctx, leaves.notMatchedOld);
  out.notMatchedNewNodeList = toNodeList(ctx, leaves.notMatchedNew);
  return out;
}

std::pair<double, double> XmlProcess::scoreTwoNode(const NodePairs& matchedChildNodePairList,
                                                   const NodeCandidates& possibleMatchPair,
                                                   const NodeList& notMatchedOldNodeList,
                                                   const NodeList& /*notMatchedNewNodeList*/) const {
  double matched = static_cast<double>(matchedChildNodePairList.size());
  double possible = static_cast<double>(possibleMatchPair.size());
  double denominator = matched + possible + static_cast<double>(notMatchedOldNodeList.size());
  if (denominator == 0) return {0.0, 0.0};
  return {(matched + possible) / denominator, matched / denominator};
}

}  // namespace brannic
