// What one step's candidate search costs as the repair run makes it: one
// `CandidateSearch` over the job's log and global candidate store for a
// test case's run, called with the run's settings (the recorded page and
// the live one, no parent pairing, sure matches on, the test case passed,
// the keypoint ranking on), on generated page sources of about 1,000
// elements and screenshot files drawn from them.
// Roads measured:
//   * sure: the recorded widget (the toolbar's search button) has a sure
//     partner: no keypoint work at all;
//   * possible, first try: an old leaf with several possible partners, the
//     keypoint cache empty (a step searched for the first time);
//   * possible, retry: the same step with the same recorded screenshot and a
//     new live screenshot (a retry takes a new one);
//   * possible, restart: the same step with both screenshots unchanged;
//   * global: a page pair whose recorded widget lost every cue and whose new
//     page has elements without partner, which feed the global candidate
//     store and are ranked (the keypoint cache empty).
// (The road of a widget missing from the recorded page is the image
// search, measured by bench/vision.cpp.)
//
// Two ways to run it:
//   * with Google Benchmark flags (any argument starting with
//     "--benchmark"), the roads above as benchmarks, the way
//     bench/compare.sh runs them;
//   * bench_repair_search [rounds] (default 7): the roads against
//     references measured in the same run, interleaved with the searches
//     round by round (medians of the rounds), with the targets' verdicts:
//       - the page comparison alone (`XmlProcess::isXmlMatch` on the same
//         pair);
//       - the AKAZE floor: decoding both screenshot files, AKAZE detection
//         on both grey images and the two-nearest-neighbour Hamming
//         matching, through OpenCV directly;
//       - getSiftBase64 with the cache empty against the AKAZE floor (wall
//         and process CPU).
//     Targets: first try <= 1.15 x (AKAZE floor + page comparison); retry
//     <= 0.6 x the first try; a restart detects nothing of the recorded
//     screenshot; getSiftBase64 <= 1.05 x the AKAZE floor.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "generated_pages.h"
#include "hierarchy/xml_process.h"
#include "platform/os/logger.h"
#include "repair/search/candidate_search.h"
#include "support/service_override.h"
#include "vision/image_util.h"
#include "vision/keypoint_cache.h"

namespace {

using namespace brannic;
using namespace brannic::benchpages;
namespace fs = std::filesystem;

// A screenshot of a generated page: every leaf's frame, its text (or the
// first letters of its description) and a coloured icon for image views;
// `clock` is the status bar's time, which differs between two screenshots
// of the same screen.
void draw(const Element& e, cv::Mat& img) {
  if (e.kids.empty()) {
    cv::rectangle(img, {e.x1, e.y1}, {e.x2 - 1, e.y2 - 1}, cv::Scalar(200, 200, 200), 2);
    if (e.cls == "android.widget.ImageView") {
      const unsigned h = static_cast<unsigned>(std::hash<int>()(e.y1));
      cv::rectangle(img, {e.x1 + 8, e.y1 + 8}, {e.x2 - 8, e.y2 - 8},
                    cv::Scalar(h % 200, (h / 7) % 200, (h / 49) % 200), cv::FILLED);
      cv::circle(img, {(e.x1 + e.x2) / 2, (e.y1 + e.y2) / 2}, 30, cv::Scalar(255, 255, 255), 4);
    }
    const std::string label = !e.text.empty() ? e.text : e.desc.substr(0, 3);
    if (!label.empty())
      cv::putText(img, label, {e.x1 + 10, e.y2 - 18}, cv::FONT_HERSHEY_SIMPLEX, 1.1, cv::Scalar(30, 30, 30), 2);
    return;
  }
  cv::line(img, {e.x1, e.y2 - 1}, {e.x2 - 1, e.y2 - 1}, cv::Scalar(225, 225, 225), 1);
  for (const Element& k : e.kids) draw(k, img);
}

std::string screenshot(const Element& page, const std::string& clock) {
  cv::Mat img(2280, 1080, CV_8UC3, cv::Scalar(250, 250, 250));
  cv::rectangle(img, {0, 0}, {1079, 62}, cv::Scalar(120, 60, 20), cv::FILLED);
  cv::putText(img, clock, {24, 45}, cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(255, 255, 255), 2);
  draw(page, img);
  std::vector<unsigned char> png;
  cv::imencode(".png", img, png);
  return std::string(png.begin(), png.end());
}

Dict rectOf(const NodeRef& n) {
  Dict d;
  for (const char* k : {"x", "y", "w", "h"}) d[k] = n->get(k).toValue();
  return d;
}

// Strips a page of every cue of the toolbar's search button (its id and its
// description change) and adds a few elements of new ids: the old button
// keeps no partner and the new elements none either.
void reshapeForGlobal(Element& e) {
  for (Element& k : e.kids) reshapeForGlobal(k);
  if (e.rid == kId + "toolbar") {
    for (Element& k : e.kids)
      if (k.rid == kId + "search") {
        k.rid = kId + "lookup";
        k.desc = "Look up";
      }
    e.kids.push_back({"android.widget.ImageButton", kId + "scan", "", "Scan code", 780, 73, 900, 199, {}});
    e.kids.push_back({"android.widget.TextView", kId + "badge", "New in 2.0", "", 420, 103, 760, 170, {}});
  }
}

struct Fixture {
  devtest::ServiceOverride services;
  fs::path dir;
  std::string oldXml, newXml, globalXml;
  std::string oldShot, newShot, retryShot, globalShot;
  // The job's log and global candidate store, which every search of the
  // job shares (as the repairer's are).
  std::unique_ptr<Logger> log;
  Dict repairDetail{{"globalTextUpdateList", Dict()}};
  Dict sureWidget{{"x", 912}, {"y", 73}, {"w", 126}, {"h", 126}};
  std::optional<Dict> possibleWidget, globalWidget;

