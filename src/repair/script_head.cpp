// The repaired script's head, made of the input script's head and the
// job's own capabilities.
#include "repair/script_head.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>

#include "parsing/python_source.h"
#include "parsing/script_text.h"
#include "repair/python_literal.h"

namespace brannic {

namespace {

using pysource::Statement;
using pysource::Token;
using pysource::TokenKind;

constexpr std::string_view kMap = "desired_caps";

constexpr const char* kHeaderImports[] = {
    "import time",
    "from appium import webdriver",
    "from appium.webdriver.common.touch_action import TouchAction",
};

bool isOperator(const Token& t, std::string_view op) { return t.kind == TokenKind::Operator && t.text == op; }

// Whether the operator sets what stands before it (`=`, `+=`, `|=`, ...).
bool isAssignment(const Token& t) {
  return t.kind == TokenKind::Operator && !t.text.empty() && t.text.back() == '=' && t.text != "==" &&
         t.text != "<=" && t.text != ">=" && t.text != "!=";
}

// The tokens of a line, as the statements read by themselves give them.
std::vector<std::string> tokenTexts(const Statement& st) {
  std::vector<std::string> out;
  for (const Token& t : st.tokens) out.push_back(t.text);
  return out;
}

bool isFutureImport(const Statement& st) {
  return st.tokens.size() >= 3 && st.tokens[0].isName("from") && st.tokens[1].isName("__future__") &&
         st.tokens[2].isName("import");
}

// A module docstring: the first statement, a string literal (or several
// side by side) that is no f-string.
bool isDocstring(const Statement& st) {
  if (!st.enclosing.empty() || st.header) return false;
  for (const Token& t : st.tokens) {
    if (t.kind != TokenKind::String) return false;
    const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(t.text, 0);
    if (!literal || literal->formatted()) return false;
  }
  return true;
}

// How many of the script's first lines Python reads only at a file's top,
// decided on the script's own lines (`end` lines of them at most): a
// shebang (the first line), the coding declaration as Python finds it
// (`codingDeclaration`), the module docstring and the `from __future__`
// imports, with the comments and blank lines among them. Whatever stands
// after them in the repaired script lies below the header's imports, where
// no comment is a declaration any more.
std::size_t firstLinesEnd(const std::vector<std::string>& scriptLines, const pysource::Source& source,
                          std::size_t end) {
  if (scriptLines.empty() || end == 0) return 0;
  std::size_t first = 0;
  if (scriptLine(scriptLines, 0).compare(0, 2, "#!") == 0) first = 1;
  if (const std::optional<CodingDeclaration> declared = codingDeclaration(scriptLines))
    first = std::max(first, declared->line + 1);
  for (std::size_t i = 0; i < source.statements.size(); ++i) {
    const Statement& st = source.statements[i];
    if (!(isFutureImport(st) || (i == 0 && isDocstring(st)))) break;
    first = std::max(first, st.lastLine + 1);
  }
  return std::min(first, end);
}

// The text of string literals standing alone in [from, to), in brackets or
// not (`'app'`, `('app' 'Package')`); nothing for any other key.
std::optional<std::string> keyText(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  while (from + 1 < to && isOperator(t[from], "(") && isOperator(t[to - 1], ")") &&
         pysource::closingBracket(t, from) == std::optional<std::size_t>(to - 1)) {
    ++from;
    --to;
  }
  if (from >= to) return std::nullopt;
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (t[i].kind != TokenKind::String) return std::nullopt;
    const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(t[i].text, 0);
    if (!literal || !literal->closed || literal->bytes() || literal->formatted()) return std::nullopt;
    try {
      text += pysource::decodeString(*literal);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return text;
}

// The keys the job writes itself: those `capabilityLines` writes a line for.
std::vector<std::string> writtenKeys(const Dict& desiredCaps) {
  const Value* platform = desiredCaps.find("platformName");
  const bool android = platform != nullptr && platform->isStr() && platform->asStr() == "Android";
  std::vector<std::string> keys;
  for (const auto& entry : desiredCaps)
    if (!(entry.first == "bundleId" && android)) keys.push_back(entry.first);
  return keys;
}

// The keys the job writes, when they are known: a key with Appium's vendor
// prefix is the same capability. Unknown, every key is the job's.
class JobKeys {
 public:
  JobKeys() = default;
  explicit JobKeys(std::vector<std::string> keys) : keys_(keys.begin(), keys.end()), known_(true) {}

  bool writes(std::string_view key) const {
    if (!known_) return true;
    constexpr std::string_view kVendor = "appium:";
    if (key.substr(0, kVendor.size()) == kVendor) key.remove_prefix(kVendor.size());
    return keys_.count(std::string(key)) != 0;
  }

 private:
  std::set<std::string> keys_;
  bool known_ = false;
};

// Whether a statement of the script's head is one the header writes
// itself, unindented and alone on its lines: one of its imports,
// `desired_caps = {}` while nothing has used the map yet, or an assignment
// `desired_caps[k] = ...` of a key the job writes.
bool isHeaderOwnStatement(const Statement& st, const JobKeys& job, bool mapUsed) {
  if (st.indent != 0 || !st.enclosing.empty() || st.sharesLine || st.header) return false;
  static const std::vector<std::vector<std::string>> imports = [] {
    std::vector<std::vector<std::string>> out;
    for (const char* own : kHeaderImports) out.push_back(tokenTexts(pysource::readText(own).statements.front()));
    return out;
  }();
  if (std::find(imports.begin(), imports.end(), tokenTexts(st)) != imports.end()) return true;
  const std::vector<Token>& t = st.tokens;
  if (t.size() < 3 || !t[0].isName(kMap)) return false;
  if (isOperator(t[1], "[")) {
    const std::optional<std::size_t> close = pysource::closingBracket(st, 1);
    if (!close || *close + 1 >= t.size() || !isOperator(t[*close + 1], "=")) return false;
    // A key the job does not write is the script's own capability.
    const std::optional<std::string> key = keyText(t, 2, *close);
    return key ? job.writes(*key) : job.writes("");
  }
  return !mapUsed && t.size() == 4 && isOperator(t[1], "=") && isOperator(t[2], "{") && isOperator(t[3], "}");
}

// Whether a statement names the map (an f-string's field counts).
bool usesMap(const Statement& st) {
  const std::vector<Token>& t = st.tokens;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].isName(kMap) && !(i > 0 && isOperator(t[i - 1], "."))) return true;
  return pysource::readsName(st, kMap);
}

// The keys a statement may set in the map, as far as the header needs to
// know: to write the job's own value again after it.
struct KeysSet {
  bool every = false;
  std::set<std::string> keys;
  void all() { every = true; }
};

// The bracket depth of each token (an opening bracket counts outside).
std::vector<int> depths(const std::vector<Token>& t) {
  std::vector<int> out(t.size(), 0);
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if ((isOperator(t[i], ")") || isOperator(t[i], "]") || isOperator(t[i], "}")) && depth > 0) --depth;
    out[i] = depth;
    if (isOperator(t[i], "(") || isOperator(t[i], "[") || isOperator(t[i], "{")) ++depth;
  }
  return out;
}

