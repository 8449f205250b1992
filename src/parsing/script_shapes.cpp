/*
 * Matches a statement's Python tokens against the shapes the script checks look for. The Cursor
 * moves only when the next token matches, so a chain of `&&` calls either takes a whole form or
 * stops at the first token that differs. The exact shapes (driver line, device step, wait, lookup,
 * performed action) are built from it. The looser checks (`opensSession`, `holdsStepCall`,
 * `looksUpElement`) scan the tokens instead. `importedNames` maps each imported binding to a
 * dotted path, which `reachedOtherwise` follows to find a path spelled some other way.
 * `ScriptStatements` indexes a parsed source by the physical line each statement starts on.
 */
#include "parsing/script_shapes.h"

namespace brannic {
namespace scriptshape {

// A failed match leaves the cursor where it was; `out` is filled only when non-null, so callers
// may take a name without keeping it.
bool Cursor::anyName(std::string* out) {
  if (end() || (*t_)[i_].kind != TokenKind::Name) return false;
  if (out != nullptr) *out = (*t_)[i_].text;
  ++i_;
  return true;
}

bool Cursor::anyString() {
  if (end() || (*t_)[i_].kind != TokenKind::String) return false;
  ++i_;
  return true;
}

// Only an operator token equal to `open` starts a group; `closingBracket` finds its partner, and
// on success the cursor lands just past it, so for `driver.back()` it reaches the end.
bool Cursor::group(std::string_view open) {
  if (end() || (*t_)[i_].kind != TokenKind::Operator || (*t_)[i_].text != open) return false;
  const std::optional<std::size_t> close = pysource::closingBracket(*t_, i_);
  // A group left open takes the rest of the tokens.
  i_ = close ? *close + 1 : t_->size();
  return close.has_value();
}

bool Cursor::take(TokenKind kind, std::string_view text) {
  if (end() || (*t_)[i_].kind != kind || (*t_)[i_].text != text) return false;
  ++i_;
  return true;
}

// Requires `i < t.size()`. A `driver` preceded by "." is an attribute such as `self.driver`, so it
// is excluded; index 0 has no token before it.
bool isDriverAt(const std::vector<Token>& t, std::size_t i) {
  return t[i].isName(stepName(StepName::Driver)) && (i == 0 || !t[i - 1].is("."));
}

namespace {

// Only forms marked `replayed` count, so a lookup method absent from `kLookupForms` or not
// replayed makes `lookupShape` give nothing.
bool isReplayedLookupMethod(std::string_view method) {
  for (const LookupForm& form : kLookupForms)
    if (form.replayed && form.method == method) return true;
  return false;
}

// Whether the statement is exactly `driver.<method>(...)`.
bool isDriverCall(const std::vector<Token>& tokens, std::string_view method) {
  Cursor c(tokens);
  // The final `c.end()` rejects anything after the call, such as a second call or an attribute.
  return c.name(StepName::Driver) && c.op(".") && c.name(method) && c.group("(") && c.end();
}

// Whether the statement is exactly `time.sleep(...)`.
bool isWaitCall(const std::vector<Token>& tokens) {
  Cursor c(tokens);
  return c.name(StepName::Time) && c.op(".") && c.name(StepName::Sleep) && c.group("(") && c.end();
}

// `substr` clamps to the text's length, so a prefix longer than the text compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

namespace {
// `[name =] driver.<method>(...)[ [...] ]`, for a method `takes` accepts.
template <typename Takes>
std::optional<LookupShape> lookupCallShape(const std::vector<Token>& tokens, Takes takes) {
  Cursor c(tokens);
  LookupShape shape;
  {
    // The assignment is tried on its own cursor, so a statement without `name =` still starts
    // matching at token 0; `c` takes over the position only on success.
    Cursor assign(tokens);
    std::string name;
    if (assign.anyName(&name) && assign.op("=") && name != stepName(StepName::Driver)) {
      shape.variable = name;
      c = assign;
    }
  }
  std::string method;
  // `takes` chooses which methods count: replayed forms for `lookupShape`, any name with the
  // lookup prefix for `isLookupOfItsOwn`.
  if (!(c.name(StepName::Driver) && c.op(".") && c.anyName(&method) && takes(method))) return std::nullopt;
  if (!c.group("(")) return std::nullopt;
  // An optional subscript after the call, as in `[0]`, is skipped; an unclosed one runs to the end
  // without failing the shape.
  if (c.peek() != nullptr && c.peek()->is("[")) c.group("[");
  // Callers compare this index with the token count. For `el = driver.<form>(...).click()` it
  // points at the ".", so the statement is not a lookup on its own.
  shape.afterCall = c.at();
  return shape;
}
}  // namespace

std::optional<LookupShape> lookupShape(const std::vector<Token>& tokens) {
  return lookupCallShape(tokens, [](const std::string& method) { return isReplayedLookupMethod(method); });
}

bool isLookupOfItsOwn(const std::vector<Token>& tokens) {
  const std::optional<LookupShape> shape = lookupCallShape(
      tokens, [](const std::string& method) { return startsWith(method, stepName(StepName::Lookup)); });
  return shape && shape->afterCall == tokens.size();
}

bool isDriverLine(const std::vector<Token>& tokens) {
  Cursor c(tokens);
  return c.name(StepName::Driver) && c.op("=") && c.name(StepName::WebDriver) && c.op(".") &&
         c.name(StepName::Remote) && c.group("(") && c.end();
}

bool opensSession(const std::vector<Token>& t) {
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    if (t[i].isName(stepName(StepName::WebDriver)) && t[i + 1].is(".") && t[i + 2].isName(stepName(StepName::Remote)))
      return true;
  return false;
}

// The four device steps share `isDriverCall` with the method `deviceStepMethod` gives; the return
// after the switch covers values outside the enumerators.
bool hasStepForm(const std::vector<Token>& tokens, StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return isWaitCall(tokens);
    case StepLineKind::Back:
    case StepLineKind::KeyCode:
    case StepLineKind::Swipe:
    case StepLineKind::Tap: return isDriverCall(tokens, deviceStepMethod(kind));
    case StepLineKind::Lookup: {
      const std::optional<LookupShape> shape = lookupShape(tokens);
      return shape && shape->afterCall == tokens.size();
    }
    case StepLineKind::Other: return false;
  }
  return false;
}

bool holdsStepCall(const std::vector<Token>& t, StepLineKind kind) {
  // Each window reads `t[i] . t[i+2]`. A lookup needs only the prefix on the member, whatever the
  // receiver, while waits and device steps need the literal receiver `time` or `driver`.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (!t[i + 1].is(".") || t[i + 2].kind != TokenKind::Name) continue;
    const std::string& member = t[i + 2].text;
    switch (kind) {
      case StepLineKind::Lookup:
        if (startsWith(member, stepName(StepName::Lookup))) return true;
        break;
      case StepLineKind::Wait:
        if (t[i].isName(stepName(StepName::Time)) && member == stepName(StepName::Sleep)) return true;
        break;
      case StepLineKind::Back:
      case StepLineKind::KeyCode:
      case StepLineKind::Swipe:
      case StepLineKind::Tap:
        if (t[i].isName(stepName(StepName::Driver)) && member == deviceStepMethod(kind)) return true;
        break;
      // For `Other`, the first window with a "." followed by a name ends the scan with false.
      case StepLineKind::Other: return false;
    }
  }
  return false;
}

bool looksUpElement(const std::vector<Token>& t) {
  // Import statements are skipped, so importing a locator or condition name is not counted as a
  // lookup.
  if (t.empty() || t.front().isName("import") || t.front().isName("from")) return false;
  const auto followedBy = [&](std::size_t i, std::string_view op) { return i + 1 < t.size() && t[i + 1].is(op); };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind != TokenKind::Name) continue;
    const std::string& name = t[i].text;
    // A lookup method, called or named on anything (a lambda's argument, an
    // element): its name, not its receiver, makes it a lookup.
    if (startsWith(name, stepName(StepName::Lookup)) && (followedBy(i, "(") || (i > 0 && t[i - 1].is("."))))
      return true;
    // These names count only before a ".", so a bare mention of `By` is not a lookup.
    if ((name == "By" || name == "MobileBy" || name == "AppiumBy" || name == "EC" || name == "expected_conditions") &&
        followedBy(i, "."))
      return true;
    if (name == "WebDriverWait" && followedBy(i, "(")) return true;
  }
  return false;
}

