/*
 * Tests the parser that turns a Python test script into a list of test cases, each a list of step
 * records: locator or device steps, tap steps and wait steps. It also tests the helpers that read
 * the script once, split its lines, find a coding declaration and refuse bytes that cannot be read
 * as UTF-8. The fixture gives each test a fresh temporary root with an empty output folder.
 * `parse` writes the script bytes to one fixed file and runs `TestCaseParse` for the app "App",
 * whose folders land under output/App. `summary` reduces the records to short words, so each table
 * case compares a single string.
 */
#include "parsing/script_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "parsing/script_text.h"
#include "platform/values/errors.h"

namespace brannic {
namespace {

namespace fs = std::filesystem;

// A fresh output root with a script file in it.
class ParseFixture : public ::testing::Test {
 protected:
  // mkdtemp fills in the six X's in place, which is why it writes through `data()`. A null return
  // means no directory was made, and the ASSERT stops the test before any path is used. Only the
  // output folder is made here; the App folder is left for the parser to create.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brannic_parse_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    output = (fs::path(root) / "trallo_output").string();
    fs::create_directory(output);
  }
  // Removes the whole root: the script, the output folder and every folder the parser made.
  void TearDown() override { fs::remove_all(root); }

  // Every call writes the same script.py, so each call replaces the previous script. Binary mode
  // keeps CR LF and lone CR bytes exactly as given, which the line-end tests rely on.
  std::string writeScript(const std::string& bytes) {
    std::string path = (fs::path(root) / "script.py").string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A new parser is built for each call, so the result reflects only the bytes just written.
  List parse(const std::string& bytes) {
    TestCaseParse parser(writeScript(bytes), output, "App");
    return parser.getTestCaseList();
  }
  // The folder under which the parser makes the `<k>` and `<k>_` folder pair for each test case k.
  fs::path appFolder() const { return fs::path(output) / "App"; }

  std::string root;
  std::string output;
};

// One word per record: S (locator or device step), T (tap step), W (wait
// step), then the line number and, for numbered steps, [folder/stem].
// Test cases are separated by " | ".
std::string summary(const List& testCaseList) {
  std::string out;
  for (std::size_t k = 0; k < testCaseList.size(); ++k) {
    // A separator goes before every test case but the first, and each word gets a leading blank.
    // For test cases [S2] and [] this builds " S2[0/01] |", which becomes "S2[0/01] |" once the
    // first character is dropped.
    if (k) out += " |";
    for (const Value& v : testCaseList[k].asList()) {
      const Dict& rec = v.asDict();
      std::string word;
      // A tap record is recognised by its tapX key. Otherwise an empty screenshotPathInit marks a
      // wait step, since waits take no number.
      if (rec.contains("tapX"))
        word = "T";
      else if (rec.at("screenshotPathInit").asStr().empty())
        word = "W";
      else
        word = "S";
      word += std::to_string(rec.at("line").asInt());
      if (word[0] != 'W') {
        // The folder is the name of the screenshot's parent directory and the number is the file's
        // stem. A path whose last parts are 0 and 01 plus an extension gives [0/01].
        fs::path p(rec.at("screenshotPathInit").asStr());
        word += "[" + p.parent_path().filename().string() + "/" + p.stem().string() + "]";
      }
      out += " " + word;
    }
  }
  // Drops the leading blank. A list holding one empty test case gives "", which is what the
  // empty-script cases expect.
  return out.empty() ? out : out.substr(1);
}

// The parser reads a line of this form as the start of a new test case. The tables also use a
// shorter argument list, and it gives the same result.
const char* kDriver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', caps)\n";

TEST_F(ParseFixture, LineKindsOrderCommentsAndTestCaseBounds) {
  const std::string d = kDriver;
  struct Case {
    const char* name;
    std::string script;
    const char* expected;
  };
  const Case cases[] = {
      {"empty script: one empty test case", "", ""},
      {"no line passes a test", "import time\n\ndriver.quit()\n", ""},
      {"locator, tap and wait on one line, in that order",
       d + "el = driver.find_element('id', 'a'); driver.tap([(1, 2)]); time.sleep(1)\nel.click()\n",
       "S2[0/01] T2[0/02] W2"},
      {"device steps and a wait that takes no number",
       d + "driver.back()\ntime.sleep(2)\ndriver.press_keycode(4)\ndriver.swipe(1, 2, 3, 4)\nx\n",
       "S2[0/01] W3 S4[0/02] S5[0/03]"},
      {"find_elements is a locator, driver.back without () is not",
       d + "els = driver.find_elements('id', 'a')\nels[0].click()\ndriver.back\n", "S2[0/01]"},
      {"swipe and sleep on one line: device step then wait step",
       d + "driver.swipe(1, 2, 3, 4); time.sleep(1)\nx\n", "S2[0/01] W2"},
      {"a comment is never a step, in the first column or indented",
       d + "#driver.find_element('id', 'a')\n#time.sleep(1)\n    # driver.back()\nx\n", ""},
      {"sleep by its short name is no step, a fractional wait is one",
       d + "sleep(1)\ntime.sleep(0.5)\n", "W3"},
      {"a commented driver-creation line starts nothing",
       d + "driver.back()\n#driver = webdriver.Remote(u, caps)\ndriver.back()\nx\n",
       "S2[0/01] S4[0/02]"},
      {"a driver-creation line that holds steps gives no record",
       "driver = webdriver.Remote(u, caps); driver.find_element('id', 'a'); time.sleep(1)\n", ""},
      {"driver-creation lines close test cases and restart the numbering",
       d + "driver.back()\nx\n" + d + "driver.back()\ndriver.back()\nx\n",
       "S2[0/01] | S5[1/01] S6[1/02]"},
      {"steps before the first driver-creation line take folder -1",
       "driver.back()\n" + d + "driver.back()\nx\n", "S1[-1/01] S3[0/01]"},
      {"no driver-creation line: one test case in folder -1",
       "driver.back()\ndriver.back()\nx\n", "S1[-1/01] S2[-1/02]"},
      {"a last driver-creation line without steps ends with an empty case",
       d + "driver.back()\nx\n" + d, "S2[0/01] |"},
      {"blanks before a call's parenthesis change no kind",
       d + "driver.back ()\ntime.sleep (1)\ndriver.press_keycode\t(4)\ndriver.swipe (1, 2, 3, 4, 5)\n"
           "el = driver.find_element_by_id ('a')\nx\n",
       "S2[0/01] W3 S4[0/02] S5[0/03] S6[0/04]"},
      {"after a byte-order mark a comment is still a comment",
       "\xEF\xBB\xBF#driver.back()\nx\n", ""},
      {"a comment adds no step to a step line",
       d + "driver.back()  # no time.sleep needed\ntime.sleep(1)  # as after driver.back()\n"
           "el = driver.find_element_by_id('a')  # driver.tap([(1, 2)])\nx\n",
       "S2[0/01] W3 S4[0/02]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder creation skips a test case whose `<k>` folder already exists, so each case clears the
    // App folder to start from nothing.
    fs::remove_all(appFolder());
    EXPECT_EQ(summary(parse(c.script)), c.expected);
  }
}

TEST_F(ParseFixture, HandleActionAndLineNumbers) {
  List list = parse(std::string(kDriver) + "\n    el = driver.find_element('id', 'a')  \n" +
                    "    el.click()\ndriver.back()\ndriver.press_keycode(66)\nx\ntime.sleep(3)  ");
  const List& tc = list[0].asList();
  // Four records: the locator, back, keycode and the wait. `el.click()` and `x` give no record.
  ASSERT_EQ(tc.size(), 4u);
  const Dict& locator = tc[0].asDict();
  // The handle keeps the leading indentation and trailing blanks and drops only the line end. The
  // action is the next line, line end included.
  EXPECT_EQ(locator.at("handle").asStr(), "    el = driver.find_element('id', 'a')  ");
  EXPECT_EQ(locator.at("action").asStr(), "    el.click()\n");
  EXPECT_EQ(locator.at("line").asInt(), 3);  // blank lines count
  // Two step lines in a row: the first takes the second as its action and
  // the second still gives its own record.
  EXPECT_EQ(tc[1].asDict().at("action").asStr(), "driver.press_keycode(66)\n");
  EXPECT_EQ(tc[2].asDict().at("handle").asStr(), "driver.press_keycode(66)");
  // A wait step on a last line without a line end keeps all its characters.
  EXPECT_EQ(tc[3].asDict().at("handle").asStr(), "time.sleep(3)  ");
  EXPECT_EQ(tc[3].asDict().at("line").asInt(), 8);

  List first = parse("driver.back()\nx\n");
  EXPECT_EQ(first[0].asList()[0].asDict().at("line").asInt(), 1);
}

TEST_F(ParseFixture, TestCaseFunctionIndexCountsMarkersUpToTheStepsOwnLine) {
  List list = parse(
      "import time\n"                          // 1
      "driver.back()\n"                        // 2: no marker yet
      "# test case 1\n"                        // 3
      "x\n"                                    // 4
      "driver.back()\n"                        // 5: one marker
      "x\n"                                    // 6
      "x\n"                                    // 7
      "x\n"                                    // 8
      "    # test case 2\n"                    // 9: indented markers count too
      "driver.back()  # test case 3\n"         // 10: its own marker counts
      "x\n");
  // The index counts "# test case" marker comments from the top of the script up to and including
  // the step's own line.
  const List& tc = list[0].asList();
  ASSERT_EQ(tc.size(), 3u);
  EXPECT_EQ(tc[0].asDict().at("testCaseFunctionIndex").asInt(), 0);
  EXPECT_EQ(tc[1].asDict().at("testCaseFunctionIndex").asInt(), 1);
  EXPECT_EQ(tc[2].asDict().at("testCaseFunctionIndex").asInt(), 3);
}

TEST_F(ParseFixture, LineEndsCrLfAndLoneCrReadLikeLf) {
  const std::string lf = std::string(kDriver) +
                         "el = driver.find_element('id', 'a')\nel.click()\ndriver.tap([(5, 6)])\n"
                         "time.sleep(1)\n";
  std::string crlf, cr;
  // Builds the CR LF and lone-CR forms by replacing each LF of the same script, so only the line
  // ends differ.
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  const List expected = parse(lf);
  ASSERT_EQ(summary(expected), "S2[0/01] T4[0/02] W5");
  for (const std::string& variant : {crlf, cr}) {
    List got = parse(variant);
    // Whole lists must compare equal, so line numbers, handles and actions all match the LF parse.
    // The inner loop then checks that no CR survives into a handle or action.
    EXPECT_EQ(got, expected);
    for (const Value& v : got[0].asList()) {
      EXPECT_EQ(v.asDict().at("handle").asStr().find('\r'), std::string::npos);
      EXPECT_EQ(v.asDict().at("action").asStr().find('\r'), std::string::npos);
    }
  }
  // Each of CR LF, CR and LF ends a line and becomes LF, while the last line keeps no end. In
  // "a\r\n\r\rb\nc" the two lone CRs give two empty lines between "a" and "b".
  EXPECT_EQ(splitScriptLines("a\r\n\r\rb\nc"), (std::vector<std::string>{"a\n", "\n", "\n", "b\n", "c"}));
}

TEST(TapPoint, FirstPointOfTheCall) {
  struct Case {
    const char* line;
    long long x, y;
  };
  const Case cases[] = {
      {"driver.tap([(540, 960)])\n", 540, 960},
      {"driver.tap([ (100, 200), ])  # (1, 2)", 100, 200},
      {"    driver.tap([( 100 ,  200 )])  \n", 100, 200},
      {"driver.tap([(-5,+7)])", -5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The second argument is the line number used only in error texts. The cases accept inner
    // blanks, a trailing comma in the list, a trailing comment holding another pair, and signs,
    // with "+7" read as 7.
    auto [x, y] = readTapPoint(c.line, 1);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(TapPoint, MalformedTapLinesNameTheirLine) {
  // Each a ValueError of the rule table that names the line and says what
  // to write: a tap the job would perform otherwise than Python.
  struct Case {
    const char* line;
    const char* why;
  };
  const Case cases[] = {
      {"driver.tap([(540, 460)], 500)", "a tap with a duration"},
      {"driver.tap([(540, 460), (540, 1000)])", "a tap of 2 points"},
      {"driver.tap(points)", "read only as a list"},
      {"driver.tap([(12", "no whole driver.tap(...) call"},
      {"driver.tap([(x, 2)])", "two whole numbers"},
      {"driver.tap([(1.5, 2)])", "two whole numbers"},
      {"driver.tap([(1, y)])", "two whole numbers"},
      {"driver.tap([(12)])", "two whole numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      readTapPoint(c.line, 42);
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      EXPECT_EQ(text.find("line 42: "), 0u) << text;
      EXPECT_NE(text.find(c.why), std::string::npos) << text;
      EXPECT_NE(text.find("write it so"), std::string::npos) << text;
    }
  }
}

TEST_F(ParseFixture, WalkErrorsNameTheLineAndMakeNoTestCaseFolder) {
  const std::string d = kDriver;
  struct Case {
    std::string script;
    const char* lineText;
    bool isIndexError;
  };
  const Case cases[] = {
      {d + "x\ndriver.find_element('id', 'a')", "line 3", true},
      {d + "driver.tap([(1, 2)])\n", "line 2", true},
      {d + "driver.tap(points)\nx\n", "line 2", false},
      {d + "\n\ndriver.tap([(a, 2)])\nx\n", "line 4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fs::remove_all(appFolder());
    try {
      parse(c.script);
      ADD_FAILURE() << "no error";
    } catch (const IndexError& e) {
      EXPECT_TRUE(c.isIndexError);
      EXPECT_NE(std::string(e.what()).find(c.lineText), std::string::npos) << e.what();
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.isIndexError);
      EXPECT_NE(std::string(e.what()).find(c.lineText), std::string::npos) << e.what();
    }
    // After any walk error the App folder exists but folder 0 does not, so test-case folders are
    // made only once the walk has succeeded.
    EXPECT_TRUE(fs::is_directory(appFolder()));
    EXPECT_FALSE(fs::exists(appFolder() / "0"));
  }
  // A wait step is fine on the last line.
  fs::remove_all(appFolder());
  // A wait step takes no action line, so ending the script on one raises nothing.
  EXPECT_EQ(summary(parse(d + "time.sleep(1)")), "W2");
}

TEST_F(ParseFixture, FoldersOfEveryTestCaseAfterTheWalk) {
  const std::string d = kDriver;
  // No line that passes a test, or no line at all: one empty test case,
  // whose folders are still made.
  for (const std::string script : {"", "import time\n\ndriver.quit()\n"}) {
    SCOPED_TRACE(script);
    fs::remove_all(appFolder());
    List list = parse(script);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].asList().empty());
    EXPECT_TRUE(fs::is_directory(appFolder() / "0"));
    EXPECT_TRUE(fs::is_directory(appFolder() / "0_"));
    EXPECT_FALSE(fs::exists(appFolder() / "1"));
  }
  // Without any driver-creation line the steps point into folder -1, which
  // is not made; folder 0 is.
  fs::remove_all(appFolder());
  // Steps before any driver line point into folder -1, which is never created, while folder 0 and
  // 0_ are.
  parse("driver.back()\nx\n");
  EXPECT_TRUE(fs::is_directory(appFolder() / "0_"));
  EXPECT_FALSE(fs::exists(appFolder() / "-1"));

  fs::remove_all(appFolder());
  // Two driver lines give test cases 0 and 1, each with its `<k>` and `<k>_` folders. The steps
  // before the first driver line create nothing for -1, and no folder 2 appears.
  parse("driver.back()\n" + d + "driver.back()\nx\n" + d + "x\n");
  EXPECT_TRUE(fs::is_directory(appFolder() / "0"));
  EXPECT_TRUE(fs::is_directory(appFolder() / "0_"));
  EXPECT_TRUE(fs::is_directory(appFolder() / "1"));
  EXPECT_TRUE(fs::is_directory(appFolder() / "1_"));
  EXPECT_FALSE(fs::exists(appFolder() / "-1"));
  EXPECT_FALSE(fs::exists(appFolder() / "2"));

  // An existing <k> means nothing is made for k, not even <k>_.
  fs::remove_all(appFolder());
  // A folder 0 made beforehand makes the parser skip test case 0 entirely, while test case 1 still
  // gets its folders.
  fs::create_directories(appFolder() / "0");
  parse(d + "driver.back()\nx\n" + d);
  EXPECT_FALSE(fs::exists(appFolder() / "0_"));
  EXPECT_TRUE(fs::is_directory(appFolder() / "1_"));

  // <k>_ without <k>: <k> is made, then making <k>_ fails.
  fs::remove_all(appFolder());
  // Only 0_ exists beforehand: creating 0 succeeds, then creating 0_ raises OSError, and folder 0
  // is left in place.
  fs::create_directories(appFolder() / "0_");
  EXPECT_THROW(parse(d), OSError);
  EXPECT_TRUE(fs::is_directory(appFolder() / "0"));
}

TEST_F(ParseFixture, ReadingFailures) {
  // A missing script, a missing output root, a line not readable as UTF-8, and a NUL inside the
  // script path or the app name are each refused. None of them creates the App folder.
  EXPECT_THROW(TestCaseParse((fs::path(root) / "missing.py").string(), output, "App"), OSError);
  EXPECT_THROW(TestCaseParse(writeScript("x\n"), (fs::path(root) / "no_root").string(), "App"), OSError);
  EXPECT_THROW(TestCaseParse(writeScript("driver.back()\n\xff\n"), output, "App"), UnicodeDecodeError);
  // A NUL must not cut a path short: "script.py\0x" is not "script.py".
  EXPECT_THROW(TestCaseParse(writeScript("x\n") + std::string("\0x", 2), output, "App"), ValueError);
  EXPECT_THROW(TestCaseParse(writeScript("x\n"), output, std::string("App\0x", 5)), ValueError);
  EXPECT_FALSE(fs::exists(appFolder()));
}

TEST_F(ParseFixture, EachCallBuildsNewRecordsThatChangeInPlace) {
  TestCaseParse parser(writeScript(std::string(kDriver) + "driver.back()\ndriver.back()\nx\n"), output,
                       "App");
  // `fileLines` holds the four script lines as read.
  EXPECT_EQ(parser.fileLines.size(), 4u);
  List list = parser.getTestCaseList();
  List again = parser.getTestCaseList();
  // Each call returns a new list object (`is` compares identity), yet its contents equal the
  // previous call's.
  EXPECT_FALSE(list.is(again));
  EXPECT_EQ(list, again);

  // Later stages fill a record through the list; only that record changes.
  Dict step = list[0].asList()[0].asDict();
  Dict widget = step.at("widget").asDict();
  widget["x"] = 1;
  step["sIndex"] = 3;
  step["nextXml"] = "<hierarchy/>";
  const Dict& seen = list.at(0).asList().at(0).asDict();
  EXPECT_EQ(seen.get("sIndex"), Value(3));
  // The new key comes last, so the keys keep their insertion order.
  EXPECT_EQ(seen.keys().back(), "nextXml");
  EXPECT_EQ(seen.at("widget").asDict().get("x"), Value(1));
  // Each record has its own widget, and the list from the other call keeps its records unchanged.
  EXPECT_TRUE(list[0].asList()[1].asDict().at("widget").asDict().empty());
  EXPECT_TRUE(again[0].asList()[0].asDict().at("widget").asDict().empty());
}

// The script read once: its lines, line end, text and statements come from
// the bytes given, and a parse made from it never reads the file again.
TEST_F(ParseFixture, ScriptTextIsTheOneReadingOfTheScript) {
  struct Case {
    std::string bytes, lineEnd, text;
    std::size_t lines;
  };
  const std::string body = std::string(kDriver) + "driver.back()\nx = 1\n";
  std::string crlf, cr;
  for (char c : body) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  // `text` keeps the bytes' own line ends and drops only a leading byte-order mark. `lineEnd` is
  // the kind found in the bytes, and a script with no line end gets "\n". Here every line holds
  // one statement.
  const Case cases[] = {
      {body, "\n", body, 3},
      {crlf, "\r\n", crlf, 3},
      {cr, "\r", cr, 3},
      {"\xEF\xBB\xBF" + body, "\n", body, 3},
      {"driver.back()", "\n", "driver.back()", 1},
  };
  for (const Case& c : cases) {
    const ScriptText script = scriptTextOf("s.py", c.bytes);
    EXPECT_EQ(script.path, "s.py");
    EXPECT_EQ(script.bytes, c.bytes);
    EXPECT_EQ(script.text, c.text);
    EXPECT_EQ(script.lineEnd, c.lineEnd) << c.bytes;
    EXPECT_EQ(script.lines, splitScriptLines(c.bytes));
    EXPECT_EQ(script.lines.size(), c.lines);
    EXPECT_EQ(script.source.statements.size(), c.lines);
  }

  // The parse takes the lines as read: the file saved anew (or gone)
  // afterwards changes nothing of it.
  const std::string path = writeScript(body);
  // The script is read once here. The file is then rewritten with three steps, yet the parse built
  // from the earlier reading still shows one step, and after the file is removed its lines are
  // still those read.
  const ScriptText script = readScriptText(path);
  writeScript(std::string(kDriver) + "driver.back()\ndriver.back()\ndriver.back()\n");
  EXPECT_EQ(summary(TestCaseParse(script, output, "App").getTestCaseList()), "S2[0/01]");
  fs::remove(path);
  EXPECT_EQ(TestCaseParse(script, output, "App").fileLines, script.lines);
}

// A coding declaration as Python finds it, and the names it reads as UTF-8.
TEST(CodingDeclaration, FoundWherePythonFindsIt) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> line;
    std::string name;
  };
  const Case cases[] = {
      {"# -*- coding: latin-1 -*-\nx = 1\n", 0, "latin-1"},
      {"#!/usr/bin/env python3\n# vim: set fileencoding=utf-8 :\n", 1, "utf-8"},
      {"\n  \t# coding=cp1252\n", 1, "cp1252"},
      {"\xEF\xBB\xBF# coding: utf8\n", 0, "utf8"},
      // The first "coding" with a name after it counts.
      {"# coding: , then coding:latin_1\n", 0, "latin_1"},
      // Not a comment alone on its line, or past the second line.
      {"x = 1  # coding: latin-1\n", std::nullopt, ""},
      {"x = 1\n# coding: latin-1\n", std::nullopt, ""},
      {"#\n#\n# coding: latin-1\n", std::nullopt, ""},
      {"s = '# coding: latin-1'\n", std::nullopt, ""},
      {"# coding latin-1\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    // The line found is a zero-based index. The declaration must be a comment alone on one of the
    // first two lines, and a leading byte-order mark is skipped. "coding" must be followed by ":"
    // or "=" and then a name; the first such "coding" with a name wins.
    const auto found = codingDeclaration(splitScriptLines(c.bytes));
    ASSERT_EQ(found.has_value(), c.line.has_value()) << c.bytes;
    if (!found) continue;
    EXPECT_EQ(found->line, *c.line) << c.bytes;
    EXPECT_EQ(found->name, c.name) << c.bytes;
  }
  // Case and the "-" or "_" spelling do not matter, the -unix and -sig suffixes and "u8" are
  // accepted, and "utf-80" shows that a matching prefix alone is not enough.
  for (const char* name : {"utf-8", "UTF-8", "utf8", "UTF8", "utf_8", "Utf_8", "utf-8-unix", "utf-8-sig", "u8"})
    EXPECT_TRUE(declaresUtf8(name)) << name;
  for (const char* name : {"latin-1", "iso-8859-15", "cp1252", "ascii", "utf-16", "utf-32", "utf-7", "utf-80"})
    EXPECT_FALSE(declaresUtf8(name)) << name;
}

// What cannot be read as Python reads it is refused saying where and what
// to do.
TEST(ScriptTextRefusals, NameTheFileTheLineAndWhatToDo) {
  try {
    // The bytes themselves read as UTF-8, but the latin-1 declaration alone causes the refusal.
    // The message gives the line as 1-based, quotes the line and tells how to fix it.
    scriptTextOf("/r/notes_test.py", "#!/usr/bin/env python3\n# -*- coding: latin-1 -*-\nx = 'caf\xc3\xa9'\n");
    ADD_FAILURE() << "no refusal";
  } catch (const UnicodeDecodeError&) {
    ADD_FAILURE() << "not the declaration's refusal";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the script '/r/notes_test.py' declares the encoding 'latin-1' on line 2 ('# -*- coding: latin-1 -*-'): "
              "the job reads a script as UTF-8; save the script as UTF-8 and declare utf-8 "
              "(# -*- coding: utf-8 -*-), or drop the line");
  }
  // A utf-8 declaration with the same content is accepted.
  EXPECT_NO_THROW(scriptTextOf("s.py", "# -*- coding: utf-8 -*-\nx = 'caf\xc3\xa9'\n"));

  struct Case {
    std::string bytes, where;
    std::size_t start;
  };
  // `start` is the offset of the first unreadable byte in the raw bytes, a leading byte-order mark
  // included. Line and column are 1-based, the column counts characters and not bytes, and the
  // mark is left out of it. In the second case the bad byte sits at offset 7 but in column 3,
  // because the two bytes before it read as one character. The last case ends in the middle of a
  // sequence.
  const Case cases[] = {
      {"x = 1\r\ny = 'Gr\xf6" "ceries'\n", "line 2, column 8", 14},
      {"a\rb\rc\xc3\xa9\xe9\n", "line 3, column 3", 7},
      {"\xEF\xBB\xBFx = '\xe9'\n", "line 1, column 6", 8},
      {"x = '\xc3'", "line 1, column 6", 5},
  };
  for (const Case& c : cases) {
    try {
      scriptTextOf("/r/s.py", c.bytes);
      ADD_FAILURE() << "no refusal: " << c.bytes;
    } catch (const UnicodeDecodeError& e) {
      EXPECT_EQ(e.start(), c.start) << c.bytes;
      const std::string said = " at " + c.where + " of the script '/r/s.py': save the script as UTF-8";
      EXPECT_NE(e.reason().find(said), std::string::npos) << e.reason();
      EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace brannic
