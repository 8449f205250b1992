// The local OCR engine: Tesseract, through its C++ API. One detection per
// text line that Tesseract finds, with the line's mean confidence (0 to 100)
// and its bounding box. Needs no network and no credentials.
//
// The engine objects are cheap: the Tesseract instance that does the work
// is initialised once per thread and setting (languages, data folder) and
// reused by every later request of that thread; it is cleared after each
// request, so a request's answer does not depend on earlier ones.
#pragma once

#include <string>
#include <vector>

#include "platform/services/ocr/ocr.h"

namespace brannic {

class TesseractOcrEngine : public OcrEngine {
 public:
  // Side of the median window that estimates the background before
  // recognition; strokes up to about half of it survive.
  static constexpr int kBackgroundWindow = 31;

  // The background flattening of a grey 8-bit image before recognition:
  // each pixel becomes 255 minus its distance from the median of its
  // kBackgroundWindow x kBackgroundWindow neighbourhood (edge pixels
  // repeated beyond the image), computed only where that neighbourhood is
  // not flat.
  static cv::Mat flattenBackground(const cv::Mat& grey);

  // Uses `settings.languages` and, when not empty, `settings.tessdata`.
  explicit TesseractOcrEngine(OcrSettings settings);

  // Decodes the screenshot, turns it grey, flattens its background (each pixel
  // becomes 255 minus its distance from the median of its neighbourhood, so
  // light text on a coloured button reads as dark text on white) and
  // recognises it with sparse-text page segmentation (screens hold
  // scattered labels rather than paragraphs). Detections come in
  // Tesseract's order of the lines, boxes in the screenshot's pixels.
  // Lines whose text is blank after trimming are left out. OcrError when the
  // screenshot does not decode or the language data cannot be loaded.
  std::vector<OcrDetection> detect(const std::string& imageBase64) override;
  // The same on the decoded screenshot (converted to grey here), without
  // decoding the text; an empty image falls back to `detect`.
  std::vector<OcrDetection> detectDecoded(const std::string& imageBase64, const cv::Mat& image) override;

 private:
  std::vector<OcrDetection> recognise(const cv::Mat& image);

  OcrSettings settings_;
};

}  // namespace brannic
