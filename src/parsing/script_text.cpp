#include "parsing/script_text.h"

#include <cctype>
#include <utility>

#include "platform/os/file_bytes.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

bool isAsciiAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The line without a leading byte order mark.
std::string_view withoutMark(std::string_view line) {
  if (line.substr(0, pysource::kByteOrderMark.size()) == pysource::kByteOrderMark)
    line.remove_prefix(pysource::kByteOrderMark.size());
  return line;
}

// The declared name of one line, found as Python's tokenizer finds it: the
// line holds a comment alone, and in it the first "coding" followed by ":"
// or "=", blanks and at least one of [A-Za-z0-9-_.].
std::optional<std::string> declaredOn(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '#') return std::nullopt;
  for (std::size_t at = line.find("coding", i); at != std::string_view::npos; at = line.find("coding", at + 1)) {
    std::size_t t = at + 6;
    if (t >= line.size() || (line[t] != ':' && line[t] != '=')) continue;
    ++t;
    while (t < line.size() && (line[t] == ' ' || line[t] == '\t')) ++t;
    const std::size_t begin = t;
    while (t < line.size() && (isAsciiAlnum(line[t]) || line[t] == '-' || line[t] == '_' || line[t] == '.')) ++t;
    if (t > begin) return std::string(line.substr(begin, t - begin));
  }
  return std::nullopt;
}

// Whether a line holds nothing but blanks, or a comment after them.
bool blankOrComment(std::string_view line) {
  for (const char c : line) {
    if (c == '#' || c == '\n' || c == '\r') return true;
    if (!isBlank(c)) return false;
  }
  return true;
}

// Where (1-based line and column, in characters) the byte at `at` lies, the
// bytes before it being UTF-8; lines end as splitScriptLines ends them.
std::pair<std::size_t, std::size_t> placeOf(std::string_view bytes, std::size_t at) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (bytes[i] != '\n' && bytes[i] != '\r') continue;
    if (bytes[i] == '\r' && i + 1 < at && bytes[i + 1] == '\n') ++i;
    ++line;
    lineStart = i + 1;
  }
  std::string_view before = bytes.substr(lineStart, at - lineStart);
  if (lineStart == 0) before = withoutMark(before);
  return {line, pyLen(before) + 1};
}

}  // namespace

std::vector<std::string> splitScriptLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      current += '\n';
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::optional<CodingDeclaration> codingDeclaration(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  const std::string_view first = withoutMark(lines[0]);
  if (auto name = declaredOn(first)) return CodingDeclaration{0, std::move(*name)};
  if (lines.size() < 2 || !blankOrComment(first)) return std::nullopt;
  if (auto name = declaredOn(lines[1])) return CodingDeclaration{1, std::move(*name)};
  return std::nullopt;
}

bool declaresUtf8(const std::string& name) {
  // The tokenizer's own spelling: the first 12 characters lower-cased, "_"
  // read as "-".
  std::string head;
  for (std::size_t i = 0; i < name.size() && i < 12; ++i)
    head += name[i] == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  if (head == "utf-8" || head.rfind("utf-8-", 0) == 0) return true;
  // Else the codec registry's: lower-cased, every run of other characters
  // than letters, digits and "." one "_" between words, then its aliases.
  std::string key;
  bool gap = false;
  for (const char c : name) {
    if (isAsciiAlnum(c) || c == '.') {
      if (gap && !key.empty()) key += '_';
      key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      gap = false;
    } else {
      gap = true;
    }
  }
  for (const char* alias : {"utf_8", "utf8", "u8", "utf", "utf8_ucs2", "utf8_ucs4"})
    if (key == alias) return true;
  return false;
}

ScriptText scriptTextOf(const std::string& path, std::string bytes) {
  ScriptText script;
  script.path = path;
  script.lines = splitScriptLines(bytes);
  if (const auto declared = codingDeclaration(script.lines); declared && !declaresUtf8(declared->name)) {
    const std::string line = pyStrip(script.lines[declared->line], "\r\n");
    throw ValueError("the script " + reprStr(path) + " declares the encoding " + reprStr(declared->name) +
                     " on line " + std::to_string(declared->line + 1) + " (" + reprStr(line) +
                     "): the job reads a script as UTF-8; save the script as UTF-8 and declare utf-8 "
                     "(# -*- coding: utf-8 -*-), or drop the line");
  }
  if (!isValidUtf8(bytes)) {
    const std::size_t at = utf8Error(bytes).start();
    const auto [line, column] = placeOf(bytes, at);
    throw utf8Error(bytes, " at line " + std::to_string(line) + ", column " + std::to_string(column) +
                               " of the script " + reprStr(path) + ": save the script as UTF-8");
  }
  script.text = std::string(withoutMark(bytes));
  const std::size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos)
    script.lineEnd = bytes.compare(end, 2, "\r\n") == 0 ? "\r\n" : std::string(1, bytes[end]);
  readStatementsAndLayout(script);
  script.bytes = std::move(bytes);
  return script;
}

void readStatementsAndLayout(ScriptText& script) {
  script.source = pysource::readSource(script.lines);
  script.layout = ScriptLayout(script.lines, script.source);
}

ScriptText readScriptText(const std::string& path) {
  return scriptTextOf(path, readRegularFileBytes(path, "the script"));
}

}  // namespace brannic
