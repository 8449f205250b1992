// The UI hierarchy matcher.
//
// `XmlProcess::isXmlMatch` compares the hierarchy dumps of two screens, an
// old page and a new page, and tells whether the new screen shows the same
// screen state as the old one, with the pairs of elements it found. The
// screen labeller calls it to number recorded screens, the repairer to find
// the recorded widget on the live screen and to validate a candidate.
//
// A comparison runs in this order:
//   1. parse both dumps (`getRoot`), annotate both pages
//      (`denoteCurrentXmlIndex`): every element with a `class` gets `x`, `y`,
//      `w`, `h` from its `bounds` and the ordinals `classIndex`, `idIndex`,
//      `content-descIndex`, `textIndex`; every child gets `parent`;
//   2. list each page's candidate leaves (`getChildNodeList`, document order)
//      and containers (`getParentNodeList`, post-order);
//   3. map every leaf whose `resource-id` repeats (more than twice over both
//      pages) to its item container (`denoteMaxNoneCoveredParentToChildNode`);
//   4. pair the leaves (`matchNodePair`): a sure pass (at least two of: equal
//      non-empty ids, equal descriptions, one text inside the other) with
//      sibling propagation inside item containers, then a possible pass (one
//      cue) on the leftovers; a leaf with several sure partners takes the one
//      at its place (same bounds), unless its row mates all point to another
//      one in their new row (identical buttons of a list whose rows moved);
//   5. the verdict: the share of old candidate leaves that found a partner or
//      possible partners reaches the threshold (less 0.1 with `isSureMatch`);
//   6. pair the containers the same way and promote possible container pairs
//      that recorded item-container pairs cover (`sublingProcessPossibleParentMatchPair`).
//
// Typical use by the rest of the system:
//
//   XmlProcess xp;
//   PageMatchResult r = xp.isXmlMatch(recordedXml, liveXml, false, true, 0.5);
//   if (r.isMatchedTwoChildList) {
//     if (const NodeRef* partner = r.matchedChildNodePairList.find(oldLeaf)) ...
//     for (const NodeRef& n : r.notMatchedNewNodeList) keep(n->attrib());
//   }
//
// Elements are `UiNode`s (hierarchy/ui_node.h) compared by identity; the
// maps of a result are insertion-ordered and keyed by node identity. A result
// keeps both parsed pages alive for as long as any of its nodes is held; an
// attribute map kept on its own stays valid too, but its `parent` entry reads
// as None once its page is gone.
//
// The matcher object holds scratch state (four counting maps, two
// accumulator lists) that a completed comparison leaves empty, so one object
// serves any number of comparisons one after the other. It is not meant for
// use by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hierarchy/page_outcome.h"
#include "hierarchy/ui_node.h"
#include "platform/values/value.h"

namespace brannic {

class PreparedPage;

// How a matcher goes about a comparison; every value gives the same answers.
struct MatchOptions {
  // Lists with at most this many old-by-new pairs are paired by testing
  // every pair (cheaper on small pages), larger ones through an index of the
  // new list. Tests set it to 0 to take small pages through the index.
  std::size_t directPairLimit = 1024;
};

// The 8-part result of `isXmlMatch`, in the order the system passes it
// around (structured bindings give the parts in this order).
struct PageMatchResult {
  // 1. The page verdict.
  bool isMatchedTwoChildList = false;
  // 2. Sure leaf pairs: every old candidate leaf with its one partner,
  //    whichever pass made the pair. The partner is a new candidate leaf, or
  //    a new item container where sibling propagation proposed it.
  NodePairs matchedChildNodePairList;
  // 3. Sure container pairs: the promoted pairs first, then the pairs of the
  //    container matching (a container already promoted takes the container
  //    matching's partner and keeps its place).
  NodePairs matchedParentNodePairListAfterSublingProcess;
  // 4. Possible leaf pairs: old candidate leaf to its two or more new
  //    candidates, in new page order.
  NodeCandidates possibleMatchPair;
  // 5. Possible container pairs that promotion left possible.
  NodeCandidates possibleParentMatchPairAfterSublingProcess;
  // 6. Old candidate leaves without any partner, in old page order.
  NodeList notMatchedOldNodeList;
  // 7. New candidate leaves that no pairing step used and that pass the
  //    offer filter (known non-zero width, height/width > 0.1, and an image
  //    class or a text, id or description that is not the empty text).
  NodeList notMatchedNewNodeList;
  // 8. The share of old candidate leaves with a partner or possible
  //    partners (0.0 to 1.0).
  double scoreMappingBig = 0.0;
};

// The 5-part result of `matchNodePair`.
struct LeafMatchResult {
  // Old element to its one partner (sure pairs, propagated pairs, and the
  // possible pass's single-partner pairs).
  NodePairs matchedPairs;
  // Old element to its two or more possible partners.
  NodeCandidates possibleMatchPair;
  // Old elements in neither of the above, in list order.
  NodeList notMatchedOldNodeList;
  // Free new elements that pass the offer filter, in list order.
  NodeList notMatchedNewNodeList;
  // Item-container pairs recorded by sibling propagation.
  NodePairs subingMatchedParentNodePairs;
};

// A per-page counter of attribute values (`classDic`, `idDic`, ...):
// insertion-ordered, value text to count. Its table lies in the source
// file, so that this header, which much of the system includes, does not
// bring the hash table's library with it.
class CountingMap {
 public:
  CountingMap();
  CountingMap(const CountingMap& other);
  CountingMap(CountingMap&& other);
  CountingMap& operator=(const CountingMap& other);
  CountingMap& operator=(CountingMap&& other) noexcept;
  ~CountingMap();

