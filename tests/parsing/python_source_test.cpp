// The reader of Python source: literals decoded as Python decodes them,
// names with non-ASCII characters, comments, and statements with the
// blocks they lie in.
#include "parsing/python_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parsing/script_parser.h"
#include "platform/values/errors.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using namespace pysource;

std::string decoded(const std::string& source) {
  const std::optional<StringLiteral> literal = stringLiteralAt(source, 0);
  if (!literal || !literal->closed) return "<no literal>";
  return decodeString(*literal);
}

TEST(PythonSource, LiteralsAreDecodedAsPythonDecodesThem) {
  devtest::ServiceOverride services;
  services.characterNames([](const std::string& name) -> std::optional<char32_t> {
    if (name == "DEGREE SIGN") return U'\u00b0';
    return std::nullopt;
  });
  struct Case {
    std::string source;
    std::string text;
  };
  const Case cases[] = {
      {"'plain'", "plain"},
      {"\"dq 'x'\"", "dq 'x'"},
      {"'a\\nb\\tc\\\\d\\'e\\\"f'", "a\nb\tc\\d'e\"f"},
      {"'cr\\u00eapes'", "cr\xC3\xAApes"},
      {"'x\\x41'", "xA"},
      {"'\\U0001F600'", "\xF0\x9F\x98\x80"},
      {"'\\N{DEGREE SIGN}C'", "\xC2\xB0" "C"},
      {"'\\101\\0\\7'", std::string("A\0\a", 3)},
      {"'\\q stays'", "\\q stays"},
      {"r'a\\nb'", "a\\nb"},
      {"R'\\''", "\\'"},
      {"u'u prefix'", "u prefix"},
      {"'''tri'ple'''", "tri'ple"},
      {"\"\"\"two\nlines\"\"\"", "two\nlines"},
      {"'a\\\nb'", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(decoded(c.source), c.text) << c.source;

  // What Python refuses, or what is no text.
  for (const char* bad : {"'\\x4'", "'\\u12'", "'\\U00110000'", "'\\N{NO SUCH NAME}'", "'\\ud800'",
                                 "b'bytes'", "f'{x}'"})
    EXPECT_THROW(decoded(bad), ValueError) << bad;
  services.characterNames(nullptr);
  EXPECT_THROW(decoded("'\\N{DEGREE SIGN}'"), ValueError);

  // No literal: a name that merely ends in a prefix letter, or an open one.
  EXPECT_FALSE(stringLiteralAt("bar'x'", 2).has_value());
  EXPECT_FALSE(stringLiteralAt("ur'x'", 0).has_value());
  EXPECT_FALSE(stringLiteralAt("'open", 0)->closed);
}

TEST(PythonSource, NamesAndComments) {
  EXPECT_EQ(nameEnd("\xC3\xA9" "1 = 2", 0), 3u);
  EXPECT_EQ(nameEnd("_x9.y", 0), 3u);
  EXPECT_EQ(nameEnd("9x", 0), 0u);
  EXPECT_EQ(commentAt("x = '#' # c"), std::optional<std::size_t>(8));
  EXPECT_EQ(commentAt("x = r'\\'#' # c"), std::optional<std::size_t>(11));
  EXPECT_EQ(commentAt("x = '''open # no"), std::nullopt);
  EXPECT_EQ(commentAt("# all"), std::optional<std::size_t>(0));
}

TEST(PythonSource, StatementsAndTheBlocksTheyLieIn) {
  const std::vector<std::string> lines = splitScriptLines(
      "\xEF\xBB\xBF" "import os\n"                 // 0
      "a = 1; b = (2,\n"                           // 1
      "     3)  # two lines\n"                     // 2
      "try:\n"                                     // 3
      "    c = 'x\\\n"                             // 4
      "y'\n"                                       // 5
      "    if c: d = 4\n"                          // 6
      "except ValueError:\n"                       // 7
      "    pass\n"                                 // 8
      "finally:\n"                                 // 9
      "    e = 5 \\\n"                             // 10
      "        + 6\n"                              // 11
      "try:\n"                                     // 12
      "    f = 7\n"                                // 13
      "finally:\n"                                 // 14
      "    g = 8\n"                                // 15
      "\n"
      "# the end\n"
      "with x as y:\n"                             // 18
      "    h = 9\n");                              // 19
  const Source source = readSource(lines);
  struct Expect {
    std::size_t first, last;
    bool shares;
    std::vector<BlockKind> in;
    std::string firstToken;
  };
  const auto kindsOf = [&](const Statement& st) {
    std::vector<BlockKind> kinds;
    for (const std::size_t h : st.enclosing) kinds.push_back(*source.statements[h].header);
    return kinds;
  };
  const std::vector<Expect> expected = {
      {0, 0, false, {}, "import"},
      {1, 1, true, {}, "a"},
      {1, 2, true, {}, "b"},
      {3, 3, false, {}, "try"},
      {4, 5, false, {BlockKind::Try}, "c"},
      {6, 6, true, {BlockKind::Try}, "if"},
      {6, 6, true, {BlockKind::Try, BlockKind::If}, "d"},
      {7, 7, false, {}, "except"},
      {8, 8, false, {BlockKind::Except}, "pass"},
      {9, 9, false, {}, "finally"},
      {10, 11, false, {BlockKind::Finally}, "e"},
      {12, 12, false, {}, "try"},
      {13, 13, false, {BlockKind::Try}, "f"},
      {14, 14, false, {}, "finally"},
      {15, 15, false, {BlockKind::Finally}, "g"},
      {18, 18, false, {}, "with"},
      {19, 19, false, {BlockKind::With}, "h"},
  };
  ASSERT_EQ(source.statements.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Statement& st = source.statements[i];
    const Expect& e = expected[i];
    EXPECT_EQ(st.firstLine, e.first) << i;
    EXPECT_EQ(st.lastLine, e.last) << i;
    EXPECT_EQ(st.sharesLine, e.shares) << i;
    EXPECT_EQ(kindsOf(st), e.in) << i;
    EXPECT_EQ(st.tokens.front().text, e.firstToken) << i;
  }
  EXPECT_TRUE(source.statements[3].tryHasHandler);
  EXPECT_FALSE(source.statements[11].tryHasHandler);
  EXPECT_EQ(source.commentColumn[2], std::optional<std::size_t>(9));
  EXPECT_EQ(source.commentColumn[17], std::optional<std::size_t>(0));

  // A backslash joins the next line to the statement's logical line even
  // when that line is blank or a comment: the statement spans it.
  for (const char* joined : {"", "# a comment"}) {
    const Source continued = readSource({"x = 1 \\\n", std::string(joined) + "\n", "y = 2\n"});
    ASSERT_EQ(continued.statements.size(), 2u) << joined;
    EXPECT_EQ(continued.statements[0].lastLine, 1u) << joined;
    EXPECT_EQ(continued.statements[1].firstLine, 2u) << joined;
  }
}

// What the writer and the line readers ask of a statement, asked of one
// line read by itself.
TEST(PythonSource, WhatAStatementReadsAndBinds) {
  struct Case {
    std::string line;
    std::string assigned;  // assignedName of the first statement
    bool readsEl1;         // some statement reads el1
  };
  const Case cases[] = {
      {"el1 = driver.find_element_by_id('a')", "el1", false},
      {"el1 = el1.find_element_by_id('x')", "el1", true},
      {"a = el1 = x", "a", false},
      {"el1 == other", "", true},
      {"el1 += 1", "", true},
      {"self.el1 = el2", "", false},
      {"x = [el1]", "x", true},
      {"assert el10.text == 'x'", "", false},
      {"assert 'el1' in names  # el1", "", false},
      {"print(f'{el1.text}')", "", true},
      {"print(f'el1 {other}')", "", false},
      {"print(f'{other} {el1}')", "", true},
      {"x = 1; el1.click()", "x", true},
      {"if el1: pass", "", true},
      // Bytes that are not UTF-8 are name characters wherever they stand,
      // as isNameChar says: one name, read and bound alike.
      {"\xD9" "1=find_element", "\xD9" "1", false},
      {"\xD9" "1", "", false},
      {"el1\xD9 = 1", "el1\xD9", false},
      {"\xFF" "el1 = el1", "\xFF" "el1", true},
      {"x = \xD9" "el1", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Source source = readText(c.line);
    ASSERT_FALSE(source.statements.empty());
    EXPECT_EQ(assignedName(source.statements.front()), c.assigned);
    bool reads = false;
    for (const Statement& st : source.statements) reads = reads || readsName(st, "el1");
    EXPECT_EQ(reads, c.readsEl1);
  }
  const Source nonUtf8 = readText("\xD9" "1 + \xD9" "1");
  EXPECT_TRUE(readsName(nonUtf8.statements.front(), "\xD9" "1"));
  EXPECT_FALSE(readsName(nonUtf8.statements.front(), ""));
}

// Only a load of the name reads it: a name a statement binds, passes as
// a keyword or takes as a parameter or a comprehension's variable is no
// read of the variable of the same name around it.
TEST(PythonSource, NamesBoundAreNoReads) {
  struct Case {
    const char* text;
    std::vector<std::size_t> lines;  // where el1 is read
    bool binds;                      // the statement binds el1 in its scope
  };
  const Case cases[] = {
      // Keyword arguments and parameters.
      {"check(el1=2)", {}, false},
      {"check(el1=el1)", {0}, false},
      {"TouchAction(driver).long_press(el=row, duration=800)", {}, false},
      {"check(x,\n      el1=3)", {}, false},
      {"f = lambda el1: el1.text", {}, false},
      {"f = lambda x, el1=2: el1 + x", {}, false},
      {"f = lambda x, y=el1: x", {0}, false},
      {"f = lambda x: x, el1", {0}, false},
      {"def show(el1, *args, n=el1, **el2): pass", {0}, false},
      {"def show(self, el1: int = 3) -> None: pass", {}, false},
      {"def el1(): pass", {}, true},
      {"class el1(Base): pass", {}, true},
      {"class Page(el1): pass", {0}, false},
      // Comprehensions: their variable in their whole bracket, but for the
      // first iterable, which the statement's scope evaluates.
      {"rows = [el1.text for el1 in items]", {}, false},
      {"rows = {el1: 1 for el1 in items if el1}", {}, false},
      {"rows = [x for el1 in el1 for x in el1]", {0}, false},
      {"rows = [f'{el1}' for el1 in items]", {}, false},
      {"rows = [el1 for x in items]", {0}, false},
      {"print(sum(el1.size for el1 in items), el1)", {0}, false},
      {"rows = [el1.text\n        for el1 in items]", {}, false},
      // Loops, contexts, handlers, targets.
      {"for el1 in rows: pass", {}, true},
      {"for i, (el1, x) in enumerate(rows): pass", {}, true},
      {"for el1.x in rows: pass", {0}, false},
      {"for x in el1: pass", {0}, false},
      {"with open(p) as el1: pass", {}, true},
      {"with el1 as f: pass", {0}, false},
      {"except ValueError as el1: pass", {}, true},
      {"except el1: pass", {0}, false},
      {"el1, x = pair", {}, true},
      {"[el1, *rest] = pair", {}, true},
      {"el1[0] = 1", {0}, false},
      {"el1.text = 'x'", {0}, false},
      {"x[el1] = 1", {0}, false},
      {"el1: int = 3", {}, true},
      {"x: el1 = 3", {0}, false},
      {"if (el1 := find()): pass", {}, true},
      {"import el1", {}, true},
      {"import os as el1", {}, true},
      {"from pages import el1, other", {}, true},
      {"from el1 import x", {}, false},
      {"global el1", {}, false},
      {"print(f'{el1=}')", {0}, false},
      {"print(f'{el1!r:>10}')", {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Source source = readText(c.text);
    std::vector<std::size_t> lines;
    bool binds = false;
    for (const Statement& st : source.statements) {
      for (const std::size_t line : linesReading(st, "el1")) lines.push_back(line);
      binds = binds || bindsName(st, "el1");
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(binds, c.binds);
  }
  EXPECT_FALSE(bindsName(readText("el1 = 1").statements.front(), ""));
}

TEST(PythonSource, ReadsByLineCallsBracketsAndLinesInsideLiterals) {
  const std::vector<std::string> lines = splitScriptLines(
      "NOTE = \"\"\"\n"              // 0
      "el1.click()\n"                // 1: inside the literal
      "\"\"\" + el1.text\n"          // 2: the literal closes, then a read
      "check(a,\n"                   // 3
      "      el1)  # el1\n"          // 4
      "x = 'a\\\n"                   // 5
      "el1'\n"                       // 6: inside a continued literal
      "el1 = driver.find_element_by_id('p:id/a')[0]\n"  // 7
      "driver.quit(");               // 8: left open
  const Source source = readSource(lines);
  EXPECT_EQ(source.insideString,
            (std::vector<bool>{false, true, true, false, false, false, true, false, false}));
  // A literal left open across an escaped line end onto an empty line: the
  // empty line begins inside it, and the line after does not.
  EXPECT_EQ(readSource({"x = 'a \\\n", "\n", "y = 1\n"}).insideString, (std::vector<bool>{false, true, false}));
  std::vector<std::size_t> reading;
  for (std::size_t line = 0; line < lines.size(); ++line)
    if (readsNameOn(source, line, "el1")) reading.push_back(line);
  EXPECT_EQ(reading, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(linesReading(source.statements[1], "el1"), (std::vector<std::size_t>{4}));
  EXPECT_EQ(source.statementsOn(1), (std::vector<std::size_t>{0}));
  EXPECT_EQ(source.statementsOn(4), (std::vector<std::size_t>{1}));

  const Statement& lookup = source.statements[3];
  const std::optional<std::size_t> args = callArguments(lookup, "find_element_by_id");
  ASSERT_TRUE(args.has_value());
  EXPECT_EQ(lookup.tokens[*args].text, "'p:id/a'");
  EXPECT_EQ(closingBracket(lookup, *args - 1), std::optional<std::size_t>(*args + 1));
  EXPECT_FALSE(callArguments(lookup, "find_element").has_value());
  EXPECT_FALSE(callArguments(readText("x = 'find_element_by_id(1)'").statements.front(), "find_element_by_id")
                   .has_value());
  EXPECT_EQ(openBrackets(lookup), 0);
  EXPECT_EQ(openBrackets(source.statements.back()), 1);
  EXPECT_EQ(openBrackets(readText("f([{'(' ").statements.front()), 3);

  // The matcher every step reader shares: a bracket in a text or a comment
  // neither opens nor closes one.
  struct Close {
    const char* text;
    std::optional<std::string> closedBy;  // the tokens from "f" to the close
  } closes[] = {
      {"f(a, (b), [c])", "f(a,(b),[c])"},
      {"f(')', ']') + 1", "f(')',']')"},
      {"f([1, ')'] # )\n, 2) + 1", "f([1,')'],2)"},
      {"f((1, 2) # )", std::nullopt},
  };
  for (const Close& c : closes) {
    const Statement st = readText(c.text).statements.front();
    const std::optional<std::size_t> close = closingBracket(st.tokens, 1);
    EXPECT_EQ(close, closingBracket(st, 1)) << c.text;
    std::optional<std::string> joined;
    if (close) {
      joined = "";
      for (std::size_t i = 0; i <= *close; ++i) *joined += st.tokens[i].text;
    }
    EXPECT_EQ(joined, c.closedBy) << c.text;
  }
}

// Python reads an identifier in its NFKC form (PEP 3131): a name spelt
// with fullwidth letters or digits is the ASCII name to every reader, while
// the token keeps what the line holds.
TEST(PythonSource, NamesAreReadInTheirNfkcForm) {
  struct Case {
    std::string line;
    std::string code;      // tokenLine
    std::string assigned;  // assignedName of the first statement
    bool readsEl1;         // some statement reads el1
    bool bindsEl1;         // some statement binds el1
  };
  const Case cases[] = {
      {"\xEF\xBD\x84\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x96\xEF\xBD\x85\xEF\xBD\x92.back()", "driver.back()", "", false,
       false},  // ｄｒｉｖｅｒ.back()
      {"el\xEF\xBC\x91.click()", "el1.click()", "", true, false},  // el１.click()
      {"el1.\xEF\xBD\x83lick()", "el1.click()", "", true, false},  // el1.ｃlick()
      {"el\xEF\xBC\x91 = driver.find_element_by_id('a')", "el1=driver.find_element_by_id('')", "el1", false, true},
      {"driver = webdriver.\xEF\xBC\xB2" "emote(url, caps)", "driver=webdriver.Remote(url,caps)", "driver", false,
       false},  // webdriver.Ｒemote
      {"\xEF\xBD\x94ime.sleep(1)", "time.sleep(1)", "", false, false},  // ｔime.sleep(1)
      {"for \xEF\xBD\x85l1 in rows: pass", "for el1 in rows:pass", "", false, true},  // ｅl1
      {"\xEF\xAC\x81nd = el1", "find=el1", "find", true, false},  // ﬁnd (the ligature)
      {"x = '\xEF\xBD\x84river' # el\xEF\xBC\x91", "x=''", "x", false, false},  // no NFKC in texts or comments
      // Kept as written: a keyword's form (Python matches keywords by their
      // bytes, so `ｉｆ` is a name), a form that is no identifier, bytes that
      // are no UTF-8 (in Python's own order: the characters as written
      // first, so `el₁` is refused though its form `el1` would do).
      {"\xEF\xBD\x89\xEF\xBD\x86 = el1", "\xEF\xBD\x89\xEF\xBD\x86=el1", "\xEF\xBD\x89\xEF\xBD\x86", true, false},
      {"\xEF\xBC\x91" "x = 2", "\xEF\xBC\x91" "x=2", "\xEF\xBC\x91" "x", false, false},  // １x: "1x"
      {"a\xEF\xB9\x92" "b = el1", "a\xEF\xB9\x92" "b=el1", "a\xEF\xB9\x92" "b", true, false},  // a﹒b: "a.b"
      {"el\xEF\xBC = 1", "el\xEF\xBC=1", "el\xEF\xBC", false, false},
      {"el\xE2\x82\x81 = 1", "el\xE2\x82\x81=1", "el\xE2\x82\x81", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(tokenLine(c.line), c.code);
    const Source source = readText(c.line);
    ASSERT_FALSE(source.statements.empty());
    EXPECT_EQ(assignedName(source.statements.front()), c.assigned);
    bool reads = false, binds = false;
    for (const Statement& st : source.statements) {
      reads = reads || readsName(st, "el1");
      binds = binds || bindsName(st, "el1");
      // Every token still points at what the line holds.
      for (const Token& t : st.tokens) {
        EXPECT_EQ(c.line.substr(t.column, t.width()), t.asWritten());
        EXPECT_EQ(t.written.empty(), t.asWritten() == t.text);
      }
    }
    EXPECT_EQ(reads, c.readsEl1);
    EXPECT_EQ(binds, c.bindsEl1);
  }

  // A name made NFKC keeps its place: the statement after it, a call's
  // arguments and the lines a read is on.
  const Source source = readSource({"el\xEF\xBC\x91 = driver.find_element_by_id('p:id/a')\n",
                                    "\xEF\xBD\x85l1.click(); driver.back()\n"});
  ASSERT_EQ(source.statements.size(), 3u);
  const Statement& lookup = source.statements[0];
  EXPECT_EQ(lookup.tokens[0].text, "el1");
  EXPECT_EQ(lookup.tokens[0].written, "el\xEF\xBC\x91");
  EXPECT_EQ(lookup.tokens[1].column, 6u);
  EXPECT_EQ(lookup.tokens[*callArguments(lookup, "find_element_by_id")].text, "'p:id/a'");
  EXPECT_TRUE(readsNameOn(source, 1, "el1"));
  EXPECT_EQ(source.statements[2].tokens[0].column, 15u);
  EXPECT_EQ(tokenLines(source, 2),
            (std::vector<std::string>{"el1=driver.find_element_by_id('')", "el1.click()driver.back()"}));
}

// f-strings are read by the grammar of the Python that runs the job: from
// 3.12 (PEP 701) a replacement field is code that may hold the literal's own
// quote, other f-strings, line ends and comments.
class FStringRulesOf {
 public:
  explicit FStringRulesOf(FStringRules rules) : before_(setFStringRules(rules)) {}
  ~FStringRulesOf() { setFStringRules(before_); }
  FStringRulesOf(const FStringRulesOf&) = delete;
  FStringRulesOf& operator=(const FStringRulesOf&) = delete;

 private:
  FStringRules before_;
};

TEST(PythonSource, FStringsAreReadByTheHostsRules) {
  EXPECT_EQ(fStringRules(), FStringRules::Pep701);  // without a host
  struct Case {
    std::string text;
    // By the rules before 3.12 and by those of 3.12: the token line, where
    // the line's comment is, and whether el1 is read.
    std::string codeBefore, code;
    std::optional<std::size_t> commentBefore, comment;
    bool readsBefore, reads;
  };
  const Case cases[] = {
      {"print(f\"{\"#\"}\"); driver.back()", "print(''", "print('')driver.back()", 10, std::nullopt, false, false},
      {"print(f\"{\"#\"}\")", "print(''", "print('')", 10, std::nullopt, false, false},
      {"x = f'{d['el1']}' + y", "x='' el1 ''+y", "x=''+y", std::nullopt, std::nullopt, true, false},
      {"x = f'{f'{el1}'}'  # c", "x=''{el1}''", "x=''", 19, 19, true, true},
      {"x = f\"{el1!r:>{width}}\" # c", "x=''", "x=''", 24, 24, true, true},
      {"x = f'\\N{DIGIT ONE}{el1}' # c", "x=''", "x=''", 26, 26, true, true},
      {"x = f'{\"}\"}' # c", "x=''", "x=''", 13, 13, false, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const FStringRules rules : {FStringRules::BeforePep701, FStringRules::Pep701}) {
      const FStringRulesOf held(rules);
      const bool now = rules == FStringRules::Pep701;
      SCOPED_TRACE(now ? "3.12" : "3.11");
      EXPECT_EQ(tokenLine(c.text), now ? c.code : c.codeBefore);
      EXPECT_EQ(commentAt(c.text), now ? c.comment : c.commentBefore);
      EXPECT_EQ(readText(c.text).commentColumn[0], now ? c.comment : c.commentBefore);
      bool reads = false;
      for (const Statement& st : readText(c.text).statements) reads = reads || readsName(st, "el1");
      EXPECT_EQ(reads, now ? c.reads : c.readsBefore);
    }
  }

  {
    // Doubled braces are text, not a field.
    const FStringRulesOf held(FStringRules::Pep701);
    EXPECT_FALSE(readsName(readText("x = f'{other}{{el1}}'").statements.front(), "el1"));
    EXPECT_TRUE(readsName(readText("x = f'{{{el1}}}'").statements.front(), "el1"));
  }

  // A field over several lines, with comments, in a literal not tripled
  // (3.12): one token over four lines, the lines after its first inside it,
  // the comments in it comments, and its names read on its first line.
  const std::vector<std::string> lines = splitScriptLines(
      "print(f\"{', '.join([  # the \" stays\n"  // 0
      "    el1.text,  # }\"\n"                   // 1
      "    name])}\")\n"                         // 2
      "driver.back()\n");                        // 3
  {
    const FStringRulesOf held(FStringRules::Pep701);
    const Source source = readSource(lines);
    ASSERT_EQ(source.statements.size(), 2u);
    EXPECT_EQ(source.statements[0].lastLine, 2u);
    EXPECT_EQ(source.statements[1].tokens.front().text, "driver");
    EXPECT_EQ(source.insideString, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(source.commentColumn,
              (std::vector<std::optional<std::size_t>>{22, 15, std::nullopt, std::nullopt}));
    // Read alone, the first line leaves the field open: no comment.
    EXPECT_EQ(commentAt(lines[0]), std::nullopt);
    EXPECT_EQ(linesReading(source.statements[0], "el1"), (std::vector<std::size_t>{0}));
    EXPECT_EQ(tokenLines(source, 4), (std::vector<std::string>{"print(''", "", ")", "driver.back()"}));
    const std::optional<StringLiteral> literal = stringLiteralAt(lines[0] + lines[1] + lines[2], 6);
    ASSERT_TRUE(literal && literal->closed);
    EXPECT_EQ(literal->end, lines[0].size() + lines[1].size() + 12);
  }
  {
    // Before 3.12 the literal ends at its first matching quote.
    const FStringRulesOf held(FStringRules::BeforePep701);
    const Source source = readSource(lines);
    EXPECT_EQ(source.insideString, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(stringLiteralAt(lines[0], 6)->end, 29u);
    EXPECT_EQ(source.commentColumn,
              (std::vector<std::optional<std::size_t>>{std::nullopt, 15, std::nullopt, std::nullopt}));
  }

  // Nested deeper than Python allows, or never closed: read to an end, and
  // an open field leaves the literal open.
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "f'{";
  EXPECT_FALSE(stringLiteralAt(nested, 0)->closed);
  EXPECT_FALSE(stringLiteralAt("f'{x", 0)->closed);
  EXPECT_FALSE(stringLiteralAt("f'{x:{'", 0)->closed);
  EXPECT_FALSE(stringLiteralAt("f'{x\xFF\\", 0)->closed);

  // The versions: 3.12 and later read by PEP 701, 3.8 to 3.11 by the old
  // rules.
  const FStringRules before = setHostPythonVersion(3, 11);
  EXPECT_EQ(fStringRules(), FStringRules::BeforePep701);
  setHostPythonVersion(3, 12);
  EXPECT_EQ(fStringRules(), FStringRules::Pep701);
  setHostPythonVersion(4, 0);
  EXPECT_EQ(fStringRules(), FStringRules::Pep701);
  setHostPythonVersion(3, 8);
  EXPECT_EQ(fStringRules(), FStringRules::BeforePep701);
  setFStringRules(before);
}

}  // namespace
}  // namespace brannic
