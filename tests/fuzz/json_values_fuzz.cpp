// JSON texts become shared values (the stores, WebDriver answers, the
// repaired store read back): parsing, the conversion to values and back,
// and the printed form. A value that converts must come back unchanged.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/values/value_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  const Json j = Json::parse(fuzz::text(data, size), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return 0;
  fuzz::tolerateSystemErrors([&] {
    const Value v = fromJson(j);
    (void)v.repr();
    const std::string stored = toJson(v).dump();
    const Json again = Json::parse(stored, nullptr, false);
    if (again.is_discarded()) fuzz::invariantBroken("a stored value is not JSON");
    if (!(fromJson(again) == v)) fuzz::invariantBroken("a value changed on its way through JSON");
  });
  return 0;
}
