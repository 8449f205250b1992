// The one reader of Python source text in the system: where a name, a
// string literal, a comment and a statement begin and end, as Python 3's
// own tokenizer reads them. Every part of the job that looks at a script's
// code rather than at its fixed substrings (the job's checks, the line
// readers, the script writer) asks here, so that they never disagree on
// what a line holds.
//
// Nothing is evaluated. The reader is lenient: a literal or bracket left
// open runs to the end of the text, and bytes that no Python would accept
// are read as single-character operators. The job compiles a script with
// the host before it reads it, so on a script it accepts the answers are
// Python's.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brannic {
namespace pysource {

// The UTF-8 byte order mark; Python skips it at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Whether a byte may start (continue) a name. Every byte of a non-ASCII
// character counts: outside literals and comments Python takes such a
// character only as part of a name (`é1 = ...`), so in a script the host
// compiled they are names.
bool isNameStart(char c);
bool isNameChar(char c);

// Where the name that starts at `pos` ends (`pos` itself when none starts
// there).
std::size_t nameEnd(std::string_view text, std::size_t pos);

// A string literal as written: its prefix letters (lower-cased), its quote,
// the text between the quotes and where it lies.
struct StringLiteral {
  std::size_t begin = 0;  // the first prefix letter, or the opening quote
  std::size_t end = 0;    // just past the closing quote (the text's end when open)
  std::string prefix;     // "", "r", "u", "b", "f", "rb", "fr", ...
  bool triple = false;
  bool closed = false;
  std::string body;  // between the quotes, as written

  bool raw() const { return prefix.find('r') != std::string::npos; }
  bool bytes() const { return prefix.find('b') != std::string::npos; }
  bool formatted() const { return prefix.find('f') != std::string::npos; }
};

// How an f-string is read: by the grammar of the Python that runs the job,
// which differs in where the literal ends.
enum class FStringRules {
  // Python 3.8 to 3.11: an f-string ends at the first quote that matches
  // its own, as every other literal does; its replacement fields lie in that
  // text (`f"{"#"}"` is the literal `f"{"` and a comment).
  BeforePep701,
  // Python 3.12 and later (PEP 701): a replacement field is code, read as
  // the tokenizer reads code; it may hold literals of the same quote, other
  // f-strings, line ends and comments, and the f-string ends at the first
  // quote of its own outside its fields.
  Pep701,
};

// The rules in force. Without a host (the core's own tests, the benchmarks,
// the fuzz targets) they are those of Python 3.12; the extension module
// installs the host's when it loads. Each setter returns the rules it
// replaces.
FStringRules fStringRules();
FStringRules setFStringRules(FStringRules rules);
FStringRules setHostPythonVersion(int major, int minor);

// The string literal that starts at `pos` (a prefix of at most two letters
// of r, u, b, f in any case, then a quote, tripled or not), or nothing.
// A literal that is not tripled ends at a line end that no backslash
// escapes (under the rules of 3.12, one outside the replacement fields of
// an f-string); it is then not closed.
std::optional<StringLiteral> stringLiteralAt(std::string_view text, std::size_t pos);

// The text a `str` literal stands for, as Python decodes it: every escape
// (\\ \' \" \a \b \f \n \r \t \v, octal \ooo, \xhh, \uXXXX, \UXXXXXXXX,
// \N{name}, a backslash before a line end) in a literal without the r
// prefix, the body as written in a raw one; an unknown escape stays as
// written. ValueError for a bytes or formatted literal, an escape Python
// refuses (\x without two hex digits, a code point past U+10FFFF, a
// character name it does not know) and a lone surrogate, which no UTF-8
// text can hold.
std::string decodeString(const StringLiteral& literal);

// How a \N{name} escape finds its character. Python's own table is the
// host's: the extension module installs it; without one a \N{...} escape
// cannot be read (ValueError). The setter returns the lookup it replaces.
using CharacterNameLookup = std::function<std::optional<char32_t>(const std::string& name)>;
CharacterNameLookup setCharacterNameLookup(CharacterNameLookup lookup);

// Where the comment of one line begins (its "#"), the line read alone: the
// first "#" outside a string literal (under the rules of 3.12, one in a
// replacement field of an f-string is a comment too, but then the field,
// and so the literal, stays open at the line's end). Nothing when the line
// has none, or a string literal is still open at its end.
std::optional<std::size_t> commentAt(std::string_view line);

enum class TokenKind { Name, Number, String, Operator };

struct Token {
  TokenKind kind = TokenKind::Operator;
  std::size_t line = 0;    // 0-based physical line where it starts
  std::size_t column = 0;  // byte offset in that line
  std::size_t endLine = 0;  // the physical line of its last character
  // As Python reads it: a literal with its prefix and quotes as written; a
  // name in its NFKC form, the identifier Python binds and looks up
  // (`ｄｒｉｖｅｒ` and `el１` are `driver` and `el1`). A name keeps the
  // bytes as written when they are no UTF-8 or their characters are no
  // identifier's (Python refuses both), or when its NFKC form is a keyword
  // (`ｉｆ` is a name to Python, which matches keywords by their bytes).
  std::string text;
  // The bytes as written, for a name whose text differs from them; empty
  // for every other token.
  std::string written;

