// Text of an XML attribute value for hand-made page sources (tests and
// benchmarks): the characters that would end or break a double-quoted value
// become entities; everything else stays as it is.
#pragma once

#include <string>

namespace devtest {

inline std::string xmlAttributeText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

}  // namespace devtest
