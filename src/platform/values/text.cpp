/*
 * Implements the host's string operations on UTF-8 text stored in std::string. decodeAt is the
 * single strict decoding step behind decoding, validation and the host-style UnicodeDecodeError.
 * Most index, slice, find, strip and white-space split helpers decode to code points with the
 * lossy decoder, work on the std::u32string, and re-encode through appendUtf8. pySplit and
 * pyReplace search the bytes directly without decoding. pyInt and pyFloat strip host white space
 * and then parse by hand or with strtod.
 */
#include "platform/values/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

// One step of the UTF-8 decoder at s[i]: the code point and the position
// after it, or, where the bytes do not decode, where the host's decoder
// stops (the end of the span it reports) and its reason. The lead byte
// gives the length; the second byte of E0, ED, F0 and F4 has a narrower
// range, which keeps out overlong forms, surrogates and values past
// U+10FFFF.
struct Utf8Step {
  bool decoded;
  char32_t cp;
  // On success, the index just past the code point; on failure, one past the reported span: i + 1
  // for a bad lead byte, i + k for a bad k-th byte, s.size() for a sequence cut off by the end.
  std::size_t end;
  const char* reason;  // when not decoded
};

Utf8Step decodeAt(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // ASCII is a single byte and needs no range checks.
  if (c < 0x80) return {true, c, i + 1, nullptr};
  // Bytes 80–BF are continuation bytes and cannot lead, C0 and C1 could only start overlong
  // two-byte forms, and F5 and above would give values past U+10FFFF.
  if (c < 0xc2 || c > 0xf4) return {false, 0, i + 1, "invalid start byte"};
  std::size_t len;
  char32_t cp;
  // The default range for a continuation byte; only the second byte of the leads below narrows it.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c < 0xe0) {
    len = 2;
    cp = c & 0x1f;
  } else if (c < 0xf0) {
    len = 3;
    cp = c & 0x0f;
    // An E0 lead with a second byte below A0 would encode a value under U+0800 that fits in two
    // bytes.
    if (c == 0xe0) lo = 0xa0;
    // An ED lead with a second byte above 9F would encode a surrogate, D800–DFFF.
    if (c == 0xed) hi = 0x9f;
  } else {
    len = 4;
    cp = c & 0x07;
    // An F0 lead with a second byte below 90 would encode a value under U+10000 that fits in three
    // bytes.
    if (c == 0xf0) lo = 0x90;
    // An F4 lead with a second byte above 8F would go past U+10FFFF.
    if (c == 0xf4) hi = 0x8f;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {false, 0, s.size(), "unexpected end of data"};
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    const bool ok = k == 1 ? (cc >= lo && cc <= hi) : (cc & 0xc0) == 0x80;
    if (!ok) return {false, 0, i + k, "invalid continuation byte"};
    // Each continuation adds six low bits. For C3 A9, cp starts at 0x03, then (0x03 << 6) | 0x29 =
    // 0xE9, which is é.
    cp = (cp << 6) | (cc & 0x3f);
  }
  return {true, cp, i + len, nullptr};
}

// Decodes one code point at s[i], moving i past it; false on bytes that do
// not decode (i unmoved).
bool decodeOne(std::string_view s, std::size_t& i, char32_t& out) {
  const Utf8Step step = decodeAt(s, i);
  if (!step.decoded) return false;
  out = step.cp;
  i = step.end;
  return true;
}

// The code points of `s`; bytes that do not decode are each replaced by
// U+FFFD when `lossy`, else end the decoding with the host's error.
std::u32string decodeText(std::string_view s, bool lossy) {
  std::u32string out;
  // A code point never takes less than one byte, so s.size() is an upper bound on the result.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    if (decodeOne(s, i, c)) {
      out += c;
    } else if (lossy) {
      out += U'\uFFFD';
      // Each failing position costs one byte. A trailing "E2 82" gives two U+FFFD: E2 fails as
      // truncated, then 82 fails as a start byte.
      ++i;
    } else {
      // utf8Error scans s again from the start to find the failing span and its reason.
      throw utf8Error(s);
    }
  }
  return out;
}

}  // namespace

