#include "parsing/python_source.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <utility>

#include "platform/values/errors.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {
namespace pysource {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isQuote(char c) { return c == '\'' || c == '"'; }

CharacterNameLookup& installedLookup() {
  static CharacterNameLookup lookup;
  return lookup;
}

std::atomic<FStringRules>& installedRules() {
  static std::atomic<FStringRules> rules{FStringRules::Pep701};
  return rules;
}

void appendCodePoint(std::string& out, char32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF)
    throw ValueError("the literal holds a lone surrogate (U+" + [&] {
      static const char* digits = "0123456789ABCDEF";
      std::string hex;
      for (int shift = 12; shift >= 0; shift -= 4) hex += digits[(c >> shift) & 0xF];
      return hex;
    }() + "), which no UTF-8 text can hold");
  out += encodeUtf8(std::u32string(1, c));
}

char32_t hexValue(std::string_view digits) {
  char32_t v = 0;
  for (char d : digits) {
    v <<= 4;
    if (isDigit(d))
      v |= static_cast<char32_t>(d - '0');
    else
      v |= static_cast<char32_t>(std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
  }
  return v;
}

}  // namespace

bool isNameStart(char c) { return isAsciiLetter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

namespace {

constexpr const char* kKeywords[] = {"False", "None",   "True",   "and",   "as",     "assert", "async",  "await",
                                     "break", "class",  "continue", "def", "del",    "elif",   "else",   "except",
                                     "finally", "for",  "from",   "global", "if",    "import", "in",     "is",
                                     "lambda", "nonlocal", "not", "or",     "pass",  "raise",  "return", "try",
                                     "while", "with",   "yield"};

bool isKeywordText(std::string_view text) {
  for (const char* k : kKeywords)
    if (text == k) return true;
  return false;
}

// The identifier Python makes of a name written with characters beyond
// ASCII: its NFKC form (PEP 3131). Nothing when the name stays as written:
// when it is already in that form, when its bytes are no UTF-8 or its
// characters no identifier's (Python refuses the script; the reader stays
// lenient),
// and when the form is a keyword, or one of the words that open a block
// only where a header stands (Python matches them by the bytes written, so
// `ｉｆ` is a name there).
std::optional<std::string> nfkcName(std::string_view written) {
  const auto length = static_cast<std::int32_t>(written.size());
  if (static_cast<std::size_t>(length) != written.size()) return std::nullopt;
  // Python takes a name whose characters as written are an identifier's
  // (its first XID_Start or "_", the others XID_Continue).
  for (std::int32_t i = 0; i < length;) {
    const bool first = i == 0;
    UChar32 c;
    U8_NEXT(written.data(), i, length, c);
    if (c < 0) return std::nullopt;
    const bool fits =
        first ? (c == '_' || u_hasBinaryProperty(c, UCHAR_XID_START)) : u_hasBinaryProperty(c, UCHAR_XID_CONTINUE);
    if (!fits) return std::nullopt;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc == nullptr) return std::nullopt;
  const icu::UnicodeString name = icu::UnicodeString::fromUTF8(icu::StringPiece(written.data(), length));
  if (nfkc->isNormalized(name, status) && U_SUCCESS(status)) return std::nullopt;
  status = U_ZERO_ERROR;
  const icu::UnicodeString form = nfkc->normalize(name, status);
  if (U_FAILURE(status) || form.isEmpty()) return std::nullopt;
  std::string out;
  form.toUTF8String(out);
  if (out == written || isKeywordText(out) || out == "match" || out == "case") return std::nullopt;
  return out;
}

}  // namespace

std::size_t nameEnd(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !isNameStart(text[pos])) return pos;
  while (pos < text.size() && isNameChar(text[pos])) ++pos;
  return pos;
}

namespace {

// Python 3.12 refuses f-strings nested deeper than this; the reader reads
// the ones deeper still by the older rules, so that no input nests it
// without bound.
constexpr int kMaxFStringNesting = 150;

std::optional<StringLiteral> literalAt(std::string_view text, std::size_t pos, int nesting,
                                       std::vector<std::size_t>* comments,
                                       std::vector<std::pair<std::size_t, std::size_t>>* fields);

// An f-string's body read by the rules of Python 3.12: literal text, where
// "{{" and "}}" stand for braces and "{" opens a replacement field; a field
// is code up to its "}" at its own bracket level (literals, other f-strings,
// brackets, comments and line ends inside), then, after a ":" at that
// level, a format part (after ":"), literal text again with fields of its own.
struct FStringBody {
  enum class Stop {
    Quote,     // at the literal's closing quote
    FieldEnd,  // just past the "}" that ends a field
    Open,      // at a line end that ends a literal not tripled, or the text's end
  };

  std::string_view text;
  char quote = '"';
  bool triple = false;
  bool raw = false;
  int nesting = 0;
  // Where the comments inside fields begin (offsets in `text`), for every
  // f-string read, nested ones too.
  std::vector<std::size_t>* comments = nullptr;
  // The expression of each field of this f-string (not of nested ones): from
  // past its "{" to its "!", ":" or "}".
  std::vector<std::pair<std::size_t, std::size_t>>* fields = nullptr;

  bool closesAt(std::size_t i) const {
    return text[i] == quote && (!triple || (i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote));
  }