// The string keys of a dict literal spanning [from, to) whole; nothing
// when it is no such literal (a key that is no string, `**`).
std::optional<std::set<std::string>> dictKeys(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  if (from >= to || !isOperator(t[from], "{") ||
      pysource::closingBracket(t, from) != std::optional<std::size_t>(to - 1))
    return std::nullopt;
  const std::vector<int> depth = depths(t);
  const int level = depth[from] + 1;
  std::set<std::string> keys;
  std::size_t entry = from + 1;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (i != to - 1 && !(depth[i] == level && isOperator(t[i], ","))) continue;
    if (entry < i) {
      // One entry, [entry, i): its key before its first ":".
      std::size_t colon = entry;
      while (colon < i && !(depth[colon] == level && isOperator(t[colon], ":"))) ++colon;
      const std::optional<std::string> key = colon < i ? keyText(t, entry, colon) : std::nullopt;
      if (!key) return std::nullopt;
      keys.insert(*key);
    }
    entry = i + 1;
  }
  return keys;
}

// The keyword names of arguments in [from, to) when they are keywords
// alone.
std::optional<std::set<std::string>> keywordNames(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  const std::vector<int> depth = depths(t);
  std::set<std::string> names;
  bool start = true;
  for (std::size_t i = from; i < to; ++i) {
    if (depth[i] != depth[from]) continue;
    if (isOperator(t[i], ",")) {
      start = true;
      continue;
    }
    if (!start) continue;
    start = false;
    if (t[i].kind != TokenKind::Name || i + 1 >= to || !isOperator(t[i + 1], "=")) return std::nullopt;
    names.insert(t[i].text);
  }
  return names;
}

