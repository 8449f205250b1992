// The repaired script's writer takes texts from devices and scripts (UI
// descriptions, ids, locators, typed texts, recorded lines) and step records
// from the repair run (or the repaired store read back). Every text between
// quotes must be a Python literal that reads back as the text.
//
// Input: a JSON text, read as a test case (a list of step records) or one
// step record; the raw input is also written as a literal and read back.
// Any other text is read as a test script: for a script the job's check
// accepts whose literals and brackets all close (the job compiles it with
// the host first), each test case's block quits exactly once, on a
// statement outside any literal (the literals of the script's lines stay
// as they are), the repaired head declares what the input declares, as
// Python reads it, and a comment naming a wait appended to a line of code
// changes nothing the writer writes but that comment.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "parsing/line_kind.h"
#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "parsing/script_parser.h"
#include "parsing/script_text.h"
#include "platform/values/text.h"
#include "platform/values/value_json.h"
#include "parsing/step_lines.h"
#include "repair/python_literal.h"
#include "repair/writer.h"
#include "support/script_lines.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a Python string literal of the forms the writer makes (quotes ' or
// ", escapes \\ \' \" \n \r \t \xHH \uHHHH); false when it is not one, or
// when it holds a raw line break or other control character.
bool readPythonLiteral(std::string_view lit, std::string& out) {
  if (lit.size() < 2 || (lit[0] != '\'' && lit[0] != '"') || lit.back() != lit[0]) return false;
  const char quote = lit[0];
  std::u32string points;
  const std::u32string body = brannic::decodeUtf8(lit.substr(1, lit.size() - 2));
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char32_t c = body[i];
    if (c < 0x20 || c == 0x7f || c == 0x2028 || c == 0x2029 || c == 0x85) return false;
    if (c == static_cast<char32_t>(quote)) return false;  // would end the literal
    if (c != U'\\') {
      points += c;
      continue;
    }
    if (++i >= body.size()) return false;
    const char32_t e = body[i];
    int digits = 0;
    switch (e) {
      case U'\\': points += U'\\'; break;
      case U'\'': points += U'\''; break;
      case U'"': points += U'"'; break;
      case U'n': points += U'\n'; break;
      case U'r': points += U'\r'; break;
      case U't': points += U'\t'; break;
      case U'x': digits = 2; break;
      case U'u': digits = 4; break;
      default: return false;
    }
    if (digits > 0) {
      if (i + digits >= body.size()) return false;
      char32_t value = 0;
      for (int k = 1; k <= digits; ++k) {
        const char32_t h = body[i + k];
        const int d = h < 0x80 ? hexValue(static_cast<char>(h)) : -1;
        if (d < 0) return false;
        value = value * 16 + static_cast<char32_t>(d);
      }
      points += value;
      i += digits;
    }
  }
  out = brannic::encodeUtf8(points);
  return true;
}

void checkLiteral(std::string_view text, char quote) {
  const std::string lit = brannic::pythonStringLiteral(text, quote);
  std::string back;
  if (!readPythonLiteral(lit, back)) brannic::fuzz::invariantBroken("not a one-line Python literal");
  if (back != brannic::encodeUtf8(brannic::decodeUtf8Lossy(text)))
    brannic::fuzz::invariantBroken("a literal does not read back as its text");
}

void renderStep(const brannic::Dict& step) {
  using namespace brannic;
  fuzz::tolerateSystemErrors([&] {
    const StepRendering r = renderRepairedStep(step);
    if (r.rule) {
      const std::string call = r.rule->text();
      if (call.find('\n') != std::string::npos || call.find('\r') != std::string::npos)
        fuzz::invariantBroken("a locator call spans lines");
    }
  });
}

// The quit statements and the string literals of some statements.
struct StatementsRead {
  std::size_t quits = 0;
  std::vector<std::string> strings;
};

void readInto(StatementsRead& out, const brannic::pysource::Statement& st) {
  if (brannic::fuzz::isQuitStatement(st)) ++out.quits;
  for (const brannic::pysource::Token& t : st.tokens)
    if (t.kind == brannic::pysource::TokenKind::String) out.strings.push_back(t.text);
}

// The blocks of every test case of a script, as the writer makes them from
// the script's own lines (nothing repaired).
std::vector<std::string> blocksOf(const std::vector<std::string>& lines, const brannic::List& cases) {
  std::vector<std::string> blocks;
  for (std::size_t k = 0; k < cases.size(); ++k)
    blocks.push_back(brannic::testCaseBlock(cases.at(static_cast<long long>(k)).asList(),
                                            "http://127.0.0.1:4723/wd/hub", lines, k));
  return blocks;
}