  std::pair<std::size_t, Stop> literal(std::size_t i, bool inFormat) const {
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        const char n = text[i + 1];
        // A backslash escapes no brace: "\{" still opens a field.
        if (n == '{' || n == '}') {
          ++i;
          continue;
        }
        // \N{NAME} is one escape, its braces no field's.
        if (!raw && n == 'N' && i + 2 < text.size() && text[i + 2] == '{') {
          std::size_t j = i + 3;
          while (j < text.size() && text[j] != '}' && !closesAt(j) && (triple || text[j] != '\n')) ++j;
          i = j < text.size() && text[j] == '}' ? j + 1 : j;
          continue;
        }
        i += 2;
        continue;
      }
      if (!triple && c == '\n') return {i, Stop::Open};
      if (closesAt(i)) return {i, Stop::Quote};
      if (c == '{') {
        if (!inFormat && i + 1 < text.size() && text[i + 1] == '{') {
          i += 2;
          continue;
        }
        const auto [end, stop] = field(i + 1);
        if (stop != Stop::FieldEnd) return {end, stop};
        i = end;
        continue;
      }
      if (c == '}') {
        if (inFormat) return {i + 1, Stop::FieldEnd};
        i += i + 1 < text.size() && text[i + 1] == '}' ? 2 : 1;
        continue;
      }
      ++i;
    }
    return {text.size(), Stop::Open};
  }

  std::pair<std::size_t, Stop> field(std::size_t i) const {
    const std::size_t begin = i;
    const auto expressionEnds = [&](std::size_t end) {
      if (fields != nullptr) fields->emplace_back(begin, end);
    };
    int depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (c == '#') {
        if (comments != nullptr) comments->push_back(i);
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (isQuote(c) || isAsciiLetter(c)) {
        if (std::optional<StringLiteral> lit = literalAt(text, i, nesting + 1, comments, nullptr)) {
          if (!lit->closed) {
            expressionEnds(lit->end);
            return {lit->end, Stop::Open};
          }
          i = lit->end;
          continue;
        }
      }
      if (isNameStart(c)) {
        i = nameEnd(text, i);
        continue;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']') && depth > 0) --depth;
      if (c == '}') {
        if (depth == 0) {
          expressionEnds(i);
          return {i + 1, Stop::FieldEnd};
        }
        --depth;
      }
      if (depth == 0 && c == '!' && !(i + 1 < text.size() && text[i + 1] == '=')) {
        // The conversion (`!r`): then the format part or the field's end.
        expressionEnds(i);
        std::size_t j = nameEnd(text, i + 1);
        if (j < text.size() && text[j] == ':') return literal(j + 1, true);
        if (j < text.size() && text[j] == '}') return {j + 1, Stop::FieldEnd};
        return j < text.size() && closesAt(j) ? std::pair{j, Stop::Quote} : std::pair{j, Stop::Open};
      }
      if (depth == 0 && c == '!') {
        i += 2;
        continue;
      }
      if (depth == 0 && c == ':') {
        expressionEnds(i);
        return literal(i + 1, true);
      }
      ++i;
    }
    expressionEnds(text.size());
    return {text.size(), Stop::Open};
  }
};

std::optional<StringLiteral> literalAt(std::string_view text, std::size_t pos, int nesting,
                                       std::vector<std::size_t>* comments,
                                       std::vector<std::pair<std::size_t, std::size_t>>* fields) {
  std::size_t q = pos;
  std::string prefix;
  while (q < text.size() && q - pos < 2 && isAsciiLetter(text[q])) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(text[q])));
    if (lower != 'r' && lower != 'u' && lower != 'b' && lower != 'f') return std::nullopt;
    prefix += lower;
    ++q;
  }
  if (q >= text.size() || !isQuote(text[q])) return std::nullopt;
  // A prefix is a name's first letters only when nothing of a name stands
  // before it (`bar'x'` is no literal; a compiled script never has one).
  if (pos > 0 && !prefix.empty() && isNameChar(text[pos - 1])) return std::nullopt;
  // "u" combines with nothing; "r" with "b" or "f"; never a letter twice.
  if (prefix.size() == 2 && (prefix[0] == prefix[1] || prefix.find('u') != std::string::npos ||
                             prefix.find('r') == std::string::npos))
    return std::nullopt;
  StringLiteral lit;
  lit.begin = pos;
  lit.prefix = prefix;
  const char quote = text[q];
  lit.triple = q + 2 < text.size() && text[q + 1] == quote && text[q + 2] == quote;
  const std::size_t quoteLength = lit.triple ? 3 : 1;
  const std::size_t bodyBegin = q + quoteLength;
  if (lit.formatted() && installedRules().load(std::memory_order_relaxed) == FStringRules::Pep701 &&
      nesting < kMaxFStringNesting) {
    FStringBody body{text, quote, lit.triple, lit.raw(), nesting, comments, fields};
    const auto [end, stop] = body.literal(bodyBegin, false);
    lit.body = std::string(text.substr(bodyBegin, end - bodyBegin));
    lit.closed = stop == FStringBody::Stop::Quote;
    lit.end = lit.closed ? end + quoteLength : end;
    return lit;
  }
  std::size_t i = bodyBegin;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (!lit.triple && c == '\n') break;
    if (c == quote && (!lit.triple || (i + 2 < text.size() && text[i + 1] == quote && text[i + 2] == quote))) {
      lit.body = std::string(text.substr(bodyBegin, i - bodyBegin));
      lit.end = i + quoteLength;
      lit.closed = true;
      return lit;
    }
    ++i;
  }
  i = std::min(i, text.size());
  lit.body = std::string(text.substr(bodyBegin, i - bodyBegin));
  lit.end = i;
  return lit;
}

}  // namespace

