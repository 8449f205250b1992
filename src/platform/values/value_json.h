// JSON form of shared values, used by the stores. Maps keep their order.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "platform/values/value.h"

namespace brannic {

using Json = nlohmann::ordered_json;

// The deepest nesting of maps and lists either conversion accepts (as the
// WebDriver client's answers); deeper is a ValueError.
constexpr int kMaxJsonDepth = 256;

// None -> null, bool, int, real, text, map -> object (order kept), list ->
// array; an opaque object (a UI element) becomes the text of its repr.
Json toJson(const Value& v);
Value fromJson(const Json& j);

// A JSON text whose lone UTF-16 surrogate escapes ("\ud800" not followed by
// a low one, or a low one alone) are replaced by "\ufffd", so that it parses
// into UTF-8 texts. The host's JSON reader accepts such escapes (a text of
// an app can hold one); the core's texts are UTF-8 and cannot, so such a
// character reads as U+FFFD. Every other byte is kept (the replacement has
// the same length); escapes outside strings are not touched.
std::string replaceLoneSurrogates(std::string_view text);

}  // namespace brannic