namespace {
// A dotted name from token `i` on (`a.b.c`): its parts, and the index past
// it.
std::vector<std::string> dottedName(const std::vector<Token>& t, std::size_t& i) {
  // Reads a name, then "." and name pairs; a trailing "." with no name is left unread. For
  // `a.b.c(` the parts are a, b, c and `i` ends at "(".
  std::vector<std::string> parts;
  if (i >= t.size() || t[i].kind != TokenKind::Name) return parts;
  parts.push_back(t[i++].text);
  while (i + 1 < t.size() && t[i].is(".") && t[i + 1].kind == TokenKind::Name) {
    parts.push_back(t[i + 1].text);
    i += 2;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  // `count` is clamped to the parts, e.g. `joined({"a","b","c"}, 2)` gives "a.b".
  for (std::size_t k = 0; k < count && k < parts.size(); ++k) out += (k == 0 ? "" : ".") + parts[k];
  return out;
}
}  // namespace

ImportedNames importedNames(const pysource::Source& source, const std::vector<std::string_view>& paths) {
  ImportedNames names;
  for (const Statement& st : source.statements) {
    const std::vector<Token>& t = st.tokens;
    if (t.empty()) continue;
    // Starts past the leading `import` or `from` keyword.
    std::size_t i = 1;
    if (t.front().isName("import")) {
      // import a.b.c [as x], ...
      while (i < t.size()) {
        const std::vector<std::string> module = dottedName(t, i);
        if (module.empty()) break;
        // With `as`, the alias binds the full dotted path; without it, only the first part binds,
        // to itself, as with `import appium.webdriver` binding `appium`.
        if (i + 1 < t.size() && t[i].isName("as") && t[i + 1].kind == TokenKind::Name) {
          names[t[i + 1].text] = joined(module, module.size());
          i += 2;
        } else {
          names[module.front()] = module.front();
        }
        // The list ends at the first token that is not a comma.
        if (i < t.size() && t[i].is(",")) ++i;
        else break;
      }
    } else if (t.front().isName("from")) {
      // from a.b import c [as x], ... (in brackets or not), or *
      const std::vector<std::string> module = dottedName(t, i);
      // A relative import starts with "." rather than a name, so `module` is empty and the
      // statement is skipped.
      if (module.empty() || i >= t.size() || !t[i].isName("import")) continue;
      const std::string from = joined(module, module.size());
      ++i;
      // A star binds each of `paths` that is a direct member of the module: with `from time import
      // *`, "time.sleep" binds `sleep`, while "time.a.b" is skipped because another "." follows.
      if (i < t.size() && t[i].is("*")) {
        for (const std::string_view path : paths)
          if (path.size() > from.size() && path.substr(0, from.size()) == from && path[from.size()] == '.' &&
              path.find('.', from.size() + 1) == std::string_view::npos)
            names[std::string(path.substr(from.size() + 1))] = std::string(path);
        continue;
      }
      // The opening bracket is skipped; the closing one is not a name, so it ends the loop. A
      // later binding of the same name overwrites an earlier one.
      if (i < t.size() && t[i].is("(")) ++i;
      while (i < t.size() && t[i].kind == TokenKind::Name) {
        const std::string member = t[i++].text;
        std::string bound = member;
        if (i + 1 < t.size() && t[i].isName("as") && t[i + 1].kind == TokenKind::Name) {
          bound = t[i + 1].text;
          i += 2;
        }
        names[bound] = from + "." + member;
        if (i < t.size() && t[i].is(",")) ++i;
      }
    }
  }
  return names;
}

std::optional<std::string> reachedOtherwise(const Statement& st, const ImportedNames& imports,
                                            std::string_view path, std::string_view plain) {
  const std::vector<Token>& t = st.tokens;
  if (t.empty() || t.front().isName("import") || t.front().isName("from")) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    // Only a name that starts a dotted chain is tried; a name after "." is an attribute.
    if (t[i].kind != TokenKind::Name || (i > 0 && t[i - 1].is("."))) continue;
    const auto bound = imports.find(t[i].text);
    std::size_t end = i;
    const std::vector<std::string> parts = dottedName(t, end);
    if (bound == imports.end() || !pysource::readsName(st, t[i].text)) {
      // Jumps past the whole chain, since the loop adds one.
      i = end - 1;
      continue;
    }
    std::string reached = bound->second;
    // Each prefix of the chain is resolved in turn. With `import time as t`, `t.sleep(1)` reaches
    // "time" and then "time.sleep"; that equals `path`, and since "t.sleep" differs from `plain`,
    // it is returned.
    for (std::size_t k = 1; k <= parts.size(); ++k) {
      if (k > 1) reached += "." + parts[k - 1];
      if (reached != path) continue;
      const std::string written = joined(parts, k);
      if (written != plain) return written;
    }
    i = end - 1;
  }
  return std::nullopt;
}