std::optional<StringLiteral> stringLiteralAt(std::string_view text, std::size_t pos) {
  return literalAt(text, pos, 0, nullptr, nullptr);
}

FStringRules fStringRules() { return installedRules().load(std::memory_order_relaxed); }

FStringRules setFStringRules(FStringRules rules) { return installedRules().exchange(rules); }

FStringRules setHostPythonVersion(int major, int minor) {
  return setFStringRules(major > 3 || (major == 3 && minor >= 12) ? FStringRules::Pep701
                                                                  : FStringRules::BeforePep701);
}

CharacterNameLookup setCharacterNameLookup(CharacterNameLookup lookup) {
  return std::exchange(installedLookup(), std::move(lookup));
}

std::string decodeString(const StringLiteral& literal) {
  if (literal.bytes()) throw ValueError("a bytes literal is not text");
  if (literal.formatted()) throw ValueError("an f-string is read only when it runs");
  const std::string& s = literal.body;
  if (literal.raw()) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char n = s[++i];
    switch (n) {
      case '\n': break;  // a backslash at a line's end joins the lines
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        char32_t v = 0;
        std::size_t k = 0;
        for (; k < 3 && i + k < s.size() && s[i + k] >= '0' && s[i + k] <= '7'; ++k)
          v = v * 8 + static_cast<char32_t>(s[i + k] - '0');
        i += k - 1;
        appendCodePoint(out, v);
        break;
      }
      case 'x':
      case 'u':
      case 'U': {
        const std::size_t width = n == 'x' ? 2 : n == 'u' ? 4 : 8;
        const std::string_view digits = std::string_view(s).substr(i + 1, width);
        if (digits.size() != width || !std::all_of(digits.begin(), digits.end(), isHexDigit))
          throw ValueError(std::string("truncated \\") + n + " escape");
        const char32_t v = hexValue(digits);
        if (v > 0x10FFFF) throw ValueError("illegal Unicode character in a \\U escape");
        appendCodePoint(out, v);
        i += width;
        break;
      }
      case 'N': {
        const std::size_t close = s.find('}', i);
        if (i + 1 >= s.size() || s[i + 1] != '{' || close == std::string::npos)
          throw ValueError("malformed \\N character escape");
        const std::string name = s.substr(i + 2, close - i - 2);
        if (!installedLookup()) throw ValueError("a \\N{...} escape cannot be read without the host");
        const std::optional<char32_t> c = installedLookup()(name);
        if (!c) throw ValueError("unknown Unicode character name " + reprStr(name));
        appendCodePoint(out, *c);
        i = close;
        break;
      }
      default:
        out += '\\';
        out += n;
        break;
    }
  }
  return out;
}