  Fixture() {
    dir = fs::temp_directory_path() / ("brannic-bench-search-" + std::to_string(::getpid()));
    fs::create_directories(dir / "out" / "app");
    // The progress lines are not part of the figures.
    services.console([](const std::string&) {});
    Element oldPage = makePage(1000, 7);
    Element newPage = oldPage;
    std::mt19937 rng(11);
    mutate(newPage, rng);
    Element globalPage = newPage;
    reshapeForGlobal(globalPage);
    oldXml = source(oldPage);
    newXml = source(newPage);
    globalXml = source(globalPage);
    {
      XmlProcess xp;
      PageMatchResult r = xp.isXmlMatch(oldXml, newXml, false, true, 0.5);
      for (const auto& entry : r.possibleMatchPair) {
        if (entry.second.size() > 1) {
          possibleWidget = rectOf(entry.first);
          break;
        }
      }
    }
    oldShot = screenshot(oldPage, "12:00");
    newShot = screenshot(newPage, "12:05");
    retryShot = screenshot(newPage, "12:06");
    globalShot = screenshot(globalPage, "12:05");
    for (const auto& [name, bytes] : std::map<std::string, const std::string*>{
             {"old.png", &oldShot}, {"new.png", &newShot}, {"retry.png", &retryShot}, {"global.png", &globalShot}})
    {
      FILE* out = std::fopen((dir / name).c_str(), "wb");
      std::fwrite(bytes->data(), 1, bytes->size(), out);
      std::fclose(out);
    }
    {
      // The first old element left without partner whose search takes the
      // global road (some are paired through their parents instead).
      XmlProcess xp;
      PageMatchResult r = xp.isXmlMatch(oldXml, globalXml, false, true, 0.5);
      log = std::make_unique<Logger>((dir / "out" / "app" / "main.log").string());
      for (const NodeRef& n : r.notMatchedOldNodeList) {
        if (r.notMatchedNewNodeList.empty() || n->childCount() != 0) continue;
        Dict s = step(rectOf(n), "global.png");
        if (searcher().obtain_candidate_this_time(s, 0, oldXml, globalXml, false, true, Value(), false).matchedType ==
            MatchType::Global) {
          globalWidget = rectOf(n);
          break;
        }
      }
    }
    // The debug image "12.png" goes to the working directory.
    fs::current_path(dir);
  }
  ~Fixture() {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
  }
  // The search a test case's run makes: over the job's log and store, with
  // the repairer's threshold.
  CandidateSearch searcher() const { return CandidateSearch(*log, repairDetail, 0.5); }
  Dict step(const Dict& widget, const char* live) const {
    return Dict{{"handle", "el = driver.find_element_by_id('com.example.shop:id/search')"},
                {"widget", widget.copy()},
                {"screenshotPathInit", (dir / "old.png").string()},
                {"screenshotPath", (dir / live).string()},
                {"sIndex", 1},
                {"needRepair", true}};
  }
  std::string search(const Dict& widget, const char* live, const std::string& xml) {
    Dict s = step(widget, live);
    StepMatchResult r = searcher().obtain_candidate_this_time(s, 0, oldXml, xml, false, true, Value(), true);
    return std::string(matchTypeText(r.matchedType));
  }
};

// ------------------------------------------------------------ the benchmarks

// One fixture for the whole process, made at the first benchmark that runs
// (listing the benchmarks makes none).
Fixture& fixture() {
  static Fixture f;
  return f;
}

// A step as the run holds it: its record (with its recorded page) inside
// its test case, which the run passes to the search.
struct RunStep {
  Dict record;
  Value testCase;
};

RunStep runStep(const Dict& widget, const char* live) {
  Fixture& f = fixture();
  Dict record = f.step(widget, live);
  record["xml"] = f.oldXml;
  return {record, Value(List{Value(record)})};
}

// One search as the run makes it (run.cpp's call); the road it took.
MatchType searchAsTheRun(CandidateSearch& searcher, const RunStep& s, const std::string& liveXml) {
  return searcher
      .obtain_candidate_this_time(s.record, 0, s.record.at("xml").asStr(), liveXml, /*isConsiderParentNode=*/false,
                                  /*isSureMatch=*/true, s.testCase, /*isUsedCVModule=*/true)
      .matchedType;
}

void checkRoad(benchmark::State& state, MatchType got, MatchType want) {
  if (got != want)
    state.SkipWithError(("the search took the road '" + std::string(matchTypeText(got)) + "', not '" +
                         std::string(matchTypeText(want)) + "'")
                            .c_str());
}

// Every benchmark below makes its run's searcher once, as a test case's run
// does, over the job's log and store.

void BM_SearchSureRoad(benchmark::State& state) {
  Fixture& f = fixture();
  CandidateSearch searcher = f.searcher();
  const RunStep s = runStep(f.sureWidget, "new.png");
  MatchType road = MatchType::NotFound;
  for (auto _ : state) road = searchAsTheRun(searcher, s, f.newXml);
  checkRoad(state, road, MatchType::Sure);
}
BENCHMARK(BM_SearchSureRoad)->Unit(benchmark::kMillisecond);

void BM_SearchPossibleFirstTry(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.possibleWidget) return state.SkipWithError("no old leaf with several possible partners");
  CandidateSearch searcher = f.searcher();
  const RunStep s = runStep(*f.possibleWidget, "new.png");
  MatchType road = MatchType::NotFound;
  for (auto _ : state) {
    state.PauseTiming();
    KeypointCache::shared().clear();
    state.ResumeTiming();
    road = searchAsTheRun(searcher, s, f.newXml);
  }
  checkRoad(state, road, MatchType::Possible);
}
BENCHMARK(BM_SearchPossibleFirstTry)->Unit(benchmark::kMillisecond);

