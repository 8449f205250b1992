// Pages prepared once for many comparisons.
//
// A page comparison (`XmlProcess::isXmlMatch`) parses both dump texts and
// annotates both trees before it pairs anything, and for pages of a few
// dozen leaves that is most of its time. The screen labeller compares every
// recorded step with every known screen state, so the same texts would be
// parsed and annotated thousands of times.
//
// `PreparedPage` is one dump text parsed and annotated exactly as a
// comparison does it on a fresh matcher, with its candidate leaves and
// containers listed; `XmlProcess::isPreparedMatch` compares two of them with
// the answer `isXmlMatch` gives on their texts. The annotation is the only
// thing a comparison writes into a page, and it depends on the text alone,
// so a prepared page gives the same answer in every comparison as long as
// nobody else changes its elements.
//
// That last condition is the caller's to keep: the results of a comparison
// hand out the page's own elements and attribute maps, and a caller that
// stores them or writes into them (the repair search does both) must not
// reuse the page. `PreparedPageCache` is for callers that only want the
// verdict, like the labeller: it never hands an element out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hierarchy/ui_node.h"

namespace brannic {

namespace hier {
class Interner;
}

class PreparedPage {
 public:
  // Parses and annotates `xmlText` as a comparison on a fresh matcher does
  // (XmlParseError when it is not well-formed), logging nothing: the
  // "bounds of elements should be examined." lines that the annotation owes
  // are counted and sent by each comparison that uses the page, as often
  // as a comparison of the text itself would send them.
  explicit PreparedPage(std::string_view xmlText);

  const NodeRef& root() const { return root_; }
  // Candidate leaves (document order) and containers (post-order).
  const NodeList& leaves() const { return leaves_; }
  const NodeList& containers() const { return containers_; }
  // Sends the annotation's lines to the "vesko" logger.
  void logBoundsFaults() const;

 private:
  NodeRef root_;
  NodeList leaves_, containers_;
  std::size_t boundsFaults_ = 0;
};

// Prepared pages by text, with a verdict-only comparison for callers that
// compare many pages with each other. One object, one thread.
class PreparedPageCache {
 public:
  PreparedPageCache();
  ~PreparedPageCache();
  PreparedPageCache(const PreparedPageCache&) = delete;
  PreparedPageCache& operator=(const PreparedPageCache&) = delete;

  // A prepared text, owned by the cache (the reference stays valid as long
  // as the cache).
  class Page;
  // The page of a text, prepared at the first request for it (XmlParseError
  // when it is not well-formed; nothing is kept then).
  Page& page(const std::string& text);

  // The verdict of `XmlProcess().isXmlMatch(oldText, newText,
  // isSureLevelMatch, isSureMatch, givenThreshold).isMatchedTwoChildList`
  // for the texts of two pages of this cache, with the same errors (the
  // item-container RuntimeError) and the same log lines. Parse errors come
  // from `page`: ask for the old text first, as a comparison parses it
  // first. A text compared with itself is prepared a second time (the two
  // sides of a comparison must be separate trees). Most comparisons of two
  // different screens are settled without pairing: a bound on the share of
  // old leaves that can find any partner tells that the threshold is out
  // of reach; the others pair the leaves on the snapshots taken at
  // preparation.
  bool isMatch(Page& oldPage, Page& newPage, bool isSureLevelMatch, bool isSureMatch, double givenThreshold);
  // The same on two texts (looked up, or prepared, old text first).
  bool isMatch(const std::string& oldText, const std::string& newText, bool isSureLevelMatch, bool isSureMatch,
               double givenThreshold);

  // What the cache did so far (for tests and benchmarks).
  struct Counts {
    std::size_t prepared = 0;      // pages parsed and annotated
    std::size_t comparisons = 0;   // isMatch calls
    std::size_t settledByBound = 0;  // of those, settled without pairing
  };
  const Counts& counts() const { return counts_; }

 private:
  void makeTwin(Page& e);
  // False when the bound settles nothing (or the comparison is needed for
  // its errors); true when the verdict is false.
  bool ruledOut(const Page& oldE, const Page& newE, bool isSureMatch, double givenThreshold) const;

  // Texts of every page's leaves, shared so ids compare across pages.
  std::unique_ptr<hier::Interner> interner_;
  std::unordered_map<std::string, std::unique_ptr<Page>> entries_;
  Counts counts_;
};

}  // namespace brannic