std::optional<std::size_t> commentAt(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '#') return i;
    if (isQuote(c) || isAsciiLetter(c)) {
      if (std::optional<StringLiteral> lit = stringLiteralAt(line, i)) {
        if (!lit->closed) return std::nullopt;
        i = lit->end;
        continue;
      }
      if (isAsciiLetter(c)) {
        i = nameEnd(line, i);
        continue;
      }
    }
    if (isNameStart(c)) {
      i = nameEnd(line, i);
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

namespace {

const char* const kThreeCharOperators[] = {"**=", "//=", ">>=", "<<=", "..."};
const char* const kTwoCharOperators[] = {"==", "!=", "<=", ">=", "->", "**", "//", ":=", "+=", "-=", "*=",
                                         "/=", "%=", "&=", "|=", "^=", "@=", "<<", ">>"};

constexpr std::pair<const char*, BlockKind> kBlockKeywords[] = {
    {"if", BlockKind::If},         {"elif", BlockKind::Elif},       {"else", BlockKind::Else},
    {"for", BlockKind::For},       {"while", BlockKind::While},     {"try", BlockKind::Try},
    {"except", BlockKind::Except}, {"finally", BlockKind::Finally}, {"with", BlockKind::With},
    {"def", BlockKind::Def},       {"class", BlockKind::Class},     {"match", BlockKind::Match},
    {"case", BlockKind::Case},
};

std::optional<BlockKind> headerKeyword(const Token& t) {
  if (t.kind != TokenKind::Name) return std::nullopt;
  for (const auto& [word, kind] : kBlockKeywords)
    if (t.text == word) return kind;
  return std::nullopt;
}

bool opens(const Token& t) { return t.kind == TokenKind::Operator && (t.is("(") || t.is("[") || t.is("{")); }
bool closes(const Token& t) { return t.kind == TokenKind::Operator && (t.is(")") || t.is("]") || t.is("}")); }

// The position of the colon that ends a compound statement's header among
// the tokens from `from`, or nothing when they are no header.
std::optional<std::size_t> headerColon(const std::vector<Token>& tokens, std::size_t from) {
  std::size_t first = from;
  if (first < tokens.size() && tokens[first].isName("async")) ++first;
  if (first >= tokens.size()) return std::nullopt;
  const std::optional<BlockKind> kind = headerKeyword(tokens[first]);
  if (!kind) return std::nullopt;
  // `match` and `case` are keywords only where a header stands: a name
  // followed by "=" or "." or "(" on its own is an ordinary statement.
  int depth = 0;
  for (std::size_t i = first + 1; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (opens(t)) ++depth;
    if (closes(t) && depth > 0) --depth;
    if (depth == 0 && t.kind == TokenKind::Operator && t.is(";")) return std::nullopt;
    if (depth == 0 && t.kind == TokenKind::Operator && t.is(":")) {
      if ((*kind == BlockKind::Match || *kind == BlockKind::Case) && i + 1 != tokens.size()) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

struct Tokenizer {
  std::string text;
  std::vector<std::size_t> lineStarts;
  Source out;
  std::vector<std::size_t> fieldComments;  // of the literal read last

  std::pair<std::size_t, std::size_t> where(std::size_t offset) const {
    const auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    const std::size_t line = static_cast<std::size_t>(it - lineStarts.begin()) - 1;
    return {line, offset - lineStarts[line]};
  }

  void push(std::vector<Token>& tokens, TokenKind kind, std::size_t begin, std::size_t end) {
    const auto [line, column] = where(begin);
    const std::size_t endLine = end > begin ? where(end - 1).first : line;
    tokens.push_back(Token{kind, line, column, endLine, text.substr(begin, end - begin), std::string()});
    // A name of ASCII letters is its own NFKC form: only others are asked.
    if (kind == TokenKind::Name &&
        std::any_of(text.begin() + static_cast<std::ptrdiff_t>(begin), text.begin() + static_cast<std::ptrdiff_t>(end),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      if (std::optional<std::string> form = nfkcName(tokens.back().text)) {
        tokens.back().written = std::exchange(tokens.back().text, std::move(*form));
      }
  }

  // Splits one logical line into its statements and places them in the
  // blocks that hold them.
  // `endLine` is the physical line where the logical line ends: past its
  // last token when a backslash joins a blank or comment line to it.
  void endLogicalLine(std::vector<Token>& tokens, std::size_t indent, std::size_t logical, std::size_t endLine,
                      std::vector<std::pair<std::size_t, std::size_t>>& blocks) {
    if (tokens.empty()) return;
    while (!blocks.empty() && blocks.back().first >= indent) blocks.pop_back();
    std::vector<std::size_t> enclosing;
    for (const auto& block : blocks) enclosing.push_back(block.second);

    const std::size_t firstOfLine = out.statements.size();
    std::optional<std::size_t> openHeader;  // a header whose body is on the next lines
    std::size_t from = 0;
    while (from < tokens.size()) {
      Statement st;
      st.logicalLine = logical;
      st.indent = indent;
      st.enclosing = enclosing;
      std::size_t end;
      if (const std::optional<std::size_t> colon = headerColon(tokens, from)) {
        end = *colon + 1;
        std::size_t keyword = from + (tokens[from].isName("async") ? 1 : 0);
        st.header = headerKeyword(tokens[keyword]);
      } else {
        int depth = 0;
        end = from;
        for (; end < tokens.size(); ++end) {
          const Token& t = tokens[end];
          if (opens(t)) ++depth;
          if (closes(t) && depth > 0) --depth;
          if (depth == 0 && t.kind == TokenKind::Operator && t.is(";")) break;
        }
      }
      st.tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(from),
                       tokens.begin() + static_cast<std::ptrdiff_t>(end));
      // The ";" that ends a statement belongs to none.
      std::size_t next = end;
      if (next < tokens.size() && tokens[next].kind == TokenKind::Operator && tokens[next].is(";")) ++next;
      if (!st.tokens.empty()) {
        st.firstLine = st.tokens.front().line;
        st.lastLine = st.tokens.back().endLine;
        const bool isHeader = st.header.has_value();
        out.statements.push_back(std::move(st));
        if (isHeader) {
          enclosing.push_back(out.statements.size() - 1);
          openHeader = next >= tokens.size() ? std::optional<std::size_t>(out.statements.size() - 1) : std::nullopt;
        }
      }
      from = next;
    }
    if (out.statements.size() > firstOfLine)
      out.statements.back().lastLine = std::max(out.statements.back().lastLine, endLine);
    if (out.statements.size() - firstOfLine > 1)
      for (std::size_t i = firstOfLine; i < out.statements.size(); ++i) out.statements[i].sharesLine = true;
    if (openHeader) blocks.emplace_back(indent, *openHeader);
    tokens.clear();
  }

  void run() {
    std::size_t pos = 0;
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) pos = kByteOrderMark.size();
    std::vector<Token> tokens;
    std::vector<std::pair<std::size_t, std::size_t>> blocks;  // (indent, header) of open blocks
    std::size_t logical = 0;
    std::size_t indent = 0;
    int depth = 0;
    bool lineStart = true;
    out.commentColumn.assign(lineStarts.size(), std::nullopt);
    out.insideString.assign(lineStarts.size(), false);
    while (pos < text.size()) {
      if (lineStart) {
        std::size_t width = 0;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\f')) {
          if (text[pos] == ' ') ++width;
          if (text[pos] == '\t') width = (width / 8 + 1) * 8;
          if (text[pos] == '\f') width = 0;
          ++pos;
        }
        if (pos >= text.size()) break;
        if (text[pos] == '\n' || text[pos] == '\r') {
          ++pos;
          continue;
        }
        if (text[pos] != '#') {
          indent = width;
          lineStart = false;
        }
      }
      const char c = text[pos];
      if (c == '\n') {
        const std::size_t newlineLine = where(pos).first;
        ++pos;
        if (depth == 0 && !tokens.empty()) {
          endLogicalLine(tokens, indent, logical++, newlineLine, blocks);
          lineStart = true;
        } else if (tokens.empty()) {
          lineStart = true;
        }
        continue;
      }
      if (c == '\\' && pos + 1 < text.size() && text[pos + 1] == '\n') {
        pos += 2;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\f' || c == '\r') {
        ++pos;
        continue;
      }
      if (c == '#') {
        const auto [line, column] = where(pos);
        out.commentColumn[line] = column;
        while (pos < text.size() && text[pos] != '\n') ++pos;
        continue;
      }
      if (isQuote(c) || isAsciiLetter(c)) {
        fieldComments.clear();
        if (std::optional<StringLiteral> lit = literalAt(text, pos, 0, &fieldComments, nullptr)) {
          push(tokens, TokenKind::String, pos, lit->end);
          for (const std::size_t at : fieldComments) {
            const auto [line, column] = where(at);
            out.commentColumn[line] = column;
          }
          // A literal left open stops at a line end no backslash escapes:
          // the line of that line end begins inside it even when the
          // literal holds nothing of it (an empty line after `'a \`).
          std::size_t last = tokens.back().endLine;
          if (!lit->closed && lit->end < text.size()) last = std::max(last, where(lit->end).first);
          for (std::size_t l = tokens.back().line + 1; l <= last; ++l) out.insideString[l] = true;
          pos = lit->end;
          continue;
        }
      }
      if (isNameStart(c)) {
        const std::size_t end = nameEnd(text, pos);
        push(tokens, TokenKind::Name, pos, end);
        pos = end;
        continue;
      }
      if (isDigit(c) || (c == '.' && pos + 1 < text.size() && isDigit(text[pos + 1]))) {
        std::size_t end = pos + 1;
        while (end < text.size()) {
          const char d = text[end];
          if (isNameChar(d) || d == '.') {
            ++end;
          } else if ((d == '+' || d == '-') && (text[end - 1] == 'e' || text[end - 1] == 'E') &&
                     !(end >= 2 && (text[end - 2] == 'x' || text[end - 2] == 'X'))) {
            ++end;
          } else {
            break;
          }
        }
        push(tokens, TokenKind::Number, pos, end);
        pos = end;
        continue;
      }
      std::size_t length = 1;
      for (const char* op : kThreeCharOperators)
        if (text.compare(pos, 3, op) == 0) length = 3;
      if (length == 1)
        for (const char* op : kTwoCharOperators)
          if (text.compare(pos, 2, op) == 0) length = 2;
      push(tokens, TokenKind::Operator, pos, pos + length);
      if (opens(tokens.back())) ++depth;
      if (closes(tokens.back()) && depth > 0) --depth;
      pos += length;
    }
    if (!tokens.empty()) endLogicalLine(tokens, indent, logical++, where(text.size() - 1).first, blocks);
    markHandlers();
  }

  // Whether each `try` has an `except` clause: the headers at its
  // indentation that follow its body, up to the first statement there that
  // is no clause of it.
  void markHandlers() {
    std::vector<Statement>& st = out.statements;
    for (std::size_t h = 0; h < st.size(); ++h) {
      if (st[h].header != BlockKind::Try) continue;
      for (std::size_t j = h + 1; j < st.size(); ++j) {
        if (st[j].logicalLine == st[h].logicalLine) continue;
        if (j > 0 && st[j - 1].logicalLine == st[j].logicalLine) continue;  // not the first of its line
        if (st[j].indent > st[h].indent) continue;
        if (st[j].indent < st[h].indent) break;
        if (st[j].header == BlockKind::Except) {
          st[h].tryHasHandler = true;
          continue;
        }
        if (st[j].header == BlockKind::Else || st[j].header == BlockKind::Finally) continue;
        break;
      }
    }
  }
};

}  // namespace

std::string_view keywordOf(BlockKind kind) {
  for (const auto& [word, k] : kBlockKeywords)
    if (k == kind) return word;
  return "";
}

std::vector<std::size_t> Source::statementsOn(std::size_t line) const {
  std::vector<std::size_t> out;
  // Statements are in text order: the first that ends on or after the line.
  const auto first = std::partition_point(statements.begin(), statements.end(),
                                          [&](const Statement& st) { return st.lastLine < line; });
  for (auto it = first; it != statements.end() && it->firstLine <= line; ++it)
    for (const Token& t : it->tokens)
      if (t.line <= line && t.endLine >= line) {
        out.push_back(static_cast<std::size_t>(it - statements.begin()));
        break;
      }
  return out;
}

Source readText(std::string_view text) { return readSource({std::string(text)}); }

namespace {

bool isOperator(const Token& t, std::string_view op) { return t.kind == TokenKind::Operator && t.text == op; }

bool isKeyword(const Token& t) { return t.kind == TokenKind::Name && isKeywordText(t.text); }

// How the statement's brackets nest: for each token the bracket that holds
// it (its "(", "[" or "{"; nothing at the statement's own level), and for
// each opening bracket the token that closes it (the end when none does).
struct Nesting {
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent;
  std::vector<std::size_t> close;

  explicit Nesting(const std::vector<Token>& tokens) : parent(tokens.size(), kNone), close(tokens.size(), tokens.size()) {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (closes(tokens[i]) && !open.empty()) {
        close[open.back()] = i;
        open.pop_back();
      }
      parent[i] = open.empty() ? kNone : open.back();
      if (opens(tokens[i])) open.push_back(i);
    }
  }
};

// Whether the bracket opened at `open` groups targets or values (a tuple,
// a list) rather than calling or subscripting what stands before it.
bool isDisplay(const std::vector<Token>& t, std::size_t open) {
  if (t[open].is("{")) return false;
  if (open == 0) return true;
  const Token& before = t[open - 1];
  if (before.kind == TokenKind::Name) return isKeyword(before);
  return !(before.kind == TokenKind::String || before.kind == TokenKind::Number || before.is(")") || before.is("]") ||
           before.is("}"));
}

// The names a target list binds, tokens [from, to): a name alone, in a
// tuple or list of targets, or starred; a name before ".", "[" or "(" is
// read to reach the target, and what is inside a subscript is read.
void markTargets(const std::vector<Token>& t, const Nesting& n, std::size_t from, std::size_t to,
                 std::vector<bool>& bound, std::vector<bool>* binds = nullptr) {
  const std::size_t level = from < t.size() ? n.parent[from] : Nesting::kNone;
  for (std::size_t i = from; i < to && i < t.size(); ++i) {
    if (t[i].kind != TokenKind::Name || isKeyword(t[i])) continue;
    if (i > 0 && isOperator(t[i - 1], ".")) continue;
    if (i + 1 < t.size() && (isOperator(t[i + 1], ".") || isOperator(t[i + 1], "(") || isOperator(t[i + 1], "[")))
      continue;
    bool grouped = true;
    for (std::size_t b = n.parent[i]; b != level && b != Nesting::kNone; b = n.parent[b])
      grouped = grouped && isDisplay(t, b);
    if (grouped) {
      bound[i] = true;
      if (binds != nullptr) (*binds)[i] = true;
    }
  }
}

// The first token from `from` on, at the level of the bracket `level`, that
// is one of `stops` (an operator or a keyword), or where the bracket closes.
std::size_t nextAtLevel(const std::vector<Token>& t, const Nesting& n, std::size_t from, std::size_t level,
                        std::initializer_list<std::string_view> stops) {
  std::size_t i = from;
  for (; i < t.size(); ++i) {
    if (level != Nesting::kNone && i >= n.close[level]) return n.close[level];
    if (n.parent[i] != level) continue;
    for (const std::string_view s : stops)
      if (t[i].text == s && t[i].kind != TokenKind::String) return i;
  }
  return i;
}

// For each token of the statement: whether it stands for something else
// than a load of `name` from the statement's scope. A name token: a
// keyword argument's name, a parameter, a target (of an assignment, a
// `for`, `with ... as`, `except ... as`, `:=`, a comprehension), a name an
// import, a `def` or a `class` binds, or a use of a parameter or a
// comprehension variable of that name inside the lambda or the
// comprehension that binds it. A string token: an f-string inside such a
// lambda or comprehension, whose fields read its own variable. With
// `binds`: which name tokens the statement itself binds in its scope (the
// targets of an assignment, a `for`, `with ... as` or `except ... as`, the
// name of a `def` or a `class`, the names an import binds).
std::vector<bool> notLoads(const Statement& st, std::string_view name, std::vector<bool>* binds = nullptr) {
  const std::vector<Token>& t = st.tokens;
  std::vector<bool> bound(t.size(), false);
  if (binds != nullptr) binds->assign(t.size(), false);
  // A statement that names it nowhere (an f-string may, in a field) has
  // nothing to tell apart: the reading stays linear on long statements.
  const bool mentioned = std::any_of(t.begin(), t.end(), [&](const Token& token) {
    if (token.kind == TokenKind::Name) return token.text == name;
    return token.kind == TokenKind::String && token.text.find_first_of("fF") < token.text.find_first_of("'\"");
  });
  if (!mentioned) return bound;
  const Nesting n(t);
  std::size_t first = t[0].isName("async") && t.size() > 1 ? 1 : 0;
  // Imports and scope declarations name modules and bindings only.
  if (t[0].isName("import") || t[0].isName("from") || t[0].isName("global") || t[0].isName("nonlocal")) {
    if (binds != nullptr && !t[0].isName("global") && !t[0].isName("nonlocal")) {
      // Each imported item binds its name after `as`, else its first name
      // (`import os.path` binds os; `from m import a` binds a).
      std::size_t i = 0;
      while (i < t.size() && !t[i].isName("import")) ++i;
      bool itemStart = true;
      for (++i; i < t.size(); ++i) {
        if (isOperator(t[i], ",") || isOperator(t[i], "(")) {
          itemStart = true;
          continue;
        }
        if (t[i].kind != TokenKind::Name) continue;
        if (t[i].isName("as")) {
          if (i + 1 < t.size()) (*binds)[i + 1] = true;
          ++i;
        } else if (itemStart) {
          std::size_t j = i;
          while (j < t.size() && !isOperator(t[j], ",") && !isOperator(t[j], ")") && !t[j].isName("as")) ++j;
          if (j >= t.size() || !t[j].isName("as")) (*binds)[i] = true;
        }
        itemStart = false;
      }
    }
    return std::vector<bool>(t.size(), true);
  }

  // The whole span of tokens in which `name` is the lambda's or the
  // comprehension's own.
  const auto shadow = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < t.size(); ++i)
      if ((t[i].kind == TokenKind::Name && t[i].text == name && !(i > 0 && isOperator(t[i - 1], "."))) ||
          t[i].kind == TokenKind::String)
        bound[i] = true;
  };
  std::vector<bool> lambdaParams(t.size(), false);
  for (std::size_t l = 0; l < t.size(); ++l) {
    if (!t[l].isName("lambda")) continue;
    const std::size_t level = n.parent[l];
    const std::size_t colon = nextAtLevel(t, n, l + 1, level, {":"});
    bool named = false;
    for (std::size_t i = l + 1; i < colon; ++i) {
      lambdaParams[i] = true;
      if (n.parent[i] != level || t[i].kind != TokenKind::Name) continue;
      const Token& before = t[i - 1];
      if (before.isName("lambda") || isOperator(before, ",") || isOperator(before, "*") || isOperator(before, "**")) {
        bound[i] = true;
        named = named || t[i].text == name;
      }
    }
    if (named) shadow(colon + 1, nextAtLevel(t, n, colon + 1, level, {",", "for"}));
  }

  // Comprehensions: the variables of each `for` inside a bracket are its
  // own in the whole bracket, but for the first iterable, which the
  // enclosing scope evaluates.
  for (std::size_t f = 0; f < t.size(); ++f) {
    if (!t[f].isName("for") || n.parent[f] == Nesting::kNone) continue;
    const std::size_t level = n.parent[f];
    const std::size_t in = nextAtLevel(t, n, f + 1, level, {"in"});
    markTargets(t, n, f + 1, in, bound);
    bool named = false;
    for (std::size_t i = f + 1; i < in; ++i) named = named || (bound[i] && t[i].text == name);
    if (!named) continue;
    std::size_t firstFor = level + 1;
    while (firstFor < f && !(t[firstFor].isName("for") && n.parent[firstFor] == level)) ++firstFor;
    const std::size_t firstIn = nextAtLevel(t, n, firstFor + 1, level, {"in"});
    const std::size_t iterableEnd = nextAtLevel(t, n, firstIn + 1, level, {"for", "if", "async"});
    shadow(level + 1, firstIn + 1);
    shadow(iterableEnd, n.close[level]);
  }

  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].kind != TokenKind::Name || isKeyword(t[i])) continue;
    // A keyword argument (or a parameter's default) names no value.
    if (isOperator(t[i + 1], "=") && n.parent[i] != Nesting::kNone && t[n.parent[i]].is("(")) bound[i] = true;
    if (isOperator(t[i + 1], ":=")) {
      bound[i] = true;
      if (binds != nullptr) (*binds)[i] = true;
    }
  }

  if (st.header) {
    const Token& keyword = t[first];
    if ((keyword.isName("def") || keyword.isName("class")) && first + 1 < t.size()) {
      bound[first + 1] = true;
      if (binds != nullptr) (*binds)[first + 1] = true;
      if (keyword.isName("def") && first + 2 < t.size() && isOperator(t[first + 2], "(")) {
        const std::size_t open = first + 2;
        for (std::size_t i = open + 1; i < n.close[open]; ++i) {
          if (n.parent[i] != open || t[i].kind != TokenKind::Name) continue;
          const Token& before = t[i - 1];
          if (i == open + 1 || isOperator(before, ",") || isOperator(before, "*") || isOperator(before, "**"))
            bound[i] = true;
        }
      }
    } else if (keyword.isName("for")) {
      markTargets(t, n, first + 1, nextAtLevel(t, n, first + 1, Nesting::kNone, {"in"}), bound, binds);
    } else if (keyword.isName("with") || keyword.isName("except")) {
      for (std::size_t a = first + 1; a < t.size(); ++a) {
        if (!t[a].isName("as")) continue;
        markTargets(t, n, a + 1, nextAtLevel(t, n, a + 1, n.parent[a], {",", ":"}), bound, binds);
      }
    }
    return bound;
  }

  // An assignment's targets: everything before its last "=" at the
  // statement's level (an annotation after ":" is read).
  std::size_t lastEquals = Nesting::kNone;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (n.parent[i] == Nesting::kNone && isOperator(t[i], "=") && !lambdaParams[i]) lastEquals = i;
  if (lastEquals != Nesting::kNone) {
    std::size_t from = 0;
    for (std::size_t i = 0; i <= lastEquals; ++i) {
      if (i == lastEquals || (n.parent[i] == Nesting::kNone && isOperator(t[i], "=") && !lambdaParams[i])) {
        const std::size_t annotation = nextAtLevel(t, n, from, Nesting::kNone, {":"});
        markTargets(t, n, from, std::min(annotation, i), bound, binds);
        from = i + 1;
      }
    }
  }
  return bound;
}

