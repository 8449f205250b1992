// A test script is user input: the parser's walk over its lines into test
// cases and step records (TestCaseParse::getTestCaseList), which also makes
// the test-case folders under a scratch output root, and the job's check of
// the lookup forms of its steps.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "parsing/line_kind.h"
#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "parsing/script_parser.h"
#include "parsing/step_lines.h"
#include "platform/values/text.h"
#include "repair/writer.h"
#include "support/script_lines.h"

namespace fs = std::filesystem;

namespace {

// One parser for the whole run, made on an empty script in a scratch
// folder; each input replaces its lines.
brannic::TestCaseParse& parser() {
  static const fs::path root =
      fs::temp_directory_path() / ("brannic-fuzz-script-" + std::to_string(::getpid()));
  static std::unique_ptr<brannic::TestCaseParse> p = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path script = root / "script.py";
    std::ofstream(script) << "";
    return std::make_unique<brannic::TestCaseParse>(script.string(), root.string(), "app");
  }();
  return *p;
}

}  // namespace

namespace {
// What the walk makes of a script, without the lines' own texts: each test
// case's steps by line, kind and action.
std::string walkSummary(const std::vector<std::string>& lines) {
  using namespace brannic;
  std::string out;
  for (const Value& testCase : walkTestCases(lines, "out", "app")) {
    out += "|";
    for (const Value& stepValue : testCase.asList()) {
      const Dict& step = stepValue.asDict();
      out += " " + step.at("line").str() + ":" +
             std::to_string(static_cast<int>(classifyStepLine(step.at("handle").asStr())));
      if (const Value* action = step.find("action"); action != nullptr && action->isStr())
        out += "/" + std::to_string(static_cast<int>(actionOf(action->asStr())));
    }
  }
  return out;
}
// What the walk makes of a script, the lines' own texts aside: each step
// record but its handle and action (the lines as written), and those lines
// as the step readers read them.
std::string walkRecords(const std::vector<std::string>& lines) {
  using namespace brannic;
  std::string out;
  for (const Value& testCase : walkTestCases(lines, "out", "app")) {
    out += "|";
    for (const Value& stepValue : testCase.asList()) {
      Dict step = stepValue.asDict();
      const std::string handle = step.at("handle").asStr();
      const Value* action = step.find("action");
      out += " " + std::to_string(static_cast<int>(classifyStepLine(handle))) + " " + pysource::tokenLine(handle);
      if (action != nullptr && action->isStr())
        out += " / " + std::to_string(static_cast<int>(actionOf(action->asStr()))) + " " +
               pysource::tokenLine(action->asStr());
      step.erase("handle");
      step.erase("action");
      out += " " + Value(std::move(step)).repr();
    }
  }
  return out;
}

// The script with the last letter of each name of ASCII characters in its
// code written in its fullwidth form (U+FF21..U+FF5A), which Python reads as the
// same name (NFKC). Keywords stay: Python matches them by their bytes.
std::vector<std::string> fullwidthNames(const std::vector<std::string>& lines, const brannic::pysource::Source& source) {
  using namespace brannic;
  static const std::set<std::string, std::less<>> keywords = {
      "False", "None",    "True",  "and",      "as",    "assert", "async",  "await", "break",  "class",
      "continue", "def",  "del",   "elif",     "else",  "except", "finally", "for",  "from",   "global",
      "if",    "import",  "in",    "is",       "lambda", "nonlocal", "not", "or",    "pass",   "raise",
      "return", "try",    "while", "with",     "yield", "match",  "case",   "type",  "_"};
  std::vector<std::vector<std::size_t>> at(lines.size());
  for (const pysource::Statement& st : source.statements)
    for (const pysource::Token& t : st.tokens) {
      if (t.kind != pysource::TokenKind::Name || !t.written.empty() || t.line >= lines.size() ||
          keywords.count(t.text) != 0 || lines[t.line].compare(t.column, t.text.size(), t.text) != 0)
        continue;
      if (std::any_of(t.text.begin(), t.text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        continue;
      const std::size_t letter = t.text.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
      if (letter != std::string::npos) at[t.line].push_back(t.column + letter);
    }
  std::vector<std::string> out = lines;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::sort(at[i].rbegin(), at[i].rend());
    for (const std::size_t pos : at[i]) {
      const char c = out[i][pos];
      const char32_t wide =
          c >= 'a' ? U'\uFF41' + static_cast<char32_t>(c - 'a') : U'\uFF21' + static_cast<char32_t>(c - 'A');
      out[i].replace(pos, 1, encodeUtf8(std::u32string(1, wide)));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brannic;
  // Each test case makes two folders: keep the count of them sane.
  if (size > 16384) return 0;
  TestCaseParse& p = parser();
  p.fileLines = splitScriptLines(fuzz::text(data, size));
  // A comment appended to every line (the text of another line, so with
  // step words in it) changes no step's kind, role or action: the same
  // records.
  fuzz::tolerateSystemErrors([&] {
    const std::string plain = walkSummary(p.fileLines);
    // A line that begins inside a text over several lines, or opens one,
    // holds the appended words as part of the text (where `"""` in them
    // would end it): no comment goes there.
    const pysource::Source source = pysource::readSource(p.fileLines);
    const auto inText = [&](std::size_t i) { return i < source.insideString.size() && source.insideString[i]; };
    std::vector<std::string> commented = p.fileLines;
    for (std::size_t i = 0; i < commented.size(); ++i) {
      if (inText(i) || inText(i + 1)) continue;
      std::string& line = commented[i];
      const std::size_t end = line.find_last_not_of("\r\n") == std::string::npos ? 0 : line.find_last_not_of("\r\n") + 1;
      std::string words = p.fileLines[(i + 1) % commented.size()].substr(0, 120);
      for (char& c : words)
        if (c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\0') c = ' ';
      const std::string withComment = line.substr(0, end) + "  # " + words;
      if (line.substr(0, end).find_first_of("\r\n") != std::string::npos ||
          pysource::commentAt(withComment) != end + 2)
        continue;
      line = withComment + line.substr(end);
    }
    std::string again;
    try {
      again = walkSummary(commented);
    } catch (const std::exception& e) {
      fuzz::invariantBroken("a comment made the walk fail");
    }
    if (again != plain) fuzz::invariantBroken("a comment changed the walk's records");
  });
  // A name spelt otherwise in a form Python reads as the same name
  // (`ｄｒｉｖｅｒ` for `driver`) changes no record and no line's reading.
  fuzz::tolerateSystemErrors([&] {
    const std::string plain = walkRecords(p.fileLines);
    const std::vector<std::string> renamed = fullwidthNames(p.fileLines, pysource::readSource(p.fileLines));
    if (renamed == p.fileLines) return;
    std::string again;
    try {
      again = walkRecords(renamed);
    } catch (const std::exception& e) {
      fuzz::invariantBroken("a name spelt in another NFKC-equal form made the walk fail");
    }
    if (again != plain) fuzz::invariantBroken("a name spelt in another NFKC-equal form changed the walk's records");
  });
  fuzz::tolerateSystemErrors([&] {
    const List cases = p.getTestCaseList();
    if (cases.size() == 0) fuzz::invariantBroken("the test case list is empty");
    // Each test case's block of the repaired script, laid out on the
    // script's own lines: the frame around it, and every step's line in it.
    BlockNotes notes;
    notes.atTop = "a\nb";
    // The writer writes only scripts the job accepts: Python compiles them
    // and the job's check passes them.
    const pysource::Source source = pysource::readSource(p.fileLines);
    bool accepted = fuzz::closesAsPython(fuzz::text(data, size), source);
    if (accepted) {
      try {
        checkJobScript(p.fileLines, source, cases);
      } catch (const Error&) {
        accepted = false;
      }
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const List testCase = cases.at(static_cast<long long>(k)).asList();
      const std::string block = testCaseBlock(testCase, "http://127.0.0.1:4723/wd/hub", p.fileLines, k, notes);
      // The frame: the driver's line first, and, in a script the job
      // accepts, a quit: the one written, or the script's own in any
      // spelling Python reads as that call (`driver.quit   ()`).
      if (block.rfind("driver = webdriver.Remote(", 0) != 0 || (accepted && !fuzz::holdsQuitStatement(block)))
        fuzz::invariantBroken("a block without its frame");
      if (block.find("# not repaired: a b\n") == std::string::npos)
        fuzz::invariantBroken("a note spans lines");
      for (const Value& step : testCase)
        if (block.find(step.asDict().at("handle").asStr()) == std::string::npos)
          fuzz::invariantBroken("a step's line is missing from its block");
    }
    // The head carried over: lines of the script before its first test
    // case, in their order.
    std::size_t at = 0;
    for (const std::string& line : carriedHeadLines(p.fileLines, cases)) {
      // The line without its line ends, byte by byte (every other byte
      // kept, UTF-8 or not); the first line without the byte order mark
      // Python reads at a file's start.
      const auto asCarried = [&](std::size_t i) {
        std::string l = p.fileLines[i];
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        while (!l.empty() && (l.front() == '\r' || l.front() == '\n')) l.erase(0, 1);
        if (i == 0 && l.rfind(pysource::kByteOrderMark, 0) == 0) l.erase(0, pysource::kByteOrderMark.size());
        return l;
      };
      while (at < p.fileLines.size() && asCarried(at) != line) ++at;
      if (at++ >= p.fileLines.size()) fuzz::invariantBroken("a carried head line is not the script's, in order");
    }
    // Every step repaired at coordinates: the lines that read an unbound
    // variable lie in the script and read it there, as the script's one
    // statement reading says; a line that is a whole statement by itself
    // reads it when read alone too.
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const List testCase = cases.at(static_cast<long long>(k)).asList();
      for (const Value& step : testCase) {
        Dict repaired = step.asDict();
        repaired.set("needRepair", true);
        repaired.set("targetNode", Dict{{"x", 0}, {"y", 0}, {"w", 4}, {"h", 4}});
      }
      for (const UnboundRead& read : unboundReads(testCase, p.fileLines, source, k)) {
        if (read.line >= p.fileLines.size() || !pysource::readsNameOn(source, read.line, read.variable))
          fuzz::invariantBroken("an unbound read that is not a read of the script");
        bool wholeLine = !source.insideString[read.line];
        for (const std::size_t s : source.statementsOn(read.line))
          wholeLine = wholeLine && source.statements[s].firstLine == read.line &&
                      source.statements[s].lastLine == read.line;
        if (wholeLine && !readsName(p.fileLines[read.line], read.variable))
          fuzz::invariantBroken("a line that reads a name in its script does not read it by itself");
      }
    }
    requireReadLookupForms(cases);
  });
  // The job's checks read the script as Python's tokenizer does: any text
  // is read to its end, refused or not.
  fuzz::tolerateSystemErrors([&] {
    const pysource::Source source = pysource::readSource(p.fileLines);
    for (const pysource::Statement& st : source.statements) {
      if (st.tokens.empty() || st.firstLine > st.lastLine || st.lastLine >= p.fileLines.size())
        fuzz::invariantBroken("a statement outside the script");
      for (const std::size_t h : st.enclosing)
        if (h >= source.statements.size() || !source.statements[h].header)
          fuzz::invariantBroken("a statement inside something that is no block");
    }
  });
  // A refusal says what to write in the job's own words: never an internal
  // text of C++ or Python (unless the script's own lines, which a refusal
  // quotes, hold it), and always as one of the refusals' error kinds.
  const std::string input = fuzz::text(data, size);
  try {
    checkJobScript(p.fileLines, walkTestCases(p.fileLines, "out", "app"));
  } catch (const Error& e) {
    if (dynamic_cast<const ValueError*>(&e) == nullptr && dynamic_cast<const OverflowError*>(&e) == nullptr &&
        dynamic_cast<const IndexError*>(&e) == nullptr)
      fuzz::invariantBroken("a refusal of another kind than the refusals' own");
    for (const char* internal : {"invalid literal", "index out of range", "could not convert"})
      if (input.find(internal) == std::string::npos && std::string(e.what()).find(internal) != std::string::npos)
        fuzz::invariantBroken("a refusal shows an internal text");
  }
  return 0;
}
