/*
 * Checks that the text helpers match the host's string operations: integer parsing and its error
 * text, code-point lengths, slices and searches, stripping, splitting and UTF-8 decoding.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace brannic {
namespace {

TEST(Text, IntParsingFollowsHost) {
  struct Case { const char* text; long long value; };
  // Accepted forms are surrounding white space, a sign, single underscores between digits, leading
  // zeros and the lowest 64-bit value.
  const Case ok[] = {{"12", 12}, {" 12 ", 12}, {"-3", -3}, {"+7", 7}, {"\t42\n", 42},
                     {"1_000", 1000}, {"007", 7}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : ok) EXPECT_EQ(pyInt(c.text), c.value) << c.text;
  const char* bad[] = {"", " ", "1.5", "12a", "a12", "- 1", "1 2", "1__0", "_1", "1_", "0x10", "+",
                       "99999999999999999999"};
  for (const char* b : bad) EXPECT_THROW(pyInt(b), ValueError) << b;
  try {
    pyInt("12a");
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '12a'");
  }
}

TEST(Text, LengthsAndSlicesCountCodePoints) {
  EXPECT_EQ(pyLen("中文ab"), 4u);
  // Positions count code points, not bytes: 1 to 3 of the four code points gives "文a".
  EXPECT_EQ(pySlice("中文ab", 1, 3), "文a");
  EXPECT_EQ(pySlice("中文ab", -2), "ab");
  EXPECT_EQ(pySlice("abc", 5), "");
  // A negative end counts back from the length: -1 of six is 5, so 2 to 5 gives "cde".
  EXPECT_EQ(pySlice("abcdef", 2, -1), "cde");
  EXPECT_EQ(pyIndex("中文", -1), "文");
  EXPECT_THROW(pyIndex("ab", 2), IndexError);
  EXPECT_EQ(pyFind("中文ab", "a"), 2);
  EXPECT_EQ(pyFind("abc", "z"), -1);
}

TEST(Text, StripUsesHostWhiteSpace) {
  EXPECT_EQ(pyStrip(" \t\n\x0b\x0c\r x \xc2\xa0\xe3\x80\x80"), "x");
  // A given character set replaces the white-space default, which is why the next line keeps its
  // spaces.
  EXPECT_EQ(pyStrip("\n\nline\n", "\n"), "line");
  EXPECT_EQ(pyStrip("  line  ", "\n"), "  line  ");
  EXPECT_EQ(pyLStrip("  a "), "a ");
  EXPECT_EQ(pyRStrip("  a "), "  a");
}

TEST(Text, SplitKeepsEmptyPieces) {
  // Four separators give five pieces, with the empty ones at both edges and between the doubled
  // commas kept.
  EXPECT_EQ(pySplit(",a,,b,", ","), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(pySplit("a,b,c", ",", 1), (std::vector<std::string>{"a", "b,c"}));
  EXPECT_EQ(pySplitWhitespace("  a  b\tc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THROW(pySplit("a", ""), ValueError);
}

TEST(Text, Utf8DecodingIsStrictOrLossy) {
  EXPECT_THROW(decodeUtf8("\xff"), UnicodeDecodeError);
  EXPECT_THROW(decodeUtf8("\xed\xa0\x80"), UnicodeDecodeError);  // a surrogate
  EXPECT_EQ(decodeUtf8Lossy("a\xff"), (std::u32string{U'a', U'\uFFFD'}));
  EXPECT_EQ(pyReplace("a.b.c", ".", "::"), "a::b::c");
}

}  // namespace
}  // namespace brannic
