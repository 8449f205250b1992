#include "parsing/script_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "parsing/line_kind.h"
#include "parsing/parsed_step.h"
#include "parsing/python_source.h"
#include "parsing/step_grammar.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"

namespace brannic {

namespace {

using pysource::BlockKind;
using pysource::Statement;
using pysource::Token;
using pysource::TokenKind;

ScriptCompiler& installedCompiler() {
  static ScriptCompiler compiler;
  return compiler;
}

std::string lineText(std::int64_t number) { return "line " + std::to_string(number); }

// "line 12: 'el1 = ...'" for the messages.
std::string named(std::int64_t number, const std::string& line) {
  return lineText(number) + ": " + reprStr(pyStrip(line, "\r\n"));
}

bool startsIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// One line the job refuses: its number (from 1), the error's kind and its
// whole text.
struct Refusal {
  std::int64_t line = 0;
  enum class Kind { Value, Overflow } kind = Kind::Value;
  std::string text;
};

// The refusals of a script, at most one per line (the first found), in
// line order once all are found.
class Refusals {
 public:
  explicit Refusals(const std::vector<std::string>& lines) : lines_(lines) {}

  bool has(std::int64_t line) const { return byLine_.count(line) != 0; }

  // "line N: '<the line>': <why>"
  void add(std::int64_t line, const std::string& why) {
    addText(line, named(line, lineAt(line)) + ": " + why, Refusal::Kind::Value);
  }
  void addText(std::int64_t line, std::string text, Refusal::Kind kind) {
    if (has(line)) return;
    byLine_.emplace(line, Refusal{line, kind, std::move(text)});
  }

  // Raises the refusals: one alone as its own kind, several as one
  // ValueError naming them all (past kMaxNamed, a count of the rest).
  void raise() const {
    if (byLine_.empty()) return;
    if (byLine_.size() == 1) {
      const Refusal& only = byLine_.begin()->second;
      if (only.kind == Refusal::Kind::Overflow) throw OverflowError(only.text);
      throw ValueError(only.text);
    }
    std::string text = "the job cannot run " + std::to_string(byLine_.size()) +
                       " lines of the script as Python runs them; nothing was touched:";
    std::size_t shown = 0;
    for (const auto& [line, refusal] : byLine_) {
      if (shown == kMaxNamed) {
        text += "\n  ... and " + std::to_string(byLine_.size() - shown) + " more lines";
        break;
      }
      text += "\n  " + refusal.text;
      ++shown;
    }
    throw ValueError(text);
  }

 private:
  static constexpr std::size_t kMaxNamed = 30;
  std::string lineAt(std::int64_t line) const {
    return line >= 1 && static_cast<std::size_t>(line) <= lines_.size() ? lines_[static_cast<std::size_t>(line - 1)]
                                                                          : std::string();
  }
  const std::vector<std::string>& lines_;
  std::map<std::int64_t, Refusal> byLine_;
};

// ------------------------------------------------------------ statements

// A cursor over a statement's tokens that matches the shapes of the forms
// the job reads.
class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& tokens, std::size_t at = 0) : t_(&tokens), i_(at) {}
  std::size_t at() const { return i_; }
  bool end() const { return i_ >= t_->size(); }
  const Token* peek(std::size_t ahead = 0) const { return i_ + ahead < t_->size() ? &(*t_)[i_ + ahead] : nullptr; }
  bool op(std::string_view o) { return take(TokenKind::Operator, o); }
  bool name(std::string_view n) { return take(TokenKind::Name, n); }
  bool anyName(std::string* out = nullptr) {
    if (end() || (*t_)[i_].kind != TokenKind::Name) return false;
    if (out != nullptr) *out = (*t_)[i_].text;
    ++i_;
    return true;
  }
  bool anyString() {
    if (end() || (*t_)[i_].kind != TokenKind::String) return false;
    ++i_;
    return true;
  }
  // Past a bracketed group that opens here ("(...)", "[...]").
  bool group(std::string_view open) {
    if (end() || (*t_)[i_].kind != TokenKind::Operator || (*t_)[i_].text != open) return false;
    int depth = 0;
    for (; i_ < t_->size(); ++i_) {
      const Token& t = (*t_)[i_];
      if (t.kind != TokenKind::Operator) continue;
      if (t.is("(") || t.is("[") || t.is("{")) ++depth;
      if ((t.is(")") || t.is("]") || t.is("}")) && --depth == 0) {
        ++i_;
        return true;
      }
    }
    return false;
  }

