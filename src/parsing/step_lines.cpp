/*
 * Reads the parts of a test script line that the replay needs, using the `pysource` tokenizer
 * rather than string searches, so text inside literals and trailing comments never counts as code.
 * `lineCode` and `codeStart` decide which part of a line is read. `argumentsOf`,
 * `callArgumentTokens` and `indexTextAt` find a call's arguments or index as token positions
 * mapped back to the line's columns. `readLookup`, `readSwipe`, `readKeyCode`, `readTypedText` and
 * `readWaitSeconds` build on these and raise an error when a line is not in a form they read.
 * `requireReadLookupForms` checks a whole job's steps before replay, using the same lookup-form
 * table.
 */
#include "parsing/step_lines.h"

#include <cmath>

#include "parsing/line_kind.h"
#include "parsing/python_source.h"
#include "parsing/script_rules.h"
#include "parsing/step_keys.h"
#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

// Skips only spaces and tabs, advancing `pos` in place; callers use it between a call's "(" and
// its first literal.
void skipBlanks(const std::string& s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}


}  // namespace

std::optional<std::size_t> trailingCommentAt(std::string_view line) {
  const std::optional<std::size_t> hash = pysource::commentAt(line);
  if (!hash) return std::nullopt;
  // Walks back over the blanks before the "#", so the returned position includes them and
  // `lineCode` drops them too.
  std::size_t start = *hash;
  while (start > 0 && (line[start - 1] == ' ' || line[start - 1] == '\t')) --start;
  // A "#" that starts the line's code comments the whole line.
  for (std::size_t i = 0; i < start; ++i)
    if (line[i] != ' ' && line[i] != '\t' && line[i] != '\f' && line[i] != '\n' && line[i] != '\r') return start;
  return std::nullopt;
}

namespace {
// Where the line end at the end of a line begins (its size when none).
std::size_t lineEndAt(std::string_view line) {
  // For "x\r\n" this gives 1, so the "\r\n" can be kept apart from the comment.
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return end;
}
}  // namespace

std::string lineCode(const std::string& line) {
  const std::optional<std::size_t> at = trailingCommentAt(line);
  if (!at) return line;
  // Keeps the line end: "time.sleep(2)  # wait\n" becomes "time.sleep(2)\n".
  return line.substr(0, *at) + line.substr(lineEndAt(line));
}

std::string trailingComment(const std::string& line) {
  const std::optional<std::size_t> at = trailingCommentAt(line);
  if (!at) return "";
  return line.substr(*at, lineEndAt(line) - *at);
}

std::string assignedVariable(std::string_view line) {
  const pysource::Source source = pysource::readText(line);
  // A line that reads as no statement gives the empty text.
  return source.statements.empty() ? "" : pysource::assignedName(source.statements.front());
}

namespace {

// Where the code a step's readers read begins: the line's start, or just
// past the "#" of a line whose first character after its indentation is
// one. Such a line is no commented line to the step grammar (only a "#" in
// its first column is), so a step made of it reads as the code it
// comments out.
std::size_t codeStart(std::string_view line) {
  // For "    #x = 1" this returns 5, just past the "#". For any other line it returns 0, not the
  // indentation width, so the code keeps its leading blanks.
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f')) ++i;
  return i < line.size() && line[i] == '#' ? i + 1 : 0;
}

// The tokens of a line read by itself (from its code's start), in their
// order; their columns count from the line's start.
std::vector<pysource::Token> tokensOf(std::string_view line) {
  const std::size_t start = codeStart(line);
  pysource::Source source = pysource::readText(line.substr(start));
  std::vector<pysource::Token> tokens;
  for (pysource::Statement& st : source.statements)
    for (pysource::Token& t : st.tokens) {
      // Tokens of the first line are read from the shifted substring, so `start` is added back to
      // make their columns index the original line.
      if (t.line == 0) t.column += start;
      tokens.push_back(std::move(t));
    }
  return tokens;
}

bool isOperator(const pysource::Token& t, std::string_view op) {
  return t.kind == pysource::TokenKind::Operator && t.text == op;
}

}  // namespace

