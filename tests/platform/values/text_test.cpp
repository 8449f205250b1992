/*
 * Checks the text helpers against the host's string behaviour: integer parsing, code-point
 * lengths, slices and searches, stripping, splitting and UTF-8 decoding. The last test compares
 * each decoding failure field by field with what the host reports: the input bytes, the span, the
 * reason and the full message. It also checks that a context string is appended after the reason.
 */
#include "platform/values/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/values/errors.h"

namespace brannic {
namespace {

TEST(Text, IntParsingFollowsHost) {
  struct Case { const char* text; long long value; };
  // Accepted forms are surrounding white space, a sign, single underscores between digits, leading
  // zeros and the lowest 64-bit value. The refused list adds doubled or edge underscores, a hex
  // prefix, a lone sign and a value past the range.
  const Case ok[] = {{"12", 12}, {" 12 ", 12}, {"-3", -3}, {"+7", 7}, {"\t42\n", 42},
                     {"1_000", 1000}, {"007", 7}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : ok) EXPECT_EQ(pyInt(c.text), c.value) << c.text;
  const char* bad[] = {"", " ", "1.5", "12a", "a12", "- 1", "1 2", "1__0", "_1", "1_", "0x10", "+",
                       "99999999999999999999"};
  for (const char* b : bad) EXPECT_THROW(pyInt(b), ValueError) << b;
  try {
    pyInt("12a");
  } catch (const ValueError& e) {
    // The message quotes the input exactly as given.
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '12a'");
  }
}

TEST(Text, LengthsAndSlicesCountCodePoints) {
  EXPECT_EQ(pyLen("中文ab"), 4u);
  EXPECT_EQ(pySlice("中文ab", 1, 3), "文a");
  EXPECT_EQ(pySlice("中文ab", -2), "ab");
  // A start past the end yields empty text, while an index past the end throws.
  EXPECT_EQ(pySlice("abc", 5), "");
  EXPECT_EQ(pySlice("abcdef", 2, -1), "cde");
  EXPECT_EQ(pyIndex("中文", -1), "文");
  EXPECT_THROW(pyIndex("ab", 2), IndexError);
  // The result is the code-point position 2, not the byte offset of "a".
  EXPECT_EQ(pyFind("中文ab", "a"), 2);
  EXPECT_EQ(pyFind("abc", "z"), -1);
}

TEST(Text, StripUsesHostWhiteSpace) {
  EXPECT_EQ(pyStrip(" \t\n\x0b\x0c\r x \xc2\xa0\xe3\x80\x80"), "x");
  EXPECT_EQ(pyStrip("\n\nline\n", "\n"), "line");
  EXPECT_EQ(pyStrip("  line  ", "\n"), "  line  ");
  EXPECT_EQ(pyLStrip("  a "), "a ");
  EXPECT_EQ(pyRStrip("  a "), "  a");
}

TEST(Text, SplitKeepsEmptyPieces) {
  // Unlike pySplitWhitespace, a given separator keeps empty pieces, so four commas give five
  // pieces.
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

// Bytes that are not UTF-8 fail as the host's decoder fails on them: the
// same span, reason and text (the table was read from the host).
TEST(Text, DecodingErrorsReportWhatTheHostReports) {
  // start and end are byte offsets with end exclusive. A one-byte span is reported as "byte 0x..
  // in position N", and a longer one as "bytes in position start-(end-1)", so a span of 0 to 2
  // reads "0-1".
  struct Case {
    std::string bytes;
    std::size_t start, end;
    std::string reason;
    std::string text;
  };
  // A sequence cut off by the end of the input gives "unexpected end of data" spanning every byte
  // read. One cut short by a following byte gives "invalid continuation byte".
  const std::vector<Case> cases = {
      {"ab\xff", 2, 3, "invalid start byte", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"\x80", 0, 1, "invalid start byte", "'utf-8' codec can't decode byte 0x80 in position 0: invalid start byte"},
      {"\xc0\xaf", 0, 1, "invalid start byte", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xe2\x82", 0, 2, "unexpected end of data",
       "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xe2\x82" "a", 0, 2, "invalid continuation byte",
       "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"\xe2" "a", 0, 1, "invalid continuation byte",
       "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xed\xa0\x80", 0, 1, "invalid continuation byte",
       "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"\xe0\x80\x80", 0, 1, "invalid continuation byte",
       "'utf-8' codec can't decode byte 0xe0 in position 0: invalid continuation byte"},
      {"\xf0\x9f\x98", 0, 3, "unexpected end of data",
       "'utf-8' codec can't decode bytes in position 0-2: unexpected end of data"},
      {"\xf4\x90\x80\x80", 0, 1, "invalid continuation byte",
       "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
      {"ok\xf0\x9f\x98\x80\xf5", 6, 7, "invalid start byte",
       "'utf-8' codec can't decode byte 0xf5 in position 6: invalid start byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      brannic::decodeUtf8(c.bytes);
      ADD_FAILURE() << "decoded";
    } catch (const brannic::UnicodeDecodeError& e) {
      // Every failure here must be located, so that it carries the span fields read next.
      EXPECT_TRUE(e.located());
      // object() holds the whole input, not only the failing span.
      EXPECT_EQ(e.object(), c.bytes);
      EXPECT_EQ(e.start(), c.start);
      EXPECT_EQ(e.end(), c.end);
      EXPECT_EQ(e.reason(), c.reason);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  // A context follows the reason.
  EXPECT_EQ(brannic::utf8Error("\xff", " in the answer").reason(), "invalid start byte in the answer");
}
