// Page sources (UI hierarchy dumps) come from the device: two of them are
// parsed, annotated and compared (XmlProcess::isXmlMatch), as the screen
// labeller, the candidate search and the validation do; and compared again
// as prepared pages (XmlProcess::isPreparedMatch), which must give the same
// answer.
//
// Input: one byte of options (bit 0 isSureLevelMatch, bit 1 isSureMatch,
// bit 2 isBuildSBridge, the rest the threshold), then the old page and the
// new page separated by a NUL byte (which no XML text holds).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "hierarchy/prepared_page.h"
#include "hierarchy/xml_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  if (size < 1) return 0;
  const std::uint8_t options = data[0];
  const std::string input = fuzz::text(data + 1, size - 1);
  // (Plain variables: a lambda may not capture structured bindings in C++17.)
  const auto pages = fuzz::splitOnce(input, std::string_view("\0", 1));
  const std::string_view oldPage = pages.first;
  const std::string_view newPage = pages.second;
  const double threshold = static_cast<double>(options >> 3) / 25.0;  // 0.0 to 1.24

  fuzz::tolerateSystemErrors([&] {
    XmlProcess xp;
    const PageMatchResult r =
        xp.isXmlMatch(oldPage, newPage, options & 1, options & 2, threshold, options & 4);
    if (!(r.scoreMappingBig >= 0.0 && r.scoreMappingBig <= 1.0))
      fuzz::invariantBroken("the page score is outside 0..1");
    if (options & 4) return;  // the screen bridge is built from texts only
    const PreparedPage oldPrepared(oldPage);
    const PreparedPage newPrepared(newPage);
    XmlProcess other;
    const PageMatchResult p =
        other.isPreparedMatch(oldPrepared, newPrepared, options & 1, options & 2, threshold);
    if (p.isMatchedTwoChildList != r.isMatchedTwoChildList || p.scoreMappingBig != r.scoreMappingBig ||
        p.matchedChildNodePairList.size() != r.matchedChildNodePairList.size() ||
        p.matchedParentNodePairListAfterSublingProcess.size() !=
            r.matchedParentNodePairListAfterSublingProcess.size() ||
        p.possibleMatchPair.size() != r.possibleMatchPair.size() ||
        p.possibleParentMatchPairAfterSublingProcess.size() !=
            r.possibleParentMatchPairAfterSublingProcess.size() ||
        p.notMatchedOldNodeList.size() != r.notMatchedOldNodeList.size() ||
        p.notMatchedNewNodeList.size() != r.notMatchedNewNodeList.size())
      fuzz::invariantBroken("prepared pages and their texts compare differently");
  });
  // One page alone, parsed and annotated.
  fuzz::tolerateSystemErrors([&] {
    XmlProcess xp;
    NodeRef root = xp.getRoot(oldPage);
    xp.denoteCurrentXmlIndex(root);
  });
  return 0;
}
