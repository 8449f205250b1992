// The writer decides what a line is by its tokens, through the script's
// layout: a comment or a string that names a wait, a driver line or the
// quit on a step's action line changes nothing it writes but that line's
// own text; a head function that quits ends its test case as the quit
// does; and a step indented by a form feed keeps the indentation Python
// reads.
#include <gtest/gtest.h>

#include "parsing/python_source.h"
#include "platform/values/text.h"
#include "repair/writer.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

const std::string kHead = "driver = webdriver.Remote(u, c)\nel1 = driver.find_element_by_id('p:id/a')\n";
const std::string kTail = "assert el1.text == 'x'\ndriver.quit()\n";

// The block of the script `kHead + action + kTail` with its one step
// repaired on `target`.
std::string blockFor(const std::string& action, const Value& target) {
  const Parsed p = parse(kHead + action + "\n" + kTail);
  List testCase = p.testCaseList.at(0).asList();
  Dict step = testCase.at(0).asDict();
  step.set("targetNode", target);
  step.set("needRepair", true);
  applyRewrites(testCase, repairReport(testCase).rewrites);
  return testCaseBlock(testCase, kEndpoint, p.lines, 0);
}

// The lines of a text, each without its trailing comment.
std::vector<std::string> codeLines(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : pySplit(text, "\n")) {
    const std::optional<std::size_t> comment = pysource::commentAt(line);
    out.push_back(comment ? pyRStrip(line.substr(0, *comment)) : line);
  }
  return out;
}

TEST(WriterTokens, ACommentOrATextNamingAFrameWordOnAnActionLineChangesNothingElse) {
  const Value byLocator = attrs({{"resource-id", "p:id/new"}, {"idIndex", 0}});
  const Value byRegion = Dict{{"x", 10}, {"y", 20}, {"w", 100}, {"h", 40}};
  struct Case {
    const char* plain;   // the action line as the test wrote it
    const char* marked;  // the same with a comment or a text naming a frame word
  } cases[] = {
      {"el1.send_keys('Hello')", "el1.send_keys('Hello')  # typed at once: no time.sleep needed"},
      {"el1.send_keys('Hello')", "el1.send_keys('Hello')  # no webdriver.Remote(...) here"},
      {"el1.send_keys('Hello')", "el1.send_keys('Hello')  # before driver.quit()"},
      {"el1.click()", "el1.click()  # no time.sleep needed"},
      {"el1.click()", "el1.click()  # driver.quit() comes later"},
      {"el1.clear()", "el1.clear()  # time.sleep(1) is not needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked);
    // By a locator the action line is written as it stands, comment and all.
    EXPECT_EQ(blockFor(c.marked, byLocator), pyReplace(blockFor(c.plain, byLocator), c.plain, c.marked));
    // By coordinates the action is done once, by the lines standing for it.
    const std::string marked = blockFor(c.marked, byRegion);
    EXPECT_EQ(codeLines(marked), codeLines(blockFor(c.plain, byRegion)));
    EXPECT_EQ(pySplit(marked, std::string(c.plain)).size(), startsWith(c.plain, "el1.click") ? 1u : 2u)
        << marked;
  }
  // A typed text that names a frame word is typed, once, as any other.
  struct Typed {
    const char* text;
  } texts[] = {{"time.sleep"}, {"webdriver.Remote"}, {"driver.quit()"}};
  for (const Typed& t : texts) {
    SCOPED_TRACE(t.text);
    const std::string action = std::string("el1.send_keys('") + t.text + "')";
    for (const Value& target : {byLocator, byRegion}) {
      const std::string block = blockFor(action, target);
      EXPECT_EQ(block, pyReplace(blockFor("el1.send_keys('Hello')", target), "'Hello'", std::string("'") + t.text + "'"));
      EXPECT_EQ(pySplit(block, action).size(), 2u) << block;
    }
  }
}

TEST(WriterTokens, AHeadFunctionThatQuitsEndsItsTestCase) {
  const std::string head = "def teardown():\n    driver.quit()\n\n";
  const Parsed p = parse(head + kHead + "el1.click()\nteardown()\n\n" + kHead + "el1.click()\nteardown()\n");
  ASSERT_EQ(p.testCaseList.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const List testCase = p.testCaseList.at(static_cast<long long>(k)).asList();
    const auto span = testCaseSpan(p.lines, k, testCase);
    ASSERT_TRUE(span.has_value());
    EXPECT_TRUE(span->quits);
    const std::string block = testCaseBlock(testCase, kEndpoint, p.lines, k);
    EXPECT_EQ(block.find("driver.quit()"), std::string::npos) << block;
    EXPECT_NE(block.find("el1.click()\nteardown()\n"), std::string::npos) << block;
  }
  // A function of the head that does not quit is no quit.
  const Parsed other = parse("def note():\n    print('x')\n\n" + kHead + "el1.click()\nnote()\n");
  const List testCase = other.testCaseList.at(0).asList();
  EXPECT_FALSE(testCaseSpan(other.lines, 0, testCase)->quits);
  EXPECT_TRUE(endsWith(testCaseBlock(testCase, kEndpoint, other.lines, 0), "note()\ndriver.quit()\n"));
}

TEST(WriterTokens, AStepIndentedByAFormFeedKeepsItsColumn) {
  const Parsed p = parse("driver = webdriver.Remote(u, c)\ntry:\n\f    el1 = driver.find_element_by_id('p:id/a')\n"
                         "\f    el1.click()\nfinally:\n    driver.quit()\n");
  List testCase = p.testCaseList.at(0).asList();
  Dict step = testCase.at(0).asDict();
  step.set("targetNode", attrs({{"resource-id", "p:id/new"}, {"idIndex", 0}}));
  applyRewrites(testCase, repairReport(testCase).rewrites);
  const std::string block = testCaseBlock(testCase, kEndpoint, p.lines, 0);
  EXPECT_NE(block.find("try:\n\f    el1 = driver.find_element_by_id(\"p:id/new\")\n\f    el1.click()\nfinally:\n"),
            std::string::npos)
      << block;
}

}  // namespace
