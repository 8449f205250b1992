// The local OCR engine: Tesseract, through its C++ API. One detection per
// text line that Tesseract finds, with the line's mean confidence (0 to 100)
// and its bounding box. Needs no network and no credentials.
#pragma once

#include <string>
#include <vector>

#include "platform/ocr/ocr.h"

namespace brannic {

class TesseractOcrEngine : public OcrEngine {
 public:
  // Side of the median window that estimates the background before
  // recognition; strokes up to about half of it survive.
  static constexpr int kBackgroundWindow = 31;

  // Uses `settings.languages` and, when not empty, `settings.tessdata`.
  explicit TesseractOcrEngine(OcrSettings settings);

  // Decodes the screenshot as grey, flattens its background (each pixel
  // becomes 255 minus its distance from the median of its neighbourhood, so
  // light text on a coloured button reads as dark text on white) and
  // recognises it with sparse-text page segmentation (screens hold
  // scattered labels rather than paragraphs). Detections come in
  // Tesseract's order of the lines, boxes in the screenshot's pixels.
  // Lines whose text is blank after trimming are left out. OcrError when the
  // screenshot does not decode or the language data cannot be loaded.
  std::vector<OcrDetection> detect(const std::string& imageBase64) override;

 private:
  OcrSettings settings_;
};

}  // namespace brannic
