#include "parsing/step_lines.h"

#include <cmath>

#include "parsing/line_kind.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/value.h"

namespace brannic {

const char* lookupMethod(LookupKind kind) {
  switch (kind) {
    case LookupKind::IdSingle: return "find_element_by_id";
    case LookupKind::AccessibilitySingle: return "find_element_by_accessibility_id";
    case LookupKind::ClassSingle: return "find_element_by_class_name";
    case LookupKind::IdPlural: return "find_elements_by_id";
    case LookupKind::AccessibilityPlural: return "find_elements_by_accessibility_id";
    case LookupKind::ClassPlural: return "find_elements_by_class_name";
  }
  return "";
}

namespace {

// Reads a quoted text starting at s[pos] (the opening quote); on success
// sets `out` and moves `pos` past the closing quote.
bool readQuoted(const std::string& s, std::size_t& pos, std::string& out) {
  if (pos >= s.size() || (s[pos] != '\'' && s[pos] != '"')) return false;
  char quote = s[pos];
  std::string text;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      switch (n) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': case '\'': case '"': text += n; break;
        default: text += '\\'; text += n; break;
      }
      continue;
    }
    if (c == quote) {
      out = text;
      pos = i + 1;
      return true;
    }
    text += c;
  }
  return false;
}

void skipBlanks(const std::string& s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

}  // namespace

std::optional<std::size_t> argumentsOf(const std::string& line, const std::string& method) {
  for (std::size_t at = line.find(method); at != std::string::npos; at = line.find(method, at + 1)) {
    std::size_t pos = at + method.size();
    skipBlanks(line, pos);
    if (pos < line.size() && line[pos] == '(') return pos + 1;
  }
  return std::nullopt;
}

std::optional<std::string> quotedArgument(const std::string& line, const std::string& method) {
  std::optional<std::size_t> args = argumentsOf(line, method);
  if (!args) return std::nullopt;
  std::size_t pos = *args;
  skipBlanks(line, pos);
  std::string out;
  if (!readQuoted(line, pos, out)) return std::nullopt;
  return out;
}

namespace {

// The tokens by which a line calls a lookup of the WebDriver client, in any
// form: the read ones and those of other clients (`find_element(By.ID, ...)`,
// `find_element_by_xpath(...)`).
bool callsLookup(const std::string& line) {
  return holdsCall(line, "find_element") || holdsCall(line, "find_elements") ||
         contains(line, "find_element_by_") || contains(line, "find_elements_by_");
}

}  // namespace

void requireReadLookupForms(const List& testCaseList) {
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict step = stepValue.asDict();
      const std::string handle = step.at("handle").asStr();
      if (isCommentedLine(handle) || !callsLookup(handle)) continue;
      bool read = false;
      for (int k = 0; k <= static_cast<int>(LookupKind::ClassPlural) && !read; ++k)
        read = contains(handle, lookupMethod(static_cast<LookupKind>(k)));
      if (read) continue;
      throw ValueError("line " + step.at("line").str() + ": " + reprStr(handle) +
                       " calls a lookup in a form that is not read; the lookups read are "
                       "find_element_by_id('...'), find_element_by_accessibility_id('...'), "
                       "find_element_by_class_name('...'), find_elements_by_id('...')[n], "
                       "find_elements_by_accessibility_id('...')[n] and find_elements_by_class_name('...')[n]");
    }
  }
}

std::optional<LookupCall> readLookup(const std::string& handle) {
  static const LookupKind order[] = {LookupKind::IdSingle,  LookupKind::AccessibilitySingle,
                                     LookupKind::ClassSingle, LookupKind::IdPlural,
                                     LookupKind::AccessibilityPlural, LookupKind::ClassPlural};
  std::string line = pyStrip(handle);
  for (LookupKind kind : order) {
    std::string method = lookupMethod(kind);
    std::size_t at = line.find(method);
    if (at == std::string::npos) continue;
    LookupCall call{kind, method, "", "", std::nullopt};
    std::size_t pos = at + method.size();
    skipBlanks(line, pos);
    if (pos >= line.size() || line[pos] != '(') throw AssertionError();
    ++pos;
    skipBlanks(line, pos);
    if (!readQuoted(line, pos, call.locator) || call.locator.empty()) throw AssertionError();
    if (call.plural()) {
      skipBlanks(line, pos);
      if (pos >= line.size() || line[pos] != ')') throw AssertionError();
      ++pos;
      skipBlanks(line, pos);
      if (pos >= line.size() || line[pos] != '[') throw AssertionError();
      std::size_t close = line.find(']', pos);
      if (close == std::string::npos) throw AssertionError();
      call.indexText = line.substr(pos + 1, close - pos - 1);
      if (call.indexText.empty()) throw AssertionError();
      try {
        call.index = pyInt(call.indexText);
      } catch (const ValueError&) {
        call.index = std::nullopt;
      }
    }
    return call;
  }
  return std::nullopt;
}

namespace {

// The text between the first "(" and the next ")" on the same line (a line
// break between them moves the search on to the next "("), or nothing. One
// pass over the text: a script line is user input of any length.
std::optional<std::string> firstParenthesised(const std::string& s) {
  std::size_t open = std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(') {
      if (open == std::string::npos) open = i;
    } else if (c == ')') {
      if (open != std::string::npos) return s.substr(open + 1, i - open - 1);
    } else if (c == '\n' || c == '\r') {
      open = std::string::npos;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::int64_t> readSwipe(const std::string& handle) {
  std::optional<std::string> inner = firstParenthesised(handle);
  if (!inner) throw IndexError("list index out of range");
  std::vector<std::string> pieces = pySplit(*inner, ",");
  if (pieces.size() < 5) throw IndexError("list index out of range");
  std::vector<std::int64_t> out;
  for (int i = 0; i < 5; ++i) out.push_back(pyInt(pieces[static_cast<std::size_t>(i)]));
  return out;
}

std::int64_t readKeyCode(const std::string& handle) {
  std::vector<std::string> pieces = pySplit(handle, "(");
  if (pieces.size() < 2) throw IndexError("list index out of range");
  return pyInt(pySlice(pieces[1], std::nullopt, -1));
}

std::string readTypedText(const std::string& action) {
  if (auto text = quotedArgument(action, "send_keys")) return *text;
  std::vector<std::string> pieces = pySplit(pyStrip(action), "(");
  if (pieces.size() < 2) throw IndexError("list index out of range");
  return pySlice(pieces[1], 1, -2);
}

double readWaitSeconds(const std::string& handle) {
  std::string content = pyStrip(handle, "\n");
  std::vector<std::string> pieces = pySplit(content, "(");
  if (pieces.size() < 2) throw AssertionError();
  const std::string& inner = pieces[1];
  if (pyLen(inner) < 2) throw AssertionError();
  std::string number = pySlice(inner, std::nullopt, -1);
  double seconds;
  try {
    seconds = static_cast<double>(pyInt(number));
  } catch (const ValueError&) {
    seconds = pyFloat(number);  // a fraction such as 0.5; ValueError otherwise
  }
  if (std::isnan(seconds)) throw ValueError("invalid wait: " + reprStr(number));
  if (seconds < 0) throw ValueError("sleep length must be non-negative");
  if (!(seconds <= kMaxWaitSeconds)) {
    throw OverflowError("sleep length too large (more than " +
                        std::to_string(static_cast<long>(kMaxWaitSeconds)) +
                        " seconds) in line " + reprStr(pyStrip(handle)));
  }
  return seconds;
}

}  // namespace brannic
