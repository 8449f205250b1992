// Text helpers with the script host's semantics. Texts are UTF-8 in
// std::string; lengths, indexes and slices count code points, and the
// white-space set is the host's Unicode one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/values/errors.h"

namespace brannic {

// UTF-8 <-> code points. `decodeUtf8` raises UnicodeDecodeError on invalid
// bytes; the lossy form puts U+FFFD in their place.
std::u32string decodeUtf8(std::string_view s);
std::u32string decodeUtf8Lossy(std::string_view s);
bool isValidUtf8(std::string_view s);
// The error the host's decoder raises for bytes that are not UTF-8: the
// first span that does not decode, its reason ("invalid start byte",
// "invalid continuation byte", "unexpected end of data") followed by
// `context`, and the host's text for them.
UnicodeDecodeError utf8Error(std::string_view s, const std::string& context = "");
void appendUtf8(std::string& out, char32_t c);
std::string encodeUtf8(std::u32string_view s);

// len(s), in code points.
std::size_t pyLen(std::string_view s);
// s[start:stop] with the host's rules (negative counts from the end, out of
// range clamps). Omitted bounds are std::nullopt.
std::string pySlice(std::string_view s, std::optional<long long> start,
                    std::optional<long long> stop = std::nullopt);
// s[i] (IndexError "string index out of range" outside).
std::string pyIndex(std::string_view s, long long i);
// s.find(sub[, start]): code-point position or -1.
long long pyFind(std::string_view s, std::string_view sub, long long start = 0);

bool pyIsSpace(char32_t c);
// s.strip(), s.lstrip(), s.rstrip(): the host's white-space set.
std::string pyStrip(std::string_view s);
std::string pyLStrip(std::string_view s);
std::string pyRStrip(std::string_view s);
// s.strip(chars) and friends: remove any of the code points in `chars`.
std::string pyStrip(std::string_view s, std::string_view chars);
std::string pyLStrip(std::string_view s, std::string_view chars);
std::string pyRStrip(std::string_view s, std::string_view chars);

// s.split(sep[, maxsplit]): never drops empty pieces. ValueError "empty
// separator" for an empty sep.
std::vector<std::string> pySplit(std::string_view s, std::string_view sep, long long maxsplit = -1);
// s.split(): runs of white space separate, no empty pieces.
std::vector<std::string> pySplitWhitespace(std::string_view s);
std::string pyJoin(std::string_view sep, const std::vector<std::string>& parts);
// s.replace(old, new) for every occurrence.
std::string pyReplace(std::string_view s, std::string_view from, std::string_view to);

inline bool contains(std::string_view s, std::string_view sub) { return s.find(sub) != std::string_view::npos; }
inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// int(s): optional surrounding white space, an optional sign, decimal digits
// (single underscores between digits allowed), nothing else. ValueError
// "invalid literal for int() with base 10: '<s>'" otherwise, and for values
// outside 64 bits.
std::int64_t pyInt(std::string_view s);
// float(s) for plain decimal texts ("0.5", " 2 ", "1e3", "inf").
double pyFloat(std::string_view s);

}  // namespace brannic