std::optional<ReadAction> performedAction(const std::vector<Token>& tokens) {
  {
    Cursor c(tokens);
    std::string variable, method;
    // The receiver must be a single name other than `driver`. Click and clear take empty brackets;
    // send-keys takes exactly one string token.
    if (c.anyName(&variable) && variable != stepName(StepName::Driver) && c.op(".") && c.anyName(&method)) {
      const bool click = method == stepName(StepName::Click);
      if ((click || method == stepName(StepName::Clear)) && c.op("(") && c.op(")") && c.end())
        return ReadAction{click ? StepAction::Click : StepAction::Clear, variable};
      if (method == stepName(StepName::SendKeys) && c.op("(") && c.anyString() && c.op(")") && c.end())
        return ReadAction{StepAction::SendKeys, variable};
    }
  }
  // TouchAction(driver).long_press(el)[.wait(...)][.release()].perform()
  Cursor c(tokens);
  std::string variable;
  if (!(c.name(StepName::TouchAction) && c.op("(") && c.name(StepName::Driver) && c.op(")") && c.op(".") &&
        c.name(StepName::LongPress)))
    return std::nullopt;
  // Remembers the "(" so that, when a duration follows the element, `closingBracket` can skip the
  // rest of the arguments.
  const std::size_t open = c.at();
  if (!(c.op("(") && c.anyName(&variable))) return std::nullopt;
  if (!c.op(")")) {
    // Its duration: `long_press(el, duration=...)` or a number.
    if (!c.op(",")) return std::nullopt;
    const std::optional<std::size_t> close = pysource::closingBracket(tokens, open);
    if (!close) return std::nullopt;
    c = Cursor(tokens, *close + 1);
  }
  bool performed = false;
  // Each chained call must be wait, release or perform, with its brackets closed.
  while (!c.end()) {
    std::string method;
    if (!(c.op(".") && c.anyName(&method))) return std::nullopt;
    if (method != stepName(StepName::Wait) && method != stepName(StepName::Release) &&
        method != stepName(StepName::Perform))
      return std::nullopt;
    if (!c.group("(")) return std::nullopt;
    // Only the last call sets `performed`, so the chain must end in perform:
    // `.perform().release()` is rejected.
    performed = method == stepName(StepName::Perform);
  }
  if (!performed) return std::nullopt;
  return ReadAction{StepAction::LongPress, variable};
}

