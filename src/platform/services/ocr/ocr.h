// The OCR layer: reads the lines of text on a screenshot.
//
// One interface, `OcrEngine`: one synchronous request per call, carrying the
// screenshot as Screenshot text (the Base64 form of the PNG file's bytes),
// answered by the detected text lines in the engine's order, each with its
// text, its confidence (0 to 100) and its rectangle in screenshot pixels; or
// an `OcrError` when the request failed. The screen image analysis catches
// `OcrError`, logs its text and treats the screenshot as having no text;
// every other error it lets through.
//
// Two engines stand behind the interface; `makeOcrEngine()` picks one for
// each request from the environment:
//   * BRANNIC_OCR_ENDPOINT unset or empty: the local Tesseract engine
//     (tesseract_engine.h). No network, no credentials.
//       BRANNIC_OCR_LANG      Tesseract languages, e.g. "eng" (the default)
//                             or "eng+chi_sim"
//       BRANNIC_OCR_TESSDATA  folder of the language data (default:
//                             Tesseract's own, or TESSDATA_PREFIX)
//   * BRANNIC_OCR_ENDPOINT set: the OCR web-service client (web_engine.h),
//     which posts to that endpoint, signing each request with the
//     credential pair
//       BRANNIC_OCR_SECRET_ID, BRANNIC_OCR_SECRET_KEY.
// The endpoint and the credential pair exist only in the environment: they
// are never built into the code, never logged and never put into the text
// of an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/errors.h"
#include "platform/services/screenshot_decode.h"

namespace cv {
class Mat;
}

namespace brannic {

// A detected line's rectangle: top-left corner and size, in pixels of the
// screenshot as sent.
struct OcrItemPolygon {
  std::int64_t X = 0;
  std::int64_t Y = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;
};

// One detected line of text.
struct OcrDetection {
  std::string DetectedText;
  double Confidence = 0;  // 0 to 100
  OcrItemPolygon ItemPolygon;
};

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // One synchronous request for the screenshot given as Screenshot text.
  // Returns the detections in the engine's order (possibly none); raises
  // OcrError when the request failed.
  virtual std::vector<OcrDetection> detect(const std::string& imageBase64) = 0;
  // The same request for a screenshot that the caller has already decoded
  // (`image`: its pixels as `decodeScreenshotBytes` gives them). An engine
  // that works on pixels uses them rather than decoding the text again; the
  // others (the web service takes the text) send the text as `detect` does.
  virtual std::vector<OcrDetection> detectDecoded(const std::string& imageBase64, const cv::Mat& image);
};

// The OCR settings of the environment (see the top of this file). Read anew
// for each request, so a change of the environment takes effect at once.
struct OcrSettings {
  std::string endpoint;
  std::string secretId;
  std::string secretKey;
  std::string languages = "eng";
  std::string tessdata;

  static OcrSettings fromEnvironment();
};

// The engine for one request: the installed factory's when one is
// installed, otherwise the one that the environment selects. A new engine
// object is made for each request and dropped after it; the local engine
// keeps its initialised Tesseract instance per thread and settings
// (tesseract_engine.h), so making one is cheap.
std::unique_ptr<OcrEngine> makeOcrEngine();

// Installs a factory that `makeOcrEngine` uses instead of the environment
// (an embedding program's own engine, or a test's scripted one). An empty
// function restores the environment's choice. Returns the factory it
// replaces, so that an installer can put it back.
using OcrEngineFactory = std::function<std::unique_ptr<OcrEngine>()>;
OcrEngineFactory setOcrEngineFactory(OcrEngineFactory factory);

}  // namespace brannic
