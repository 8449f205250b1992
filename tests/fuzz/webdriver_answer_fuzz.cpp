// Answers of the Appium server come from outside: every command's answer is
// decoded (UTF-8, JSON, nesting bound, legacy and W3C error forms) and its
// value converted to the shared value model.
//
// Input: two bytes of HTTP status (big-endian, taken modulo 600), then the
// answer body.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/values/value_json.h"
#include "platform/services/webdriver/webdriver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  if (size < 2) return 0;
  const long status = ((static_cast<long>(data[0]) << 8) | data[1]) % 600;
  const std::string body = fuzz::text(data + 2, size - 2);
  fuzz::tolerateSystemErrors([&] {
    const Json answer = webdriver::decodeAnswer(status, body, "GET", "/session/s/source");
    if (!answer.is_object()) fuzz::invariantBroken("a decoded answer that is not an object");
    auto it = answer.find("value");
    if (it != answer.end()) (void)fromJson(*it).repr();
  });
  return 0;
}