// What a statement may set in the map. A read sets nothing: a subscript
// outside any target, a method that reads, the map compared, tested,
// unpacked or given to a session or a builtin that only reads it. A key
// set by a literal, an update with keywords or a dict literal of string
// keys sets those keys; anything else may set any.
void keysSetBy(const Statement& st, KeysSet& out) {
  const std::vector<Token>& t = st.tokens;
  const std::vector<int> depth = depths(t);
  // What lies before the last assignment at the top level is set, and a
  // `for` header's target.
  std::size_t targetBegin = 0;
  std::size_t targetEnd = 0;
  for (std::size_t i = 0; i < t.size() && !st.header; ++i) {
    if (depth[i] != 0) continue;
    if (t[i].isName("lambda")) break;
    if (isAssignment(t[i]) || (isOperator(t[i], ":") && targetEnd == 0)) targetEnd = i;
  }
  if (st.header && *st.header == pysource::BlockKind::For) {
    while (targetBegin < t.size() && !t[targetBegin].isName("for")) ++targetBegin;
    targetEnd = targetBegin;
    while (targetEnd < t.size() && !(depth[targetEnd] == 0 && t[targetEnd].isName("in"))) ++targetEnd;
  }
  const auto inTarget = [&](std::size_t i) { return i >= targetBegin && i < targetEnd; };
  static const std::set<std::string_view> kReadingMethods = {"get", "keys", "values", "items", "copy",
                                                             "setdefault", "__contains__", "__getitem__"};
  static const std::set<std::string_view> kReaders = {"Remote", "print", "len", "str", "repr", "dict",
                                                      "list", "sorted", "bool", "isinstance"};
  static const std::set<std::string_view> kTesting = {"in", "is", "not", "if", "elif", "while", "assert",
                                                      "and", "or"};
  if (!usesMap(st)) return;
  bool named = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!t[i].isName(kMap) || (i > 0 && isOperator(t[i - 1], "."))) continue;
    named = true;
    const std::size_t j = i + 1;
    const bool deleted = t[0].isName("del");
    if (j < t.size() && isOperator(t[j], "[")) {
      const std::optional<std::size_t> close = pysource::closingBracket(t, j);
      if (!close) return out.all();
      const bool setting = inTarget(i) || (*close + 1 < t.size() && isAssignment(t[*close + 1])) || deleted;
      if (!setting) continue;
      const std::optional<std::string> key = keyText(t, j + 1, *close);
      if (!key) return out.all();
      out.keys.insert(*key);
      continue;
    }
    if (i > 0 && isOperator(t[i - 1], "**")) continue;
    if (j + 1 < t.size() && isOperator(t[j], ".") && t[j + 1].kind == TokenKind::Name) {
      const std::string& method = t[j + 1].text;
      const bool called = j + 2 < t.size() && isOperator(t[j + 2], "(");
      if (called && kReadingMethods.count(method)) continue;
      if (called && method == "update") {
        const std::size_t end = pysource::closingBracket(t, j + 2).value_or(t.size());
        std::optional<std::set<std::string>> keys = keywordNames(t, j + 3, end);
        if (!keys) keys = dictKeys(t, j + 3, end);
        if (!keys) return out.all();
        out.keys.insert(keys->begin(), keys->end());
        continue;
      }
      return out.all();
    }
    if (inTarget(i) || (j < t.size() && isAssignment(t[j]))) return out.all();
    if (i > 0 && ((t[i - 1].kind == TokenKind::Name && kTesting.count(t[i - 1].text)) ||
                  isOperator(t[i - 1], "==") || isOperator(t[i - 1], "!=")))
      continue;
    if (j < t.size() && (isOperator(t[j], "==") || isOperator(t[j], "!=") || t[j].isName("in") || t[j].isName("is")))
      continue;
    if (i > 0 && (isOperator(t[i - 1], "(") || isOperator(t[i - 1], ",")) && j < t.size() &&
        (isOperator(t[j], ")") || isOperator(t[j], ","))) {
      std::size_t open = i - 1;
      while (open > 0 && !(depth[open] == depth[i] - 1 && isOperator(t[open], "("))) --open;
      if (isOperator(t[open], "(") && open > 0 && t[open - 1].kind == TokenKind::Name &&
          kReaders.count(t[open - 1].text))
        continue;
    }
    return out.all();
  }
  // Named in an f-string's field alone: a call there may set anything.
  if (!named) out.all();
}

}  // namespace

