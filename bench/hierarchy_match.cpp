// Time of one page comparison (`XmlProcess::isXmlMatch`) on generated page
// sources of about 100, 1,000 and 5,000 elements in the UiAutomator2 form:
// an old page against a new version of it with changed texts and ids,
// moved, removed and added elements. The time includes parsing both texts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "generated_pages.h"
#include "hierarchy/xml_process.h"

namespace {

using brannic::PageMatchResult;
using brannic::XmlProcess;
using namespace brannic::benchpages;


void BM_IsXmlMatch(benchmark::State& state) {
  Element oldPage = makePage(static_cast<int>(state.range(0)), 7);
  Element newPage = oldPage;
  std::mt19937 rng(11);
  mutate(newPage, rng);
  const std::string oldXml = source(oldPage), newXml = source(newPage);
  PageMatchResult last;
  for (auto _ : state) {
    XmlProcess xp;
    last = xp.isXmlMatch(oldXml, newXml, false, true, 0.5);
    // (DoNotOptimize on the double itself miscompiles with this library
    // version and GCC; a pointer to the result keeps it just as well.)
    benchmark::DoNotOptimize(&last);
    benchmark::ClobberMemory();
  }
  state.counters["old_elements"] = countOf(oldPage) + 1;
  state.counters["new_elements"] = countOf(newPage) + 1;
  state.counters["score"] = last.scoreMappingBig;
  state.counters["sure_pairs"] = static_cast<double>(last.matchedChildNodePairList.size());
  state.counters["unpaired_new"] = static_cast<double>(last.notMatchedNewNodeList.size());
}
BENCHMARK(BM_IsXmlMatch)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The share of the above spent building the two annotated pages (parsing,
// attribute maps, annotation, lists), without any pairing.
void BM_ParseAndAnnotateBothPages(benchmark::State& state) {
  Element oldPage = makePage(static_cast<int>(state.range(0)), 7);
  Element newPage = oldPage;
  std::mt19937 rng(11);
  mutate(newPage, rng);
  const std::string oldXml = source(oldPage), newXml = source(newPage);
  for (auto _ : state) {
    XmlProcess xp;
    for (const std::string* text : {&oldXml, &newXml}) {
      brannic::NodeRef root = xp.getRoot(*text);
      xp.denoteCurrentXmlIndex(root);
      xp.initIDDic();
      xp.getChildNodeList(root);
      xp.getParentNodeList(root);
    }
    benchmark::DoNotOptimize(xp.childNodeRes.size());
  }
}
BENCHMARK(BM_ParseAndAnnotateBothPages)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
