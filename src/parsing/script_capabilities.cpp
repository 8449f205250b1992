// The capabilities a script sets itself. The job writes its own: it starts
// every test case in the package and at the launch activity read from the
// old app package. A script that starts its sessions elsewhere (a deeper
// screen, another app) runs green on its own but not as the job replays
// it, so it is refused before anything is touched.
//
// The capability map is read in a closed world: every touch of it before
// the last session is one of the forms read here, each key one string
// literal, or it is refused when it may set where the app starts. A
// capability key in a name, a map given to a function or to another name,
// or an update from a list would otherwise start Python's session
// elsewhere than the job's, unseen.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "parsing/python_source.h"
#include "parsing/script_check.h"
#include "parsing/script_rules.h"
#include "parsing/script_shapes.h"
#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

using scriptshape::Token;
using scriptshape::TokenKind;

// The map the job's own header writes and the scripts it reads start
// their sessions with.
constexpr std::string_view kCapabilityMap = "desired_caps";

enum class Capability { None, Package, Activity };

// The text a string literal token stands for; nothing for a bytes literal
// or a formatted one with a replacement field, whose value is no text
// written in the script.
std::optional<std::string> literalText(const Token& token) {
  if (token.kind != TokenKind::String) return std::nullopt;
  std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(token.text, 0);
  if (!literal || !literal->closed || literal->bytes()) return std::nullopt;
  if (literal->formatted()) {
    // Without a field it is its text ("{{" aside, which a key never holds).
    if (literal->body.find_first_of("{}") != std::string::npos) return std::nullopt;
    literal->prefix.erase(literal->prefix.find('f'), 1);
  }
  try {
    return pysource::decodeString(*literal);
  } catch (const ValueError&) {
    return std::nullopt;
  }
}

// The capability a name or a key's text names (Appium takes a key with its
// vendor prefix as the same capability).
Capability capabilityNamed(std::string_view name) {
  constexpr std::string_view kVendor = "appium:";
  if (name.substr(0, kVendor.size()) == kVendor) name.remove_prefix(kVendor.size());
  if (name == "appPackage") return Capability::Package;
  if (name == "appActivity") return Capability::Activity;
  return Capability::None;
}

std::string_view capabilityWord(Capability capability) {
  return capability == Capability::Package ? "appPackage" : "appActivity";
}

bool isOpen(const Token& t) { return t.kind == TokenKind::Operator && (t.is("(") || t.is("[") || t.is("{")); }
bool isClose(const Token& t) { return t.kind == TokenKind::Operator && (t.is(")") || t.is("]") || t.is("}")); }

// Whether the operator sets what stands before it.
bool isAssignment(const Token& t) {
  return t.kind == TokenKind::Operator && t.text.size() >= 1 && t.text.back() == '=' && t.text != "==" &&
         t.text != "<=" && t.text != ">=" && t.text != "!=";
}

// The bracket depth of each token (an opening bracket counts outside, its
// closing one inside).
std::vector<int> depths(const std::vector<Token>& t) {
  std::vector<int> out(t.size(), 0);
  int depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (isClose(t[i]) && depth > 0) --depth;
    out[i] = depth;
    if (isOpen(t[i])) ++depth;
  }
  return out;
}

// Which tokens lie in what the statement sets: before its last assignment
// at the top level (`a[k] = b[k] = v`, `a[k] += v`, `a[k]: str = v`), or
// between a `for` header's `for` and `in`. A lambda's parameters at the
// top level set nothing.
std::vector<bool> targetTokens(const pysource::Statement& st) {
  const std::vector<Token>& t = st.tokens;
  const std::vector<int> depth = depths(t);
  std::vector<bool> target(t.size(), false);
  if (st.header) {
    if (*st.header != pysource::BlockKind::For) return target;
    std::size_t i = 0;
    while (i < t.size() && !t[i].isName("for")) ++i;
    for (std::size_t j = i + 1; j < t.size() && !(depth[j] == 0 && t[j].isName("in")); ++j) target[j] = true;
    return target;
  }
  std::optional<std::size_t> end;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (depth[i] != 0) continue;
    if (t[i].isName("lambda")) break;
    if (isAssignment(t[i]) || (t[i].is(":") && !end)) end = i;
  }
  if (end)
    for (std::size_t i = 0; i < *end; ++i) target[i] = true;
  return target;
}

