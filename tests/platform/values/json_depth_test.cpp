// Nesting bounds of the JSON layer and of the sleeper: deep or huge input
// gives a clear error, never a stack overflow or an undefined conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/os/clock.h"
#include "platform/values/errors.h"
#include "platform/values/value_json.h"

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

// A lone surrogate escape (the host's JSON reader keeps one) reads as
// U+FFFD; a proper pair, an escaped backslash before "ud800" and text
// outside strings are left alone.
TEST(JsonSurrogates, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"a": "x\ud800y"})", R"({"a": "x\ufffdy"})"},
      {R"({"a": "\uDC00"})", R"({"a": "\ufffd"})"},
      {R"({"a": "\ud83d\ude00"})", R"({"a": "\ud83d\ude00"})"},
      {R"({"a": "\ud83d\ud83d\ude00"})", R"({"a": "\ufffd\ud83d\ude00"})"},
      {R"({"a": "\\ud800"})", R"({"a": "\\ud800"})"},
      {R"({"a\"\ud800": "\ud800\""})", R"({"a\"\ufffd": "\ufffd\""})"},
      {R"({"a": "\ud800)", R"({"a": "\ufffd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brannic::replaceLoneSurrogates(c.text), c.expected);
  }
  const brannic::Json j = brannic::Json::parse(brannic::replaceLoneSurrogates(R"({"t": "Re\ud800member"})"));
  EXPECT_EQ(j["t"].get<std::string>(), "Re\xef\xbf\xbdmember");
}