 private:
  bool take(TokenKind kind, std::string_view text) {
    if (end() || (*t_)[i_].kind != kind || (*t_)[i_].text != text) return false;
    ++i_;
    return true;
  }
  const std::vector<Token>* t_;
  std::size_t i_;
};

// The element actions a script may call, on an element or a touch action:
// each changes what the device shows.
bool isElementAction(std::string_view method) {
  static const char* const kActions[] = {
      "click",        "clear",          "send_keys",   "submit",       "set_value",  "set_text",
      "tap",          "long_press",     "press",       "move_to",      "release",    "perform",
      "double_click", "context_click",  "click_and_hold", "drag_and_drop", "drag_and_drop_by_offset",
      "double_tap",   "scroll",         "swipe",       "flick",        "zoom",       "pinch",
      "replace_value", "send_keys_to_element", "key_down", "key_up",
  };
  for (const char* a : kActions)
    if (method == a) return true;
  return false;
}

// What the driver may be asked beside the steps the job performs: reads of
// the session and settings that change nothing the device shows.
bool isDriverRead(std::string_view member) {
  static const char* const kReads[] = {
      "implicitly_wait", "set_page_load_timeout", "set_script_timeout", "page_source", "current_activity",
      "current_package", "current_context", "contexts", "context", "get_window_size", "get_window_rect",
      "get_window_position", "get_screenshot_as_file", "get_screenshot_as_png", "get_screenshot_as_base64",
      "save_screenshot", "get_log", "log_types", "capabilities", "desired_capabilities", "session_id",
      "is_app_installed", "query_app_state", "get_settings", "network_connection", "device_time",
      "get_device_time", "battery_info", "get_clipboard", "get_clipboard_text", "is_keyboard_shown", "is_locked",
      "get_display_density", "get_system_bars", "available_ime_engines", "active_ime_engine", "is_ime_active",
      "current_url", "title", "window_handles", "current_window_handle", "wait_activity", "orientation",
      "location", "get_performance_data", "get_performance_data_types", "switch_to", "quit",
  };
  for (const char* r : kReads)
    if (member == r) return true;
  return false;
}

bool isDeviceStepMethod(std::string_view member) {
  return member == "back" || member == "press_keycode" || member == "swipe" || member == "tap";
}

// Whether the token at `i` is the name `driver` itself (not an attribute
// of something else).
bool isDriverAt(const std::vector<Token>& t, std::size_t i) {
  return t[i].isName("driver") && (i == 0 || !t[i - 1].is("."));
}

bool isReplayedLookupMethod(std::string_view method) {
  for (const LookupForm& form : kLookupForms)
    if (form.replayed && form.method == method) return true;
  return false;
}

// A lookup statement as the job reads it: `name = driver.<form>('...')`,
// with `[n]` after a plural form, or the call alone. Where the tokens after
// the call begin; nothing when the statement is no such lookup.
struct LookupShape {
  std::string variable;  // "" for the call alone
  std::size_t afterCall = 0;
};
std::optional<LookupShape> lookupShape(const std::vector<Token>& tokens) {
  Cursor c(tokens);
  LookupShape shape;
  {
    Cursor assign(tokens);
    std::string name;
    if (assign.anyName(&name) && assign.op("=") && name != "driver") {
      shape.variable = name;
      c = assign;
    }
  }
  std::string method;
  if (!(c.name("driver") && c.op(".") && c.anyName(&method) && isReplayedLookupMethod(method))) return std::nullopt;
  if (!c.group("(")) return std::nullopt;
  if (c.peek() != nullptr && c.peek()->is("[")) c.group("[");
  shape.afterCall = c.at();
  return shape;
}

// Whether the statement is exactly `driver.<method>(...)`.
bool isDriverCall(const std::vector<Token>& tokens, std::string_view method) {
  Cursor c(tokens);
  return c.name("driver") && c.op(".") && c.name(method) && c.group("(") && c.end();
}