// The text of string literals standing alone between `from` and `to`,
// in brackets or not (`'appActivity'`, `('app' 'Activity')`); whether it
// is one literal without brackets.
struct KeyText {
  std::string text;
  bool one = false;
};
std::optional<KeyText> keyTextOf(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  while (from + 1 < to && t[from].is("(") && t[to - 1].is(")") &&
         pysource::closingBracket(t, from) == std::optional<std::size_t>(to - 1)) {
    ++from;
    --to;
  }
  if (from >= to) return std::nullopt;
  KeyText key;
  for (std::size_t i = from; i < to; ++i) {
    const std::optional<std::string> part = literalText(t[i]);
    if (!part) return std::nullopt;
    key.text += *part;
  }
  key.one = to == from + 1;
  // Brackets taken off make it no plain literal either.
  if (from > 0 && t[from - 1].is("(")) key.one = false;
  return key;
}

// A capability a statement names: the token that names it and how it is
// set (read as a literal, as a name holding one, or in a form not read).
struct SetCapability {
  Capability capability;
  const Token* key;
  bool read;                  // in a form the job reads
  std::string value;          // the text, when read
  const Token* name = nullptr;  // the value is this name, to be read in the head
};

// The value of a read form: one string literal, or one name (read later
// against the head's bindings); nothing for any other form.
std::optional<SetCapability> valueAt(Capability capability, const Token& key, const Token& value) {
  // True, False and None are no text.
  if (value.kind == TokenKind::Name && !value.is("True") && !value.is("False") && !value.is("None"))
    return SetCapability{capability, &key, true, "", &value};
  if (const std::optional<std::string> text = literalText(value))
    return SetCapability{capability, &key, true, *text, nullptr};
  return std::nullopt;
}

// Every capability the statement names as a key it sets. Read: an entry of
// a dict literal (`'appActivity': '.Settings'` after "{" or ","), or a
// subscript assignment (`caps['appActivity'] = '.Settings'`, the whole
// statement), the key one string literal, the value one string literal or
// a name. A subscript that reads the capability (`caps['appActivity']` in
// no target) sets nothing. Every other form that sets it (a value that is
// a call or in brackets, joined literals, a key in brackets, a tuple
// target, an annotated or augmented assignment, `caps.update(appActivity=
// ...)`, `dict(appActivity=...)`, `caps.setdefault('appActivity', ...)`)
// is named unread.
std::vector<SetCapability> capabilitiesSet(const pysource::Statement& st) {
  const std::vector<Token>& t = st.tokens;
  const std::vector<bool> target = targetTokens(st);
  std::vector<SetCapability> found;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == TokenKind::Name) {
      // A keyword argument: `update(appActivity=...)`, `dict(..., appPackage=...)`.
      const Capability capability = capabilityNamed(t[i].text);
      if (capability != Capability::None && i > 0 && (t[i - 1].is("(") || t[i - 1].is(",")) && i + 1 < t.size() &&
          t[i + 1].is("="))
        found.push_back(SetCapability{capability, &t[i], false, ""});
      continue;
    }
    // A subscript: the whole of its brackets is the key.
    if (t[i].is("[") && i > 0 && (t[i - 1].kind == TokenKind::Name || t[i - 1].is(")") || t[i - 1].is("]"))) {
      const std::optional<std::size_t> close = pysource::closingBracket(t, i);
      if (!close) continue;
      const std::optional<KeyText> key = keyTextOf(t, i + 1, *close);
      if (!key) continue;
      const Capability capability = capabilityNamed(key->text);
      if (capability == Capability::None) continue;
      const bool augmented = *close + 1 < t.size() && isAssignment(t[*close + 1]) && !t[*close + 1].is("=");
      if (!target[i] && !augmented) continue;  // read, not set
      const Token& keyToken = t[i + 1];
      // `<map>['appActivity'] = value`, nothing before the map but names
      // and dots, nothing after the value.
      bool whole = key->one && *close + 3 == t.size() && t[*close + 1].is("=");
      for (std::size_t j = 0; whole && j < i; ++j)
        whole = t[j].kind == TokenKind::Name || t[j].is(".");
      std::optional<SetCapability> set;
      if (whole) set = valueAt(capability, keyToken, t[*close + 2]);
      found.push_back(set ? *set : SetCapability{capability, &keyToken, false, ""});
      continue;
    }
    if (t[i].kind != TokenKind::String || (i > 0 && t[i - 1].kind == TokenKind::String)) continue;
    // Adjacent literals are one text, as Python joins them.
    std::size_t end = i;
    std::string key;
    bool text = true;
    for (; end < t.size() && t[end].kind == TokenKind::String; ++end) {
      const std::optional<std::string> part = literalText(t[end]);
      if (!part) text = false;
      else key += *part;
    }
    if (!text) continue;
    const Capability capability = capabilityNamed(key);
    if (capability == Capability::None) continue;
    const bool one = end == i + 1;
    const bool afterOpen = i > 0 && (t[i - 1].is("{") || t[i - 1].is(","));
    // Only a key names a capability: a dict's (before ":") or a call's
    // first argument (`caps.setdefault('appActivity', ...)`); the name as
    // a value or a text sets nothing.
    const bool dictKey = end < t.size() && t[end].is(":") && afterOpen;
    const bool firstArgument = i > 0 && t[i - 1].is("(") && end < t.size() && t[end].is(",");
    if (!dictKey && !firstArgument) continue;
    std::optional<SetCapability> set;
    if (dictKey && one && i + 3 < t.size() && (t[i + 3].is(",") || t[i + 3].is("}")))
      set = valueAt(capability, t[i], t[i + 2]);
    found.push_back(set ? *set : SetCapability{capability, &t[i], false, ""});
  }
  return found;
}

