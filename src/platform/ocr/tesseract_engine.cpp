#include "platform/ocr/tesseract_engine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ocr/base64.h"
#include "platform/text.h"

namespace brannic {

namespace {

// Screens put light text on coloured buttons and bars as often as dark text
// on a light page, and Tesseract's layout analysis loses text inside a
// filled box. The median of a pixel's neighbourhood estimates the local
// background (it keeps the edges of flat boxes but drops strokes thinner
// than half the window), so the distance from it turns every stroke, light
// or dark, into dark ink on white.
cv::Mat flattenBackground(const cv::Mat& grey) {
  cv::Mat background, diff;
  cv::medianBlur(grey, background, TesseractOcrEngine::kBackgroundWindow);
  cv::absdiff(grey, background, diff);
  return 255 - diff;
}

}  // namespace

TesseractOcrEngine::TesseractOcrEngine(OcrSettings settings) : settings_(std::move(settings)) {}

std::vector<OcrDetection> TesseractOcrEngine::detect(const std::string& imageBase64) {
  std::string bytes;
  try {
    bytes = base64Decode(imageBase64);
  } catch (const ValueError& e) {
    throw OcrError(std::string("OCR: the screenshot is not valid Base64: ") + e.what());
  }
  cv::Mat grey;
  if (!bytes.empty()) {
    std::vector<unsigned char> buf(bytes.begin(), bytes.end());
    grey = cv::imdecode(buf, cv::IMREAD_GRAYSCALE);
  }
  if (grey.empty()) throw OcrError("OCR: the screenshot is not an image");
  grey = flattenBackground(grey);

  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Tesseract's diagnostics ("Estimating resolution ...") would otherwise go
  // to standard error on every request.
  api->SetVariable("debug_file", "/dev/null");
  const char* datapath = settings_.tessdata.empty() ? nullptr : settings_.tessdata.c_str();
  if (api->Init(datapath, settings_.languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
    api->End();
    throw OcrError("OCR: Tesseract could not load the language data '" + settings_.languages + "'");
  }
  api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api->SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
  // Screenshots carry no resolution; a phone screen is dense, and this
  // value keeps Tesseract from guessing (and from warning about it).
  api->SetSourceResolution(300);
  if (api->Recognize(nullptr) != 0) {
    api->End();
    throw OcrError("OCR: Tesseract failed to recognise the screenshot");
  }

  std::vector<OcrDetection> out;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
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
  it.reset();
  api->End();
  return out;
}

}  // namespace brannic
