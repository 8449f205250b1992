// Nesting bounds of the JSON layer and of the sleeper: deep or huge input
// gives a clear error, never a stack overflow or an undefined conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/value_json.h"

namespace brannic {
namespace {

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(depth, '}');
  return text;
}

TEST(JsonDepth, DeepTextsAreRefusedUpToTheBoundAccepted) {
  // 10,000 levels overflowed the stack of the conversion.
  for (int depth : {kMaxJsonDepth + 1, 10000, 200000}) {
    SCOPED_TRACE(depth);
    for (const std::string& text : {nestedArrays(depth), nestedObjects(depth)}) {
      const Json j = Json::parse(text);
      try {
        fromJson(j);
        ADD_FAILURE() << "no error";
      } catch (const ValueError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("deeper than 256 levels"));
      }
    }
  }
  // At the bound: converted both ways, unchanged.
  for (const std::string& text : {nestedArrays(kMaxJsonDepth), nestedObjects(kMaxJsonDepth)}) {
    const Value v = fromJson(Json::parse(text));
    EXPECT_EQ(toJson(v).dump(), Json::parse(text).dump());
  }
}

TEST(JsonDepth, ValuesNestedTooDeeplyOrHoldingThemselvesAreRefused) {
  List outer;
  List inner = outer;
  for (int i = 0; i < kMaxJsonDepth; ++i) {
    List next;
    inner.append(next);
    inner = next;
  }
  EXPECT_THROW(toJson(outer), ValueError);

  Dict self;
  self.set("me", self);
  EXPECT_THROW(toJson(self), ValueError);
  self.set("me", Value());  // breaks the cycle, so that the map is freed
}

TEST(SleepBound, SleepsThatCannotBeRepresentedAreOverflowErrors) {
  const double scale = sleepScale();
  setSleepScale(1);
  for (double seconds : {1e300, 1e10, std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(seconds);
    EXPECT_THROW(sleepSeconds(seconds), OverflowError);
  }
  EXPECT_NO_THROW(sleepSeconds(0));
  EXPECT_NO_THROW(sleepSeconds(-5));
  EXPECT_NO_THROW(sleepSeconds(std::numeric_limits<double>::quiet_NaN()));
  setSleepScale(scale);
}

}  // namespace
}  // namespace brannic