// Whether a replacement field of an f-string token reads the name. By the
// rules before 3.12: the texts between "{" and the next "}" (a field left
// open runs to the literal's end), each read once. By those of 3.12: each
// field's expression up to its conversion, format part or "}", and those of the
// fields in its format part. A field's closing "=" (`{el1=}`) shows the
// expression and its value, which reads it.
bool fieldsRead(const Token& t, std::string_view name) {
  if (fStringRules() == FStringRules::Pep701) {
    // Each field's expression as the literal's own reading found it: code
    // that may hold literals, other f-strings (read in turn) and comments.
    std::vector<std::pair<std::size_t, std::size_t>> fields;
    const std::optional<StringLiteral> literal = literalAt(t.text, 0, 0, nullptr, &fields);
    if (!literal || !literal->formatted()) return false;
    for (const auto& [begin, end] : fields) {
      std::string_view expression = std::string_view(t.text).substr(begin, end - begin);
      while (!expression.empty() && std::string_view(" \t\f\r\n").find(expression.back()) != std::string_view::npos)
        expression.remove_suffix(1);
      if (!expression.empty() && expression.back() == '=' &&
          (expression.size() < 2 ||
           std::string_view("=!<>").find(expression[expression.size() - 2]) == std::string_view::npos))
        expression.remove_suffix(1);
      for (const Statement& st : readText(expression).statements)
        if (readsName(st, name)) return true;
    }
    return false;
  }
  const std::optional<StringLiteral> literal = stringLiteralAt(t.text, 0);
  if (!literal || !literal->formatted()) return false;
  const std::string_view inner = literal->body;
  for (std::size_t open = inner.find('{'); open != std::string::npos;) {
    const std::size_t close = inner.find('}', open);
    std::string_view expression =
        inner.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    while (!expression.empty() && (expression.back() == ' ' || expression.back() == '\t'))
      expression.remove_suffix(1);
    if (!expression.empty() && expression.back() == '=' &&
        (expression.size() < 2 || std::string_view("=!<>").find(expression[expression.size() - 2]) == std::string_view::npos))
      expression.remove_suffix(1);
    const Source field = readText(expression);
    for (const Statement& st : field.statements)
      if (readsName(st, name)) return true;
    if (close == std::string::npos) break;
    open = inner.find('{', close + 1);
  }
  return false;
}

}  // namespace