std::optional<QuotedText> quotedTextAt(const std::string& s, std::size_t pos) {
  const std::optional<pysource::StringLiteral> literal = pysource::stringLiteralAt(s, pos);
  // An unclosed, bytes or f-string literal gives nothing, so callers never read a text whose value
  // depends on evaluation.
  if (!literal || !literal->closed || literal->bytes() || literal->formatted()) return std::nullopt;
  return QuotedText{pysource::decodeString(*literal), literal->end};
}

std::optional<std::string> indexTextAt(const std::string& line, std::size_t pos) {
  const std::vector<pysource::Token> tokens = tokensOf(line);
  std::size_t i = 0;
  while (i < tokens.size() && (tokens[i].line > 0 || tokens[i].column < pos)) ++i;
  if (i + 1 >= tokens.size() || !isOperator(tokens[i], ")") || !isOperator(tokens[i + 1], "[")) return std::nullopt;
  // The bracket's own closing one, other brackets inside it counted.
  const std::optional<std::size_t> close = pysource::closingBracket(tokens, i + 1);
  if (!close) return std::nullopt;
  const pysource::Token& t = tokens[*close];
  // The closing "]" must be on the same line, so that its column can slice this line.
  if (!isOperator(t, "]") || t.line > 0) return std::nullopt;
  // For `...('a')[2]` with ")" at column c, "[" is at c+1 and "]" at c+3, so the slice starts at
  // c+2 with length 1 and gives "2".
  const std::size_t open = tokens[i + 1].column + 1;
  return line.substr(open, t.column - open);
}

