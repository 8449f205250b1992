#include "platform/values/base64.h"

#include <gtest/gtest.h>

#include "platform/values/errors.h"

namespace brannic {
namespace {

TEST(Base64, StrictDecodingSkipsLineBreaksAndRefusesForeignCharacters) {
  EXPECT_EQ(base64DecodeStrict("aGVs\r\nbG8=\n"), "hello");
  EXPECT_EQ(base64DecodeStrict("aGVsbG8"), "hello") << "an unpadded last group decodes";
  EXPECT_EQ(base64DecodeStrict(""), "");
  for (const char* bad : {"aGVs*bG8=", "aGVsbG8=\x01", "aGV-bG8="}) EXPECT_THROW(base64DecodeStrict(bad), ValueError) << bad;
  EXPECT_THROW(base64DecodeStrict("aGVsb"), ValueError) << "one more than a multiple of four";
  // The lenient decoder, as the script host's, skips what the strict one refuses.
  EXPECT_EQ(base64Decode("aGVs*bG8="), "hello");
  const std::string bytes("\x00\xff\x10 png", 8);
  EXPECT_EQ(base64DecodeStrict(base64Encode(bytes)), bytes);
}

}  // namespace
}  // namespace brannic
