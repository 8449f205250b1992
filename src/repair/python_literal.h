// Texts written into the generated Python script. Whatever a text holds (a
// UI description, a locator, a typed text, a file path), it goes into the
// script as one Python string literal, so that it can never end the literal
// early, break the line or add a statement. Ordinary texts look exactly as
// they would between quotes by hand.
#pragma once

#include <string>
#include <string_view>

#include "platform/values/value.h"

namespace brannic {

// `text` between `quote` characters (' or "), with the backslash, the quote
// itself, line breaks and other control characters escaped the way Python
// reads them back. Bytes that are not UTF-8 become U+FFFD.
std::string pythonStringLiteral(std::string_view text, char quote = '\'');

// A value as the right-hand side of an assignment in the script: a text as
// a single-quoted literal, True/False, integers in decimal, reals and other
// values in the host's printed form.
std::string pythonValueLiteral(const Value& value);

// The white space at the start of a line: blanks, tabs and form feeds, all
// of which Python reads as indentation.
std::string leadingIndent(std::string_view line);

}  // namespace brannic