// Whether the statement is exactly `time.sleep(...)`.
bool isWaitCall(const std::vector<Token>& tokens) {
  Cursor c(tokens);
  return c.name("time") && c.op(".") && c.name("sleep") && c.group("(") && c.end();
}

// An element action statement the job performs, as Python runs it: the
// action and the name it acts on.
struct ReadAction {
  StepAction action = StepAction::None;
  std::string variable;
};
std::optional<ReadAction> performedAction(const std::vector<Token>& tokens) {
  {
    Cursor c(tokens);
    std::string variable, method;
    if (c.anyName(&variable) && variable != "driver" && c.op(".") && c.anyName(&method)) {
      if ((method == "click" || method == "clear") && c.op("(") && c.op(")") && c.end())
        return ReadAction{method == "click" ? StepAction::Click : StepAction::Clear, variable};
      if (method == "send_keys" && c.op("(") && c.anyString() && c.op(")") && c.end())
        return ReadAction{StepAction::SendKeys, variable};
    }
  }
  // TouchAction(driver).long_press(el)[.wait(...)][.release()].perform()
  Cursor c(tokens);
  std::string variable;
  if (!(c.name("TouchAction") && c.op("(") && c.name("driver") && c.op(")") && c.op(".") && c.name("long_press") &&
        c.op("(") && c.anyName(&variable)))
    return std::nullopt;
  if (!c.op(")")) {
    // Its duration: `long_press(el, duration=...)` or a number.
    if (!c.op(",")) return std::nullopt;
    int depth = 1;
    while (!c.end() && depth > 0) {
      if (c.peek()->is("(")) ++depth;
      if (c.peek()->is(")")) --depth;
      c = Cursor(tokens, c.at() + 1);
    }
    if (depth != 0) return std::nullopt;
  }
  bool performed = false;
  while (!c.end()) {
    std::string method;
    if (!(c.op(".") && c.anyName(&method))) return std::nullopt;
    if (method != "wait" && method != "release" && method != "perform") return std::nullopt;
    if (!c.group("(")) return std::nullopt;
    performed = method == "perform";
  }
  if (!performed) return std::nullopt;
  return ReadAction{StepAction::LongPress, variable};
}

std::string_view actionName(StepAction a) {
  switch (a) {
    case StepAction::Click: return "a click";
    case StepAction::Clear: return "a clear";
    case StepAction::SendKeys: return "a text entry";
    case StepAction::LongPress: return "a long press";
    case StepAction::None: return "no action";
  }
  return "no action";
}

// Why the job cannot perform a step where it stands: the first compound
// statement around it that runs its body conditionally, repeatedly or not
// at all. A `try` with only `finally`, and `with`, run their body once.
std::optional<std::string> conditionalContext(const pysource::Source& source, const Statement& st) {
  for (const std::size_t h : st.enclosing) {
    const Statement& header = source.statements[h];
    const BlockKind kind = *header.header;
    if (kind == BlockKind::Finally || kind == BlockKind::With) continue;
    if (kind == BlockKind::Try && !header.tryHasHandler) continue;
    const std::string where =
        "`" + std::string(pysource::keywordOf(kind)) + "` (line " + std::to_string(header.firstLine + 1) + ")";
    if (kind == BlockKind::Def || kind == BlockKind::Class)
      return "it is inside " + where +
             ", which Python runs only when called; the job performs every step where it stands: write the "
             "steps in the test case itself";
    if (kind == BlockKind::Try || kind == BlockKind::Except || kind == BlockKind::Else)
      return "it is inside " + where +
             (kind == BlockKind::Try ? std::string(" that has an `except`") : std::string()) +
             ": the job performs every step once, in order, and cannot follow a handler that skips the rest of "
             "a block; write the test case without `try`/`except` (a `try` with only `finally`, and `with`, are "
             "read)";
    return "it is inside " + where +
           ": the job performs every step once, in order, and does not evaluate conditions or loops; write "
           "the test case without it (one test case per path, each step written out)";
  }
  return std::nullopt;
}

// ------------------------------------------------------------ the checks

