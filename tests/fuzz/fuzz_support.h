// Shared by the fuzz targets: the input as text and the rule for errors.
//
// Every target feeds one kind of untrusted input to the code that reads it.
// The system's own errors (brannic::Error and its kinds: ValueError,
// XmlParseError, OcrError, ...) are the documented answer to bad input and
// are caught; anything else that escapes (std::out_of_range, a JSON library
// exception, ...) is a finding, as is every crash, hang and sanitizer report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "parsing/python_source.h"
#include "platform/values/errors.h"

namespace brannic::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs `f`, letting only the system's own errors end it quietly.
template <class F>
void tolerateSystemErrors(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error&) {
  }
}

// Splits the input at the first occurrence of `separator` (the second part
// is empty when there is none).
inline std::pair<std::string_view, std::string_view> splitOnce(std::string_view s,
                                                               std::string_view separator) {
  const std::size_t at = s.find(separator);
  if (at == std::string_view::npos) return {s, std::string_view()};
  return {s.substr(0, at), s.substr(at + separator.size())};
}

// Whether a statement is a quit as Python reads it: `driver.quit()` by its
// tokens, whatever blanks or comments lie between them.
bool isQuitStatement(const pysource::Statement& st);

// Whether the text holds a quit statement.
bool holdsQuitStatement(const std::string& text);

// Whether Python could take the text as a script at all, as far as the
// invariants on what the writer makes of it need: UTF-8 without a null
// byte, every literal and bracket closed, and no backslash continuing the
// text's last line into its end. The job compiles a script with the host
// before it reads it; the targets run without the host, so an invariant
// that holds only for scripts Python compiles asks here first.
bool closesAsPython(const std::string& text, const pysource::Source& source);

// A finding the sanitizers would not see: a broken invariant.
[[noreturn]] void invariantBroken(const char* what);

}  // namespace brannic::fuzz