ScriptStatements::ScriptStatements(const std::vector<std::string>& lines)
    : lines_(lines), owned_(pysource::readSource(lines)), source_(*owned_) {
  index();
}

ScriptStatements::ScriptStatements(const std::vector<std::string>& lines, const pysource::Source& source)
    : lines_(lines), source_(source) {
  index();
}

void ScriptStatements::index() {
  // One bucket per physical line, filled in statement order, so `a = 1; b = 2` puts two indices on
  // one line; a statement starting past the last line is dropped.
  startingAt_.assign(lines_.size(), {});
  for (std::size_t i = 0; i < source_.statements.size(); ++i) {
    const Statement& st = source_.statements[i];
    if (st.firstLine < startingAt_.size()) startingAt_[st.firstLine].push_back(i);
  }
}

const std::vector<std::size_t>& ScriptStatements::startingAt(std::size_t line) const {
  // The static empty vector lets a line past the end still return a reference.
  static const std::vector<std::size_t> kNone;
  return line < startingAt_.size() ? startingAt_[line] : kNone;
}

const Statement* ScriptStatements::onlyAt(std::size_t line) const {
  const std::vector<std::size_t>& here = startingAt(line);
  // No statement, or several on one line, gives null.
  if (here.size() != 1) return nullptr;
  return &source_.statements[here.front()];
}

std::optional<std::string> ScriptStatements::textOf(const Statement& st) const {
  // Only a statement that lies wholly on one line, with its first and last tokens there, is cut
  // out of it.
  if (st.tokens.empty() || st.firstLine != st.lastLine || st.firstLine >= lines_.size()) return std::nullopt;
  const Token& first = st.tokens.front();
  const Token& last = st.tokens.back();
  if (first.line != st.firstLine || last.endLine != st.firstLine) return std::nullopt;
  const std::string& line = lines_[st.firstLine];
  const std::size_t end = last.column + last.width();
  // The text spans from the first token's column to the end of the last token, which drops
  // indentation and anything after the last token; columns outside the line give nothing.
  if (first.column > end || end > line.size()) return std::nullopt;
  return line.substr(first.column, end - first.column);
}

}  // namespace scriptshape
}  // namespace brannic
