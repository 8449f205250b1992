/*
 * Shared checks for the fuzz targets: aborting on a broken invariant, judging whether a text could
 * be a Python script, and finding a `driver.quit()` statement. `closesAsPython` needs the text
 * together with the source already read from it. `holdsQuitStatement` reads the text itself and
 * tests each statement with `isQuitStatement`.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/values/text.h"

namespace brannic::fuzz {

void invariantBroken(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  // Aborting rather than throwing keeps `tolerateSystemErrors` from swallowing the finding.
  std::abort();
}

bool closesAsPython(const std::string& text, const pysource::Source& source) {
  if (!isValidUtf8(text) || text.find('\0') != std::string::npos) return false;
  for (const pysource::Statement& st : source.statements) {
    if (pysource::openBrackets(st) != 0) return false;
    for (const pysource::Token& t : st.tokens) {
      if (t.kind != pysource::TokenKind::String) continue;
      const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(t.text, 0);
      if (!literal || !literal->closed) return false;
    }
  }
  // A backslash ending the last line (before at most one line end) asks
  // for a line the text does not have; one in a comment is part of it.
  std::string_view last = text;
  // One "\n" and then one "\r" are stripped, so "x\\\r\n" still counts as ending in a backslash.
  if (!last.empty() && last.back() == '\n') last.remove_suffix(1);
  if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
  if (last.empty() || last.back() != '\\') return true;
  // The last line starts after the last "\r" or "\n", so for "a\nb \\" it is "b \\".
  const std::size_t lineStart = last.find_last_of("\r\n") == std::string_view::npos ? 0 : last.find_last_of("\r\n") + 1;
  return pysource::commentAt(last.substr(lineStart)).has_value();
}

bool isQuitStatement(const pysource::Statement& st) {
  std::string joined;
  // Joining token texts drops blanks and comments, so "driver . quit ( )" also matches.
  for (const pysource::Token& t : st.tokens) joined += t.text;
  return !st.header && joined == "driver.quit()";
}

bool holdsQuitStatement(const std::string& text) {
  for (const pysource::Statement& st : pysource::readText(text).statements)
    if (isQuitStatement(st)) return true;
  return false;
}

}  // namespace brannic::fuzz
