// Time of one step's candidate search on the hierarchy road
// (`RepairV5::obtain_candidate_this_time`: read both screenshots, parse and
// compare both pages, feed the global candidate store, look the recorded
// widget up and choose the candidate) on generated page sources of about
// 1,000 elements, against the page comparison alone on the same pair
// (`XmlProcess::isXmlMatch`, the reference measured in the same run). OCR
// plays no part on this road; the keypoint ranking is switched off so that
// the figure is the hierarchy road's own.
//   * sure: the recorded widget (the toolbar's search button) has a sure
//     partner;
//   * possible: the recorded widget is an old leaf with several possible
//     partners (the first such leaf of the page match).
// (Generated pages leave no old leaf without any partner: an empty text or
// description is a cue shared with most leaves.)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "generated_pages.h"
#include "hierarchy/xml_process.h"
#include "platform/console.h"
#include "repair/repair_v5.h"

namespace {

using namespace brannic;
using namespace brannic::benchpages;

struct Fixture {
  std::filesystem::path dir;
  std::string oldXml, newXml;
  std::unique_ptr<RepairV5> repairer;
  Dict sureWidget{{"x", 912}, {"y", 73}, {"w", 126}, {"h", 126}};
  std::optional<Dict> possibleWidget;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("brannic-bench-search-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "out" / "app");
    Element oldPage = makePage(1000, 7);
    Element newPage = oldPage;
    std::mt19937 rng(11);
    mutate(newPage, rng);
    oldXml = source(oldPage);
    newXml = source(newPage);
    {
      XmlProcess xp;
      PageMatchResult r = xp.isXmlMatch(oldXml, newXml, false, true, 0.5);
      auto rectOf = [](const NodeRef& n) {
        Dict d;
        for (const char* k : {"x", "y", "w", "h"}) d[k] = n->get(k).toValue();
        return d;
      };
      for (const auto& entry : r.possibleMatchPair) {
        if (entry.second.size() > 1) {
          possibleWidget = rectOf(entry.first);
          break;
        }
      }
    }
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(2280, 1080, CV_8UC3, cv::Scalar(250, 250, 250)), png);
    for (const char* name : {"old.png", "new.png"}) {
      FILE* f = std::fopen((dir / name).c_str(), "wb");
      std::fwrite(png.data(), 1, png.size(), f);
      std::fclose(f);
    }
    repairer = std::make_unique<RepairV5>(List(), (dir / "out/app/repairedScript.py").string(), Dict(), "app",
                                          (dir / "out").string(), Dict(), true);
    // The progress lines are not part of the figure.
    setConsoleSink([](const std::string&) {});
  }
  ~Fixture() {
    setConsoleSink(nullptr);
    std::filesystem::remove_all(dir);
  }
  Dict step(const Dict& widget) const {
    return Dict{{"handle", "el = driver.find_element_by_id('com.example.shop:id/search')"},
                {"widget", widget.copy()},
                {"screenshotPathInit", (dir / "old.png").string()},
                {"screenshotPath", (dir / "new.png").string()},
                {"sIndex", 1},
                {"needRepair", true}};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PageComparisonReference(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    XmlProcess xp;
    PageMatchResult r = xp.isXmlMatch(f.oldXml, f.newXml, false, true, 0.5);
    benchmark::DoNotOptimize(&r);
  }
}
BENCHMARK(BM_PageComparisonReference)->Unit(benchmark::kMillisecond);

void searchOnce(benchmark::State& state, const std::optional<Dict>& widget, const char* expectedType) {
  Fixture& f = fixture();
  if (!widget) {
    state.SkipWithError("the generated page pair has no such leaf");
    return;
  }
  std::string type;
  for (auto _ : state) {
    Dict s = f.step(*widget);
    StepMatchResult r = f.repairer->obtain_candidate_this_time(s, 0, f.oldXml, f.newXml, false, true, Value(), false);
    type = r.matchedType;
    benchmark::DoNotOptimize(&r);
  }
  if (type != expectedType) state.SkipWithError(("unexpected match type " + type).c_str());
}

void BM_StepSearchSure(benchmark::State& state) { searchOnce(state, fixture().sureWidget, "isSureMatch"); }
BENCHMARK(BM_StepSearchSure)->Unit(benchmark::kMillisecond);

void BM_StepSearchPossible(benchmark::State& state) {
  searchOnce(state, fixture().possibleWidget, "isPossibleMatch");
}
BENCHMARK(BM_StepSearchPossible)->Unit(benchmark::kMillisecond);


}  // namespace

// Prints each search's time against the page comparison's (target: a step's
// search under 50 ms).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  struct Reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const Run& r : runs) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
      ConsoleReporter::ReportRuns(runs);
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ref = reporter.ms["BM_PageComparisonReference"];
  for (const char* name : {"BM_StepSearchSure", "BM_StepSearchPossible"}) {
    if (!reporter.ms.count(name) || reporter.ms[name] <= 0 || ref <= 0) continue;
    std::printf("%s: %.2f ms, %.2f x the page comparison (%.2f ms); target under 50 ms: %s\n", name,
                reporter.ms[name], reporter.ms[name] / ref, ref, reporter.ms[name] < 50 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