  // Adds one to the count of `key` and returns the new count.
  std::int64_t increment(std::string_view key);
  // The count of `key`, 0 when absent.
  std::int64_t get(std::string_view key) const;
  bool contains(std::string_view key) const;
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  void clear();
  // The entries in insertion order, as a host map {value: count}.
  Dict toDict() const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};

class XmlProcess {
 public:
  XmlProcess() = default;
  explicit XmlProcess(MatchOptions options) : options_(options) {}

  // ------------------------------------------------------------ state
  // Per-page counters of the annotation; empty between comparisons.
  CountingMap classDic, idDic, descriptDic, textDic;
  // Accumulators of `getChildNodeList` and `getParentNodeList`.
  NodeList childNodeRes, parentNodeRes;
  // The auxiliary operations' list of attribute maps and search state. Both
  // start unset: the operations that use them before they are set raise
  // AttributeError, as scripts that import the module expect.
  std::optional<List> res;
  std::optional<Value> certainNode;

  // ------------------------------------------------------------ page model
  // Parses a dump text (XmlParseError when it is not well-formed). No
  // annotation is made; entity and character references are decoded (see
  // `decodeAttributeValue`).
  NodeRef getRoot(std::string_view xmlText);
  // Empties the four counting maps.
  void initIDDic();
  // Annotates `root` and its whole subtree in document pre-order. An
  // element whose rectangle cannot be read sends "bounds of elements should
  // be examined." to the "vesko" logger and keeps what was read before the
  // failure.
  void denoteCurrentXmlIndex(const NodeRef& root);
  // The same annotation without the log lines: returns how many elements
  // would have sent one.
  std::size_t denoteCurrentXmlIndexQuietly(const NodeRef& root);
  // Appends the candidate leaves of the subtree to `childNodeRes`.
  void getChildNodeList(const NodeRef& root);
  // Appends the containers of the subtree to `parentNodeRes` (post-order).
  void getParentNodeList(const NodeRef& root);

  // ------------------------------------------------------------ pair rule
  // The sure rule (`isCompleteMatched`) or the possible rule on two
  // elements; `isChildNode` has no effect. Reads the attribute maps as they
  // are now.
  bool isNodeMatched(const NodeRef& node1, const NodeRef& node2, bool isCompleteMatched, bool isChildNode) const;
  // The first element of the list whose `bounds` entry equals the old
  // element's (absent equals absent): (true, element), or (false, nullptr)
  // when none does.
  std::pair<bool, NodeRef> getMostNearNode(const NodeList& temp_SimilarNode, const NodeRef& oldNode) const;

  // ------------------------------------------------------------ overlap, item containers
  // Whether the two rectangles share interior area (identical rectangles
  // always do); false when either element lacks one of `x`, `y`, `w`, `h`.
  // With the flag, the first element's area must also not be smaller.
  bool isCoveredTwoNode(const NodeRef& node1, const NodeRef& node2,
                        bool isConsiderNode1LargerThanNode2 = false) const;
  // Whether the elements at two different positions of the list overlap.
  bool isCoveredNodeList(const NodeList& nodeList) const;
  // The parents of the elements, in order; RuntimeError "no parent node
  // exists, check the method of define areas" at an element without one.
  NodeList getNodeListParent(const NodeList& nodeList) const;
  // (oldChild2ParentDic, newChild2ParentDic): each leaf whose `resource-id`
  // occurs more than twice over both lists to its item container.
  std::pair<NodePairs, NodePairs> denoteMaxNoneCoveredParentToChildNode(const NodeList& oldChildNodeList,
                                                                         const NodeList& newChildNodeList) const;