// A step line that does not read as its kind; the action of a step whose
// action line the recorder performs is checked for its typed text.
void requireReadableStep(const Dict& step, Refusals& refusals) {
  const std::string handle = step.at(stepkey::handle).asStr();
  const std::int64_t number = step.at(stepkey::line).asInt();
  const ParsedStep parsed = parseStep(handle);
  const auto unreadable = [&](const std::string& what, const std::exception& e) {
    const std::string why = e.what();
    refusals.add(number, what + " cannot be read" + (why.empty() ? "" : ": " + why));
  };
  switch (parsed.kind) {
    case StepLineKind::Lookup: {
      std::optional<LookupCall> call;
      try {
        call = parsed.lookup.get();
      } catch (const AssertionError&) {
        refusals.add(number,
                     "a lookup takes one quoted locator that is not empty, and a find_elements_by_...(...) lookup an "
                     "index in brackets after it");
        return;
      } catch (const Error& e) {
        unreadable("the locator", e);
        return;
      }
      if (call && call->plural() && !call->index)
        refusals.add(number, "the index [" + call->indexText + "] is not a whole number");
      break;
    }
    case StepLineKind::Wait:
      try {
        parsed.waitSeconds.get();
        parsed.waitSecondsOfTrimmedLine.get();
      } catch (OverflowError& e) {
        refusals.addText(number, lineText(number) + ": " + e.what(), Refusal::Kind::Overflow);
      } catch (const Error& e) {
        unreadable("the seconds of the wait", e);
      }
      break;
    case StepLineKind::KeyCode:
      try {
        parsed.keyCode.get();
        parsed.keyCodeOfTrimmedLine.get();
      } catch (const Error& e) {
        unreadable("the key code", e);
      }
      break;
    case StepLineKind::Swipe:
      try {
        parsed.swipe.get();
      } catch (const Error& e) {
        unreadable("the five numbers of the swipe", e);
      }
      break;
    case StepLineKind::Back:
    case StepLineKind::Tap:
    case StepLineKind::Other: break;
  }
  // The recorder performs the action line of every step that takes one;
  // text entry types the literal, so it must be one.
  if (actionLineOf(parsed.kind) == ActionLine::None) return;
  const Value* actionValue = step.find(stepkey::action);
  if (actionValue == nullptr || !actionValue->isStr()) return;
  const std::string& action = actionValue->asStr();
  if (actionOf(action) != StepAction::SendKeys) return;
  bool one = false;
  std::string why;
  try {
    one = typesOneLiteral(action);
  } catch (const Error& e) {
    why = std::string(": ") + e.what();
  }
  if (!one)
    refusals.add(number + 1,
                 "send_keys takes one string literal, the text to type ('...' or \"...\"); a name, a call, a "
                 "concatenation, an f-string or a bytes literal is not read" +
                     why);
}

// Whether a lookup line holds a replayed form; a refusal otherwise.
bool requireReadLookupForm(const Dict& step, Refusals& refusals) {
  const std::string handle = step.at(stepkey::handle).asStr();
  if (isCommentedLine(handle) || !callsLookup(handle)) return true;
  for (const LookupForm& form : kLookupForms)
    if (form.replayed && contains(handle, form.method)) return true;
  refusals.addText(step.at(stepkey::line).asInt(),
                   lineText(step.at(stepkey::line).asInt()) + ": " + reprStr(handle) +
                       " calls a lookup in a form that is not read; the lookups read are " + replayedFormsText(),
                   Refusal::Kind::Value);
  return false;
}

std::string kindWord(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return "a wait";
    case StepLineKind::Back: return "a back step";
    case StepLineKind::KeyCode: return "a key code step";
    case StepLineKind::Swipe: return "a swipe step";
    case StepLineKind::Tap: return "a tap step";
    case StepLineKind::Lookup: return "a lookup";
    case StepLineKind::Other: return "a step";
  }
  return "a step";
}

