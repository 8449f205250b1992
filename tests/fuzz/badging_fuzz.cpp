// The badging output of `aapt` describes a package someone handed us: its
// lines, delivered as the child-process reader delivers them (each with its
// line end, the last one possibly without), read for the package id and the
// launch activity.
#include <cstdint>
#include <string>
#include <vector>

#include "entry/package_facts.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  const std::string output = fuzz::text(data, size);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(output.substr(start, nl + 1 - start));
  if (start < output.size()) lines.push_back(output.substr(start));
  fuzz::tolerateSystemErrors([&] { (void)scanBadgingLines(lines); });
  return 0;
}