std::optional<std::size_t> argumentsOf(const std::string& line, const std::string& method) {
  const std::size_t start = codeStart(line);
  const pysource::Source source = pysource::readText(std::string_view(line).substr(start));
  for (const pysource::Statement& st : source.statements) {
    const std::optional<std::size_t> args = pysource::callArguments(st, method);
    // The "(" is the token just before the arguments; its column is relative to the substring, so
    // `start` is added back.
    if (args && st.tokens[*args - 1].line == 0) return start + st.tokens[*args - 1].column + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<std::vector<pysource::Token>>> callArgumentTokens(const std::string& line,
                                                                            std::string_view method) {
  // Reads the line without its trailing comment, but unlike `argumentsOf` it does not read a
  // "#"-prefixed line as code.
  const pysource::Source source = pysource::readText(lineCode(line));
  for (const pysource::Statement& st : source.statements) {
    const std::optional<std::size_t> args = pysource::callArguments(st, method);
    if (!args) continue;
    const std::optional<std::size_t> close = pysource::closingBracket(st, *args - 1);
    if (!close) return std::nullopt;
    std::vector<std::vector<pysource::Token>> out;
    std::vector<pysource::Token> current;
    // Goes over the tokens between the call's "(" and its matching ")", appending each to the
    // current argument.
    for (std::size_t i = *args; i < *close; ++i) {
      const pysource::Token& t = st.tokens[i];
      if (isOperator(t, "(") || isOperator(t, "[") || isOperator(t, "{")) {
        // A comma inside a nested bracket parts no arguments of this call.
        const std::size_t end = *pysource::closingBracket(st, i);
        current.insert(current.end(), st.tokens.begin() + static_cast<std::ptrdiff_t>(i),
                       st.tokens.begin() + static_cast<std::ptrdiff_t>(end) + 1);
        // Jumps past the nested bracket, whose tokens were copied whole into the current argument.
        i = end;
        continue;
      }
      if (isOperator(t, ",")) {
        out.push_back(std::move(current));
        current.clear();
        continue;
      }
      current.push_back(t);
    }
    // A trailing comma ends the last argument, as Python reads it.
    if (!current.empty() || !out.empty()) out.push_back(std::move(current));
    // For `f(1,)` the push above gives [[1], []], and this drops the empty last one, leaving one
    // argument.
    if (!out.empty() && out.back().empty() && out.size() > 1) out.pop_back();
    return out;
  }
  return std::nullopt;
}

std::optional<std::int64_t> integerArgument(const std::vector<pysource::Token>& arg) {
  std::size_t i = 0;
  bool negative = false;
  // A sign is accepted only when the argument is exactly the sign and one number, e.g. ["-", "30"]
  // gives -30.
  if (arg.size() == 2 && (isOperator(arg[0], "-") || isOperator(arg[0], "+"))) {
    negative = arg[0].is("-");
    i = 1;
  }
  if (i + 1 != arg.size() || arg[i].kind != pysource::TokenKind::Number) return std::nullopt;
  // Only decimal digits pass, so "0x10", "1_000" and "1.5" give nothing rather than a value.
  for (const char c : arg[i].text)
    if (c < '0' || c > '9') return std::nullopt;
  try {
    // Any `Error` from `pyInt` (such as a number too large) gives nothing instead of propagating.
    const std::int64_t value = pyInt(arg[i].text);
    return negative ? -value : value;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<QuotedText> quotedArgumentOf(const std::string& line, const std::string& method) {
  std::optional<std::size_t> args = argumentsOf(line, method);
  if (!args) return std::nullopt;
  // `argumentsOf` returns a position in the original line, so the literal is looked for in that
  // same line.
  std::size_t pos = *args;
  skipBlanks(line, pos);
  return quotedTextAt(line, pos);
}

std::optional<std::string> quotedArgument(const std::string& line, const std::string& method) {
  std::optional<QuotedText> quoted = quotedArgumentOf(line, method);
  if (!quoted) return std::nullopt;
  return std::move(quoted->text);
}

// The tokens by which a line calls a lookup of the WebDriver client, in any
// form: the read ones and those of other clients (`find_element(By.ID, ...)`,
// `find_element_by_xpath(...)`).
bool callsLookup(const std::string& line) {
  // Matches on the token form of the line through the grammar's lookup tokens, including the `By`
  // and `_by_` forms that are never replayed.
  const std::string code = pysource::tokenLine(line);
  return holdsCall(code, token(StepToken::Lookup)) || holdsCall(code, token(StepToken::LookupPlural)) ||
         holdsToken(code, StepToken::LookupBy) || holdsToken(code, StepToken::LookupPluralBy);
}

bool callsReadLookupForm(const std::string& line) {
  const LookupForm* form = lookupFormOf(line);
  // Only the first lookup method the line names counts, so a line naming a replayed form first
  // passes even if it names another later.
  return form != nullptr && form->replayed;
}

// The replayed forms as the refusal names them: "m('...')" and "m('...')[n]",
// joined by ", " and a last " and ".
std::string replayedFormsText() {
  std::vector<std::string> forms;
  for (const LookupForm& form : kLookupForms)
    if (form.replayed) forms.push_back(std::string(form.method) + (form.plural ? "('...')[n]" : "('...')"));
  std::string out;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // The separator comes before each form after the first: " and " before the last one, ", "
    // otherwise. Three forms a, b, c give "a, b and c"; one gives "a"; none gives "".
    if (i > 0) out += i + 1 == forms.size() ? " and " : ", ";
    out += forms[i];
  }
  return out;
}


void requireReadLookupForms(const List& testCaseList) {
  for (const Value& testCase : testCaseList) {
    for (const Value& stepValue : testCase.asList()) {
      const Dict step = stepValue.asDict();
      const std::string handle = step.at(stepkey::handle).asStr();
      // Commented lines, lines with no lookup and lines in a replayed form pass; the first other
      // step, in test-case order, raises.
      if (isCommentedLine(handle) || !callsLookup(handle) || callsReadLookupForm(handle)) continue;
      // The message starts with the step's 1-based line number from the record.
      throw ValueError("line " + step.at(stepkey::line).str() + ": " +
                       ruleText(ScriptRule::LookupFormNotRead,
                                {{"quoted", reprStr(handle)}, {"forms", replayedFormsText()}}));
    }
  }
}

const LookupForm* lookupFormOf(const std::string& line) {
  const pysource::Source source = pysource::readText(lineCode(line));
  for (const pysource::Statement& st : source.statements)
    for (std::size_t i = 0; i < st.tokens.size(); ++i) {
      // Returns as soon as a name token equals any form's method, so the form is chosen by the
      // token order of the line.
      if (st.tokens[i].kind != pysource::TokenKind::Name) continue;
      for (const LookupForm& form : kLookupForms)
        if (st.tokens[i].text == form.method) return &form;
    }
  return nullptr;
}

std::optional<LookupCall> readLookup(const std::string& handle) {
  const LookupForm* form = lookupFormOf(handle);
  // A line whose first-named form is not replayed gives nothing; `requireReadLookupForms` is what
  // refuses such lines for a job.
  if (form == nullptr || !form->replayed) return std::nullopt;
  // The stripped line is what both the tokens and `quotedTextAt` read, so their columns agree.
  const std::string line = pyStrip(lineCode(handle));
  const pysource::Source source = pysource::readText(line);
  for (const pysource::Statement& st : source.statements) {
    const std::optional<std::size_t> args = pysource::callArguments(st, form->method);
    if (!args) continue;
    const std::optional<std::size_t> close = pysource::closingBracket(st, *args - 1);
    // An empty call such as `find_element_by_id()` is refused here.
    if (!close || *close == *args) throw AssertionError();
    // The locator: one string literal, or several side by side, which
    // Python joins into one text.
    LookupCall call{form, "", "", std::nullopt};
    for (std::size_t i = *args; i < *close; ++i) {
      const pysource::Token& t = st.tokens[i];
      // Every token between the parentheses must be a string literal on the first line; a name,
      // "%" or "+" raises.
      if (t.kind != pysource::TokenKind::String || t.line != 0) throw AssertionError();
      std::optional<QuotedText> piece = quotedTextAt(line, t.column);
      if (!piece) throw AssertionError();
      // Adjacent literals are joined: `('a' "b")` gives "ab".
      call.locator += piece->text;
    }
    if (call.locator.empty()) throw AssertionError();
    if (call.plural()) {
      if (st.tokens[*close].line != 0) throw AssertionError();
      std::optional<std::string> indexText = indexTextAt(line, st.tokens[*close].column);
      // The index must exist and be non-blank, but it need not be a number.
      if (!indexText || pyStrip(*indexText).empty()) throw AssertionError();
      call.indexText = std::move(*indexText);
      try {
        call.index = pyInt(call.indexText);
      } catch (const ValueError&) {
        // A non-integer index such as "i" keeps its text in `indexText` and leaves `index` empty.
        call.index = std::nullopt;
      }
    }
    return call;
  }
  // The method named but not called.
  throw AssertionError();
}

std::vector<std::int64_t> readSwipe(const std::string& handle) {
  const auto args = callArgumentTokens(handle, deviceStepMethod(StepLineKind::Swipe));
  if (!args) throw ValueError("the line makes no whole driver.swipe(...) call");
  if (args->size() != 4 && args->size() != 5)
    throw ValueError("driver.swipe takes four numbers and an optional duration; here it is given " +
                     std::to_string(args->size()) + " arguments");
  std::vector<std::int64_t> out;
  for (const std::vector<pysource::Token>& arg : *args) {
    const std::optional<std::int64_t> n = integerArgument(arg);
    if (!n) throw ValueError("each argument of driver.swipe is read only as a whole number written out");
    out.push_back(*n);
  }
  // Python's driver.swipe waits no time when the duration is left out.
  if (out.size() == 4) out.push_back(0);
  return out;
}

std::int64_t readKeyCode(const std::string& handle) {
  const auto args = callArgumentTokens(handle, deviceStepMethod(StepLineKind::KeyCode));
  if (!args) throw ValueError("the line makes no whole driver.press_keycode(...) call");
  // Extra arguments are refused, not ignored, so a meta state is never dropped silently.
  if (args->size() != 1)
    throw ValueError("the job sends the key code alone; a meta state or flags are not sent");
  const std::optional<std::int64_t> n = integerArgument(args->front());
  if (!n) throw ValueError("the key code is read only as a whole number written out");
  return *n;
}

namespace {

// The string literal that stands first in the arguments of the line's
// `send_keys(` call (an r or u prefix allowed); nothing when none stands
// there.
std::optional<QuotedText> typedLiteralOf(const std::string& line) {
  // Callers pass the line's code already cut by `lineCode`, so a literal in a trailing comment is
  // never read.
  std::optional<std::size_t> args = argumentsOf(line, std::string(token(StepToken::SendKeysCall)));
  if (!args) return std::nullopt;
  std::size_t pos = *args;
  skipBlanks(line, pos);
  return quotedTextAt(line, pos);
}

}  // namespace

std::string readTypedText(const std::string& action) {
  const std::string code = lineCode(action);
  if (auto literal = typedLiteralOf(code)) return std::move(literal->text);
  // The fallback takes the text between the first and second "(" and cuts one character from its
  // start and two from its end: `send_keys(name)` gives "name)" cut to "am".
  std::vector<std::string> pieces = pySplit(pyStrip(code), "(");
  // A line with no "(" raises with Python's own index message.
  if (pieces.size() < 2) throw IndexError("list index out of range");
  return pySlice(pieces[1], 1, -2);
}

bool typesOneLiteral(const std::string& action) {
  const std::string code = lineCode(action);
  std::optional<QuotedText> literal = typedLiteralOf(code);
  if (!literal) return false;
  std::size_t pos = literal->end;
  skipBlanks(code, pos);
  // After the literal only blanks and ")" may follow: `send_keys('a' + b)` gives false.
  return pos < code.size() && code[pos] == ')';
}

double readWaitSeconds(const std::string& handle) {
  const auto args = callArgumentTokens(handle, stepName(StepName::Sleep));
  if (!args) throw AssertionError();
  if (args->size() != 1) throw ValueError("time.sleep takes one number, the seconds");
  const std::vector<pysource::Token>& arg = args->front();
  std::size_t i = 0;
  // A leading sign is allowed only when it forms a two-token argument.
  if (arg.size() == 2 && (isOperator(arg[0], "-") || isOperator(arg[0], "+"))) i = 1;
  if (i + 1 != arg.size() || arg[i].kind != pysource::TokenKind::Number)
    throw ValueError("the seconds are read only as a number written out");
  // A "-" is put back before the number text; a "+" is dropped.
  const std::string number = (arg[0].is("-") ? "-" : "") + arg[i].text;
  double seconds;
  try {
    // Integers are tried first, then fractions: "2" gives 2.0, while "0.5" fails `pyInt` and is
    // read by `pyFloat`.
    seconds = static_cast<double>(pyInt(number));
  } catch (const ValueError&) {
    try {
      seconds = pyFloat(number);  // a fraction such as 0.5
    } catch (const ValueError&) {
      throw ValueError("the seconds are read only as a decimal number written out");
    }
  }
  if (std::isnan(seconds)) throw ValueError("the seconds are read only as a decimal number written out");
  // `time.sleep(-1)` raises here.
  if (seconds < 0) throw ValueError("the seconds are negative, a wait Python refuses");
  // Written negated so that any value that does not compare as at most the limit is refused:
  // `time.sleep(90000)` raises OverflowError.
  if (!(seconds <= kMaxWaitSeconds)) {
    throw OverflowError("sleep length too large (more than " +
                        std::to_string(static_cast<long>(kMaxWaitSeconds)) +
                        " seconds) in line " + reprStr(pyStrip(handle)));
  }
  return seconds;
}

}  // namespace brannic