// What a name used as a capability's value holds: the one string literal
// the script binds it to, once, at the top level, before the use; or why
// the job does not read it.
struct NameValue {
  std::optional<std::string> text;
  std::string why;
};

class HeadNames {
 public:
  explicit HeadNames(const pysource::Source& source) : source_(source) {}

  NameValue valueOf(const std::string& name, std::size_t usedAt) {
    std::vector<std::size_t> bindings;
    for (std::size_t s = 0; s < source_.statements.size(); ++s)
      if (binds(source_.statements[s], name)) bindings.push_back(s);
    if (bindings.empty()) return {std::nullopt, "nothing in the script binds " + name};
    const auto lineOf = [&](std::size_t s) { return std::to_string(source_.statements[s].firstLine + 1); };
    if (bindings.size() > 1) {
      std::string lines;
      for (const std::size_t s : bindings) lines += (lines.empty() ? "" : ", ") + lineOf(s);
      return {std::nullopt, name + " is bound " + std::to_string(bindings.size()) + " times (lines " + lines + ")"};
    }
    const pysource::Statement& st = source_.statements[bindings.front()];
    if (!st.enclosing.empty() || st.indent != 0)
      return {std::nullopt, name + " is bound on line " + lineOf(bindings.front()) + ", not at the top level"};
    const std::vector<Token>& t = st.tokens;
    std::optional<std::string> text;
    if (t.size() == 3 && t[0].isName(name) && t[1].is("=")) text = literalText(t[2]);
    if (!text)
      return {std::nullopt, name + " is bound on line " + lineOf(bindings.front()) + " to what is no one string literal"};
    if (bindings.front() >= usedAt)
      return {std::nullopt, name + " is bound on line " + lineOf(bindings.front()) + ", after this line"};
    return {text, ""};
  }

 private:
  // Whether a statement binds the name in any way: as Python binds it,
  // or as the target of an augmented assignment.
  static bool binds(const pysource::Statement& st, const std::string& name) {
    const std::vector<Token>& t = st.tokens;
    if (t.size() >= 2 && t[0].isName(name) && isAssignment(t[1]) && !t[1].is("=")) return true;
    return pysource::bindsName(st, name);
  }
  const pysource::Source& source_;
};

