// Benchmarks of the screen image analysis on a pair of 1080 x 1920
// screenshots where a labelled button and a picture moved:
//   * getSiftBase64: AKAZE keypoints of both screens, matching, and the
//     debug image;
//   * isCVTextMatch with the local Tesseract engine (the whole search);
//   * the same against its floor, measured in the same run on the same
//     screenshots: decoding both, AKAZE on both, the 2-NN Hamming matching
//     and two OCR recognitions on an engine already set up, one after the
//     other. Counters: x_floor (search / floor, medians of interleaved
//     runs) and decodes_per_search (screenshot decodings per search: 2 is
//     each screenshot once);
//   * the Tesseract engine alone on one screenshot (the OCR share: the
//     search makes two such requests);
//   * isCVTextMatch with an OCR engine that answers at once (the rest).
// Every search starts with the keypoint cache empty, as the first matching
// of a screenshot pair in a job does (bench/repair_search.cpp measures the
// retries and restarts that find it filled).
// Runs in a temporary working directory ("main.log" and "12.png" go there);
// the diagnostic lines also go to standard error.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/values/base64.h"
#include "platform/services/ocr/tesseract_engine.h"
#include "support/service_override.h"
#include "vision/image_util.h"
#include "vision/keypoint_cache.h"

namespace {

using namespace brannic;

// Moves into a temporary working directory for the run and removes it at
// exit.
struct TempWorkDir {
  std::filesystem::path dir;
  TempWorkDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "brannic-bench-vision-XXXXXX").string();
    if (mkdtemp(tmpl.data())) {
      dir = tmpl;
      std::filesystem::current_path(dir);
    }
  }
  ~TempWorkDir() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
} const kWorkDir;

struct Label {
  std::string text;
  cv::Rect box;
};

Label draw(cv::Mat& img, const std::string& text, cv::Point at, double scale, int thick, cv::Scalar c) {
  int base = 0;
  cv::Size s = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thick, &base);
  cv::putText(img, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, c, thick);
  return {text, cv::Rect(at.x, at.y - s.height, s.width, s.height + base)};
}

struct Screen {
  std::string base64;
  std::string bytes;
  std::vector<Label> labels;
};

Screen makeScreen(cv::Point button, cv::Point picture) {
  cv::Mat img(1920, 1080, CV_8UC3, cv::Scalar(255, 255, 255));
  Screen s;
  cv::rectangle(img, cv::Rect(0, 0, 1080, 160), cv::Scalar(200, 120, 30), cv::FILLED);
  s.labels.push_back(draw(img, "Settings", {40, 110}, 2.2, 5, {255, 255, 255}));
  const char* rows[] = {"Account name", "Notifications", "Privacy", "Storage", "About phone"};
  for (int i = 0; i < 5; ++i)
    s.labels.push_back(draw(img, rows[i], {60, 300 + 120 * i}, 1.6, 3, {40, 40, 40}));
  cv::Mat small(40, 40, CV_8UC1), big;
  cv::RNG rng(1234);
  rng.fill(small, cv::RNG::UNIFORM, 0, 256);
  cv::resize(small, big, cv::Size(320, 320), 0, 0, cv::INTER_NEAREST);
  cv::cvtColor(big, big, cv::COLOR_GRAY2BGR);
  big.copyTo(img(cv::Rect(picture.x, picture.y, 320, 320)));
  cv::rectangle(img, cv::Rect(button.x, button.y, 480, 140), cv::Scalar(180, 90, 20), cv::FILLED);
  s.labels.push_back(draw(img, "Submit", {button.x + 100, button.y + 95}, 2.0, 5, {255, 255, 255}));
  std::vector<unsigned char> buf;
  cv::imencode(".png", img, buf);
  s.bytes.assign(buf.begin(), buf.end());
  s.base64 = base64Encode(s.bytes);
  return s;
}

const Screen& oldScreen() {
  static const Screen s = makeScreen({300, 1500}, {700, 900});
  return s;
}
const Screen& newScreen() {
  static const Screen s = makeScreen({120, 1350}, {600, 1000});
  return s;
}
const Dict& widget() {
  static const Dict d{{"x", 300}, {"y", 1500}, {"w", 480}, {"h", 140}};
  return d;
}

// An OCR engine that answers the labels drawn on each screen at once.
class InstantOcr : public OcrEngine {
 public:
  std::vector<OcrDetection> detect(const std::string& image) override {
    const Screen& s = image == oldScreen().base64 ? oldScreen() : newScreen();
    std::vector<OcrDetection> out;
    for (const Label& l : s.labels) {
      OcrDetection d;
      d.DetectedText = l.text;
      d.Confidence = 99;
      d.ItemPolygon = {l.box.x, l.box.y, l.box.width, l.box.height};
      out.push_back(d);
    }
    return out;
  }
};

// The searches run part of their work on other threads (the image
// library's and the OCR engine's), which the main thread's CPU time leaves
// out: every benchmark here is timed on the process's CPU time, which counts
// all of its threads and, unlike real time, not the time the machine's other
// work holds the processors.

