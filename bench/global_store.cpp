// What the search's feeding of the global candidate store costs
// (`CandidateSearch::updateGlobalTextUpdateList`, with the elements the page
// comparison left without partner, as the search hands them on), on a
// generated screen of about 300 elements whose new version has `extra`
// further leaves of classes the old one lacks (a plain page: 20; a crowded
// one: 2,000 and 20,000; as in real dumps, mostly empty texts and
// descriptions, distinct rectangles):
//   * first: the screen's first search, every element new to the store;
//   * replay: the same screen searched again (a replay after a failed
//     global candidate): the page read anew, equal maps in new objects, all
//     of them kept already.
// The counter `per_element` is the time per element fed; the store should
// cost the same per element on any page (the target: the 20,000-element
// page within a few times the plain page's per-element time).
// Usage: bench_global_store [Google Benchmark flags].
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "generated_pages.h"
#include "hierarchy/xml_process.h"
#include "repair/search/candidate_search.h"

namespace {

using namespace brannic;
using namespace brannic::benchpages;

// The old and the new page source: `extra` leaves more in the new one.
std::pair<std::string, std::string> pages(int extra) {
  Element oldPage = makePage(300, 7);
  Element newPage = oldPage;
  std::mt19937 rng(11);
  mutate(newPage, rng);
  // Classes the old page does not have: nothing pairs the added leaves.
  const std::vector<std::string> classes = {"android.widget.CheckBox", "android.widget.Switch",
                                            "android.widget.RadioButton"};
  Element added{"android.widget.LinearLayout", kId + "added", "", "", 0, 2280, 1080, 2280, {}};
  for (int i = 0; i < extra; ++i) {
    const int x = (i % 10) * 108, y = 2280 + (i / 10) * 40;
    const std::string& cls = classes[rng() % classes.size()];
    const std::string text = rng() % 4 == 0 ? "Item " + std::to_string(rng() % 50) : "";
    // An id (few distinct ones) lets an element with neither text nor
    // description be offered as a candidate.
    const std::string rid = kId + "cell" + std::to_string(rng() % 8);
    added.kids.push_back({cls, rid, text, "", x, y, x + 108, y + 40, {}});
    added.y2 = y + 40;
  }
  newPage.kids.push_back(std::move(added));
  return {source(oldPage), source(newPage)};
}

// One reading of the page pair: the comparison's result, whose
// `notMatchedNewNodeList` the search hands to the store.
struct Reading {
  PageMatchResult match;
};

std::shared_ptr<Reading> readPages(int extra) {
  static std::map<int, std::pair<std::string, std::string>> sources;
  auto it = sources.find(extra);
  if (it == sources.end()) it = sources.emplace(extra, pages(extra)).first;
  auto reading = std::make_shared<Reading>();
  XmlProcess xp;
  reading->match = xp.isXmlMatch(it->second.first, it->second.second, false, true, 0.5);
  return reading;
}

const Dict kStep{{"sIndex", 1}};

void BM_FeedStoreFirstSearch(benchmark::State& state) {
  const auto reading = readPages(static_cast<int>(state.range(0)));
  const NodeList& fed = reading->match.notMatchedNewNodeList;
  std::size_t kept = 0;
  for (auto _ : state) {
    Dict detail{{"globalTextUpdateList", Dict()}};
    CandidateSearch::updateGlobalTextUpdateList(kStep, detail, fed);
    kept = detail.at("globalTextUpdateList").asDict().at("1").asList().size();
    benchmark::ClobberMemory();
  }
  state.counters["fed"] = static_cast<double>(fed.size());
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["per_element"] = benchmark::Counter(static_cast<double>(fed.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedStoreFirstSearch)->Arg(20)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FeedStoreReplay(benchmark::State& state) {
  const auto first = readPages(static_cast<int>(state.range(0)));
  const auto again = readPages(static_cast<int>(state.range(0)));
  Dict detail{{"globalTextUpdateList", Dict()}};
  CandidateSearch::updateGlobalTextUpdateList(kStep, detail, first->match.notMatchedNewNodeList);
  const std::size_t before = detail.at("globalTextUpdateList").asDict().at("1").asList().size();
  const NodeList& fed = again->match.notMatchedNewNodeList;
  for (auto _ : state) {
    CandidateSearch::updateGlobalTextUpdateList(kStep, detail, fed);
    benchmark::ClobberMemory();
  }
  const std::size_t kept = detail.at("globalTextUpdateList").asDict().at("1").asList().size();
  if (kept != before) state.SkipWithError("a replay added to the store");
  state.counters["fed"] = static_cast<double>(fed.size());
  state.counters["per_element"] = benchmark::Counter(static_cast<double>(fed.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedStoreReplay)->Arg(20)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
