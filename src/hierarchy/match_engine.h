// Internal: the matcher's working form of a comparison. Only the files of
// this folder include it; the rest of the system sees a comparison through
// xml_process.h, prepared_page.h and page_outcome.h.
//
// The pairing tests every old element against every new one, so the values
// the pair rule reads are taken out of the attribute maps once per
// comparison into plain records (`Facts`): texts become small integers
// (equal texts, equal numbers), the rectangle becomes four integers, and the
// parent link a record index. The maps stay the truth: a snapshot is taken
// at the start of each operation, after annotation, and nothing writes to a
// map while the snapshot is in use, so one comparison sees one consistent
// state.
//
// Elements are addressed by their index in the snapshot (`ElementIndex`);
// every page that an operation touches is taken whole into it. Where the
// working form refers to an element by its place in a list of elements, it
// says `Position`.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "hierarchy/ordered_map.h"
#include "hierarchy/page_outcome.h"
#include "hierarchy/ui_node.h"

namespace brannic {
namespace hier {

// The place of an element in a list of elements (of ElementIndex).
using Position = std::uint32_t;
constexpr Position kNoPosition = std::numeric_limits<Position>::max();

// Text ids: kAbsent for a missing entry, kEmpty for the empty text, and a
// positive id per distinct text otherwise.
constexpr int kAbsent = -1;
constexpr int kEmpty = 0;

// What the pair rule reads, kept small so that a page's worth of them stays
// in cache during the all-against-all test.
struct RuleKey {
  bool hasClass = false;
  int rid = kAbsent;
  int desc = kAbsent;
  int text = kAbsent;
  std::string_view textView;
  // Which bytes occur in the text, folded to 64 bits (bit `byte % 64`): a
  // text can only contain another if it has every bit the other has.
  std::uint64_t textBytes = 0;
};

std::uint64_t byteSet(std::string_view s);

// A bounds entry that is present but not a text.
constexpr int kOtherValue = -2;
// A bounds entry that is a text.
constexpr int kBoundsText = 1;

struct Facts {
  RuleKey key;
  UiNode* node = nullptr;
  std::uint32_t pageSlot = 0;  // which page of the snapshot holds the node
  UiNode* parent = nullptr;  // the `parent` entry when it holds a node
  bool hasW = false, hasH = false, hasRect = false;
  bool classHasImage = false;  // lower-cased `class` contains "image"
  // The `bounds` entry: kAbsent, kOtherValue, or kBoundsText with its text
  // (compared only where several sure partners are told apart by it, so
  // it is not interned).
  int bounds = kAbsent;
  std::string_view boundsText;
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// Text ids: the empty text is kEmpty, other texts get 1, 2, ... in the
// order first seen. The texts are viewed where they lie (in the pages'
// elements, or kept by `own`).
class Interner {
 public:
  int id(std::string_view s);
  // Keeps a text made on the fly alive for as long as the interner.
  std::string_view own(std::string s);

 private:
  absl::flat_hash_map<std::string_view, int> ids_;
  std::deque<std::string> owned_;
};

// The snapshot of one element on its own (for the single-pair operations).
Facts factsOf(const UiNode& n, Interner& interner);

// The snapshot of one operation.
class MatchContext {
 public:
  // Index of a node, taking its whole page into the snapshot on first use.
  ElementIndex indexOf(const UiNode& n);
  ElementIndex indexOf(const NodeRef& n);
  std::vector<ElementIndex> indexesOf(const NodeList& list);
  // Takes a whole page into the snapshot with facts made before: one per
  // node in page order, by `factsOf` with one interner for every page of the
  // snapshot. The page must not be in it yet. Returns its root's index.
  ElementIndex addPageFacts(UiPage& page, const std::vector<Facts>& facts);
  const Facts& at(ElementIndex i) const { return facts_[i]; }
  std::size_t size() const { return facts_.size(); }
  NodeRef ref(ElementIndex i) const;
  // Index of the parent of element i, or kNoElement.
  ElementIndex parentOf(ElementIndex i);

