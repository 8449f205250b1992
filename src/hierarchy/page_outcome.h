// A page comparison's outcome with its elements as indexes.
//
// `XmlProcess::isXmlMatch` hands out its result as element lists and maps
// keyed by element, a reference for every entry. A caller that makes values
// of its own from the outcome anyway (the host binding makes one host object
// per element) reads it in this form instead: every element once, by its
// index; pairs and lists as indexes; and one list of possible partners for
// all the rows that share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "hierarchy/ui_node.h"

namespace brannic {

namespace hier {
struct PageOutcome;
}

// An element of one comparison: its position among the elements of the
// pages the comparison took in. Unsigned, so that it indexes tables kept per
// element as it is, and 32 bits wide: the lists of a comparison hold many of
// them, and no page comes near four thousand million elements.
using ElementIndex = std::uint32_t;
// In place of an element: none.
constexpr ElementIndex kNoElement = std::numeric_limits<ElementIndex>::max();

// A list of candidates. Rows of a page that are possible partners of each
// other have the same candidates, often hundreds of them: they share one
// list rather than each holding a copy.
using CandidateList = std::shared_ptr<const std::vector<ElementIndex>>;

class ComparisonOutcome {
 public:
  using Pairs = std::vector<std::pair<ElementIndex, ElementIndex>>;
  using Candidates = std::vector<std::pair<ElementIndex, CandidateList>>;

  explicit ComparisonOutcome(std::unique_ptr<hier::PageOutcome> working);
  ComparisonOutcome(ComparisonOutcome&&) noexcept;
  ComparisonOutcome& operator=(ComparisonOutcome&&) noexcept;
  ~ComparisonOutcome();

  // The verdict and the score (parts 1 and 8 of `PageMatchResult`).
  bool matched() const;
  double score() const;
  // The indexes below run from 0 to elementCount() - 1; an element is the
  // same object each time it is asked for.
  std::size_t elementCount() const;
  NodeRef element(ElementIndex i) const;
  // Parts 2 to 7 of `PageMatchResult`, in its order.
  const Pairs& leafPairs() const;
  const Pairs& containerPairs() const;
  const Candidates& possibleLeaves() const;
  const Candidates& possibleContainers() const;
  const std::vector<ElementIndex>& notMatchedOld() const;
  const std::vector<ElementIndex>& notMatchedNew() const;

 private:
  std::unique_ptr<hier::PageOutcome> working_;
};

}  // namespace brannic
