// Numbers of an OCR answer's polygon that are not 64-bit integers are
// refused as TypeError before any conversion (1e300 used to be converted
// first, which is undefined).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/values/errors.h"
#include "platform/services/ocr/web_engine.h"

namespace brannic {
namespace {

// The X literal is spliced into the JSON text as written, so each form reaches the parser
// unchanged while the other polygon numbers stay small.
std::string answerWithX(const std::string& x) {
  return R"({"Response": {"TextDetections": [{"DetectedText": "Save", "Confidence": 99,
             "ItemPolygon": {"X": )" +
         x + R"(, "Y": 2, "Width": 3, "Height": 4}}]}})";
}

// Each value either lies outside the signed 64-bit range (2^63 is included both as an integer and
// as a double) or has a fraction. Each must fail with the same TypeError message.
TEST(OcrAnswerRange, CoordinatesOutsideTheIntegerRangeAreTypeErrors) {
  for (const char* x : {"1e300", "-1e300", "1.7976931348623157e308", "9223372036854775808.0",
                        "1e19", "-9223372036854777856.0", "18446744073709551615",
                        "9223372036854775808", "12.5", "-0.5"}) {
    SCOPED_TRACE(x);
    try {
      WebOcrEngine::parseAnswer(200, answerWithX(x));
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("'X' is not an integer"));
    }
  }
}

// Whole values written with a fraction or an exponent are read, and both ends of the 64-bit range
// come out exact.
TEST(OcrAnswerRange, WholeNumbersWithinTheRangeAreRead) {
  const struct {
    const char* x;
    std::int64_t value;
  } cases[] = {
      {"12", 12},
      {"12.0", 12},
      {"-3.0", -3},
      {"1e3", 1000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808.0", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854774784.0", 9223372036854774784LL},  // the largest double below 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    const auto dets = WebOcrEngine::parseAnswer(200, answerWithX(c.x));
    ASSERT_EQ(dets.size(), 1u);
    EXPECT_EQ(dets[0].ItemPolygon.X, c.value);
    EXPECT_EQ(dets[0].ItemPolygon.Height, 4);
  }
}

}  // namespace
}  // namespace brannic
