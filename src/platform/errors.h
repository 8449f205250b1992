// Exception kinds of the system. They mirror the host's built-in error types
// so that the extension module can hand each one to the host as the type a
// script expects (RuntimeError, ValueError, ...).
#pragma once

#include <stdexcept>
#include <string>

namespace brannic {

// Base of every error the system raises on its own.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
};

// The system's own refusals: fixed texts such as
// "please specific the tool with the parameter -l".
class RuntimeError : public Error {
 public:
  using Error::Error;
};

// A value of the right kind but the wrong content (int() of "12a", ...).
class ValueError : public Error {
 public:
  using Error::Error;
};

// A value of the wrong kind, or a call with the wrong arguments.
class TypeError : public Error {
 public:
  using Error::Error;
};

// A failed assertion of the host (an empty package id). Its text is empty.
class AssertionError : public Error {
 public:
  explicit AssertionError(const std::string& what = "") : Error(what) {}
};

class IndexError : public Error {
 public:
  using Error::Error;
};

class KeyError : public Error {
 public:
  using Error::Error;
};

// File-system and other operating-system errors (a missing folder, a file
// that cannot be written, a child process that cannot start).
class OSError : public Error {
 public:
  using Error::Error;
};

// A number too large for what it is used for (a wait of 1e300 seconds); the
// host's OverflowError.
class OverflowError : public Error {
 public:
  using Error::Error;
};

// Bytes that are not valid UTF-8 where text was expected.
class UnicodeDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
};

}  // namespace brannic
