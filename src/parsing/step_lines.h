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

#include "parsing/python_source.h"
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

// The lookup form whose method the line's code names first (a name token:
// never a word of a comment or of a text), replayed or not; nothing when
// it names none.
const LookupForm* lookupFormOf(const std::string& line);

// Whether the line's first lookup method (lookupFormOf) is a replayed form.
bool callsReadLookupForm(const std::string& line);

// The lookup call of the line when its form (lookupFormOf) is a replayed
// one, or nothing. The locator is the call's argument read as Python reads
// it: one string literal, or several side by side, which Python joins
// (either quote; escapes decoded). Raises AssertionError (no text) when the
// argument is anything else (a name, a `%` or `.format(...)` text, a call),
// the method is not called, or the locator is empty, or, for a plural form, when no "[...]" follows
// the call or the brackets are empty.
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

// The arguments of the first call of `method` in the line's code (its
// trailing comment left out), each as its tokens, split at the commas
// outside brackets (a trailing comma ends the last); nothing when the line
// makes no such call or leaves it open. An empty call has no argument.
std::optional<std::vector<std::vector<pysource::Token>>> callArgumentTokens(const std::string& line,
                                                                            std::string_view method);

// The value of an argument that is one whole number written out in
// decimal (a sign allowed); nothing for any other argument.
std::optional<std::int64_t> integerArgument(const std::vector<pysource::Token>& arg);

// The five integers of a swipe line, read from the call's arguments as
// Python reads them: four whole numbers and the duration in ms, 0 when it
// is left out (as Python's driver.swipe waits). ValueError, saying why,
// for another number of arguments or one that is not a whole number
// written out.
std::vector<std::int64_t> readSwipe(const std::string& handle);

// The key code of a key-code line: the call's one argument, a whole number
// written out. ValueError, saying why, for anything else (a meta state
// included: the job sends the key code alone).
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

// The seconds of a wait line `time.sleep(n)`: the call's one argument, a
// number written out (whole or fractional). An AssertionError when the line
// makes no whole sleep call; ValueError when the argument is not a number
// or is negative; OverflowError, naming the line, when it is more than
// kMaxWaitSeconds.
double readWaitSeconds(const std::string& handle);

}  // namespace brannic