// The names Python starts its sessions with: the job's own map and every
// name given as a session's capabilities (the second argument of
// `Remote(...)`, or its `desired_capabilities=`).
std::set<std::string, std::less<>> capabilityMaps(const pysource::Source& source, std::size_t last) {
  std::set<std::string, std::less<>> maps{std::string(kCapabilityMap)};
  for (std::size_t s = 0; s <= last && s < source.statements.size(); ++s) {
    const std::vector<Token>& t = source.statements[s].tokens;
    const std::vector<int> depth = depths(t);
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      if (!t[i].isName("Remote") || !t[i + 1].is("(")) continue;
      const std::optional<std::size_t> close = pysource::closingBracket(t, i + 1);
      const std::size_t end = close.value_or(t.size());
      std::size_t argument = 0;
      for (std::size_t j = i + 2; j < end; ++j) {
        if (depth[j] != depth[i + 1] + 1) continue;
        if (t[j].is(",")) {
          ++argument;
          continue;
        }
        const bool alone = j + 1 >= end || t[j + 1].is(",") || j + 1 == end;
        if (t[j].kind != TokenKind::Name || !alone) continue;
        const bool keyword = j >= 2 && t[j - 1].is("=") && t[j - 2].isName("desired_capabilities");
        const bool second = argument == 1 && (t[j - 1].is(",") || t[j - 1].is("("));
        if (keyword || second) maps.insert(t[j].text);
      }
    }
  }
  return maps;
}

// Whether the tokens in [from, to) are a dict literal whose keys are all
// string literals (`**` of a capability map allowed), its braces the
// whole of them.
bool isStringKeyedDict(const std::vector<Token>& t, std::size_t from, std::size_t to,
                       const std::set<std::string, std::less<>>& maps) {
  if (from >= to || !t[from].is("{") || pysource::closingBracket(t, from) != std::optional<std::size_t>(to - 1))
    return false;
  const std::vector<int> depth = depths(t);
  const int level = depth[from] + 1;
  bool entryStart = true;
  for (std::size_t i = from + 1; i + 1 < to; ++i) {
    if (depth[i] != level) continue;
    if (t[i].is(",")) {
      entryStart = true;
      continue;
    }
    if (!entryStart) continue;
    entryStart = false;
    if (t[i].is("**")) {
      if (!(i + 2 < to && t[i + 1].kind == TokenKind::Name && maps.count(t[i + 1].text) &&
            (t[i + 2].is(",") || i + 2 == to - 1)))
        return false;
      continue;
    }
    std::size_t end = i;
    while (end < to && t[end].kind == TokenKind::String) ++end;
    if (end == i || !keyTextOf(t, i, end) || !t[end].is(":")) return false;
  }
  return true;
}

// Whether the tokens in [from, to) are keyword arguments alone (`a=1,
// b=x`), no `*` or `**`.
bool keywordsOnly(const std::vector<Token>& t, std::size_t from, std::size_t to) {
  const std::vector<int> depth = depths(t);
  const int level = from < t.size() ? depth[from] : 0;
  bool argumentStart = true;
  for (std::size_t i = from; i < to; ++i) {
    if (depth[i] != level) continue;
    if (t[i].is(",")) {
      argumentStart = true;
      continue;
    }
    if (!argumentStart) continue;
    argumentStart = false;
    if (!(t[i].kind == TokenKind::Name && i + 1 < to && t[i + 1].is("="))) return false;
  }
  return true;
}

// Whether the arguments in [from, to) of an update of a map are read:
// keywords alone, or one string-keyed dict literal.
bool readUpdate(const std::vector<Token>& t, std::size_t from, std::size_t to,
                const std::set<std::string, std::less<>>& maps) {
  return keywordsOnly(t, from, to) || isStringKeyedDict(t, from, to, maps);
}

// A builtin that reads a map given to it and keeps no hold of it.
bool readsItsArgument(std::string_view callee) {
  static const std::set<std::string_view> kReaders = {"Remote", "print", "len", "str", "repr", "dict",
                                                      "list", "sorted", "bool", "set", "tuple", "any",
                                                      "all", "isinstance", "id", "hash", "format"};
  return kReaders.count(callee) != 0;
}

// Methods of a map that read it only, or take keys out of it.
bool isReadingMethod(std::string_view method) {
  static const std::set<std::string_view> kReading = {"get", "keys", "values", "items", "copy", "pop",
                                                      "popitem", "clear", "__contains__", "__getitem__",
                                                      "__len__"};
  return kReading.count(method) != 0;
}

// Every touch of a capability map in a statement that the job does not
// read and that may set any key, `appActivity` and `appPackage` among them:
// the token and what it does, for the refusal.
struct UnreadTouch {
  const Token* at;
  std::string touch;
};

