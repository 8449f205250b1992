/*
 * Gives read-only access to one comparison's outcome. The object owns that outcome through a
 * unique pointer, and every accessor forwards to it. Elements are returned by index, and the pair,
 * candidate and unmatched lists by reference to the stored lists. A moved-from object holds a null
 * pointer, so its accessors must not be called.
 */
#include "hierarchy/page_outcome.h"

#include "hierarchy/match_engine.h"

namespace brannic {

ComparisonOutcome::ComparisonOutcome(std::unique_ptr<hier::PageOutcome> working) : working_(std::move(working)) {}
// The move operations and the destructor are defaulted here, where hier::PageOutcome is a complete
// type, because destroying or replacing the owned pointer needs the full type.
ComparisonOutcome::ComparisonOutcome(ComparisonOutcome&&) noexcept = default;
ComparisonOutcome& ComparisonOutcome::operator=(ComparisonOutcome&&) noexcept = default;
ComparisonOutcome::~ComparisonOutcome() = default;

bool ComparisonOutcome::matched() const { return working_->matched; }
double ComparisonOutcome::score() const { return working_->score; }
std::size_t ComparisonOutcome::elementCount() const { return working_->ctx.size(); }
NodeRef ComparisonOutcome::element(ElementIndex i) const { return working_->ctx.ref(i); }
const ComparisonOutcome::Pairs& ComparisonOutcome::leafPairs() const { return working_->leafPairs.entries(); }
const ComparisonOutcome::Pairs& ComparisonOutcome::containerPairs() const {
  return working_->containerPairs.entries();
}
const ComparisonOutcome::Candidates& ComparisonOutcome::possibleLeaves() const {
  return working_->possibleLeaves.entries();
}
const ComparisonOutcome::Candidates& ComparisonOutcome::possibleContainers() const {
  return working_->possibleContainers.entries();
}
const std::vector<ElementIndex>& ComparisonOutcome::notMatchedOld() const { return working_->notMatchedOld; }
const std::vector<ElementIndex>& ComparisonOutcome::notMatchedNew() const { return working_->notMatchedNew; }

}  // namespace brannic
