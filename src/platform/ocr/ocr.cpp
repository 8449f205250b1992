/*
 * Chooses the OCR engine and decodes screenshot bytes into colour images, counting each decode.
 * makeOcrEngine prefers a factory installed through setOcrEngineFactory. Without one, it reads the
 * settings from the environment and picks the web engine when an endpoint is set, Tesseract when
 * not. The factory is copied out under the mutex and called after the lock is released, so
 * building an engine never holds it.
 */
#include "platform/ocr/ocr.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <opencv2/imgcodecs.hpp>

#include "platform/ocr/tesseract_engine.h"
#include "platform/ocr/web_engine.h"

namespace brannic {

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give the fallback.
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

std::atomic<std::uint64_t> decodeCount{0};

}  // namespace

// By default the already decoded image is ignored and detect decodes again from the Base64 text.
std::vector<OcrDetection> OcrEngine::detectDecoded(const std::string& imageBase64, const cv::Mat& /*image*/) {
  return detect(imageBase64);
}

cv::Mat decodeScreenshotBytes(const std::string& bytes) {
  decodeCount.fetch_add(1, std::memory_order_relaxed);
  // OpenCV's decoder throws on an empty buffer; it answers an empty image
  // for bytes that are not an image.
  if (bytes.empty()) return cv::Mat();
  // The Mat wraps the string's bytes without copying them; the const_cast only satisfies the
  // constructor, since imdecode reads the buffer.
  const cv::Mat buffer(1, static_cast<int>(bytes.size()), CV_8UC1,
                       const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(bytes.data())));
  return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

std::uint64_t screenshotDecodeCount() { return decodeCount.load(std::memory_order_relaxed); }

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