std::optional<UnreadTouch> unreadTouch(const pysource::Statement& st, const std::set<std::string, std::less<>>& maps) {
  const std::vector<Token>& t = st.tokens;
  const std::vector<bool> target = targetTokens(st);
  const std::vector<int> depth = depths(t);
  const auto text = [&](std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < t.size(); ++i) out += t[i].text;
    return out;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != TokenKind::Name || !maps.count(t[i].text)) continue;
    const std::string& map = t[i].text;
    if (i > 0 && t[i - 1].is(".")) continue;                                     // another's attribute
    if (i + 1 < t.size() && t[i + 1].is("=") && i > 0 && (t[i - 1].is("(") || t[i - 1].is(",")) && depth[i] > 0)
      continue;                                                                  // a keyword's name
    if (i > 0 && (t[i - 1].is("**") || t[i - 1].isName("global") || t[i - 1].isName("del"))) continue;
    const std::size_t j = i + 1;
    // map[key]
    if (j < t.size() && t[j].is("[")) {
      const std::optional<std::size_t> close = pysource::closingBracket(t, j);
      if (!close) continue;
      const bool augmented = *close + 1 < t.size() && isAssignment(t[*close + 1]) && !t[*close + 1].is("=");
      const bool deleted = t[0].isName("del");
      if ((!target[i] && !augmented) || deleted) continue;  // read, or taken out
      if (keyTextOf(t, j + 1, *close)) continue;          // a key the scan of keys reads
      return UnreadTouch{&t[i], "the key " + text(j + 1, *close) + " of " + map + " is no string literal"};
    }
    // map.method(...)
    if (j + 1 < t.size() && t[j].is(".") && t[j + 1].kind == TokenKind::Name) {
      const std::string& method = t[j + 1].text;
      const bool called = j + 2 < t.size() && t[j + 2].is("(");
      if (called && isReadingMethod(method)) continue;
      if (called && method == "update") {
        const std::size_t end = pysource::closingBracket(t, j + 2).value_or(t.size());
        if (readUpdate(t, j + 3, end, maps)) continue;
        return UnreadTouch{&t[i], "`" + map + ".update(...)` is given what is neither keywords nor one dict literal "
                                  "of string keys"};
      }
      if (called && method == "setdefault") {
        std::size_t end = j + 3;
        while (end < t.size() && !(depth[end] == depth[j + 2] + 1 && (t[end].is(",") || t[end].is(")")))) ++end;
        if (keyTextOf(t, j + 3, end)) continue;
        return UnreadTouch{&t[i], "`" + map + ".setdefault(...)` is given a key that is no string literal"};
      }
      return UnreadTouch{&t[i], "`" + map + "." + method + "` " + (called ? "is called" : "is taken") +
                                    ", which the job does not read"};
    }
    // map = ..., map |= ...: what it is bound to.
    if (target[i] || (j < t.size() && isAssignment(t[j]))) {
      const bool plain = i == 0 && j < t.size() && t[j].is("=");
      const bool merged = i == 0 && j < t.size() && t[j].is("|=");
      std::size_t assignments = 0;
      for (std::size_t k = 0; k < t.size(); ++k)
        if (depth[k] == 0 && isAssignment(t[k])) ++assignments;
      if ((plain || merged) && assignments == 1) {
        const std::size_t from = j + 1;
        if (isStringKeyedDict(t, from, t.size(), maps)) continue;
        if (plain && from + 1 < t.size() && t[from].isName("dict") && t[from + 1].is("(") &&
            pysource::closingBracket(t, from + 1) == std::optional<std::size_t>(t.size() - 1) &&
            readUpdate(t, from + 2, t.size() - 1, maps))
          continue;
      }
      return UnreadTouch{&t[i], assignments > 1 ? map + " is bound together with another name"
                                                : map + " is bound to what is no dict literal of string keys"};
    }
    // Compared, looked into, or tested.
    static const std::set<std::string_view> kTesting = {"in", "is", "not", "if", "elif", "while", "assert",
                                                        "and", "or"};
    if (i > 0 && ((t[i - 1].kind == TokenKind::Name && kTesting.count(t[i - 1].text)) || t[i - 1].is("==") ||
                  t[i - 1].is("!=")))
      continue;
    if (j < t.size() && (t[j].is("==") || t[j].is("!=") || t[j].isName("is") || t[j].isName("in"))) continue;
    // An assertion's message.
    if (t[0].isName("assert") && j == t.size() && t[i - 1].is(",") && depth[i] == 0) continue;
    // Given to a call: a session, or a builtin that only reads it.
    const bool argumentStart =
        i > 0 && (t[i - 1].is("(") || t[i - 1].is(",") ||
                  (i >= 3 && t[i - 1].is("=") && t[i - 2].kind == TokenKind::Name && depth[i] > 0 &&
                   (t[i - 3].is("(") || t[i - 3].is(","))));
    if (argumentStart && j < t.size() && (t[j].is(")") || t[j].is(","))) {
      std::size_t open = i - 1;
      while (open > 0 && !(depth[open] == depth[i] - 1 && isOpen(t[open]))) --open;
      if (t[open].is("(") && open > 0 && t[open - 1].kind == TokenKind::Name) {
        if (readsItsArgument(t[open - 1].text)) continue;
        return UnreadTouch{&t[i], map + " is given to " + t[open - 1].text + "(...), which may change it"};
      }
    }
    return UnreadTouch{&t[i], map + " is given to another name or kept elsewhere, where the job cannot follow what "
                              "is set through it"};
  }
  return std::nullopt;
}

}  // namespace

