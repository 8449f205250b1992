// A step line read into its typed parts: its kind, and for that kind the
// lookup call (form, locator, index), the variable it assigns to, the
// numbers of a swipe, the key code, or the seconds of a wait. The recorder,
// the script check, the run, the path replay, the device-step performer and
// the writer dispatch on its fields, each checking them in its own order.
// Each reads the line where it handles it (the run reads a step's line
// again when it performs the step's action); a line reads the same every
// time.
//
// A part that cannot be read keeps the error its reader raised; the error
// is raised when the part is asked for, so that a step fails at the point
// of its phase where it always failed (after the screen before it was
// captured, say), with the same kind and text.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "parsing/line_kind.h"
#include "parsing/step_lines.h"

namespace brannic {

// A part of a line as read: its value, or the error of its reading.
template <class T>
class LineReading {
 public:
  template <class Read>
  static LineReading of(Read&& read) {
    LineReading r;
    try {
      r.value_ = read();
    } catch (...) {
      r.error_ = std::current_exception();
    }
    return r;
  }
  // The value; raises the reading's error when it failed. Raises
  // AssertionError when the part was not read (a reader asked for a part
  // of another kind of line).
  const T& get() const;

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

struct ParsedStep {
  StepLineKind kind = StepLineKind::Other;
  // The variable the line assigns to ("" when none).
  std::string variable;
  // The line's trailing comment with the blanks before it ("" when none),
  // which a rewritten line keeps.
  std::string comment;
  // Lookups: the replayed lookup call (nothing when the line holds none of
  // the replayed forms).
  LineReading<std::optional<LookupCall>> lookup;
  // Swipes: its five numbers.
  LineReading<std::vector<std::int64_t>> swipe;
  // Key codes: read from the line as kept, and from the line without the
  // blanks at its ends (as the action interpreter reads it, so that a
  // blank after the call is no part of the number).
  LineReading<std::int64_t> keyCode;
  LineReading<std::int64_t> keyCodeOfTrimmedLine;
  // Waits: the seconds read from the line as kept, and from the line
  // without the white space at its ends (as the repair run reads it).
  LineReading<double> waitSeconds;
  LineReading<double> waitSecondsOfTrimmedLine;
};

// Reads a step's line (its `handle`) into its parts.
ParsedStep parseStep(const std::string& handle);

}  // namespace brannic
