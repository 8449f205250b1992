// Texts written into the generated script stay literals.
#include <gtest/gtest.h>

#include "platform/values/text.h"
#include "repair/python_literal.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

TEST(PythonLiteral, OrdinaryTextsLookAsWrittenByHandAndTheRestIsEscaped) {
  struct Case {
    std::string text;
    char quote;
    std::string literal;
  } cases[] = {
      {"org.brannic.notes:id/save", '"', "\"org.brannic.notes:id/save\""},
      {"Save", '\'', "'Save'"},
      {"", '"', "\"\""},
      {"it's", '"', "\"it's\""},
      {"it's", '\'', "'it\\'s'"},
      {"say \"hi\"", '"', "\"say \\\"hi\\\"\""},
      {"C:\\apps\\new.apk", '\'', "'C:\\\\apps\\\\new.apk'"},
      {"a\nb\rc\td", '\'', "'a\\nb\\rc\\td'"},
      {std::string("nul\0x\x1b\x7f", 7), '\'', "'nul\\x00x\\x1b\\x7f'"},
      {"\u7b14\u8bb0 \U0001F600", '"', "\"\u7b14\u8bb0 \U0001F600\""},
      {"line\u2028sep", '"', "\"line\\u2028sep\""},
      {"bad \xff byte", '"', "\"bad \uFFFD byte\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pythonStringLiteral(c.text, c.quote), c.literal);
  }
}

// Python itself is the judge: the literal is parsed with ast in a child process, so the test holds
// for any escaping Python reads back as the same text, in both quote styles.
TEST(PythonLiteral, PythonReadsEveryLiteralBackAsTheSameText) {
  // Every byte value as a code point, plus quotes and backslashes in runs.
  std::string text = "'\"\\\\'''\"\"\"\\";
  // Starting at 1 leaves the NUL to be appended below; appendUtf8 makes each value from 0x80 up a
  // two-byte sequence.
  for (int c = 1; c < 0x100; ++c) {
    appendUtf8(text, static_cast<char32_t>(c));
  }
  text += std::string(1, '\0') + "\xe2\x80\xa8\xef\xbb\xbf";
  for (char quote : {'\'', '"'}) {
    std::string hex;
    char buf[3];
    // Literal and text travel as hex in one argument split on '|', which no hex digit equals, so
    // no byte of either can break the argument or the split.
    for (unsigned char b : text) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      hex += buf;
    }
    const std::string check =
        "import ast, sys\n"
        "literal, expected = sys.argv[1].split('|', 1)\n"
        "literal = bytes.fromhex(literal).decode('utf-8')\n"
        "expected = bytes.fromhex(expected).decode('utf-8')\n"
        "node = ast.parse(literal, mode='eval').body\n"
        "assert isinstance(node, ast.Constant) and node.value == expected, (literal, node)\n"
        "print('same')\n";
    std::string literalHex;
    for (unsigned char b : pythonStringLiteral(text, quote)) {
      std::snprintf(buf, sizeof buf, "%02x", b);
      literalHex += buf;
    }
    auto [rc, out] = runPython(check, literalHex + "|" + hex);
    // A failed assert exits nonzero and prints the literal and the node, shown here through out.
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "same\n");
  }
}

TEST(PythonLiteral, ValuesAndVariables) {
  EXPECT_EQ(pythonValueLiteral(Value(true)), "True");
  EXPECT_EQ(pythonValueLiteral(Value(false)), "False");
  EXPECT_EQ(pythonValueLiteral(Value(10)), "10");
  EXPECT_EQ(pythonValueLiteral(Value(-3)), "-3");
  EXPECT_EQ(pythonValueLiteral(Value("10")), "'10'");
  EXPECT_EQ(pythonValueLiteral(Value(0.5)), "0.5");
  EXPECT_EQ(pythonValueLiteral(Value()), "None");

  EXPECT_EQ(leadingIndent("  \tel = 1"), "  \t");
}

}  // namespace