 private:
  void addPage(UiPage& page);
  std::vector<std::pair<std::shared_ptr<UiPage>, ElementIndex>> pages_;  // with the index of its first element
  std::deque<Facts> facts_;
  Interner interner_;
  std::vector<NodeRef> keepAlive_;
};

// Whether one of two different, non-empty texts contains the other. Out of
// line: the rarer, slower end of the pair rule.
bool oneTextInOther(const RuleKey& a, const RuleKey& b);

// The element pair rule on two snapshots (`isNodeMatched`): the sure rule
// when `sure`, else the possible rule. Inline: the pairing calls it for
// every old element against every new one.
//
// A cue is evidence that two elements are one widget, and what an element
// lacks is no evidence: an empty or missing id, description or text is no
// cue, whatever the other element holds. (Real page dumps write
// `content-desc=""` and often `text=""` on nearly every element; counting
// two empty values as agreement would pair every such element with every
// other.)
inline bool textLike(const RuleKey& a, const RuleKey& b) {
  if (a.text <= kEmpty || b.text <= kEmpty) return false;
  return a.text == b.text || oneTextInOther(a, b);
}

inline bool pairRule(const RuleKey& a, const RuleKey& b, bool sure) {
  if (!a.hasClass || !b.hasClass) return a.hasClass == b.hasClass;
  if (a.rid == kAbsent && b.rid == kAbsent) return true;
  int cues = (a.rid == b.rid && a.rid > kEmpty) + (a.desc == b.desc && a.desc > kEmpty);
  if (sure) {
    if (cues == 2) return true;
    if (cues == 0) return false;
  } else if (cues >= 1) {
    return true;
  }
  return textLike(a, b);
}
// The positions of a list of elements grouped by what the pair rule reads:
// an element with a class pairs only with elements that share a cue with it
// (a non-empty id, description or text) or, when it has no id, with those
// without one; an element without class only with elements without class.
// The groups tell whom to test, the rule decides.
struct CueGroups {
  using Groups = std::unordered_map<int, std::vector<Position>>;
  std::vector<Position> noClass;      // without class
  std::vector<Position> noId;         // with class, without id
  Groups byId, byDesc, byText;        // with class, by non-empty id / description / text
  std::vector<Position> textSamples;  // with class, the first of each distinct non-empty text
  // Adds the element at `position` (positions come in list order).
  void add(Position position, const RuleKey& k);
  // The group of `value`; empty when there is none. Inline: the prepared
  // pages' bound asks for groups of every old leaf in every comparison.
  static const std::vector<Position>& in(const Groups& groups, int value) {
    static const std::vector<Position> kNone;
    auto it = groups.find(value);
    return it == groups.end() ? kNone : it->second;
  }
};

// `getMostNearNode`'s test: equal `bounds` entries (absent equals absent).
bool sameBounds(const Facts& a, const Facts& b);

// Rectangle overlap (`isCoveredTwoNode`).
bool covered(const Facts& a, const Facts& b, bool firstNotSmaller = false);
// Whether the elements at two different positions overlap
// (`isCoveredNodeList`).
bool anyTwoCovered(const MatchContext& ctx, const std::vector<ElementIndex>& list);

// Maps keyed by element index, in the order the keys were first set.
using IndexPairs = OrderedMap<ElementIndex, ElementIndex>;
using IndexCandidates = OrderedMap<ElementIndex, CandidateList>;

// Repeated-id maps (`denoteMaxNoneCoveredParentToChildNode`). Throws the
// "no parent node exists..." RuntimeError when a climb reaches a root.
std::pair<IndexPairs, IndexPairs> repeatedIdContainers(MatchContext& ctx, const std::vector<ElementIndex>& oldLeaves,
                                                       const std::vector<ElementIndex>& newLeaves);

// Elements searchable by rectangle overlap (match_engine.cpp).
class SpanIndex;

// Sibling propagation (`denoteSublingNodeAsSureMatch`) with its per-call
// caches; see the public operation for the rules.
class Propagator {
 public:
  Propagator(const MatchContext& ctx, const IndexPairs& oldC2P, const IndexPairs& newC2P,
             const std::vector<ElementIndex>& newList);
  ~Propagator();
  Propagator(const Propagator&) = delete;
  Propagator& operator=(const Propagator&) = delete;
  // Returns false (and does nothing) unless both elements are repeated-id
  // leaves. Otherwise records the container pair in `recorded` and points
  // `proposals` and `shouldUse` at the results.
  bool run(ElementIndex oldNode, ElementIndex newNode, IndexPairs& recorded,
           const std::vector<std::pair<ElementIndex, ElementIndex>>*& proposals,
           const std::vector<ElementIndex>*& shouldUse);