std::string resolvedActivity(const std::string& activity, const std::string& appPackage) {
  if (!activity.empty() && activity.front() == '.') return appPackage + activity;
  if (activity.find('.') == std::string::npos) return appPackage + "." + activity;
  return activity;
}

void checkScriptCapabilities(const ScriptText& script, const std::string& appPackage,
                             const std::string& launchActivity) {
  const std::vector<std::string>& lines = script.lines;
  const pysource::Source& source = script.source;
  // What a statement sets matters to the sessions opened after it.
  std::optional<std::size_t> lastSession;
  for (std::size_t s = 0; s < source.statements.size(); ++s)
    if (scriptshape::opensSession(source.statements[s].tokens)) lastSession = s;
  if (!lastSession) return;
  const std::string launch = resolvedActivity(launchActivity, appPackage);
  ScriptRefusals refusals(lines);
  HeadNames names(source);
  for (std::size_t s = 0; s <= *lastSession; ++s) {
    for (SetCapability set : capabilitiesSet(source.statements[s])) {
      const auto number = static_cast<std::int64_t>(set.key->line) + 1;
      const std::string word(capabilityWord(set.capability));
      if (!set.read) {
        refusals.add(number, ScriptRule::CapabilityFormNotRead, {{"capability", word}});
        continue;
      }
      if (set.name != nullptr) {
        const NameValue held = names.valueOf(set.name->text, s);
        if (!held.text) {
          refusals.add(number, ScriptRule::CapabilityNameNotRead,
                       {{"capability", word}, {"name", set.name->text}, {"why", held.why}});
          continue;
        }
        set.value = *held.text;
      }
      // An empty text leaves the choice to the app package.
      if (set.value.empty()) continue;
      if (set.capability == Capability::Package && set.value != appPackage)
        refusals.add(number, ScriptRule::AppPackageElsewhere,
                     {{"value", reprStr(set.value)}, {"package", reprStr(appPackage)}, {"activity", reprStr(launch)}});
      if (set.capability == Capability::Activity) {
        const std::string resolved = resolvedActivity(set.value, appPackage);
        if (resolved != launch)
          refusals.add(number, ScriptRule::AppActivityElsewhere,
                       {{"value", reprStr(set.value)}, {"resolved", reprStr(resolved)}, {"activity", reprStr(launch)}});
      }
    }
  }
  // The touches of a capability map that may set any key, where no key the
  // scan above names stands for them.
  const std::set<std::string, std::less<>> maps = capabilityMaps(source, *lastSession);
  for (std::size_t s = 0; s <= *lastSession; ++s)
    if (const std::optional<UnreadTouch> touch = unreadTouch(source.statements[s], maps))
      refusals.add(static_cast<std::int64_t>(touch->at->line) + 1, ScriptRule::CapabilityTouchNotRead,
                   {{"touch", touch->touch}});
  refusals.raise();
}

}  // namespace brannic
