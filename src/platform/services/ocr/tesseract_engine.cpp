#include "platform/services/ocr/tesseract_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <map>
#include <memory>
#include <utility>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/values/base64.h"
#include "platform/values/text.h"

namespace brannic {

// Screens put light text on coloured buttons and bars as often as dark text
// on a light page, and Tesseract's layout analysis loses text inside a
// filled box. The median of a pixel's neighbourhood estimates the local
// background (it keeps the edges of flat boxes but drops strokes thinner
// than half the window), so the distance from it turns every stroke, light
// or dark, into dark ink on white.
//
// The median of a full screenshot is dear, and most of a screen is flat:
// where a pixel's whole window holds one grey value the median is that
// value and the pixel becomes white. So the image is cut into tiles; a tile
// whose reach (the tile widened by half the window on every side, inside the
// image) is flat is white at once, and each run of other tiles in a band is
// filtered with its reach. The reach holds every neighbour the tile's
// windows read, and where it meets the image's edge the edge pixels are
// repeated as they are for the whole image, so the result is the same pixel
// for pixel. A busy screen whose runs would cost more than the whole image
// is filtered whole.
cv::Mat TesseractOcrEngine::flattenBackground(const cv::Mat& grey) {
  constexpr int kTile = 64;
  constexpr int kReach = kBackgroundWindow / 2;
  auto flatten = [](const cv::Mat& region) {
    cv::Mat background, diff;
    cv::medianBlur(region, background, kBackgroundWindow);
    cv::absdiff(region, background, diff);
    return cv::Mat(255 - diff);
  };
  struct Run {
    cv::Range rows, cols;
  };
  std::vector<Run> runs;
  std::size_t work = 0;
  const int tilesAcross = (grey.cols + kTile - 1) / kTile;
  for (int y0 = 0; y0 < grey.rows; y0 += kTile) {
    const cv::Range rows(y0, std::min(grey.rows, y0 + kTile));
    const cv::Range reachRows(std::max(0, rows.start - kReach), std::min(grey.rows, rows.end + kReach));
    int runStart = -1;
    for (int t = 0; t <= tilesAcross; ++t) {
      bool busy = false;
      if (t < tilesAcross) {
        const int x0 = t * kTile, x1 = std::min(grey.cols, x0 + kTile);
        double lo = 0, hi = 0;
        cv::minMaxLoc(grey(reachRows, cv::Range(std::max(0, x0 - kReach), std::min(grey.cols, x1 + kReach))), &lo,
                      &hi);
        busy = lo != hi;
      }
      if (busy && runStart < 0) runStart = t;
      if (!busy && runStart >= 0) {
        const cv::Range cols(runStart * kTile, std::min(grey.cols, t * kTile));
        runs.push_back({rows, cols});
        work += static_cast<std::size_t>(reachRows.size()) *
                static_cast<std::size_t>(std::min(grey.cols, cols.end + kReach) - std::max(0, cols.start - kReach));
        runStart = -1;
      }
    }
  }
  if (work >= grey.total()) return flatten(grey);

  cv::Mat out(grey.size(), CV_8UC1, cv::Scalar(255));
  for (const Run& run : runs) {
    const cv::Range reachRows(std::max(0, run.rows.start - kReach), std::min(grey.rows, run.rows.end + kReach));
    const cv::Range reachCols(std::max(0, run.cols.start - kReach), std::min(grey.cols, run.cols.end + kReach));
    // A copy, so that the filter sees the reach as an image of its own and
    // repeats its edges as the whole image's filter repeats the image's.
    const cv::Mat flat = flatten(grey(reachRows, reachCols).clone());
    flat(cv::Range(run.rows.start - reachRows.start, run.rows.end - reachRows.start),
         cv::Range(run.cols.start - reachCols.start, run.cols.end - reachCols.start))
        .copyTo(out(run.rows, run.cols));
  }
  return out;
}

namespace {

// Tesseract spreads the recognition of a line over OpenMP threads (four at
// a time) where it was built with OpenMP. On a machine busy with other work
// those threads mostly wait for each other: measured on a loaded 8-core
// machine, one screenshot took 16 times as long (5.9 s against 0.37 s) as
// on one thread. So the requests run on the calling thread alone: the
// OpenMP runtime in the process, if any, is told that this thread's parallel
// regions are inactive (a setting of the thread, so nothing else in the
// process changes).
void oneOpenMpThread() {
#if defined(__linux__)
  static thread_local bool done = false;
  if (done) return;
  done = true;
  for (const char* runtime : {"libgomp.so.1", "libomp.so.5", "libomp.so"}) {
    void* lib = dlopen(runtime, RTLD_NOW | RTLD_NOLOAD);  // only a runtime already loaded
    if (!lib) continue;
    using SetLevels = void (*)(int);
    if (auto set = reinterpret_cast<SetLevels>(dlsym(lib, "omp_set_max_active_levels"))) set(0);
    dlclose(lib);
    return;
  }
#endif
}

// One initialised Tesseract instance per thread and settings, kept for the
// thread's life: loading the language data costs far more than reading a
// screen. A thread uses its own instances only, one request at a time.
class ThreadEngines {
 public:
  ~ThreadEngines() {
    for (auto& entry : apis_) entry.second->End();
  }