std::string withoutLineEnds(const std::string& line) {
  std::size_t begin = 0, end = line.size();
  while (begin < end && (line[begin] == '\r' || line[begin] == '\n')) ++begin;
  while (end > begin && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  return line.substr(begin, end - begin);
}

std::string scriptLine(const std::vector<std::string>& scriptLines, std::size_t index) {
  std::string line = withoutLineEnds(scriptLines[index]);
  if (index == 0 && line.compare(0, pysource::kByteOrderMark.size(), pysource::kByteOrderMark) == 0)
    line.erase(0, pysource::kByteOrderMark.size());
  return line;
}

std::string scriptHeaderFor(const CarriedHead& head, const Dict& desiredCaps) {
  // Python honours a shebang, a coding line, a docstring and a `from
  // __future__` import only at the file's top (the import anywhere else is
  // a SyntaxError): they stay above the header's imports.
  std::string out;
  for (const std::string& line : head.first) out += line + "\n";
  for (const char* line : kHeaderImports) out += std::string(line) + "\n";
  for (const std::string& line : head.rest) out += line + "\n";
  out += "desired_caps = {}\n";
  out += capabilityLines(desiredCaps);
  // The head's uses of the map, after it is made; the job's value of a key
  // one of them may have set is written again after it, so that the test
  // cases start where the job does.
  const auto rewrite = [&](std::size_t at) {
    for (const CarriedHead::Rewrite& r : head.rewrites) {
      if (r.line != at) continue;
      Dict again;
      for (const auto& [key, value] : desiredCaps)
        if (r.every || std::find(r.keys.begin(), r.keys.end(), key) != r.keys.end()) again.set(key, value);
      out += capabilityLines(again);
    }
  };
  for (std::size_t i = 0; i < head.after.size(); ++i) {
    rewrite(i);
    out += head.after[i] + "\n";
  }
  if (!head.after.empty()) rewrite(head.after.size());
  return out;
}

std::string scriptHeaderFor(const CarriedHead& head) { return scriptHeaderFor(head, Dict()); }

std::string scriptHeader(const std::vector<std::string>& carriedHead) {
  std::vector<std::string> lines;
  for (const std::string& line : carriedHead) lines.push_back(line + "\n");
  const std::size_t first = firstLinesEnd(lines, pysource::readSource(lines), lines.size());
  CarriedHead head;
  head.first.assign(carriedHead.begin(), carriedHead.begin() + static_cast<std::ptrdiff_t>(first));
  head.rest.assign(carriedHead.begin() + static_cast<std::ptrdiff_t>(first), carriedHead.end());
  return scriptHeaderFor(head);
}

std::string capabilityLines(const Dict& desiredCaps) {
  const Value* platform = desiredCaps.find("platformName");
  const bool android = platform != nullptr && platform->isStr() && platform->asStr() == "Android";
  std::string out;
  for (const auto& [key, value] : desiredCaps) {
    if (key == "bundleId" && android) continue;
    // Texts go in as literals: a backslash of a Windows path is doubled by
    // the escaping, and the map itself is left as it is.
    out += "desired_caps[" + pythonStringLiteral(key, '\'') + "] = " + pythonValueLiteral(value) + "\n";
  }
  return out;
}

std::vector<std::string> carriedHeadLines(const ScriptText& script, const List& testCaseList) {
  CarriedHead head = carriedHead(script, testCaseList);
  head.first.insert(head.first.end(), head.rest.begin(), head.rest.end());
  head.first.insert(head.first.end(), head.after.begin(), head.after.end());
  return head.first;
}

namespace {

CarriedHead carriedHeadOf(const ScriptText& script, const JobKeys& job) {
  const std::vector<std::string>& scriptLines = script.lines;
  const pysource::Source& source = script.source;
  // The head ends at the first driver line, or at the first step's line
  // when a step comes before it (that step belongs to the first test case).
  const std::size_t end = std::min(script.layout.headEnd(), scriptLines.size());
  // The first lines are told on the script as it stands, before anything
  // of it is dropped: dropping the header's own imports first would bring
  // a later comment up to where Python takes it for a declaration.
  const std::size_t first = firstLinesEnd(scriptLines, source, end);

  // The head's top-level statements, each with the statements of its body.
  struct Group {
    std::size_t firstLine = 0;
    std::size_t lastLine = 0;
    std::vector<std::size_t> statements;
  };
  std::vector<Group> groups;
  for (std::size_t s = 0; s < source.statements.size(); ++s) {
    const Statement& st = source.statements[s];
    if (st.firstLine >= end) break;
    if (st.enclosing.empty() || groups.empty()) groups.push_back(Group{st.firstLine, st.lastLine, {}});
    groups.back().statements.push_back(s);
    groups.back().lastLine = std::max(groups.back().lastLine, st.lastLine);
  }

  // The lines of the statements the header stands for, whole (a capability
  // written over several lines goes with all of them); and where the uses
  // of the map begin.
  std::vector<bool> own(end, false);
  std::size_t usesFrom = end;
  struct Rewrite {
    std::size_t afterLine;
    KeysSet keys;
  };
  std::vector<Rewrite> rewrites;
  KeysSet deferred;  // set by the functions the head defines, when called
  for (const Group& group : groups) {
    const Statement& top = source.statements[group.statements.front()];
    const bool used = usesFrom < end;
    if (group.statements.size() == 1 && isHeaderOwnStatement(top, job, used)) {
      for (std::size_t line = group.firstLine; line <= group.lastLine && line < end; ++line) own[line] = true;
      continue;
    }
    bool uses = false;
    for (const std::size_t s : group.statements) uses = uses || usesMap(source.statements[s]);
    if (!uses) continue;
    if (!used) usesFrom = std::max(group.firstLine, first);
    KeysSet keys;
    for (const std::size_t s : group.statements) keysSetBy(source.statements[s], keys);
    // A function's body sets them when it is called, which may be anywhere
    // after it: the job's values are written again at the head's end.
    if (top.header && *top.header == pysource::BlockKind::Def) {
      deferred.every = deferred.every || keys.every;
      deferred.keys.insert(keys.keys.begin(), keys.keys.end());
      continue;
    }
    rewrites.push_back(Rewrite{group.lastLine, keys});
  }

  CarriedHead head;
  const auto toRewrite = [&](const KeysSet& keys) {
    CarriedHead::Rewrite r;
    r.line = head.after.size();
    r.every = keys.every;
    for (const std::string& key : keys.keys)
      if (job.writes(key)) r.keys.push_back(key);
    if (r.every || !r.keys.empty()) head.rewrites.push_back(r);
  };
  std::size_t next = 0;
  for (std::size_t i = 0; i < end; ++i) {
    if (!own[i]) (i < first ? head.first : i < usesFrom ? head.rest : head.after).push_back(scriptLine(scriptLines, i));
    for (; next < rewrites.size() && rewrites[next].afterLine <= i; ++next)
      if (i >= usesFrom) toRewrite(rewrites[next].keys);
  }
  for (; next < rewrites.size(); ++next) toRewrite(rewrites[next].keys);
  if (deferred.every || !deferred.keys.empty()) toRewrite(deferred);
  return head;
}

}  // namespace

CarriedHead carriedHead(const ScriptText& script, const List& /*testCaseList*/) {
  return carriedHeadOf(script, JobKeys());
}

CarriedHead carriedHead(const ScriptText& script, const List& /*testCaseList*/, const Dict& desiredCaps) {
  return carriedHeadOf(script, JobKeys(writtenKeys(desiredCaps)));
}

}  // namespace brannic