std::string formOf(StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return "`time.sleep(n)`";
    case StepLineKind::Back: return "`driver.back()`";
    case StepLineKind::KeyCode: return "`driver.press_keycode(n)`";
    case StepLineKind::Swipe: return "`driver.swipe(x1, y1, x2, y2, ms)`";
    case StepLineKind::Tap: return "`driver.tap([(x, y)])`";
    case StepLineKind::Lookup: return "`name = driver.find_element_by_id('...')`";
    case StepLineKind::Other: return "a step";
  }
  return "a step";
}

// Whether the statement is the step form of its kind.
bool hasStepForm(const std::vector<Token>& tokens, StepLineKind kind) {
  switch (kind) {
    case StepLineKind::Wait: return isWaitCall(tokens);
    case StepLineKind::Back: return isDriverCall(tokens, "back");
    case StepLineKind::KeyCode: return isDriverCall(tokens, "press_keycode");
    case StepLineKind::Swipe: return isDriverCall(tokens, "swipe");
    case StepLineKind::Tap: return isDriverCall(tokens, "tap");
    case StepLineKind::Lookup: {
      const std::optional<LookupShape> shape = lookupShape(tokens);
      return shape && shape->afterCall == tokens.size();
    }
    case StepLineKind::Other: return false;
  }
  return false;
}

// Whether the statement calls what makes a step of `kind` at all (outside
// its texts and its comment).
bool holdsStepCall(const std::vector<Token>& t, StepLineKind kind) {
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (!t[i + 1].is(".") || t[i + 2].kind != TokenKind::Name) continue;
    const std::string& member = t[i + 2].text;
    switch (kind) {
      case StepLineKind::Lookup:
        if (member.compare(0, 12, "find_element") == 0) return true;
        break;
      case StepLineKind::Wait:
        if (t[i].isName("time") && member == "sleep") return true;
        break;
      case StepLineKind::Back:
        if (t[i].isName("driver") && member == "back") return true;
        break;
      case StepLineKind::KeyCode:
        if (t[i].isName("driver") && member == "press_keycode") return true;
        break;
      case StepLineKind::Swipe:
        if (t[i].isName("driver") && member == "swipe") return true;
        break;
      case StepLineKind::Tap:
        if (t[i].isName("driver") && member == "tap") return true;
        break;
      case StepLineKind::Other: return false;
    }
  }
  return false;
}

// The script as statements, by the physical line each starts on.
struct ScriptStatements {
  pysource::Source source;
  std::vector<std::vector<std::size_t>> startingAt;  // by 0-based line
  // The statement a 0-based line lies in, when one does (the first).
  std::vector<std::optional<std::size_t>> within;

  explicit ScriptStatements(const std::vector<std::string>& lines)
      : source(pysource::readSource(lines)), startingAt(lines.size()), within(lines.size()) {
    for (std::size_t i = 0; i < source.statements.size(); ++i) {
      const Statement& st = source.statements[i];
      if (st.firstLine < startingAt.size()) startingAt[st.firstLine].push_back(i);
      for (std::size_t l = st.firstLine; l <= st.lastLine && l < within.size(); ++l)
        if (!within[l]) within[l] = i;
    }
  }

  // The one statement that starts on the line, when exactly one does.
  const Statement* onlyAt(std::size_t line) const {
    if (line >= startingAt.size() || startingAt[line].size() != 1) return nullptr;
    return &source.statements[startingAt[line].front()];
  }
};