std::string assignedName(const Statement& st) {
  if (st.header || st.tokens.size() < 2 || st.tokens[0].kind != TokenKind::Name || !isOperator(st.tokens[1], "="))
    return "";
  return st.tokens[0].text;
}

std::vector<std::size_t> linesReading(const Statement& st, std::string_view name) {
  std::vector<std::size_t> lines;
  if (name.empty()) return lines;
  const std::vector<bool> notLoad = notLoads(st, name);
  for (std::size_t i = 0; i < st.tokens.size(); ++i) {
    const Token& t = st.tokens[i];
    if (notLoad[i] || (!lines.empty() && lines.back() == t.line)) continue;
    const bool reads =
        (t.kind == TokenKind::Name && t.text == name && !(i > 0 && isOperator(st.tokens[i - 1], "."))) ||
        (t.kind == TokenKind::String && fieldsRead(t, name));
    if (reads) lines.push_back(t.line);
  }
  return lines;
}

bool readsName(const Statement& st, std::string_view name, std::optional<std::size_t> line) {
  const std::vector<std::size_t> lines = linesReading(st, name);
  return line ? std::find(lines.begin(), lines.end(), *line) != lines.end() : !lines.empty();
}

bool readsNameOn(const Source& source, std::size_t line, std::string_view name) {
  for (const std::size_t i : source.statementsOn(line))
    if (readsName(source.statements[i], name, line)) return true;
  return false;
}