  tesseract::TessBaseAPI& get(const OcrSettings& settings) {
    const auto key = std::make_pair(settings.languages, settings.tessdata);
    auto found = apis_.find(key);
    if (found != apis_.end()) return *found->second;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's diagnostics ("Estimating resolution ...") would otherwise
    // go to standard error on every request.
    api->SetVariable("debug_file", "/dev/null");
    const char* datapath = settings.tessdata.empty() ? nullptr : settings.tessdata.c_str();
    if (api->Init(datapath, settings.languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      api->End();
      throw OcrError("OCR: Tesseract could not load the language data '" + settings.languages + "'");
    }
    return *apis_.emplace(key, std::move(api)).first->second;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::unique_ptr<tesseract::TessBaseAPI>> apis_;
};

// Leaves the instance as initialised, whatever way a request ends: no page,
// no results and no adaptation carried into the next request.
struct RequestScope {
  tesseract::TessBaseAPI& api;
  ~RequestScope() {
    api.Clear();
    api.ClearAdaptiveClassifier();
  }
};

}  // namespace

TesseractOcrEngine::TesseractOcrEngine(OcrSettings settings) : settings_(std::move(settings)) {}

std::vector<OcrDetection> TesseractOcrEngine::detect(const std::string& imageBase64) {
  std::string bytes;
  try {
    bytes = base64Decode(imageBase64);
  } catch (const ValueError& e) {
    throw OcrError(std::string("OCR: the screenshot is not valid Base64: ") + e.what());
  }
  // An engine's failure is an OcrError, which the image analysis logs.
  cv::Mat image;
  try {
    image = decodeScreenshotBytes(bytes);
  } catch (const ValueError& e) {
    throw OcrError(std::string("OCR: ") + e.what());
  }
  return recognise(image);
}

std::vector<OcrDetection> TesseractOcrEngine::detectDecoded(const std::string& imageBase64, const cv::Mat& image) {
  if (image.empty()) return detect(imageBase64);
  return recognise(image);
}

std::vector<OcrDetection> TesseractOcrEngine::recognise(const cv::Mat& image) {
  if (image.empty()) throw OcrError("OCR: the screenshot is not an image");
  cv::Mat grey;
  if (image.channels() == 1)
    grey = image;
  else
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  grey = flattenBackground(grey);

  oneOpenMpThread();
  static thread_local ThreadEngines engines;
  tesseract::TessBaseAPI& api = engines.get(settings_);
  RequestScope scope{api};
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
  // Screenshots carry no resolution; a phone screen is dense, and this
  // value keeps Tesseract from guessing (and from warning about it).
  api.SetSourceResolution(300);
  if (api.Recognize(nullptr) != 0) throw OcrError("OCR: Tesseract failed to recognise the screenshot");

  std::vector<OcrDetection> out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  const auto level = tesseract::RIL_TEXTLINE;
  if (it) {
    do {
      std::unique_ptr<char[]> raw(it->GetUTF8Text(level));
      if (!raw) continue;
      std::string text = pyStrip(raw.get());
      if (text.empty()) continue;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(level, &left, &top, &right, &bottom)) continue;
      OcrDetection d;
      d.DetectedText = std::move(text);
      d.Confidence = it->Confidence(level);
      d.ItemPolygon = {left, top, right - left, bottom - top};
      out.push_back(std::move(d));
    } while (it->Next(level));
  }
  return out;
}

}  // namespace brannic