// A comment naming a wait appended to a line of code changes nothing the
// writer writes but that line's comment: the writer reads a line's role
// from its tokens, never from its text. The line is chosen by the input's
// size, among those whose end is code (not inside a literal, not continued
// by a backslash).
void commentNamingAWaitChangesNothing(const std::vector<std::string>& lines, const brannic::pysource::Source& source,
                                      const brannic::List& cases, std::size_t seed) {
  using namespace brannic;
  static const std::string kComment = "  # no time.sleep needed";
  // The comment is found again in the blocks by its text: a script that
  // holds that text already is left out.
  for (const std::string& line : lines)
    if (line.find(kComment) != std::string::npos) return;
  const std::vector<std::string> code = pysource::tokenLines(source, lines.size());
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::size_t i = (seed + n) % lines.size();
    const std::string body = pyRStrip(pyStrip(lines[i], "\r\n"));
    if (pyStrip(code[i]).empty() || body.empty() || body.back() == '\\') continue;
    if (i + 1 < source.insideString.size() && source.insideString[i + 1]) continue;
    std::vector<std::string> marked = lines;
    const std::size_t end = marked[i].find_last_not_of("\r\n") + 1;
    marked[i].insert(end, kComment);
    const pysource::Source markedSource = pysource::readSource(marked);
    const List markedCases = walkTestCases(marked, markedSource, "out", "app");
    checkJobScript(marked, markedSource, markedCases);
    if (markedCases.size() != cases.size()) fuzz::invariantBroken("a comment naming a wait changed the test cases");
    const std::vector<std::string> plainBlocks = blocksOf(lines, cases);
    const std::vector<std::string> markedBlocks = blocksOf(marked, markedCases);
    for (std::size_t k = 0; k < plainBlocks.size(); ++k) {
      std::string back = markedBlocks[k];
      const std::size_t at = back.find(kComment);
      if (at != std::string::npos) back.erase(at, kComment.size());
      if (back != plainBlocks[k]) fuzz::invariantBroken("a comment naming a wait changed what the writer writes");
    }
    return;
  }
}

void writeScript(const std::string& input) {
  using namespace brannic;
  // Each test case is written whole: keep the count of them sane.
  if (input.size() > 16384) return;
  const std::vector<std::string> lines = splitScriptLines(input);
  const pysource::Source source = pysource::readSource(lines);
  if (!fuzz::closesAsPython(input, source)) return;
  fuzz::tolerateSystemErrors([&] {
    const List cases = walkTestCases(lines, source, "out", "app");
    checkJobScript(lines, source, cases);
    const std::vector<ScriptLineRoles> roles = scriptLinesRoles(lines, source);
    std::vector<bool> driverLine(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) driverLine[i] = roles[i].driverCreation;
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const List testCase = cases.at(static_cast<long long>(k)).asList();
      const std::optional<ScriptSpan> span = testCaseSpan(lines, source, k, testCase);
      if (!span) continue;
      // The block less its own driver line, against the script's
      // statements it keeps (those that start in the test case's part, its
      // driver lines apart).
      const std::string block = testCaseBlock(testCase, "http://127.0.0.1:4723/wd/hub", lines, k);
      StatementsRead written;
      for (const pysource::Statement& st : pysource::readText(block.substr(block.find('\n') + 1)).statements)
        readInto(written, st);
      StatementsRead given;
      for (const pysource::Statement& st : source.statements)
        if (st.firstLine >= span->begin && st.firstLine < span->after && !driverLine[st.firstLine])
          readInto(given, st);
      if (written.quits != given.quits + (span->quits ? 0 : 1))
        fuzz::invariantBroken("a block does not quit exactly once");
      std::sort(written.strings.begin(), written.strings.end());
      std::sort(given.strings.begin(), given.strings.end());
      if (written.strings != given.strings) fuzz::invariantBroken("a block changed a literal of the script");
    }
    commentNamingAWaitChangesNothing(lines, source, cases, input.size());
    // The repaired head, as Python reads a file's first lines.
    const std::vector<std::string> head =
        splitScriptLines(scriptHeaderFor(carriedHead(lines, source, cases)) + capabilityLines(Dict()));
    const std::optional<CodingDeclaration> declared = codingDeclaration(lines);
    const std::optional<CodingDeclaration> repaired = codingDeclaration(head);
    if (declared.has_value() != repaired.has_value() || (declared && declared->name != repaired->name))
      fuzz::invariantBroken("the repaired head declares another encoding than the script");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  const std::string input = fuzz::text(data, size);
  checkLiteral(input, '\'');
  checkLiteral(input, '"');
  (void)assignedVariable(input);
  (void)leadingIndent(input);

  const Json j = Json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    writeScript(input);
    return 0;
  }
  fuzz::tolerateSystemErrors([&] {
    const Value v = fromJson(j);
    (void)pythonValueLiteral(v);
    if (v.isDict()) {
      renderStep(v.asDict());
      fuzz::tolerateSystemErrors([&] { (void)capabilityLines(v.asDict()); });
    } else if (v.isList()) {
      const List& testCase = v.asList();
      for (const Value& item : testCase)
        if (item.isDict()) renderStep(item.asDict());
      fuzz::tolerateSystemErrors([&] { (void)stepsWithoutReplacement(testCase); });
      fuzz::tolerateSystemErrors([&] { (void)testCaseBlock(testCase, "http://127.0.0.1:4723/wd/hub"); });
    }
  });
  return 0;
}