// A step's line: the statement it is, as Python runs it, must be the step
// the job takes it for, alone on its line, on one line, performed once
// where it stands.
void requireStepStatement(const ScriptStatements& script, const std::string& handle, std::int64_t number,
                          Refusals& refusals) {
  const StepLineKind kind = classifyStepLine(handle);
  const auto index = static_cast<std::size_t>(number - 1);
  if (index >= script.startingAt.size()) return;
  const std::vector<std::size_t>& here = script.startingAt[index];
  if (here.empty()) {
    refusals.add(number, "the job takes this line for " + kindWord(kind) +
                             ", but Python runs no such statement here (the words stand in a comment, a text or a "
                             "statement of an earlier line); write " +
                             formOf(kind) + " on a line of its own, or reword the line");
    return;
  }
  const Statement& st = script.source.statements[here.front()];
  if (!holdsStepCall(st.tokens, kind)) {
    refusals.add(number, "the job takes this line for " + kindWord(kind) +
                             ", but Python runs no such call here (the words stand in a comment or a text); write " +
                             formOf(kind) + " on a line of its own, or reword the line");
    return;
  }
  if (st.sharesLine) {
    refusals.add(number, "a step in a line of several statements: the job performs one step per line; write each "
                         "statement on a line of its own");
    return;
  }
  if (st.lastLine != st.firstLine) {
    refusals.add(number, kindWord(kind) + " continued over " + std::to_string(st.lastLine - st.firstLine + 1) +
                             " lines: the job reads a step from its line alone; write it on one line");
    return;
  }
  if (const std::optional<std::string> why = conditionalContext(script.source, st)) {
    refusals.add(number, *why);
    return;
  }
  if (hasStepForm(st.tokens, kind)) return;
  if (kind == StepLineKind::Lookup) {
    const std::optional<LookupShape> shape = lookupShape(st.tokens);
    Cursor after(st.tokens, shape ? shape->afterCall : 0);
    std::string method;
    if (shape && after.op(".") && after.anyName(&method) && isElementAction(method)) {
      const std::string name = shape->variable.empty() ? "el" : shape->variable;
      refusals.add(number, "an action chained on its lookup: the job looks the element up and records it, but "
                           "does not perform ." +
                               method + "(...) on it; write the lookup alone (`" + name +
                               " = driver.find_element_by_...('...')`) and the action on the next line (`" + name +
                               "." + method + "(...)`)");
      return;
    }
    if (!shape) {
      // A lookup in a form that is not read is refused for that.
      bool read = false;
      for (const LookupForm& form : kLookupForms) read = read || (form.replayed && contains(handle, form.method));
      if (!read) return;
    }
    refusals.add(number, "a lookup is read only as a statement of its own, " + formOf(kind) +
                             " or the call alone (a plural form with its [n]); read what you need from the name "
                             "on the lines after it");
    return;
  }
  refusals.add(number, kindWord(kind) + " is read only as " + formOf(kind) + ", alone on its line");
}

}  // namespace

const char* const kFlatScriptRule =
    "test cases are flat and start at a top-level `driver = webdriver.Remote(...)` line";

void setScriptCompiler(ScriptCompiler compiler) { installedCompiler() = std::move(compiler); }

void compileWithHost(const std::string& source, const std::string& path) {
  if (installedCompiler()) installedCompiler()(source, path);
}

bool hasScriptCompiler() { return static_cast<bool>(installedCompiler()); }

namespace {
GeneratedSourceCheck& installedSourceCheck() {
  static GeneratedSourceCheck check;
  return check;
}
}  // namespace

void setGeneratedSourceCheck(GeneratedSourceCheck check) { installedSourceCheck() = std::move(check); }

std::optional<std::string> compileProblem(const std::string& source, const std::string& path) {
  if (!installedSourceCheck()) return std::nullopt;
  return installedSourceCheck()(source, path);
}

void placeAtLine(Error& error, std::optional<std::int64_t> line) {
  if (!line || *line <= 0) return;
  if (dynamic_cast<const KeyError*>(&error) != nullptr || dynamic_cast<const AttributeError*>(&error) != nullptr)
    return;
  const std::string where = lineText(*line) + ": ";
  if (std::string_view(error.what()).substr(0, where.size()) == where) return;
  error.place(where);
}

