/*
 * Compares two UI dumps. Each page is parsed and annotated in one walk: every element gets a
 * parent link, and elements with a class also get a rectangle and, per attribute, an ordinal
 * counted by a `CountingMap`. The candidate leaves and the containers are then collected, and the
 * node lists and maps are turned into indexes of one `MatchContext` for the `hier` pairing,
 * promotion and verdict functions, whose index results are turned back into nodes. The four
 * counters and the two list buffers belong to the object. `compareTexts` shows the order the
 * public steps need: annotate the old page, reset the counters, annotate the new page, reset
 * again, then collect each list and move it out of its buffer.
 */
#include "hierarchy/xml_process.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "platform/os/logger.h"
#include "hierarchy/match_engine.h"
#include "hierarchy/prepared_page.h"
#include "platform/values/checked_math.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

using hier::IndexCandidates;
using hier::IndexPairs;
using hier::MatchContext;

// ---------------------------------------------------------------- CountingMap

struct CountingMap::Table {
  // The entries in insertion order (a deque, so that a key's text stays
  // where it is for the index to view it) and their positions by key.
  std::deque<std::pair<std::string, std::int64_t>> entries;
  // The keys view the strings held in `entries`. A deque's `emplace_back` never moves existing
  // elements, so these views stay valid as the map grows.
  absl::flat_hash_map<std::string_view, std::size_t> index;
};

CountingMap::CountingMap() : table_(std::make_unique<Table>()) {}

// The copy gets its own table. Copying the old index would leave views into the other map's
// strings, so the index is rebuilt over the copied texts instead.
CountingMap::CountingMap(const CountingMap& other) : table_(std::make_unique<Table>()) {
  table_->entries = other.table_->entries;
  // The index views the copy's own texts.
  for (std::size_t i = 0; i < table_->entries.size(); ++i) table_->index.emplace(table_->entries[i].first, i);
}

// The source is left with a fresh empty table, which keeps `table_` non-null for any later use of
// a moved-from map.
CountingMap::CountingMap(CountingMap&& other) : table_(std::move(other.table_)) {
  other.table_ = std::make_unique<Table>();
}

CountingMap& CountingMap::operator=(const CountingMap& other) {
  // This copies into a temporary and then move-assigns it. The self-assignment guard skips the
  // pointless copy.
  if (this != &other) *this = CountingMap(other);
  return *this;
}

// The swap hands this map's old table to `other`, which frees it when `other` is destroyed.
CountingMap& CountingMap::operator=(CountingMap&& other) noexcept {
  std::swap(table_, other.table_);
  return *this;
}

CountingMap::~CountingMap() = default;

// Returns the count after the increment, so a key's first sighting gives 1. For example, the keys
// "a", "b", "a" return 1, 1, 2.
std::int64_t CountingMap::increment(std::string_view key) {
  Table& t = *table_;
  // An existing key is incremented in place and keeps its position in insertion order.
  if (auto it = t.index.find(key); it != t.index.end()) return ++t.entries[it->second].second;
  t.entries.emplace_back(std::string(key), 1);
  t.index.emplace(t.entries.back().first, t.entries.size() - 1);
  return 1;
}

// An absent key reads as 0 and is not inserted.
std::int64_t CountingMap::get(std::string_view key) const {
  auto it = table_->index.find(key);
  return it == table_->index.end() ? 0 : table_->entries[it->second].second;
}

bool CountingMap::contains(std::string_view key) const { return table_->index.contains(key); }

std::size_t CountingMap::size() const { return table_->entries.size(); }

void CountingMap::clear() {
  // The index is cleared before the entries, so it never holds views into strings that are already
  // freed.
  table_->index.clear();
  table_->entries.clear();
}

// Entries come out in the order their keys were first counted.
Dict CountingMap::toDict() const {
  Dict d;
  for (const auto& [k, v] : table_->entries) d.set(k, Value(v));
  return d;
}

// ---------------------------------------------------------------- helpers

