#include "repair/python_literal.h"

#include <cstdio>

#include "platform/values/text.h"

namespace brannic {

namespace {

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string pythonStringLiteral(std::string_view text, char quote) {
  const std::u32string points = decodeUtf8Lossy(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  for (char32_t c : points) {
    if (c == U'\\') {
      out += "\\\\";
    } else if (c == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
      // NUL and the other control characters: a NUL may not stand in
      // Python source at all, the others would be invisible.
      appendHex(out, "\\x", static_cast<unsigned>(c), 2);
    } else if (c == 0x2028 || c == 0x2029 || c == 0x85 || c == 0xfeff) {
      // Line and paragraph separators end a line for many editors and for
      // str.splitlines(); a byte order mark inside a line is invisible.
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      appendUtf8(out, c);
    }
  }
  out += quote;
  return out;
}

std::string pythonValueLiteral(const Value& value) {
  switch (value.type()) {
    case Value::Type::Str:
      return pythonStringLiteral(value.asStr(), '\'');
    case Value::Type::Bool:
      return value.asBool() ? "True" : "False";
    case Value::Type::Int:
      return std::to_string(value.asInt());
    default:
      // None, reals, maps and lists print as Python reads them back; map
      // and list items are texts printed by the host's own repr, which
      // escapes as a literal does.
      return value.repr();
  }
}

std::string leadingIndent(std::string_view line) {
  std::size_t i = 0;
  // A form feed is indentation too: Python resets the column at it, so
  // the blanks after it give the statement's indentation.
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
  return std::string(line.substr(0, i));
}

}  // namespace brannic