// Each retry follows a first try (not timed) on the screenshot it replaces.
void BM_SearchPossibleRetry(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.possibleWidget) return state.SkipWithError("no old leaf with several possible partners");
  CandidateSearch searcher = f.searcher();
  const RunStep first = runStep(*f.possibleWidget, "new.png");
  const RunStep retry = runStep(*f.possibleWidget, "retry.png");
  MatchType road = MatchType::NotFound;
  std::uint64_t detections = 0;
  for (auto _ : state) {
    state.PauseTiming();
    KeypointCache::shared().clear();
    searchAsTheRun(searcher, first, f.newXml);
    const std::uint64_t before = KeypointCache::detections();
    state.ResumeTiming();
    road = searchAsTheRun(searcher, retry, f.newXml);
    detections += KeypointCache::detections() - before;
  }
  checkRoad(state, road, MatchType::Possible);
  // Only the new live screenshot is detected.
  if (detections != static_cast<std::uint64_t>(state.iterations()))
    state.SkipWithError("a retry detected the recorded screenshot again");
}
BENCHMARK(BM_SearchPossibleRetry)->Unit(benchmark::kMillisecond);

void BM_SearchPossibleRestart(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.possibleWidget) return state.SkipWithError("no old leaf with several possible partners");
  CandidateSearch searcher = f.searcher();
  const RunStep s = runStep(*f.possibleWidget, "retry.png");
  // The try before the restart, on the same two screenshots.
  searchAsTheRun(searcher, s, f.newXml);
  const std::uint64_t before = KeypointCache::detections();
  MatchType road = MatchType::NotFound;
  for (auto _ : state) road = searchAsTheRun(searcher, s, f.newXml);
  checkRoad(state, road, MatchType::Possible);
  if (KeypointCache::detections() != before) state.SkipWithError("a restart detected a screenshot again");
}
BENCHMARK(BM_SearchPossibleRestart)->Unit(benchmark::kMillisecond);