// Outside the timing.
void forgetKeypoints(benchmark::State& state) {
  state.PauseTiming();
  KeypointCache::shared().clear();
  state.ResumeTiming();
}

void BM_getSiftBase64(benchmark::State& state) {
  std::size_t points = 0;
  for (auto _ : state) {
    forgetKeypoints(state);
    auto r = ImageUtil::getSiftBase64(oldScreen().bytes, newScreen().bytes, widget(), 0.8);
    points = r.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_getSiftBase64)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_isCVTextMatch_Tesseract(benchmark::State& state) {
  devtest::ServiceOverride services;
  services.ocrEngines(nullptr);
  unsetenv("BRANNIC_OCR_ENDPOINT");
  std::string type;
  for (auto _ : state) {
    forgetKeypoints(state);
    CVTextMatchResult r = ImageUtil::isCVTextMatch(widget(), oldScreen().base64, newScreen().base64);
    type = std::string(matchTypeText(r.matchedType));
    benchmark::DoNotOptimize(r);
  }
  if (type != "isSureMatch") state.SkipWithError(("unexpected match type '" + type + "'").c_str());
}
BENCHMARK(BM_isCVTextMatch_Tesseract)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The work no search can avoid, one step after the other.
double floorSeconds(OcrEngine& engine) {
  auto t0 = std::chrono::steady_clock::now();
  cv::Mat a = decodeScreenshotBytes(base64Decode(oldScreen().base64));
  cv::Mat b = decodeScreenshotBytes(base64Decode(newScreen().base64));
  cv::Mat ga, gb, da, db;
  cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
  cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
  cv::Ptr<cv::AKAZE> akaze = cv::AKAZE::create();
  std::vector<cv::KeyPoint> ka, kb;
  akaze->detectAndCompute(ga, cv::noArray(), ka, da);
  akaze->detectAndCompute(gb, cv::noArray(), kb, db);
  std::vector<std::vector<cv::DMatch>> matches;
  cv::BFMatcher(cv::NORM_HAMMING).knnMatch(da, db, matches, 2);
  auto oldLines = engine.detectDecoded(oldScreen().base64, a);
  auto newLines = engine.detectDecoded(newScreen().base64, b);
  benchmark::DoNotOptimize(matches.size() + oldLines.size() + newLines.size());
  return secondsSince(t0);
}

void BM_isCVTextMatch_Tesseract_AgainstFloor(benchmark::State& state) {
  devtest::ServiceOverride services;
  services.ocrEngines(nullptr);
  unsetenv("BRANNIC_OCR_ENDPOINT");
  TesseractOcrEngine engine(OcrSettings{});
  floorSeconds(engine);  // the engine set up, the caches warm
  ImageUtil::isCVTextMatch(widget(), oldScreen().base64, newScreen().base64);
  std::vector<double> searches, floors;
  std::uint64_t decodes = 0;
  std::string type;
  for (auto _ : state) {
    state.PauseTiming();
    KeypointCache::shared().clear();
    floors.push_back(floorSeconds(engine));
    const std::uint64_t before = screenshotDecodeCount();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    CVTextMatchResult r = ImageUtil::isCVTextMatch(widget(), oldScreen().base64, newScreen().base64);
    searches.push_back(secondsSince(t0));
    decodes += screenshotDecodeCount() - before;
    type = std::string(matchTypeText(r.matchedType));
    benchmark::DoNotOptimize(r);
  }
  state.counters["x_floor"] = median(searches) / median(floors);
  state.counters["floor_ms"] = median(floors) * 1e3;
  state.counters["decodes_per_search"] = static_cast<double>(decodes) / static_cast<double>(searches.size());
  if (type != "isSureMatch") state.SkipWithError(("unexpected match type '" + type + "'").c_str());
}
// Its five searches, each after a floor of its own, are its repetitions:
// one run of them is enough (12 s or so), the medians steady to a few
// percent; the search alone is timed again, repeated, by
// BM_isCVTextMatch_Tesseract.
BENCHMARK(BM_isCVTextMatch_Tesseract_AgainstFloor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(5)
    ->Repetitions(1);

void BM_TesseractOcrOneScreenshot(benchmark::State& state) {
  TesseractOcrEngine engine(OcrSettings{});
  std::size_t lines = 0;
  for (auto _ : state) {
    auto d = engine.detect(newScreen().base64);
    lines = d.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_TesseractOcrOneScreenshot)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_isCVTextMatch_InstantOcr(benchmark::State& state) {
  devtest::ServiceOverride services;
  services.ocrEngines([] { return std::make_unique<InstantOcr>(); });
  std::string type;
  for (auto _ : state) {
    forgetKeypoints(state);
    CVTextMatchResult r = ImageUtil::isCVTextMatch(widget(), oldScreen().base64, newScreen().base64);
    type = std::string(matchTypeText(r.matchedType));
    benchmark::DoNotOptimize(r);
  }
  if (type != "isSureMatch") state.SkipWithError(("unexpected match type '" + type + "'").c_str());
}
BENCHMARK(BM_isCVTextMatch_InstantOcr)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
