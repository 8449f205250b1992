// Turns a test script into the job's test cases.
//
// The script is a flat Appium client script in Python. Its syntax is never
// read: every line is sorted by fixed substring tests, in this order:
//   1. "# test case"       test-case marker (counted, no comment rule)
//   2. "webdriver.Remote"  driver creation: starts a test case, no record
//   3. "find_element", "driver.back()", "driver.press_keycode(",
//      "driver.swipe("     locator or device step (numbered)
//   4. "driver.tap"        tap step (numbered, with its first point)
//   5. "time.sleep"        wait step (no files, no number)
// Tests 2-5 apply only to uncommented lines: lines whose very first
// character is not "#" (a "#" after indentation does not comment a line).
// Tests 3, 4 and 5 are independent, so one line may give up to three
// records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/script_text.h"
#include "platform/values/value.h"

namespace brannic {

class TestCaseParse {
 public:
  // Reads `inputScript` as the job reads a script (readScriptText in
  // parsing/script_text.h: UTF-8; lines end at LF, CR LF or a lone CR,
  // each stored with one "\n") and makes the folder <outputPath>/<appName>
  // when it does not exist (the output root itself must exist).
  // OSError when the script cannot be read or the folder cannot be made;
  // UnicodeDecodeError when the script is not UTF-8; ValueError when a path
  // holds a NUL character, for a script that is no regular file or one
  // declared in another encoding than UTF-8.
  TestCaseParse(const std::string& inputScript, const std::string& outputPath,
                const std::string& appName);
  // The same for a script already read (the job's): the file is not read
  // again. Given the test cases the job's check walked from the same lines
  // (walkTestCases, with the same output root and app name),
  // getTestCaseList hands them on rather than walking the lines again.
  TestCaseParse(const ScriptText& script, const std::string& outputPath, const std::string& appName,
                std::optional<List> checkedTestCases = std::nullopt);

  // Walks the lines once (or takes the checked test cases) and returns
  // `testCaseList`: a List of test cases (each a List of step record
  // Dicts), never empty. Then makes the folders <k> and <k>_ of every test
  // case position k, unless <k> exists.
  // IndexError for a numbered step on the last line (it has no action line)
  // and for a tap line without "driver.tap([(" or without a y value;
  // ValueError for a tap coordinate that is not a decimal integer. The
  // error text names the line number; no test-case folder is made then.
  List getTestCaseList();

  // The job's output root, <root_path>/<tool>_output.
  std::string outputPath;
  std::string appName;
  // The script's lines in file order, each with its "\n" (the last one
  // without, when the file does not end with a line end).
  std::vector<std::string> fileLines;

 private:
  std::optional<List> checkedTestCases_;
};

// The walk of getTestCaseList alone: the test cases of the lines, with the
// step paths under <outputPath>/<appName>, and nothing made on disk. Its
// errors are getTestCaseList's. Each line's roles are read from the whole
// script's reading (`source`, of the same lines, when the caller has made
// it): a text over several lines holds no step and no driver line.
List walkTestCases(const std::vector<std::string>& fileLines, const std::string& outputPath,
                   const std::string& appName);
List walkTestCases(const std::vector<std::string>& fileLines, const pysource::Source& source,
                   const std::string& outputPath, const std::string& appName);
// The walk of a script as the job read it, by its layout's line roles.
List walkTestCases(const ScriptText& script, const std::string& outputPath, const std::string& appName);
List walkTestCases(const std::vector<std::string>& fileLines, const ScriptLayout& layout,
                   const std::string& outputPath, const std::string& appName);

// `tapX` and `tapY` of a tap line `driver.tap([(x, y)])`, read from the
// call's tokens as Python reads them. A tap the job does not perform as
// Python would (a duration, several points, a point that is not two whole
// numbers written out, no list) is refused with the StepArgumentsNotRead
// rule's ValueError, naming line `lineNumber` (from 1).
std::pair<std::int64_t, std::int64_t> readTapPoint(const std::string& line, std::int64_t lineNumber);

}  // namespace brannic
