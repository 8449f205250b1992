// Reading the parts of a test script line that the replay needs: the
// locator of a lookup, the index of a plural lookup, the numbers of a swipe,
// a key code, a typed text and the seconds of a wait. Lines are only read
// as text; nothing of them is ever evaluated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsing/step_grammar.h"
#include "platform/values/value.h"

namespace brannic {

// A lookup call of a step line, in one of the replayed forms of the table.
struct LookupCall {
  const LookupForm* form;
  std::string locator;
  // Plural forms only: the text inside the brackets after the call and its
  // value (absent when the text is not an integer).
  std::string indexText;
  std::optional<std::int64_t> index;
  bool plural() const { return form->plural; }
  LocatorAttribute attribute() const { return form->attribute; }
};

// The first replayed lookup form the line holds (tested in the order of
// the table, by the method's name), or nothing. The locator is the quoted text that
// the call takes (either quote; backslash escapes are honoured), so a
// locator that itself holds "_id" or "_name" stays whole. Raises
// AssertionError (no text) when the call has no quoted argument or the
// locator is empty, or, for a plural form, when no "[...]" follows the call
// or the brackets are empty.
std::optional<LookupCall> readLookup(const std::string& handle);

// Where a line's trailing comment begins, the blanks before its "#"
// included: the first "#" outside a string literal (either quote, tripled
// or not, with any prefix; a backslash escapes the next character), as
// Python reads a line. Nothing when the line holds no comment, or the "#"
// starts the line's code (a commented line is not a line with a comment),
// or a string literal stays open at the line's end.
std::optional<std::size_t> trailingCommentAt(std::string_view line);

// The line without its trailing comment and the blanks before it (a line
// end after the comment stays); the line itself when it has none. Every
// reader of a step line's arguments reads this, so that
// `time.sleep(2)  # let it load` waits 2 seconds.
std::string lineCode(const std::string& line);

// The trailing comment with the blanks before it, without the line end
// ("  # let it load"); empty when the line has none.
std::string trailingComment(const std::string& line);

// The variable a script line assigns to (`el3 = driver...` gives "el3"),
// or the empty text when the line assigns to no plain name: the
// `pysource::assignedName` of the line's first statement.
std::string assignedVariable(std::string_view line);

// A string literal of a line: the text it stands for and where the line
// goes on after its closing quote.
struct QuotedText {
  std::string text;
  std::size_t end;
};

// The string literal that opens at line[pos] (either quote, tripled or not,
// an r or u prefix allowed) with the text Python gives it (every escape
// decoded), or nothing when no literal stands there, it is not closed, or
// it is a bytes literal or an f-string. ValueError for an escape Python
// refuses.
std::optional<QuotedText> quotedTextAt(const std::string& line, std::size_t pos);

// The text between the brackets of `)[...]` standing at `pos` (blanks
// allowed around the parenthesis; the "]" is the one that closes the "[",
// by the line's tokens), as a plural lookup is indexed; nothing when the
// line does not go on so there.
std::optional<std::string> indexTextAt(const std::string& line, std::size_t pos);

// Where the arguments of the first call `method(` in the line begin (just
// past its "("; blanks between the name and "(" allowed), or nothing when
// the line does not call it: `method` is a whole name token of the line's
// statements (so not inside a string literal or a trailing comment, nor a
// part of a longer name). A line whose first character after its
// indentation is "#" is no commented line to the step grammar: it is read
// as the code after its "#" (as `indexTextAt` reads it).
std::optional<std::size_t> argumentsOf(const std::string& line, const std::string& method);

// The quoted text that is the first argument of the call `method(` in the
// line, or nothing when the call is absent or its argument is not a quoted
// text.
std::optional<std::string> quotedArgument(const std::string& line, const std::string& method);
// The same with where the line goes on after the argument's closing quote.
std::optional<QuotedText> quotedArgumentOf(const std::string& line, const std::string& method);

// Whether a line calls a lookup of the WebDriver client in any form: the
// read ones and those of other clients (`find_element(By.ID, ...)`,
// `find_element_by_xpath(...)`).
bool callsLookup(const std::string& line);

// The replayed lookup forms as a refusal names them: "m('...')" and
// "m('...')[n]", joined by ", " and a last " and ".
std::string replayedFormsText();

// Refuses a job's test cases when a step's line calls a WebDriver lookup
// (find_element(, find_elements(, find_element_by_..., find_elements_by_...)
// in none of the replayed forms of the table: the recorder would make no lookup for
// it and act on the element of an earlier step. ValueError naming the first
// such line (its number and text) and the forms that are read.
void requireReadLookupForms(const List& testCaseList);

// The five integers of a swipe line: the first text in parentheses, split
// at ",", its first five pieces converted. IndexError when it has no text
// in parentheses or fewer than five pieces; ValueError for a piece that is
// not an integer.
std::vector<std::int64_t> readSwipe(const std::string& handle);

// The key code of a key-code line: the text after the first "(" less its
// last character, converted. ValueError when that is not an integer.
std::int64_t readKeyCode(const std::string& handle);

// The text a `send_keys(...)` action line types: its quoted argument
// (an r or u prefix allowed), decoded as Python decodes it. Lines whose argument is not a quoted text fall
// back to the cut that takes the text after the first "(" less its first
// and last two characters.
std::string readTypedText(const std::string& action);

// Whether the argument of the line's `send_keys(...)` call is one string
// literal and nothing else: a quoted text (an r or u prefix allowed), blanks
// around it, then ")". A name, a call, a concatenation or an f-string is
// not (the text typed would be a cut of the line, not its value).
bool typesOneLiteral(const std::string& action);

// The longest wait a script line may ask for: one day. No GUI test step
// waits that long on purpose; a larger number (1e10 would be ~300 years, 1e300
// or an infinite one cannot even be represented as a sleep) is a typing
// slip or hostile input, refused rather than hung on.
constexpr double kMaxWaitSeconds = 86400;

// The seconds of a wait line `time.sleep(n)`: the text after the first "("
// less its last character, as a number (whole or fractional). An
// AssertionError when the line has no "(" or fewer than two characters after
// it; ValueError when the text is not a number or is negative;
// OverflowError, naming the line, when it is more than kMaxWaitSeconds.
double readWaitSeconds(const std::string& handle);

}  // namespace brannic
