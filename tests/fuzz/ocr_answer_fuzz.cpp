// Answers of the OCR web service come from outside: the answer reader
// (status, error answer, detections with text, confidence and polygon).
//
// Input: one byte choosing the HTTP status (200 for most values), then the
// answer body.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/services/ocr/web_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  if (size < 1) return 0;
  static const long statuses[] = {200, 201, 204, 301, 400, 403, 500, 0};
  const long status = data[0] < 0xf8 ? 200 : statuses[data[0] - 0xf8];
  fuzz::tolerateSystemErrors(
      [&] { (void)WebOcrEngine::parseAnswer(status, fuzz::text(data + 1, size - 1)); });
  return 0;
}