  // ------------------------------------------------------------ propagation, promotion
  // (sublingMatchedNodePairs, shouldMatchedNewNodeList); records the
  // item-container pair in `subingMatchedParentNodePairs`.
  std::pair<NodePairs, NodeList> denoteSublingNodeAsSureMatch(const NodeRef& oldNode,
                                                              const NodeRef& sureMatchCandidateNode,
                                                              const NodePairs& oldChild2ParentDic,
                                                              const NodePairs& newChild2ParentDic,
                                                              const NodeList& newChildNodeList,
                                                              NodePairs& subingMatchedParentNodePairs) const;
  // (matchedParentNodePairListAfterSublingProcess,
  //  possibleParentMatchPairAfterSublingProcess).
  std::pair<NodePairs, NodeCandidates> sublingProcessPossibleParentMatchPair(
      const NodeCandidates& possibleParentMatchPair, const NodePairs& sublingMatchedParentNodePairs) const;

  // ------------------------------------------------------------ pairing, verdict
  LeafMatchResult matchNodePair(const NodeList& oldChildNodeList, const NodeList& newChildNodeList,
                                const NodePairs& oldChild2ParentDic, const NodePairs& newChild2ParentDic) const;

  // Compares the old page `xml1` with the new page `xml2`. The verdict is
  // taken on the share of old candidate leaves with a one-to-one partner
  // when `isSureLevelMatch`, else with a partner or possible partners; the
  // threshold is `givenThreshold`, less 0.1 when `isSureMatch`. A share equal
  // to the threshold passes. `isBuildSBridge` has no effect.
  //
  // An old page without candidate leaves matches only a new page without
  // candidate leaves (verdict true, score 1.0); against a new page with some
  // the verdict is false and the score 0.0.
  //
  // Errors (XmlParseError, the "no parent node exists..." RuntimeError of an
  // item-container climb that reaches a root) pass to the caller.
  PageMatchResult isXmlMatch(std::string_view xml1, std::string_view xml2, bool isSureLevelMatch, bool isSureMatch,
                             double givenThreshold = 0.6, bool isBuildSBridge = false);
  // `isXmlMatch` with the outcome as element indexes
  // (hierarchy/page_outcome.h), for the host binding; `toResult` makes the
  // result `isXmlMatch` gives from it.
  ComparisonOutcome compareTexts(std::string_view xml1, std::string_view xml2, bool isSureLevelMatch,
                                 bool isSureMatch, double givenThreshold);
  static PageMatchResult toResult(const ComparisonOutcome& outcome);
  // `isXmlMatch` on two prepared pages (hierarchy/prepared_page.h): the
  // same result and log lines as on their texts, without parsing or
  // annotating. The two must be separate pages, and the result hands out
  // their elements (see prepared_page.h before reusing a page afterwards).
  PageMatchResult isPreparedMatch(const PreparedPage& oldPage, const PreparedPage& newPage, bool isSureLevelMatch,
                                  bool isSureMatch, double givenThreshold = 0.6) const;
  // (share with a partner or possible partners, share with a partner) of
  // the old elements; (0.0, 0.0) when there are none.
  std::pair<double, double> scoreTwoNode(const NodePairs& matchedChildNodePairList,
                                         const NodeCandidates& possibleMatchPair,
                                         const NodeList& notMatchedOldNodeList,
                                         const NodeList& notMatchedNewNodeList) const;

  // ------------------------------------------------------------ auxiliary tree operations
  // Sets `res` to a new list, parses the file (OSError, XmlParseError) and
  // collects the attribute maps of its elements that have a `class`.
  List getUIElementsList(const std::string& xmlFile);
  // Appends to `res` the maps of the subtree's elements with a `class`
  // (pre-order) / of its leaves (document order).
  void printAllnodes(const NodeRef& node);
  void printAlChildnodes(const NodeRef& node);
  // Sets `certainNode` to the first element in pre-order whose attribute map
  // equals `certainNodeMap`, unless it already holds something other than
  // the empty text.
  void findCertainNode(const NodeRef& root, const Dict& certainNodeMap);
  // Up to `parentLevel` ancestors, nearest first.
  NodeList getParentNodeListWithinGivenLevel(const NodeRef& givenNode, long long parentLevel) const;
  // Climbs both trees from a pair and pairs their ancestors:
  // (isMatchedTwoParent, matchedParentNodePairList).
  std::pair<bool, NodePairs> denotePartialSameParentAsSameByMarchedChildNode(NodeRef oldNode,
                                                                             NodeRef newNode) const;
  // Whether the subtrees below two elements correspond.
  bool matchXml(const NodeRef& oldNode, const NodeRef& newNode, const NodePairs& matchedNodePairList) const;

 private:
  MatchOptions options_;
  // The comparison after parsing and annotation.
  ComparisonOutcome compareAnnotated(const NodeRef& oldRoot, const NodeRef& newRoot, const NodeList& oldLeaves,
                                     const NodeList& newLeaves, const NodeList& oldParents,
                                     const NodeList& newParents, bool isSureLevelMatch, bool isSureMatch,
                                     double givenThreshold) const;
};

}  // namespace brannic
