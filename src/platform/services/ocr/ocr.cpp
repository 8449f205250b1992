/*
 * Chooses the OCR engine for each request. A factory installed through setOcrEngineFactory takes
 * precedence; otherwise the endpoint setting selects the web engine or the local Tesseract one.
 * The installed factory is a function-local static guarded by its own mutex.
 */
#include "platform/services/ocr/ocr.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/os/settings.h"
#include "platform/services/ocr/tesseract_engine.h"
#include "platform/services/ocr/web_engine.h"

namespace brannic {

namespace {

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
  // The default ignores the decoded pixels and sends the text through detect.
  return detect(imageBase64);
}

OcrSettings OcrSettings::fromEnvironment() {
  OcrSettings s;
  s.endpoint = urlSetting("BRANNIC_OCR_ENDPOINT", "");
  s.secretId = textSetting("BRANNIC_OCR_SECRET_ID", "");
  s.secretKey = textSetting("BRANNIC_OCR_SECRET_KEY", "");
  s.languages = namesSetting("BRANNIC_OCR_LANG", "eng");
  s.tessdata = textSetting("BRANNIC_OCR_TESSDATA", "");
  return s;
}

std::unique_ptr<OcrEngine> makeOcrEngine() {
  OcrEngineFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    // The factory is copied under the lock and called after the lock is released, so a slow
    // factory never holds up setOcrEngineFactory.
    factory = installedFactory();
  }
  if (factory) return factory();
  OcrSettings settings = OcrSettings::fromEnvironment();
  // A non-empty endpoint selects the web engine; an empty one falls through to Tesseract.
  if (!settings.endpoint.empty()) return std::make_unique<WebOcrEngine>(std::move(settings));
  return std::make_unique<TesseractOcrEngine>(std::move(settings));
}

OcrEngineFactory setOcrEngineFactory(OcrEngineFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  // std::exchange stores the new factory and returns the old one in a single step under the lock.
  return std::exchange(installedFactory(), std::move(factory));
}

}  // namespace brannic