void checkJobScript(const std::vector<std::string>& fileLines, const List& testCaseList) {
  // Test cases start at top-level driver lines: without one there is
  // nothing of the script to name line by line.
  std::optional<std::size_t> firstDriver;
  bool topLevelDriver = false;
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    if (!scriptLineRoles(fileLines[i]).driverCreation) continue;
    if (!firstDriver) firstDriver = i;
    if (!startsIndented(fileLines[i])) topLevelDriver = true;
  }
  if (!topLevelDriver) {
    std::string text = std::string("the script has no top-level driver line: ") + kFlatScriptRule;
    if (firstDriver)
      text += " (" + named(static_cast<std::int64_t>(*firstDriver) + 1, fileLines[*firstDriver]) + " is indented)";
    throw ValueError(text);
  }

  Refusals refusals(fileLines);
  const ScriptStatements script(fileLines);

  // Every driver line: `driver = webdriver.Remote(...)` at the top level,
  // alone and on one line (the writer puts its own in its place).
  for (std::size_t i = 0; i < fileLines.size(); ++i) {
    if (!scriptLineRoles(fileLines[i]).driverCreation) continue;
    const auto number = static_cast<std::int64_t>(i) + 1;
    const Statement* st = script.onlyAt(i);
    static const std::vector<Token> kNone;
    Cursor c(st != nullptr ? st->tokens : kNone);
    const bool form = st != nullptr && c.name("driver") && c.op("=") && c.name("webdriver") && c.op(".") &&
                      c.name("Remote") && c.group("(") && c.end();
    if (st == nullptr || st->sharesLine || !form || st->lastLine != st->firstLine || st->indent != 0 ||
        !st->enclosing.empty())
      refusals.add(number, std::string("a test case starts at a driver line of the form `driver = "
                                       "webdriver.Remote(...)`, alone on one line at the top level (not "
                                       "indented); ") +
                               kFlatScriptRule);
  }

  const auto firstDriverNumber = static_cast<std::int64_t>(*firstDriver) + 1;
  // The lookups that bind each step variable, by line; the lines read as a
  // step's action, with their step.
  std::map<std::string, std::vector<std::int64_t>> lookupsOf;
  std::map<std::int64_t, const Dict*> lookupAt;
  std::map<std::int64_t, const Dict*> actionOfStep;  // action line -> its step
  std::set<std::int64_t> stepLines;
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict& step = stepValue.asDict();
      const std::int64_t number = step.at(stepkey::line).asInt();
      const std::string handle = step.at(stepkey::handle).asStr();
      stepLines.insert(number);
      // Its name is bound whatever else is refused of it: the line that acts
      // on it is no second fault.
      const StepLineKind kind = classifyStepLine(handle);
      if (actionLineOf(kind) != ActionLine::None) actionOfStep[number + 1] = &step;
      if (kind == StepLineKind::Lookup) {
        lookupAt[number] = &step;
        const std::string variable = assignedVariable(handle);
        if (!variable.empty()) lookupsOf[variable].push_back(number);
      }
      if (number < firstDriverNumber) {
        refusals.addText(number,
                         named(number, handle) + " is before the first test case's driver line (line " +
                             std::to_string(firstDriverNumber) + "); " + kFlatScriptRule,
                         Refusal::Kind::Value);
        continue;
      }
      requireStepStatement(script, handle, number, refusals);
      if (!requireReadLookupForm(step, refusals)) continue;
      requireReadableStep(step, refusals);
    }
  }

  // The lines the job reads as a step's action: the job performs there what
  // Python performs, on the element the step looked up.
  std::set<std::size_t> acceptedActions;  // statements performed as a step's action
  for (const auto& [number, step] : actionOfStep) {
    const auto index = static_cast<std::size_t>(number - 1);
    if (index >= fileLines.size()) continue;
    const std::string& line = fileLines[index];
    const StepAction jobAction = actionOf(line);
    const auto lookup = lookupAt.find(number - 1);
    const Statement* st = script.onlyAt(index);
    std::optional<ReadAction> python;
    if (st != nullptr) python = performedAction(st->tokens);
    if (lookup == lookupAt.end()) {
      // After a device step the recorder would act on the element of the
      // step before.
      if (jobAction != StepAction::None && !stepLines.count(number))
        refusals.add(number, "the job would take this line as " + std::string(actionName(jobAction)) +
                                 " on the element of an earlier step (the line before is a device step): a step's "
                                 "action is the line right after its lookup");
      continue;
    }
    if (jobAction == StepAction::None && !python) continue;
    const std::string variable = assignedVariable(lookup->second->at(stepkey::handle).asStr());
    if (st == nullptr || st->sharesLine || st->lastLine != st->firstLine) {
      if (jobAction != StepAction::None)
        refusals.add(number, "a step's action is read from its line alone: write it as one statement on one line");
      continue;
    }
    if (!python || python->action != jobAction) {
      if (python)
        refusals.add(number, "the job reads this line as " + std::string(actionName(jobAction)) +
                                 " while Python performs " + std::string(actionName(python->action)) +
                                 "; write the action alone, without the other action's words in it");
      else if (!st->tokens.empty())
        refusals.add(number, "the job reads this line as " + std::string(actionName(jobAction)) +
                                 " on the element of the line before, but Python performs no such action here; "
                                 "write the action as `name.click()`, `name.clear()`, `name.send_keys('...')` or "
                                 "`TouchAction(driver).long_press(name).perform()`");
      continue;
    }
    if (python->variable != variable) {
      refusals.add(number, "acts on " + python->variable + ", but the lookup on line " + std::to_string(number - 1) +
                               (variable.empty() ? std::string(" binds no name")
                                                 : " binds " + variable) +
                               ": a step's action acts on the element its lookup binds");
      continue;
    }
    if (const std::optional<std::string> why = conditionalContext(script.source, *st)) {
      refusals.add(number, *why);
      continue;
    }
    acceptedActions.insert(script.startingAt[index].front());
  }

  // Every other statement: no element action, no device call the job does
  // not perform.
  for (std::size_t s = 0; s < script.source.statements.size(); ++s) {
    if (acceptedActions.count(s)) continue;
    const Statement& st = script.source.statements[s];
    const auto number = static_cast<std::int64_t>(st.firstLine) + 1;
    if (refusals.has(number)) continue;
    const std::vector<Token>& t = st.tokens;
    for (std::size_t i = 0; i + 2 < t.size(); ++i) {
      if (!t[i + 1].is(".") || t[i + 2].kind != TokenKind::Name) continue;
      const std::string& member = t[i + 2].text;
      if (t[i].kind == TokenKind::Name && isDriverAt(t, i)) {
        if (member.compare(0, 12, "find_element") == 0) continue;
        if (isDeviceStepMethod(member)) {
          if (stepLines.count(number) == 0)
            refusals.add(number, "driver." + member +
                                     "(...) here is not read as a step; write it alone on its line as a step is "
                                     "written (`driver.back()`, `driver.press_keycode(n)`, `driver.swipe(x1, y1, x2, "
                                     "y2, ms)`, `driver.tap([(x, y)])`)");
          break;
        }
        const bool assigned = i + 3 < t.size() && t[i + 3].is("=");
        if (isDriverRead(member) && !assigned) continue;
        refusals.add(number, "driver." + member + (assigned ? " = ..." : "(...)") +
                                 " is not performed by the job: it replays lookups, element actions, "
                                 "driver.back(), driver.press_keycode(), driver.swipe(), driver.tap() and "
                                 "time.sleep(); remove the line or write what it does with those");
        break;
      }
      if (!isElementAction(member) || i + 3 >= t.size() || !t[i + 3].is("(")) continue;
      // An element action this statement performs and the job does not.
      std::string why;
      if (t[i].kind == TokenKind::Name) {
        const std::string& name = t[i].text;
        const auto bound = lookupsOf.find(name);
        if (bound == lookupsOf.end()) {
          why = "acts on " + name +
                ", which no step's lookup binds: the job finds, records and acts on an element only through a "
                "step, `" +
                name + " = driver.find_element_by_id('...')` with its action on the next line";
        } else {
          std::int64_t last = bound->second.front();
          for (const std::int64_t l : bound->second)
            if (l < number) last = l;
          why = name + "." + member +
                "(...) is not performed: a step's action is the statement right after its lookup (line " +
                std::to_string(last) + "); move it there, with no blank line, comment or other line between";
        }
      } else if (st.tokens.front().isName("TouchAction") || st.tokens.front().isName("MultiAction") ||
                 st.tokens.front().isName("ActionChains")) {
        why = "a touch action the job does not perform: the job performs "
              "`TouchAction(driver).long_press(name).perform()` right after the lookup that binds name, and "
              "taps by `driver.tap([(x, y)])`";
      } else {
        why = "an element action on an element no step's lookup binds by name: write the lookup as a step "
              "(`el = driver.find_element_by_id('...')`) and act on el on the next line";
      }
      refusals.add(number, why);
      break;
    }
  }

  refusals.raise();
}

}  // namespace brannic