int openBrackets(const Statement& st) {
  int depth = 0;
  for (const Token& t : st.tokens) {
    if (opens(t)) ++depth;
    if (closes(t) && depth > 0) --depth;
  }
  return depth;
}

std::optional<std::size_t> closingBracket(const std::vector<Token>& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (opens(tokens[i])) ++depth;
    if (closes(tokens[i]) && --depth == 0) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> closingBracket(const Statement& st, std::size_t open) {
  return closingBracket(st.tokens, open);
}

std::optional<std::size_t> callArguments(const Statement& st, std::string_view method) {
  for (std::size_t i = 0; i + 1 < st.tokens.size(); ++i)
    if (st.tokens[i].kind == TokenKind::Name && st.tokens[i].text == method && isOperator(st.tokens[i + 1], "("))
      return i + 2;
  return std::nullopt;
}

Source readSource(const std::vector<std::string>& lines) {
  Tokenizer t;
  for (const std::string& line : lines) {
    t.lineStarts.push_back(t.text.size());
    t.text += line;
  }
  if (t.lineStarts.empty()) t.lineStarts.push_back(0);
  t.run();
  return std::move(t.out);
}

bool bindsName(const Statement& st, std::string_view name) {
  if (name.empty()) return false;
  std::vector<bool> binds;
  (void)notLoads(st, name, &binds);
  for (std::size_t i = 0; i < st.tokens.size(); ++i)
    if (binds[i] && st.tokens[i].kind == TokenKind::Name && st.tokens[i].text == name) return true;
  return false;
}

std::vector<std::string> tokenLines(const Source& source, std::size_t lineCount) {
  std::vector<std::string> out(lineCount);
  std::vector<bool> lastWord(lineCount, false);
  for (const Statement& st : source.statements)
    for (const Token& t : st.tokens) {
      if (t.line >= lineCount) continue;
      std::string& code = out[t.line];
      const bool word = t.kind != TokenKind::Operator;
      if (word && lastWord[t.line]) code += ' ';
      code += t.kind == TokenKind::String ? std::string_view("''") : std::string_view(t.text);
      lastWord[t.line] = word;
    }
  return out;
}

std::string tokenLine(std::string_view line) {
  std::vector<std::string> lines = tokenLines(readText(line), 1);
  return std::move(lines.front());
}

}  // namespace pysource
}  // namespace brannic