// Finds the first failing span by stepping decodeAt from position 0 until a step fails.
UnicodeDecodeError utf8Error(std::string_view s, const std::string& context) {
  std::size_t start = 0;
  Utf8Step step{true, 0, 0, nullptr};
  while (start < s.size()) {
    step = decodeAt(s, start);
    if (!step.decoded) break;
    start = step.end;
  }
  // If every byte decodes, only a generic message is built, with no span or reason fields.
  if (start >= s.size()) return UnicodeDecodeError("'utf-8' codec can't decode: no fault" + context);
  const std::size_t end = step.end;
  const std::string reason = step.reason + context;
  char buf[128];
  // A one-byte span names the byte: "\xff" gives "byte 0xff in position 0: invalid start byte". A
  // longer span gives a range: a trailing "E2 82" at position 0 has end 2, so it gives "bytes in
  // position 0-1: unexpected end of data".
  if (end == start + 1) {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode byte 0x%02x in position %zu: ",
                  static_cast<unsigned char>(s[start]), start);
  } else {
    std::snprintf(buf, sizeof buf, "'utf-8' codec can't decode bytes in position %zu-%zu: ", start, end - 1);
  }
  return UnicodeDecodeError(buf + reason, std::string(s), start, end, reason);
}

std::u32string decodeUtf8(std::string_view s) { return decodeText(s, false); }

std::u32string decodeUtf8Lossy(std::string_view s) { return decodeText(s, true); }

// Stops at the first step that does not decode.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size())
    if (!decodeOne(s, i, c)) return false;
  return true;
}

// Picks the form by range. U+20AC becomes E2 82 AC: E0|2, then 80|0x02, then 80|0x2C.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  // Each code point takes at least one byte, so this reserve is a lower bound.
  out.reserve(s.size());
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// Counts every byte that is not of the form 10xxxxxx. For valid UTF-8 that is one per code point,
// without decoding.
std::size_t pyLen(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}

namespace {
// A negative index counts from the end, then the result is clamped into [0, n]. With n = 5, -7
// becomes -2 and then 0, and 9 becomes 5.
long long clampIndex(long long i, long long n) {
  if (i < 0) i += n;
  return std::clamp(i, 0LL, n);
}
}  // namespace

std::string pySlice(std::string_view s, std::optional<long long> start, std::optional<long long> stop) {
  std::u32string cps = decodeUtf8Lossy(s);
  long long n = static_cast<long long>(cps.size());
  long long a = start ? clampIndex(*start, n) : 0;
  long long b = stop ? clampIndex(*stop, n) : n;
  // Covers reversed or equal bounds, such as s[3:1].
  if (b <= a) return "";
  return encodeUtf8(std::u32string_view(cps).substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a)));
}

std::string pyIndex(std::string_view s, long long i) {
  std::u32string cps = decodeUtf8Lossy(s);
  long long n = static_cast<long long>(cps.size());
  // Unlike slicing, an index is not clamped: after adding n it must fall in [0, n).
  if (i < 0) i += n;
  if (i < 0 || i >= n) throw IndexError("string index out of range");
  std::string out;
  appendUtf8(out, cps[static_cast<std::size_t>(i)]);
  return out;
}

long long pyFind(std::string_view s, std::string_view sub, long long start) {
  std::u32string cps = decodeUtf8Lossy(s);
  std::u32string needle = decodeUtf8Lossy(sub);
  long long n = static_cast<long long>(cps.size());
  // A negative start counts from the end and floors at 0. A positive start is left as given.
  long long from = start < 0 ? std::max(0LL, start + n) : start;
  // This keeps an empty sub findable at n but not past it, so find("", 4) on "abc" is -1.
  if (from > n) return -1;
  auto pos = cps.find(needle, static_cast<std::size_t>(from));
  return pos == std::u32string::npos ? -1 : static_cast<long long>(pos);
}

bool pyIsSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d:
    case 0x1c: case 0x1d: case 0x1e: case 0x1f: case 0x20:
    case 0x85: case 0xa0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      // U+2000–U+200A, the typographic spaces, fall through to this range check.
      return c >= 0x2000 && c <= 0x200a;
  }
}

namespace {

template <typename Pred>
std::string stripWith(std::string_view s, Pred isStripped, bool left, bool right) {
  std::u32string cps = decodeUtf8Lossy(s);
  std::size_t a = 0, b = cps.size();
  if (left)
    while (a < b && isStripped(cps[a])) ++a;
  if (right)
    while (b > a && isStripped(cps[b - 1])) --b;
  return encodeUtf8(std::u32string_view(cps).substr(a, b - a));
}

}  // namespace

std::string pyStrip(std::string_view s) { return stripWith(s, pyIsSpace, true, true); }
std::string pyLStrip(std::string_view s) { return stripWith(s, pyIsSpace, true, false); }
std::string pyRStrip(std::string_view s) { return stripWith(s, pyIsSpace, false, true); }

namespace {
// The decoded set is captured by value, so the predicate does not depend on `chars` staying alive.
// An empty `chars` strips nothing.
auto inSet(std::string_view chars) {
  std::u32string set = decodeUtf8Lossy(chars);
  return [set](char32_t c) { return set.find(c) != std::u32string::npos; };
}
}  // namespace