 private:
  using Groups = std::unordered_map<ElementIndex, std::vector<ElementIndex>>;
  const std::vector<ElementIndex>& groupOf(const IndexPairs& c2p, Groups& groups, ElementIndex container);
  const MatchContext& ctx_;
  const IndexPairs& oldC2P_;
  const IndexPairs& newC2P_;
  const std::vector<ElementIndex>& newList_;
  Groups oldGroups_, newGroups_, covering_;
  std::unordered_map<std::uint64_t, std::vector<std::pair<ElementIndex, ElementIndex>>> proposals_;
  // The new leaves by rectangle, made at the first item container asked for.
  std::unique_ptr<SpanIndex> newLeaves_;
  std::vector<Position> scratch_;
};

struct IndexLeafResult {
  IndexPairs pairs;
  IndexCandidates possible;
  std::vector<ElementIndex> notMatchedOld;
  std::vector<ElementIndex> notMatchedNew;
  IndexPairs recorded;
};

// A whole page comparison in the working form: the snapshot and the parts
// of the result as element indexes into it, read through
// `ComparisonOutcome`.
struct PageOutcome {
  MatchContext ctx;
  bool matched = false;
  double score = 0.0;
  IndexPairs leafPairs, containerPairs;
  IndexCandidates possibleLeaves, possibleContainers;
  std::vector<ElementIndex> notMatchedOld, notMatchedNew;
};

// The page verdict from the leaf pairing of a comparison: the share of old
// candidate leaves with a partner (or, with `isSureLevelMatch`, with one
// partner) reaches the threshold, less 0.1 with `isSureMatch`. An old page
// without candidate leaves matches only a new page without any (score 1.0,
// else 0.0).
struct PageVerdict {
  bool matched = false;
  double score = 0.0;  // the share with a partner or possible partners
};
PageVerdict pageVerdict(std::size_t oldLeafCount, std::size_t newLeafCount, const IndexLeafResult& leaves,
                        bool isSureLevelMatch, bool isSureMatch, double givenThreshold);

// Two-pass pairing (`matchNodePair`). Lists with at most `directPairLimit`
// old-by-new pairs are paired by testing every pair, larger ones through an
// index of the new list; both give the same result.
IndexLeafResult pairElements(MatchContext& ctx, const std::vector<ElementIndex>& oldList,
                             const std::vector<ElementIndex>& newList,
                             const IndexPairs& oldC2P, const IndexPairs& newC2P, std::size_t directPairLimit);

// The offer filter applied to free new elements.
bool offerFilter(const Facts& f);

// Container promotion (`sublingProcessPossibleParentMatchPair`). The
// candidate lists left possible are shared with the result.
std::pair<IndexPairs, IndexCandidates> promoteContainers(const MatchContext& ctx, const IndexCandidates& possible,
                                                         const IndexPairs& recorded);

}  // namespace hier
}  // namespace brannic
