// JSON form of shared values, used by the stores. Maps keep their order.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/value.h"

namespace brannic {

using Json = nlohmann::ordered_json;

// The deepest nesting of maps and lists either conversion accepts (as the
// WebDriver client's answers); deeper is a ValueError.
constexpr int kMaxJsonDepth = 256;

// None -> null, bool, int, real, text, map -> object (order kept), list ->
// array; an opaque object (a UI element) becomes the text of its repr.
Json toJson(const Value& v);
Value fromJson(const Json& j);

}  // namespace brannic
