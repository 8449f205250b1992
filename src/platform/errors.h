// Exception kinds of the system. They mirror the host's built-in error types
// so that the extension module can hand each one to the host as the type a
// script expects (RuntimeError, ValueError, ...).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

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
//
// An error of a system call keeps its number, the reason and the path it
// concerned, so that the host can raise the type it raises for that number
// (FileNotFoundError for ENOENT, PermissionError for EACCES, ...) with the
// same attributes; osError() in platform/fs.h builds one. An OSError made
// from a text alone has no number (errnum() is 0).
class OSError : public Error {
 public:
  using Error::Error;
  OSError(const std::string& what, int errnum, std::string reason,
          std::optional<std::string> filename = std::nullopt)
      : Error(what), errnum_(errnum), reason_(std::move(reason)), filename_(std::move(filename)) {}
  // The system's error number; 0 when the error came from no system call.
  int errnum() const { return errnum_; }
  // The reason for the number ("No such file or directory"), the host's
  // `strerror`.
  const std::string& reason() const { return reason_; }
  // The path the failed call concerned, the host's `filename`.
  const std::optional<std::string>& filename() const { return filename_; }

 private:
  int errnum_ = 0;
  std::string reason_;
  std::optional<std::string> filename_;
};

// A number too large for what it is used for (a wait of 1e300 seconds); the
// host's OverflowError.
class OverflowError : public Error {
 public:
  using Error::Error;
};

// Bytes that are not valid UTF-8 where text was expected. It keeps what the
// host's decoder reports: the bytes, the span [start, end) that could not be
// decoded and the reason ("invalid start byte", ...); utf8Error() in
// platform/text.h builds one from the bytes. One made from a text alone
// holds no bytes.
class UnicodeDecodeError : public ValueError {
 public:
  using ValueError::ValueError;
  UnicodeDecodeError(const std::string& what, std::string object, std::size_t start, std::size_t end,
                     std::string reason)
      : ValueError(what), object_(std::move(object)), start_(start), end_(end), reason_(std::move(reason)) {}
  // The bytes that were decoded.
  const std::string& object() const { return object_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  const std::string& reason() const { return reason_; }
  // Whether the bytes and the span are known.
  bool located() const { return end_ > start_; }

 private:
  std::string object_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string reason_;
};

}  // namespace brannic