std::string pyStrip(std::string_view s, std::string_view chars) { return stripWith(s, inSet(chars), true, true); }
std::string pyLStrip(std::string_view s, std::string_view chars) { return stripWith(s, inSet(chars), true, false); }
std::string pyRStrip(std::string_view s, std::string_view chars) { return stripWith(s, inSet(chars), false, true); }

// Searches the raw bytes. A negative maxsplit means no limit, and 0 returns s whole. The remainder
// is always appended, so "" gives [""] and "a,,b" split on "," gives "a", "", "b".
std::vector<std::string> pySplit(std::string_view s, std::string_view sep, long long maxsplit) {
  if (sep.empty()) throw ValueError("empty separator");
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (maxsplit < 0 || static_cast<long long>(out.size()) < maxsplit) {
    std::size_t hit = s.find(sep, pos);
    if (hit == std::string_view::npos) break;
    out.emplace_back(s.substr(pos, hit - pos));
    pos = hit + sep.size();
  }
  out.emplace_back(s.substr(pos));
  return out;
}

// Empty text or text made only of white space gives an empty vector.
std::vector<std::string> pySplitWhitespace(std::string_view s) {
  std::vector<std::string> out;
  std::u32string cps = decodeUtf8Lossy(s);
  std::u32string cur;
  bool in = false;
  for (char32_t c : cps) {
    if (pyIsSpace(c)) {
      if (in) out.push_back(encodeUtf8(cur));
      cur.clear();
      in = false;
    } else {
      cur += c;
      in = true;
    }
  }
  if (in) out.push_back(encodeUtf8(cur));
  return out;
}

std::string pyJoin(std::string_view sep, const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string pyReplace(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) {
    // The host inserts `to` between every code point and at both ends.
    std::string out(to);
    for (char32_t c : decodeUtf8Lossy(s)) {
      appendUtf8(out, c);
      // For s = "ab" and to = "-", the result is "-a-b-".
      out += to;
    }
    return out;
  }
  std::string out;
  std::size_t pos = 0;
  // The search resumes after each match, so matches never overlap: "aaa" with "aa" replaced by "b"
  // gives "ba".
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out += s.substr(pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out += s.substr(pos);
  return out;
}

std::int64_t pyInt(std::string_view text) {
  auto fail = [&]() -> std::int64_t {
    throw ValueError("invalid literal for int() with base 10: " + reprStr(text));
  };
  // Surrounding host white space is removed before any sign or digit check.
  std::string s = pyStrip(text);
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  // An empty text or a lone sign fails.
  if (i >= s.size()) return fail();
  // Digits with single underscores between them.
  unsigned long long mag = 0;
  // A negative value may reach one more in magnitude than a positive one, because int64 runs from
  // -2^63 to 2^63-1.
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  bool lastDigit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      // An underscore must follow a digit. Together with the final check, this rejects "_1",
      // "1__2" and "1_".
      if (!lastDigit) return fail();
      lastDigit = false;
      continue;
    }
    if (c < '0' || c > '9') return fail();
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests mag*10 + d <= limit without overflowing. With limit 2^63-1 and mag 922337203685477580,
    // d = 7 passes since (limit-7)/10 equals mag, but d = 8 throws since (limit-8)/10 is one less.
    if (mag > (limit - d) / 10) throw ValueError("int too large: " + reprStr(text));
    mag = mag * 10 + d;
    lastDigit = true;
  }
  if (!lastDigit) return fail();
  // -2^63 is returned directly because its magnitude has no positive int64 to negate.
  if (neg) return mag == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(mag);
  return static_cast<std::int64_t>(mag);
}

double pyFloat(std::string_view text) {
  std::string s = pyStrip(text);
  std::string clean;
  // Every underscore is dropped, wherever it stands, before parsing.
  for (char c : s)
    if (c != '_') clean += c;
  auto fail = [&]() -> double {
    throw ValueError("could not convert string to float: " + reprStr(text));
  };
  if (clean.empty()) return fail();
  // Only letters, digits, '.' and signs are allowed, so inner white space and parentheses fail
  // here.
  for (char c : clean)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '+' || c == '-')) return fail();
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(clean.c_str(), &end);
  // strtod must consume the whole text, so "1.5abc" fails.
  if (end != clean.c_str() + clean.size()) return fail();
  // strtod also reads hex floats and "infinity"/"nan(...)", which the host's
  // float() reads too except the hex form.
  if (clean.find('x') != std::string::npos || clean.find('X') != std::string::npos) return fail();
  return d;
}

}  // namespace brannic
