#include "platform/services/ocr/ocr.h"

#include <cstdlib>
#include <mutex>

#include "platform/services/ocr/tesseract_engine.h"
#include "platform/services/ocr/web_engine.h"

namespace brannic {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

std::mutex& factoryMutex() {
  static std::mutex m;
  return m;
}

OcrEngineFactory& installedFactory() {
  static OcrEngineFactory f;
  return f;
}

}  // namespace

std::vector<OcrDetection> OcrEngine::detectDecoded(const std::string& imageBase64, const cv::Mat& /*image*/) {
  return detect(imageBase64);
}

OcrSettings OcrSettings::fromEnvironment() {
  OcrSettings s;
  s.endpoint = envOr("BRANNIC_OCR_ENDPOINT", "");
  s.secretId = envOr("BRANNIC_OCR_SECRET_ID", "");
  s.secretKey = envOr("BRANNIC_OCR_SECRET_KEY", "");
  s.languages = envOr("BRANNIC_OCR_LANG", "eng");
  s.tessdata = envOr("BRANNIC_OCR_TESSDATA", "");
  return s;
}

std::unique_ptr<OcrEngine> makeOcrEngine() {
  OcrEngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factory = installedFactory();
  }
  if (factory) return factory();
  OcrSettings settings = OcrSettings::fromEnvironment();
  if (!settings.endpoint.empty()) return std::make_unique<WebOcrEngine>(std::move(settings));
  return std::make_unique<TesseractOcrEngine>(std::move(settings));
}

void setOcrEngineFactory(OcrEngineFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  installedFactory() = std::move(factory);
}

}  // namespace brannic