namespace {

// A null reference is rejected with a TypeError before any dereference.
void requireNode(const NodeRef& n) {
  if (!n) throw TypeError("expected an element, got None");
}

// The host's int() of a text; nullopt where it would raise.
std::optional<std::int64_t> readInt(std::string_view s) {
  // Plain digits (the usual bounds piece) without the general parser.
  std::size_t start = (!s.empty() && s[0] == '-') ? 1 : 0;
  // On the fast path the text has at most 18 characters, one optional leading '-' and digits only,
  // so it fits `int64_t`. For example, "-120" gives -120. An empty text or a lone "-" falls
  // through to `pyInt`.
  if (s.size() > start && s.size() < 19 &&
      std::all_of(s.begin() + static_cast<std::ptrdiff_t>(start), s.end(),
                  [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }
  // Every other text goes to `pyInt`, and a ValueError from it becomes nullopt, which callers
  // treat as an unreadable value.
  try {
    return pyInt(s);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// This is the subtraction used for width and height. It gives nullopt where `int64_t` would
// overflow.
std::optional<std::int64_t> difference(std::int64_t a, std::int64_t b) {
  return checkedSub(a, b);
}

// Writes `x`, `y`, `w`, `h` from a bounds text "[x1,y1][x2,y2]", each as soon
// as it is known; returns false at the first value that cannot be read.
bool readBounds(UiNode& n, const AttrValue& bounds) {
  // A bounds value that is not text writes nothing and counts as a fault.
  if (!bounds.isText()) return false;
  // The host slices by characters; on ASCII text (every device bounds text)
  // that is slicing by bytes.
  // A text held by the map may move when the map grows below; the compact
  // form's texts stay put.
  std::string copy;
  std::string_view s = bounds.text;
  if (bounds.value) s = copy = std::string(bounds.text);
  // Non-ASCII text is sliced with `pySlice`, which counts characters rather than bytes.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  auto dropFirst = [ascii](std::string_view p) -> std::string {
    return ascii ? std::string(p.substr(p.empty() ? 0 : 1)) : pySlice(p, 1);
  };
  auto dropLast = [ascii](std::string_view p) -> std::string {
    return ascii ? std::string(p.substr(0, p.empty() ? 0 : p.size() - 1)) : pySlice(p, 0, -1);
  };
  // Pieces between commas; a fourth and later ones are ignored.
  std::size_t c1 = s.find(','), c2 = c1 == std::string_view::npos ? c1 : s.find(',', c1 + 1);
  // A trace for "[10,20][110,220]": p0 is "[10", and dropping its first character gives x=10.
  std::string_view p0 = s.substr(0, c1);
  auto x1 = readInt(dropFirst(p0));
  if (!x1) return false;
  n.setInt("x", *x1);
  // Without any comma, only `x` has been written when this returns false.
  if (c1 == std::string_view::npos) return false;
  std::string_view p1 = s.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1);
  // p1 is "20][110", and its text before ']' gives y=20.
  auto y1 = readInt(p1.substr(0, p1.find(']')));
  if (!y1) return false;
  n.setInt("y", *y1);
  std::size_t open = p1.find('[');
  if (open == std::string_view::npos) return false;
  std::string_view afterOpen = p1.substr(open + 1);
  // The text after the '[' in p1 is "110", so x2 is 110 and w = 110 - 10 = 100.
  auto x2 = readInt(afterOpen.substr(0, afterOpen.find('[')));
  if (!x2) return false;
  auto w = difference(*x2, *x1);
  if (!w) return false;
  n.setInt("w", *w);
  // With no second comma, `w` is written but `h` is not.
  if (c2 == std::string_view::npos) return false;
  std::string_view rest = s.substr(c2 + 1);
  // rest is "220]". Its text before any comma, less the last character, gives 220, so h = 220 - 20
  // = 200.
  auto y2 = readInt(dropLast(rest.substr(0, rest.find(','))));
  if (!y2) return false;
  auto h = difference(*y2, *y1);
  if (!h) return false;
  n.setInt("h", *h);
  return true;
}

// The rectangle of an element with a class; false when it cannot be read.
bool annotateRectangle(UiNode& n) {
  // A bounds entry of any kind decides the result, and width and height are then not looked at.
  AttrValue bounds = n.get("bounds");
  if (bounds.present()) return readBounds(n, bounds);
  // Without bounds, both width and height must be present for this branch to run.
  AttrValue width = n.get("width"), height = n.get("height");
  if (width.present() && height.present()) {
    bool texts = width.isText() && height.isText();
    // The texts are copied before any write, because the `setInt` calls below may change the map
    // the views point into.
    std::string wText(texts ? width.text : std::string_view()), hText(texts ? height.text : std::string_view());
    // `x` and `y` become 0 even when width or height later fails to read.
    n.setInt("x", 0);
    n.setInt("y", 0);
    if (!texts) return false;
    auto w = readInt(wText);
    if (!w) return false;
    n.setInt("w", *w);
    auto h = readInt(hText);
    if (!h) return false;
    n.setInt("h", *h);
    // A bounds text is built from the raw texts. For example, width "720" and height "1280" give
    // "[0,0][720,1280]".
    n.setText("bounds", "[0,0][" + wText + "," + hText + "]");
    return true;
  }
  // With neither bounds nor a width and height pair, the element gets an empty rectangle at the
  // origin, and this does not count as a fault.
  n.setInt("x", 0);
  n.setInt("y", 0);
  n.setInt("w", 0);
  n.setInt("h", 0);
  n.setText("bounds", "[0,0][0,0]");
  return true;
}

// The ordinal is the number of earlier counted elements that share this value. For example, the
// first "Button" gets 0 and the second gets 1. A value that is not text is counted under its
// `repr`. An absent attribute gets no ordinal.
void countOrdinal(UiNode& n, std::string_view attr, CountingMap& counts, std::string_view indexKey) {
  AttrValue v = n.get(attr);
  if (!v.present()) return;
  std::int64_t count = v.isText() ? counts.increment(v.text) : counts.increment(v.toValue().repr());
  n.setInt(indexKey, count - 1);
}

// An absent attribute, or a value that is not text, counts as not empty here.
bool notEmptyText(const AttrValue& v) { return !v.isText() || !v.text.empty(); }

// The classes that the two list tests know.
constexpr std::string_view kListView = "android.widget.ListView";
constexpr std::string_view kRecyclerView = "android.support.v7.widget.RecyclerView";
constexpr std::string_view kView = "android.view.View";
constexpr std::string_view kGridView = "android.widget.GridView";

// List containers are never leaves. A plain View qualifies only if its text, content-desc or
// resource-id is not empty. Any other element qualifies if its text is not empty, or if its `w`
// and `h` are both integers of at least 30. For example, a 29x100 element with empty text is left
// out.
bool isCandidateLeaf(const UiNode& n) {
  AttrValue cls = n.get("class");
  std::string_view c = cls.isText() ? cls.text : std::string_view();
  if (cls.isText() && (c == kListView || c == kRecyclerView || c == kGridView)) return false;
  if (cls.isText() && c == kView)
    return notEmptyText(n.get("text")) || notEmptyText(n.get("content-desc")) || notEmptyText(n.get("resource-id"));
  if (notEmptyText(n.get("text"))) return true;
  // An element whose size is unknown (no class, or a rectangle that could
  // not be read) does not pass the size test.
  AttrValue w = n.get("w");
  if (!w.isInt() || w.number < 30) return false;
  AttrValue h = n.get("h");
  return h.isInt() && h.number >= 30;
}

// This is true only for the three list classes, and `collectAnnotationLists` asks it only of
// childless elements.
bool isListContainerLeaf(const UiNode& n) {
  AttrValue cls = n.get("class");
  return cls.isText() && (cls.text == kListView || cls.text == kRecyclerView || cls.text == kGridView);
}

// The annotation's two lists of a subtree in one walk, each element after
// its children (post-order): appends the candidate leaves to `leaves` and
// the containers (elements with children, and list containers without any)
// to `containers`, either skipped when null. Leaves have no children, so
// they come in the same order as in a walk that takes each element before
// its children: document order.
void collectAnnotationLists(const NodeRef& root, NodeList* leaves, NodeList* containers) {
  requireNode(root);
  // The NodeRefs produced below alias this page pointer, so each one keeps the whole page alive.
  std::shared_ptr<UiPage> page = root->page().shared_from_this();
  // (element, index of the next child to visit)
  std::vector<std::pair<UiNode*, std::size_t>> stack;
  stack.emplace_back(root.get(), 0);
  while (!stack.empty()) {
    // These are bindings into the stack's top entry.
    auto& [node, next] = stack.back();
    const auto& kids = node->children();
    if (next < kids.size()) {
      // `next` is advanced before the push, because `emplace_back` may reallocate the stack and
      // invalidate the bindings.
      UiNode* child = kids[next++];
      stack.emplace_back(child, 0);
      continue;
    }
    // Both tests run only after all of the element's children have been visited, which makes the
    // walk post-order.
    if (kids.empty() && leaves && isCandidateLeaf(*node)) leaves->push_back(NodeRef(page, node));
    if (containers && (!kids.empty() || isListContainerLeaf(*node))) containers->push_back(NodeRef(page, node));
    stack.pop_back();
  }
}

// The result's values from element indexes; `element(i)` gives the element
// of index i (of a snapshot or of an outcome).
template <typename Elements>
NodePairs toNodePairs(const Elements& element, const std::vector<std::pair<ElementIndex, ElementIndex>>& m) {
  // The pairs are added in the order of the index list.
  NodePairs out;
  for (const auto& [k, v] : m) out.set(element(k), element(v));
  return out;
}

// The output matches the index list entry for entry, duplicates included.
template <typename Elements>
NodeList toNodeList(const Elements& element, const std::vector<ElementIndex>& l) {
  NodeList out;
  out.reserve(l.size());
  for (ElementIndex i : l) out.push_back(element(i));
  return out;
}

template <typename Elements>
NodeCandidates toNodeCandidates(const Elements& element, const std::vector<std::pair<ElementIndex, CandidateList>>& m) {
  NodeCandidates out;
  // Rows that share a working list share its nodes too.
  std::unordered_map<const std::vector<ElementIndex>*, SharedNodeList> made;
  for (const auto& [k, v] : m) {
    auto it = made.find(v.get());
    if (it == made.end()) it = made.emplace(v.get(), SharedNodeList(toNodeList(element, *v))).first;
    out.set(element(k), it->second);
  }
  return out;
}

// The lambda holds `ctx` by reference, so it must not be used after that context is gone.
auto elementsOf(const MatchContext& ctx) {
  return [&ctx](ElementIndex i) { return ctx.ref(i); };
}

// Both the key and the value of each pair are converted through this context, in the map's order.
IndexPairs toIndexPairs(MatchContext& ctx, const NodePairs& m) {
  IndexPairs out;
  for (const auto& [k, v] : m) out.set(ctx.indexOf(k), ctx.indexOf(v));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- page model

NodeRef XmlProcess::getRoot(std::string_view xmlText) { return parseHierarchy(xmlText); }

// This resets all four ordinal counters, so the next page annotated starts every ordinal at 0.
void XmlProcess::initIDDic() {
  classDic.clear();
  idDic.clear();
  descriptDic.clear();
  textDic.clear();
}

// Logs one line for each element whose rectangle could not be read.
void XmlProcess::denoteCurrentXmlIndex(const NodeRef& root) {
  // Nothing else is logged while a page is annotated, so the lines can
  // follow the annotation.
  for (std::size_t n = denoteCurrentXmlIndexQuietly(root); n > 0; --n)
    veskoLogger().info("bounds of elements should be examined.");
}

std::size_t XmlProcess::denoteCurrentXmlIndexQuietly(const NodeRef& root) {
  requireNode(root);
  std::size_t faults = 0;
  // This uses an explicit stack rather than recursion. Children are pushed in reverse, so they are
  // taken in document order, and the ordinals therefore count in document order.
  std::vector<std::pair<UiNode*, UiNode*>> stack;  // (element, its parent or null)
  stack.emplace_back(root.get(), nullptr);
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    // The root gets no parent entry. Every other element gets a link to its parent.
    if (parent) node->setParent(parent);
    // Only elements with a class get a rectangle and ordinals.
    if (node->get("class").present()) {
      if (!annotateRectangle(*node)) ++faults;
      countOrdinal(*node, "class", classDic, "classIndex");
      countOrdinal(*node, "resource-id", idDic, "idIndex");
      countOrdinal(*node, "content-desc", descriptDic, "content-descIndex");
      countOrdinal(*node, "text", textDic, "textIndex");
    }
    const auto& kids = node->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, node);
  }
  return faults;
}

// These results are appended to `childNodeRes`, which is not cleared first. Callers move the
// buffer out between pages.
void XmlProcess::getChildNodeList(const NodeRef& root) { collectAnnotationLists(root, &childNodeRes, nullptr); }

// Containers are appended to `parentNodeRes` in the same way, without clearing it first.
void XmlProcess::getParentNodeList(const NodeRef& root) { collectAnnotationLists(root, nullptr, &parentNodeRes); }

// ---------------------------------------------------------------- pair rule

bool XmlProcess::isNodeMatched(const NodeRef& node1, const NodeRef& node2, bool isCompleteMatched,
                               bool /*isChildNode*/) const {
  requireNode(node1);
  requireNode(node2);
  // Both nodes' facts go through one interner so that their keys can be compared. The
  // `isChildNode` argument is ignored.
  hier::Interner interner;
  hier::Facts a = hier::factsOf(*node1, interner);
  hier::Facts b = hier::factsOf(*node2, interner);
  return hier::pairRule(a.key, b.key, isCompleteMatched);
}

// Returns the first node whose bounds equal the old node's. Two absent bounds count as equal.
// Texts are compared as texts, and anything else uses the host's value equality. An empty list, or
// no equal bounds, gives {false, nullptr}.
std::pair<bool, NodeRef> XmlProcess::getMostNearNode(const NodeList& temp_SimilarNode, const NodeRef& oldNode) const {
  requireNode(oldNode);
  AttrValue oldBounds = oldNode->get("bounds");
  for (const NodeRef& node : temp_SimilarNode) {
    requireNode(node);
    AttrValue b = node->get("bounds");
    bool same = b.present() == oldBounds.present() &&
                (!b.present() || (b.isText() && oldBounds.isText() ? b.text == oldBounds.text
                                                                   : b.toValue() == oldBounds.toValue()));
    if (same) return {true, node};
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

// A fresh context is built for each call, so nothing is kept between calls.
bool XmlProcess::isCoveredNodeList(const NodeList& nodeList) const {
  MatchContext ctx;
  return hier::anyTwoCovered(ctx, ctx.indexesOf(nodeList));
}

// The result lines up with the input, entry for entry. A node without a parent link, such as a
// root or an element of an unannotated page, raises a RuntimeError.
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
  std::vector<ElementIndex> oldIdx = ctx.indexesOf(oldChildNodeList);
  std::vector<ElementIndex> newIdx = ctx.indexesOf(newChildNodeList);
  // The first map of the result is for the old list and the second is for the new list.
  auto maps = hier::repeatedIdContainers(ctx, oldIdx, newIdx);
  const auto element = elementsOf(ctx);
  return {toNodePairs(element, maps.first.entries()), toNodePairs(element, maps.second.entries())};
}

// ---------------------------------------------------------------- propagation, promotion

std::pair<NodePairs, NodeList> XmlProcess::denoteSublingNodeAsSureMatch(
    const NodeRef& oldNode, const NodeRef& sureMatchCandidateNode, const NodePairs& oldChild2ParentDic,
    const NodePairs& newChild2ParentDic, const NodeList& newChildNodeList,
    NodePairs& subingMatchedParentNodePairs) const {
  const NodeRef* oldItem = oldChild2ParentDic.find(oldNode);
  const NodeRef* newItem = newChild2ParentDic.find(sureMatchCandidateNode);
  // If either node is not a key of its map, this returns two empty results and leaves
  // `subingMatchedParentNodePairs` unchanged.
  if (!oldItem || !newItem) return {};
  // The parents' pair is recorded before the propagation runs.
  subingMatchedParentNodePairs.set(*oldItem, *newItem);

  MatchContext ctx;
  IndexPairs oldC2P = toIndexPairs(ctx, oldChild2ParentDic);
  IndexPairs newC2P = toIndexPairs(ctx, newChild2ParentDic);
  std::vector<ElementIndex> newIdx = ctx.indexesOf(newChildNodeList);
  hier::Propagator propagator(ctx, oldC2P, newC2P, newIdx);
  IndexPairs recorded;
  const std::vector<std::pair<ElementIndex, ElementIndex>>* proposals = nullptr;
  const std::vector<ElementIndex>* shouldUse = nullptr;
  // `run` sets the two pointers, and their lists are turned into nodes right after, while
  // `propagator` and `ctx` still exist.
  propagator.run(ctx.indexOf(oldNode), ctx.indexOf(sureMatchCandidateNode), recorded, proposals, shouldUse);
  NodePairs props;
  for (const auto& [os, p] : *proposals) props.set(ctx.ref(os), ctx.ref(p));
  return {std::move(props), toNodeList(elementsOf(ctx), *shouldUse)};
}

// Every candidate list is converted to a fresh index list before the promotion runs.
std::pair<NodePairs, NodeCandidates> XmlProcess::sublingProcessPossibleParentMatchPair(
    const NodeCandidates& possibleParentMatchPair, const NodePairs& sublingMatchedParentNodePairs) const {
  MatchContext ctx;
  IndexCandidates possible;
  for (const auto& [k, v] : possibleParentMatchPair)
    possible.set(ctx.indexOf(k), std::make_shared<const std::vector<ElementIndex>>(ctx.indexesOf(v)));
  IndexPairs recorded = toIndexPairs(ctx, sublingMatchedParentNodePairs);
  auto out = hier::promoteContainers(ctx, possible, recorded);
  const auto element = elementsOf(ctx);
  return {toNodePairs(element, out.first.entries()), toNodeCandidates(element, out.second.entries())};
}

// ---------------------------------------------------------------- pairing, verdict

LeafMatchResult XmlProcess::matchNodePair(const NodeList& oldChildNodeList, const NodeList& newChildNodeList,
                                          const NodePairs& oldChild2ParentDic,
                                          const NodePairs& newChild2ParentDic) const {
  MatchContext ctx;
  std::vector<ElementIndex> oldIdx = ctx.indexesOf(oldChildNodeList);
  std::vector<ElementIndex> newIdx = ctx.indexesOf(newChildNodeList);
  IndexPairs oldC2P = toIndexPairs(ctx, oldChild2ParentDic);
  IndexPairs newC2P = toIndexPairs(ctx, newChild2ParentDic);
  // `options_.directPairLimit` is passed through to `pairElements`.
  hier::IndexLeafResult r = hier::pairElements(ctx, oldIdx, newIdx, oldC2P, newC2P, options_.directPairLimit);
  LeafMatchResult out;
  out.matchedPairs = toNodePairs(elementsOf(ctx), r.pairs.entries());
  out.possibleMatchPair = toNodeCandidates(elementsOf(ctx), r.possible.entries());
  out.notMatchedOldNodeList = toNodeList(elementsOf(ctx), r.notMatchedOld);
  out.notMatchedNewNodeList = toNodeList(elementsOf(ctx), r.notMatchedNew);
  out.subingMatchedParentNodePairs = toNodePairs(elementsOf(ctx), r.recorded.entries());
  return out;
}

// The `isBuildSBridge` argument is ignored.
PageMatchResult XmlProcess::isXmlMatch(std::string_view xml1, std::string_view xml2, bool isSureLevelMatch,
                                       bool isSureMatch, double givenThreshold, bool /*isBuildSBridge*/) {
  return toResult(compareTexts(xml1, xml2, isSureLevelMatch, isSureMatch, givenThreshold));
}

ComparisonOutcome XmlProcess::compareTexts(std::string_view xml1, std::string_view xml2, bool isSureLevelMatch,
                                           bool isSureMatch, double givenThreshold) {
  NodeRef oldRoot = getRoot(xml1);
  NodeRef newRoot = getRoot(xml2);
  // Resetting the counters after each page keeps each page's ordinals to its own elements, and it
  // leaves the counters empty for the next call.
  denoteCurrentXmlIndex(oldRoot);
  initIDDic();
  denoteCurrentXmlIndex(newRoot);
  initIDDic();

  getChildNodeList(oldRoot);
  // The buffer is moved out and then reset to a known empty list, because the collectors append to
  // it.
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
  return compareAnnotated(oldRoot, newRoot, oldLeaves, newLeaves, oldParents, newParents, isSureLevelMatch,
                          isSureMatch, givenThreshold);
}

PageMatchResult XmlProcess::isPreparedMatch(const PreparedPage& oldPage, const PreparedPage& newPage,
                                            bool isSureLevelMatch, bool isSureMatch, double givenThreshold) const {
  // The two sides must be different pages. Preparing the same text twice gives two of them.
  if (&oldPage.root()->page() == &newPage.root()->page())
    throw ValueError("a page cannot be compared with itself: prepare its text twice");
  // Each page's bounds faults are logged here, as `denoteCurrentXmlIndex` would log them.
  oldPage.logBoundsFaults();
  newPage.logBoundsFaults();
  return toResult(compareAnnotated(oldPage.root(), newPage.root(), oldPage.leaves(), newPage.leaves(),
                                   oldPage.containers(), newPage.containers(), isSureLevelMatch, isSureMatch,
                                   givenThreshold));
}

ComparisonOutcome XmlProcess::compareAnnotated(const NodeRef& oldRoot, const NodeRef& newRoot,
                                               const NodeList& oldLeaves, const NodeList& newLeaves,
                                               const NodeList& oldParents, const NodeList& newParents,
                                               bool isSureLevelMatch, bool isSureMatch, double givenThreshold) const {
  // The outcome owns the context, so its indexes can still be turned into elements when `toResult`
  // reads them later.
  auto out = std::make_unique<hier::PageOutcome>();
  // One snapshot of both annotated pages serves the whole comparison.
  MatchContext& ctx = out->ctx;
  ctx.indexOf(*oldRoot);
  ctx.indexOf(*newRoot);
  std::vector<ElementIndex> oldLeafIdx = ctx.indexesOf(oldLeaves);
  std::vector<ElementIndex> newLeafIdx = ctx.indexesOf(newLeaves);
  // The child-to-container maps are built from the leaves. The same maps serve both the leaf
  // pairing and the container pairing.
  auto [oldC2P, newC2P] = hier::repeatedIdContainers(ctx, oldLeafIdx, newLeafIdx);

  hier::IndexLeafResult leaves =
      hier::pairElements(ctx, oldLeafIdx, newLeafIdx, oldC2P, newC2P, options_.directPairLimit);

  // The verdict depends only on the leaf counts and the leaf pairing, so the containers do not
  // affect `matched` or `score`.
  const hier::PageVerdict verdict =
      hier::pageVerdict(oldLeaves.size(), newLeaves.size(), leaves, isSureLevelMatch, isSureMatch, givenThreshold);
  out->matched = verdict.matched;
  out->score = verdict.score;

  std::vector<ElementIndex> oldParentIdx = ctx.indexesOf(oldParents);
  std::vector<ElementIndex> newParentIdx = ctx.indexesOf(newParents);
  hier::IndexLeafResult containers =
      hier::pairElements(ctx, oldParentIdx, newParentIdx, oldC2P, newC2P, options_.directPairLimit);
  // Possible container pairs are promoted using the pairs recorded during leaf pairing.
  auto [promoted, stillPossible] = hier::promoteContainers(ctx, containers.possible, leaves.recorded);
  // The direct container pairs are set after the promoted ones.
  for (const auto& [k, v] : containers.pairs.entries()) promoted.set(k, v);

  out->leafPairs = std::move(leaves.pairs);
  out->containerPairs = std::move(promoted);
  out->possibleLeaves = std::move(leaves.possible);
  out->possibleContainers = std::move(stillPossible);
  out->notMatchedOld = std::move(leaves.notMatchedOld);
  out->notMatchedNew = std::move(leaves.notMatchedNew);
  return ComparisonOutcome(std::move(out));
}

// Every index in the outcome is turned into an element of the outcome's own snapshot.
PageMatchResult XmlProcess::toResult(const ComparisonOutcome& o) {
  PageMatchResult out;
  out.isMatchedTwoChildList = o.matched();
  out.scoreMappingBig = o.score();
  auto element = [&o](ElementIndex i) { return o.element(i); };
  out.matchedChildNodePairList = toNodePairs(element, o.leafPairs());
  out.matchedParentNodePairListAfterSublingProcess = toNodePairs(element, o.containerPairs());
  out.possibleMatchPair = toNodeCandidates(element, o.possibleLeaves());
  out.possibleParentMatchPairAfterSublingProcess = toNodeCandidates(element, o.possibleContainers());
  out.notMatchedOldNodeList = toNodeList(element, o.notMatchedOld());
  out.notMatchedNewNodeList = toNodeList(element, o.notMatchedNew());
  return out;
}

// This returns (matched plus possible, matched), each divided by the total of matched, possible
// and unmatched old nodes. For example, 6 matched, 2 possible and 2 unmatched old give (0.8, 0.6).
// Unmatched new nodes are ignored.
std::pair<double, double> XmlProcess::scoreTwoNode(const NodePairs& matchedChildNodePairList,
                                                   const NodeCandidates& possibleMatchPair,
                                                   const NodeList& notMatchedOldNodeList,
                                                   const NodeList& /*notMatchedNewNodeList*/) const {
  double matched = static_cast<double>(matchedChildNodePairList.size());
  double possible = static_cast<double>(possibleMatchPair.size());
  double denominator = matched + possible + static_cast<double>(notMatchedOldNodeList.size());
  // When all three counts are zero, both scores are 0 and no division happens.
  if (denominator == 0) return {0.0, 0.0};
  return {(matched + possible) / denominator, matched / denominator};
}

}  // namespace brannic
