// The layout of a test script, made once from its lines and their statement
// reading: the role of every line, where the test cases start, where the
// head ends, which line after a step is that step's own action and which
// statements end a session. The job's check, the parser's walk and the
// script writer all read this one layout, so that they never disagree on
// what a line of the script is; none of them derives it again from the
// lines' text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/line_kind.h"
#include "parsing/python_source.h"

namespace brannic {

// Whether a statement is `driver.quit()` as a statement of its own. A
// string or a comment naming it quits nothing.
bool isQuitStatement(const pysource::Statement& st);

// Whether a line read by itself holds a quit statement.
bool holdsQuitStatement(std::string_view line);

// Whether a line read by itself is a step's line (a lookup, a device step or
// a wait) or a line of the frame the writer puts around every test case (a
// driver line, a quit), by its tokens: the words of a comment or of a text
// make none.
bool isStepOrFrameLineAlone(std::string_view line);

class ScriptLayout {
 public:
  ScriptLayout() = default;
  ScriptLayout(const std::vector<std::string>& lines, const pysource::Source& source);

  std::size_t lineCount() const { return roles_.size(); }

  // The roles of each line, read from its code in the whole script's
  // reading (a line inside a text that spans lines holds none).
  const std::vector<ScriptLineRoles>& roles() const { return roles_; }
  // The roles of one line; none past the script's end.
  const ScriptLineRoles& rolesOf(std::size_t line) const;

  // Whether the line makes a step (a numbered step, a tap or a wait).
  bool isStepLine(std::size_t line) const;
  // Whether the line is a step's line, a driver line, or starts a
  // statement that ends the session.
  bool isStepOrFrameLine(std::size_t line) const;

  // The lines that start a test case (a driver line each), in order.
  const std::vector<std::size_t>& driverLines() const { return drivers_; }

  // Where the head ends: the first driver line, or the first step's line
  // when a step comes before it (that step belongs to the first test
  // case); the script's end when there is neither.
  std::size_t headEnd() const { return headEnd_; }

  // Whether the line after the step on `line` is that step's own action:
  // the step takes one (a lookup), and the next line is neither blank nor
  // a step's line nor a line of the frame.
  bool ownActionAfter(std::size_t line) const;

  // The statements that start on a line (indices into the statements).
  const std::vector<std::size_t>& statementsStartingAt(std::size_t line) const;

  // Whether a statement ends the test case's session: a `driver.quit()`
  // statement, or a call, as a statement of its own, of a function the
  // head defines whose body holds one (`def teardown():` with
  // `driver.quit()` in it, called as `teardown()`).
  bool endsSession(std::size_t statement) const;

  // The first statement starting on a line in [from, to) that ends the
  // session: its first line.
  std::optional<std::size_t> firstSessionEndIn(std::size_t from, std::size_t to) const;

 private:
  std::vector<ScriptLineRoles> roles_;
  std::vector<std::size_t> drivers_;
  std::size_t headEnd_ = 0;
  std::vector<std::vector<std::size_t>> startingAt_;
  std::vector<bool> endsSession_;  // by statement
  std::vector<bool> blank_;        // by line: nothing but blanks
};

}  // namespace brannic
