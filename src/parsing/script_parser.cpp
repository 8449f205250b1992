/*
 * Reads a tap line's single point from its call tokens, and walks a script's lines into test cases
 * of step records by each line's roles. The walkTestCases overloads narrow from lines to a
 * statement reading to a layout, and the last overload does the walk. TestCaseParse reads or takes
 * the script's lines and makes the app folder on construction. getTestCaseList then takes the
 * checked test cases or walks the lines, and makes two folders per test case position.
 */
#include "parsing/script_parser.h"

#include <utility>

#include "parsing/line_kind.h"
#include "parsing/script_rules.h"
#include "parsing/script_text.h"
#include "parsing/step_grammar.h"
#include "parsing/step_lines.h"
#include "parsing/step_record.h"
#include "platform/values/errors.h"
#include "platform/os/fs.h"
#include "platform/values/text.h"

namespace brannic {
namespace {

// The number is passed in already counted from 1.
std::string linePrefix(std::int64_t lineNumber) { return "line " + std::to_string(lineNumber) + ": "; }

}  // namespace

std::pair<std::int64_t, std::int64_t> readTapPoint(const std::string& line, std::int64_t lineNumber) {
  // Each refusal quotes the line without its line ends and states why in the StepArgumentsNotRead
  // rule's message.
  const auto refuse = [&](const std::string& why) {
    return ValueError(linePrefix(lineNumber) +
                      ruleText(ScriptRule::StepArgumentsNotRead,
                               {{"quoted", reprStr(pyStrip(line, "\r\n"))},
                                {"why", why},
                                {"kind", "a tap step"},
                                {"form", "`driver.tap([(x, y)])`, one point of whole numbers written out and no "
                                         "duration"}}));
  };
  const auto args = callArgumentTokens(line, deviceStepMethod(StepLineKind::Tap));
  if (!args || args->empty()) throw refuse("the line makes no whole driver.tap(...) call with its points");
  // A second argument is a duration, so only `driver.tap([...])` with one argument passes.
  if (args->size() > 1) throw refuse("a tap with a duration is a press held that long, which the job does not perform");
  // The one argument: a list of one point, `[(x, y)]` (trailing commas
  // allowed, as Python reads them); its brackets matched by pysource.
  const std::vector<pysource::Token>& t = args->front();
  const auto op = [&](std::size_t i, std::string_view text) {
    return i < t.size() && t[i].kind == pysource::TokenKind::Operator && t[i].text == text;
  };
  // The argument must open with `[` and its matching `]` must be its last token, so `[(1, 2)] +
  // more` is refused.
  const std::optional<std::size_t> listEnd = op(0, "[") ? pysource::closingBracket(t, 0) : std::nullopt;
  if (!listEnd || *listEnd + 1 != t.size()) throw refuse("the points are read only as a list written out");
  std::vector<std::vector<pysource::Token>> points;
  // Inside the list, commas are skipped and each item must be a parenthesised group whose inner
  // tokens are copied out. Example: `[(10, 20),]` gives one point of tokens `10 , 20`.
  for (std::size_t i = 1; i < *listEnd; ++i) {
    if (op(i, ",")) continue;
    const std::optional<std::size_t> close = op(i, "(") ? pysource::closingBracket(t, i) : std::nullopt;
    if (!close) throw refuse("the points are read only as `(x, y)` pairs written out");
    points.emplace_back(t.begin() + static_cast<std::ptrdiff_t>(i) + 1, t.begin() + static_cast<std::ptrdiff_t>(*close));
    i = *close;
  }
  // Zero points and several points are refused with different reasons.
  if (points.size() != 1)
    throw refuse(points.empty() ? std::string("the tap names no point")
                                : "a tap of " + std::to_string(points.size()) +
                                      " points touches with as many fingers, which the job does not perform");
  // The point's numbers, parted at its own commas (a bracket inside it
  // skipped whole).
  const std::vector<pysource::Token>& point = points.front();
  // The point is split at its own top-level commas. A bracketed group is copied whole, so `(f(a,
  // b), 3)` splits into `f(a, b)` and `3`.
  std::vector<std::vector<pysource::Token>> xy(1);
  for (std::size_t i = 0; i < point.size(); ++i) {
    const pysource::Token& token = point[i];
    if (token.kind == pysource::TokenKind::Operator && token.text == ",") {
      xy.emplace_back();
      continue;
    }
    const bool opens = token.kind == pysource::TokenKind::Operator &&
                       (token.text == "(" || token.text == "[" || token.text == "{");
    const std::optional<std::size_t> close = opens ? pysource::closingBracket(point, i) : std::nullopt;
    const std::size_t last = close ? *close : i;
    xy.back().insert(xy.back().end(), point.begin() + static_cast<std::ptrdiff_t>(i),
                     point.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    i = last;
  }
  // A trailing comma, as in `(10, 20,)`, leaves an empty third part, which is dropped.
  if (xy.size() == 3 && xy.back().empty()) xy.pop_back();
  if (xy.size() != 2) throw refuse("a point is read only as two whole numbers, `(x, y)`");
  // Each part must read as a whole number through integerArgument, or the tap is refused.
  const std::optional<std::int64_t> x = integerArgument(xy[0]);
  const std::optional<std::int64_t> y = integerArgument(xy[1]);
  if (!x || !y) throw refuse("a point is read only as two whole numbers written out, `(x, y)`");
  return {*x, *y};
}

TestCaseParse::TestCaseParse(const std::string& inputScript, const std::string& outputPath_,
                             const std::string& appName_)
    : TestCaseParse(readScriptText(inputScript), outputPath_, appName_) {}

TestCaseParse::TestCaseParse(const ScriptText& script, const std::string& outputPath_, const std::string& appName_,
                             std::optional<List> checkedTestCases)
    : outputPath(outputPath_), appName(appName_), fileLines(script.lines),
      checkedTestCases_(std::move(checkedTestCases)) {
  const std::string appFolder = joinPath(outputPath, appName);
  // Only the folder under the output root is made, and only when absent; the root itself is not
  // created.
  if (!pathExists(appFolder)) makeFolder(appFolder);
}

List walkTestCases(const std::vector<std::string>& fileLines, const std::string& outputPath,
                   const std::string& appName) {
  // Makes the whole script's statement reading from the lines when the caller has none.
  return walkTestCases(fileLines, pysource::readSource(fileLines), outputPath, appName);
}

List walkTestCases(const std::vector<std::string>& fileLines, const pysource::Source& source,
                   const std::string& outputPath, const std::string& appName) {
  // The layout built here serves this one walk.
  return walkTestCases(fileLines, ScriptLayout(fileLines, source), outputPath, appName);
}

List walkTestCases(const ScriptText& script, const std::string& outputPath, const std::string& appName) {
  return walkTestCases(script.lines, script.layout, outputPath, appName);
}

List walkTestCases(const std::vector<std::string>& fileLines, const ScriptLayout& layout,
                   const std::string& outputPath, const std::string& appName) {
  const std::vector<ScriptLineRoles>& lineRoles = layout.roles();
  // iList counts the driver lines seen so far, opr numbers the numbered and tap steps of the
  // current test case, and testCaseIndex counts the test case markers.
  List testCaseList;
  List testCase;
  std::int64_t iList = 0;
  std::int64_t testCaseIndex = 0;
  std::int64_t opr = 0;

  // The line after a numbered step is its action, whatever it holds.
  auto actionLineAfter = [&](std::size_t index) -> const std::string& {
    if (index + 1 >= fileLines.size())
      throw IndexError(linePrefix(static_cast<std::int64_t>(index) + 1) +
                       ruleText(ScriptRule::StepOnLastLine, {{"quoted", reprStr(pyStrip(fileLines[index], "\r\n"))}}));
    return fileLines[index + 1];
  };

  for (std::size_t index = 0; index < fileLines.size(); ++index) {
    const std::string& line = fileLines[index];
    const auto position = static_cast<std::int64_t>(index);
    const ScriptLineRoles& roles = lineRoles[index];
    // The marker count is raised before this line's own steps, so a step on a marker line takes
    // the new count.
    if (roles.testCaseMarker) ++testCaseIndex;

    // A driver line restarts step numbering. The continue means it yields no step even when other
    // roles are set on it.
    if (roles.driverCreation) {
      opr = 0;
      ++iList;
      // The first driver-creation line keeps the steps read before it in
      // the first test case; every later one closes the case being filled.
      if (iList != 1) {
        // Example: the second driver line appends the steps gathered since the first one as test
        // case 0, and starts an empty one.
        testCaseList.append(testCase);
        testCase = List();
      }
      continue;
    }
    if (roles.numberedStep) {
      ++opr;
      // Step paths take iList - 1 as the case position, so steps after the second driver line go
      // under position 1 with opr counted from 1.
      const StepPaths paths = makeStepPaths(outputPath, appName, iList - 1, opr);
      testCase.append(makeNumberedStep(line, actionLineAfter(index), paths, testCaseIndex, position));
    }
    // A tap shares the numbering of numbered steps; when both roles are set on one line, it yields
    // two records with consecutive numbers.
    if (roles.tapStep) {
      ++opr;
      const StepPaths paths = makeStepPaths(outputPath, appName, iList - 1, opr);
      const auto [tapX, tapY] = readTapPoint(line, position + 1);
      testCase.append(makeTapStep(line, actionLineAfter(index), paths, testCaseIndex, position, tapX, tapY));
    }
    if (roles.waitStep) {
      // A wait takes no number and no paths.
      testCase.append(makeWaitStep(line, testCaseIndex, position));
    }
  }
  // The case being filled is always appended, so the list is never empty; with no driver line,
  // every step sits in one test case.
  testCaseList.append(testCase);
  return testCaseList;
}

List TestCaseParse::getTestCaseList() {
  // The checked test cases are copied and used in place of a fresh walk.
  List testCaseList = checkedTestCases_ ? *checkedTestCases_ : walkTestCases(fileLines, outputPath, appName);
  const std::string appFolder = joinPath(outputPath, appName);
  for (std::size_t dicIndex = 0; dicIndex < testCaseList.size(); ++dicIndex) {
    const std::string oldFolder = joinPath(appFolder, std::to_string(dicIndex));
    // An existing folder <k> is left as it is, and its <k>_ is not made either.
    if (pathExists(oldFolder)) continue;
    makeFolder(oldFolder);
    makeFolder(oldFolder + "_");
  }
  return testCaseList;
}

}  // namespace brannic