  bool is(std::string_view t) const { return text == t; }
  bool isName(std::string_view name) const { return kind == TokenKind::Name && text == name; }
  // The token as it stands in the line, and its width there in bytes (what
  // a column plus the width points past).
  std::string_view asWritten() const { return written.empty() ? std::string_view(text) : std::string_view(written); }
  std::size_t width() const { return asWritten().size(); }
};

// The compound statements a statement may lie in.
enum class BlockKind { If, Elif, Else, For, While, Try, Except, Finally, With, Def, Class, Match, Case };

// The keyword that opens a compound statement of the kind ("if", "try", ...).
std::string_view keywordOf(BlockKind kind);

// One simple statement, or the header of a compound one ("if x:"), with
// its tokens (comments left out).
struct Statement {
  std::vector<Token> tokens;
  // 0-based physical lines it spans; a blank or comment line that a
  // backslash joins to its last line is one of them (`x = 1 \` and then a
  // blank line are one logical line for Python).
  std::size_t firstLine = 0;
  std::size_t lastLine = 0;
  std::size_t logicalLine = 0;  // statements of one logical line share it
  std::size_t indent = 0;       // the width of its logical line's indentation
  // Another statement stands on one of its physical lines (a ";", or the
  // body of a one-line compound statement after its colon).
  bool sharesLine = false;
  // A compound statement's header: its kind.
  std::optional<BlockKind> header;
  // For a `try` header: whether an `except` clause follows it.
  bool tryHasHandler = false;
  // The headers (indices into Source::statements) of the compound
  // statements it lies in, the outermost first.
  std::vector<std::size_t> enclosing;
};

struct Source {
  std::vector<Statement> statements;
  // Per physical line: where its comment begins, if it holds one (under the
  // rules of 3.12, also a comment in a replacement field of an f-string
  // over several lines).
  std::vector<std::optional<std::size_t>> commentColumn;
  // Per physical line: whether it begins inside a string literal opened on
  // an earlier line (a tripled literal over several lines, one whose line
  // end a backslash escapes, or under the rules of 3.12 an f-string whose
  // replacement field goes on over several lines).
  std::vector<bool> insideString;

  // The statements that have a token on physical line `line`, in order
  // (indices into `statements`).
  std::vector<std::size_t> statementsOn(std::size_t line) const;
};

// Reads a script's lines, each with its line end but the last (as the
// parser keeps them). A byte order mark at the very start is skipped;
// columns of the first line still count its bytes.
Source readSource(const std::vector<std::string>& lines);

// Reads one line, or any text, by itself.
Source readText(std::string_view text);

// What a statement does with names, by its tokens (so outside its string
// literals and comments, and with every byte read as the tokenizer reads
// it).

// The name a plain assignment binds (`el3 = driver...` gives "el3", the
// first target of `a = b = ...`); "" when the statement is no assignment to
// a plain name (`self.el = ...`, `x == y`, `x += 1`).
std::string assignedName(const Statement& st);

// Whether the statement reads `name` on physical line `line` (on any of
// its lines when `line` is nothing): a name token, not an attribute of
// something else (after "."), not a target of a plain assignment; a name
// in a replacement field of an f-string counts, on the literal's first
// line.
bool readsName(const Statement& st, std::string_view name, std::optional<std::size_t> line = std::nullopt);

// The physical lines on which the statement reads `name` as `readsName`
// says, in their order, each once. Only loads of the name count: a keyword
// argument's name, a parameter of a `def` or a `lambda` (and its uses in
// the lambda), a comprehension's variable (and its uses in the
// comprehension, but for the first iterable), a target of an assignment,
// a `for`, `with ... as`, `except ... as` or `:=`, and the names of an
// import, a `def`, a `class`, `global` or `nonlocal` are none.
std::vector<std::size_t> linesReading(const Statement& st, std::string_view name);

// Whether some statement of the source reads `name` on physical line
// `line`.
bool readsNameOn(const Source& source, std::size_t line, std::string_view name);

// How many brackets the statement leaves open at its end (more than none
// only for the text's last statement, whose brackets never close).
int openBrackets(const Statement& st);

// The index of the first token of the arguments of the statement's first
// call of `method` (a name token, then "("), or nothing when it makes no
// such call. The index may be the size of the tokens (a call left open at
// the text's end).
std::optional<std::size_t> callArguments(const Statement& st, std::string_view method);

// The index of the token that closes the bracket opened at `open`, or
// nothing when it stays open.
std::optional<std::size_t> closingBracket(const Statement& st, std::size_t open);
// The same among any tokens in their order (a cursor's, a line's).
std::optional<std::size_t> closingBracket(const std::vector<Token>& tokens, std::size_t open);

// Whether the statement itself binds `name` in its scope: a target of an
// assignment (`a, name = ...`, `name := ...`), of a `for`, `with ... as`
// or `except ... as` header, the name of a `def` or a `class`, or a name an import binds.
// A keyword argument, a parameter or a comprehension's variable binds
// nothing in the statement's scope.
bool bindsName(const Statement& st, std::string_view name);

// The code of each physical line as the step readers decide on it, made of
// the tokens that start on the line, in order: comments are left out and
// every string literal stands as an empty one (''), so that neither the
// words of a comment nor those of a text are ever taken for code; a blank
// stands between two tokens that are not operators, and nowhere else
// (`el.click( )` reads `el.click()`, `time.sleep (1)` reads
// `time.sleep(1)`); a name stands as Python reads it (`ｄｒｉｖｅｒ.back()`
// reads `driver.back()`). A line that begins inside a literal opened on an
// earlier line holds only the tokens after that literal. `lineCount`
// entries, one per physical line of the source.
std::vector<std::string> tokenLines(const Source& source, std::size_t lineCount);

// The token line of one line read by itself.
std::string tokenLine(std::string_view line);

}  // namespace pysource
}  // namespace brannic