void BM_SearchGlobalFirstTry(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.globalWidget) return state.SkipWithError("no old leaf whose search takes the global road");
  CandidateSearch searcher = f.searcher();
  const RunStep s = runStep(*f.globalWidget, "global.png");
  MatchType road = MatchType::NotFound;
  for (auto _ : state) {
    state.PauseTiming();
    KeypointCache::shared().clear();
    state.ResumeTiming();
    road = searchAsTheRun(searcher, s, f.globalXml);
  }
  checkRoad(state, road, MatchType::Global);
}
BENCHMARK(BM_SearchGlobalFirstTry)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ the report against the targets

struct Sample {
  double wall = 0, cpu = 0;
};

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Sample timed(const std::function<void()>& work) {
  const double c0 = processCpu();
  const auto w0 = std::chrono::steady_clock::now();
  work();
  Sample s;
  s.wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
  s.cpu = (processCpu() - c0) * 1000.0;
  return s;
}

// The AKAZE floor of a screenshot pair: what any keypoint matching of two
// screenshot files must do, through OpenCV directly.
std::size_t akazeFloor(const std::string& bytes1, const std::string& bytes2) {
  std::vector<std::vector<cv::DMatch>> matches;
  cv::Mat des[2];
  const std::string* files[2] = {&bytes1, &bytes2};
  for (int i = 0; i < 2; ++i) {
    const cv::Mat buffer(1, static_cast<int>(files[i]->size()), CV_8UC1,
                         const_cast<char*>(files[i]->data()));
    cv::Mat colour = cv::imdecode(buffer, cv::IMREAD_COLOR), grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> kp;
    cv::AKAZE::create()->detectAndCompute(grey, cv::noArray(), kp, des[i]);
  }
  cv::BFMatcher(cv::NORM_HAMMING).knnMatch(des[0], des[1], matches, 2);
  return matches.size();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

namespace {

int report(int rounds) {
  Fixture& f = fixture();
  if (!f.possibleWidget || !f.globalWidget) {
    std::printf("the generated page pairs have no old leaf with several possible partners or none\n");
    return 1;
  }
  KeypointCache& cache = KeypointCache::shared();
  std::map<std::string, std::vector<double>> wall, cpu;
  auto keep = [&](const std::string& name, const Sample& s) {
    wall[name].push_back(s.wall);
    cpu[name].push_back(s.cpu);
  };
  std::string failure;
  auto expect = [&failure](const std::string& got, const char* want, const char* road) {
    if (got != want && failure.empty()) failure = std::string(road) + " road gave '" + got + "'";
  };
  std::vector<double> retryDetections, restartDetections;

  // One log and one global store for the whole run, as for a whole job
  // (the log is open from the first search on; the store keeps what the
  // first round fed, as a job's store keeps what its earlier tries fed).
  for (int round = 0; round < rounds; ++round) {
    keep("page comparison", timed([&] {
           XmlProcess xp;
           PageMatchResult r = xp.isXmlMatch(f.oldXml, f.newXml, false, true, 0.5);
           if (r.possibleMatchPair.empty()) failure = "no possible pair";
         }));
    keep("AKAZE floor", timed([&] { akazeFloor(f.oldShot, f.newShot); }));
    keep("sure", timed([&] { expect(f.search(f.sureWidget, "new.png", f.newXml), "isSureMatch", "sure"); }));

    cache.clear();
    keep("possible, first try",
         timed([&] { expect(f.search(*f.possibleWidget, "new.png", f.newXml), "isPossibleMatch", "possible"); }));
    std::uint64_t before = KeypointCache::detections();
    keep("possible, retry",
         timed([&] { expect(f.search(*f.possibleWidget, "retry.png", f.newXml), "isPossibleMatch", "retry"); }));
    retryDetections.push_back(static_cast<double>(KeypointCache::detections() - before));
    before = KeypointCache::detections();
    keep("possible, restart",
         timed([&] { expect(f.search(*f.possibleWidget, "retry.png", f.newXml), "isPossibleMatch", "restart"); }));
    restartDetections.push_back(static_cast<double>(KeypointCache::detections() - before));

    keep("AKAZE floor, global pair", timed([&] { akazeFloor(f.oldShot, f.globalShot); }));
    cache.clear();
    keep("global, first try",
         timed([&] { expect(f.search(*f.globalWidget, "global.png", f.globalXml), "noneMatch", "global"); }));
    keep("page comparison, global pair", timed([&] {
           XmlProcess xp;
           PageMatchResult r = xp.isXmlMatch(f.oldXml, f.globalXml, false, true, 0.5);
           if (r.notMatchedNewNodeList.empty()) failure = "the global pair left no new element without partner";
         }));

    cache.clear();
    keep("getSiftBase64", timed([&] { ImageUtil::getSiftBase64(f.oldShot, f.newShot, *f.possibleWidget, 0.8); }));
    keep("AKAZE floor (again)", timed([&] { akazeFloor(f.oldShot, f.newShot); }));
  }
  if (!failure.empty()) {
    std::printf("FAILED: %s\n", failure.c_str());
    return 1;
  }

  std::printf("%d rounds, medians (wall ms / process CPU ms):\n", rounds);
  for (const auto& [name, v] : wall) std::printf("  %-30s %9.2f / %9.2f\n", name.c_str(), median(v), median(cpu[name]));

  auto w = [&](const char* n) { return median(wall[n]); };
  auto c = [&](const char* n) { return median(cpu[n]); };
  const double floorWall = median([&] {
    std::vector<double> all = wall["AKAZE floor"];
    all.insert(all.end(), wall["AKAZE floor (again)"].begin(), wall["AKAZE floor (again)"].end());
    return all;
  }());
  const double floorCpu = median([&] {
    std::vector<double> all = cpu["AKAZE floor"];
    all.insert(all.end(), cpu["AKAZE floor (again)"].begin(), cpu["AKAZE floor (again)"].end());
    return all;
  }());
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };

  // Each ratio on wall time and on process CPU time (a busy machine
  // stretches wall times unevenly; CPU time shows the work).
  const double floorOf[2] = {floorWall, floorCpu};
  auto both = [&](const std::function<double(const std::function<double(const char*)>&, double)>& ratio) {
    return std::pair<double, double>{ratio(w, floorOf[0]), ratio(c, floorOf[1])};
  };
  using Pick = std::function<double(const char*)>;
  const auto sure = both([](const Pick& t, double) { return t("sure") / t("page comparison"); });
  std::printf("sure road: %.3f x the page comparison (CPU %.3f)\n", sure.first, sure.second);
  const auto first = both([](const Pick& t, double fl) { return t("possible, first try") / (fl + t("page comparison")); });
  std::printf("possible road, first try: %.3f x (AKAZE floor + page comparison) (CPU %.3f); target <= 1.15: %s\n",
              first.first, first.second, verdict(first.first <= 1.15));
  const auto retry = both([](const Pick& t, double) { return t("possible, retry") / t("possible, first try"); });
  std::printf("possible road, retry: %.3f x its first try (CPU %.3f; %.0f detections); target <= 0.6: %s\n",
              retry.first, retry.second, median(retryDetections), verdict(retry.first <= 0.6));
  const auto restart = both([](const Pick& t, double) { return t("possible, restart") / t("possible, first try"); });
  std::printf("possible road, restart with unchanged screenshots: %.0f detections, %.3f x the first try (CPU %.3f); "
              "target no detection of the recorded screenshot: %s\n",
              median(restartDetections), restart.first, restart.second, verdict(median(restartDetections) == 0));
  const auto global = both([](const Pick& t, double) {
    return t("global, first try") / (t("AKAZE floor, global pair") + t("page comparison, global pair"));
  });
  std::printf("global road (store fed, ranking on), first try: %.3f x (AKAZE floor + page comparison) (CPU %.3f)\n",
              global.first, global.second);
  const auto sift = both([](const Pick& t, double fl) { return t("getSiftBase64") / fl; });
  std::printf("getSiftBase64 (cache empty): %.3f x the AKAZE floor (wall), %.3f x (CPU); target <= 1.05: %s\n",
              sift.first, sift.second, verdict(sift.first <= 1.05 && sift.second <= 1.05));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).rfind("--benchmark", 0) == 0) {
      benchmark::Initialize(&argc, argv);
      if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      return 0;
    }
  }
  return report(argc > 1 ? std::max(1, std::atoi(argv[1])) : 7);
}
