// Every error kind of the system, in one place. They mirror the host's
// built-in error types so that the extension module can hand each one to
// the host as the type a script expects (RuntimeError, ValueError, OSError
// with its number, UnicodeDecodeError with its span, the WebDriver client's
// exceptions, KeyboardInterrupt for a stop request).
//
// The layer of the host values: the layers that raise these (the OS, the
// service clients, the matcher) and the extension module that translates
// them all read this one header.
#pragma once

#include <cstddef>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace brannic {

// Base of every error the system raises on its own.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what) : std::runtime_error(what) {}
  // The name of the host's type for this error, for texts that name an
  // error as the caller sees it ("ValueError: ...").
  virtual const char* hostType() const { return "RuntimeError"; }
  const char* what() const noexcept override {
    return placed_.empty() ? std::runtime_error::what() : placed_.c_str();
  }
  // Puts `where` in front of the text ("line 12: "), the error staying what
  // it is, so that a caller that knows where an error arose (the script
  // line of a step) can say so and pass the same error on (`throw;`). Kinds
  // whose host text is made of parts put it in front of the part that
  // carries the words.
  virtual void place(const std::string& where) { placed_ = where + what(); }

 private:
  std::string placed_;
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
  const char* hostType() const override { return "ValueError"; }
  using Error::Error;
};

// A value of the wrong kind, or a call with the wrong arguments.
class TypeError : public Error {
 public:
  const char* hostType() const override { return "TypeError"; }
  using Error::Error;
};

// A failed assertion of the host (an empty package id). Its text is empty.
class AssertionError : public Error {
 public:
  const char* hostType() const override { return "AssertionError"; }
  explicit AssertionError(const std::string& what = "") : Error(what) {}
};

class IndexError : public Error {
 public:
  const char* hostType() const override { return "IndexError"; }
  using Error::Error;
};

class KeyError : public Error {
 public:
  const char* hostType() const override { return "KeyError"; }
  using Error::Error;
};

// File-system and other operating-system errors (a missing folder, a file
// that cannot be written, a child process that cannot start).
//
// An error of a system call keeps its number, the reason and the path it
// concerned, so that the host can raise the type it raises for that number
// (FileNotFoundError for ENOENT, PermissionError for EACCES, ...) with the
// same attributes; osError() in platform/os/fs.h builds one. An OSError made
// from a text alone has no number (errnum() is 0).
class OSError : public Error {
 public:
  const char* hostType() const override { return "OSError"; }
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
  // The host words an error with a number from its reason, not its text.
  void place(const std::string& where) override {
    Error::place(where);
    if (errnum_ != 0) reason_ = where + reason_;
  }

 private:
  int errnum_ = 0;
  std::string reason_;
  std::optional<std::string> filename_;
};

// A number too large for what it is used for (a wait of 1e300 seconds); the
// host's OverflowError.
class OverflowError : public Error {
 public:
  const char* hostType() const override { return "OverflowError"; }
  using Error::Error;
};

// Bytes that are not valid UTF-8 where text was expected. It keeps what the
// host's decoder reports: the bytes, the span [start, end) that could not be
// decoded and the reason ("invalid start byte", ...); utf8Error() in
// platform/values/text.h builds one from the bytes. One made from a text alone
// holds no bytes.
class UnicodeDecodeError : public ValueError {
 public:
  const char* hostType() const override { return "UnicodeDecodeError"; }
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
  // The host words a located error from its reason.
  void place(const std::string& where) override {
    ValueError::place(where);
    if (located()) reason_ = where + reason_;
  }

 private:
  std::string object_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string reason_;
};

// ------------------------------------------------------------ stop request

// The job was asked to stop (platform/os/interrupt.h); the host sees its own
// interrupt (KeyboardInterrupt). It is deliberately no std::exception: a
// part of the job that takes every error as a failed try
// (`catch (const std::exception&)`) cannot swallow it, so the stop reaches
// the caller without each such place having to let it through. Only
// `catch (...)` sees it, and those places pass it on or keep it for later.
class Interrupted final {
 public:
  const char* what() const noexcept { return "interrupted"; }
};

// An error the host raised inside a call the core made into it: a log line
// or a console line met a closed standard output or a logging handler that
// raises. It says nothing about the step at hand, so like Interrupted it is
// no std::exception: no guarded trial counts it as a failed try and no run
// records it as a test case's outcome; the job ends with it. It carries the
// host's own exception, opaque to the core, which the extension module
// raises again for the caller.
class HostError final {
 public:
  HostError(std::string kind, std::exception_ptr hostException)
      : kind_(std::move(kind)), hostException_(std::move(hostException)) {}
  // The name of the host's type ("ValueError"). The host's text is not
  // kept here: it can carry a traceback or name a file of this machine, so
  // only the caller, through the host's exception, sees it.
  const std::string& kind() const { return kind_; }
  const std::exception_ptr& hostException() const { return hostException_; }

 private:
  std::string kind_;
  std::exception_ptr hostException_;
};

// ------------------------------------------------------------ page dumps

// A dump that is not well-formed XML. The host sees it as the XML reader's
// parse error. The text names the fault and where it is ("mismatched tag:
// line 3, column 10").
class XmlParseError : public Error {
 public:
  const char* hostType() const override { return "ParseError"; }
  using Error::Error;
};

// The host's missing-attribute error, raised by the matcher's auxiliary
// operations that use an attribute of the matcher object that was never set.
class AttributeError : public Error {
 public:
  const char* hostType() const override { return "AttributeError"; }
  using Error::Error;
};

// ------------------------------------------------------------ HTTP

namespace http {

// Why a request failed.
enum class Failure {
  Unreachable,   // no connection was made (nothing listening, bad URL, ...)
  TimedOut,      // connected, but no complete answer within the overall limit
  BrokeOff,      // connected, but the answer broke off or was no HTTP answer
  TooLarge,      // the answer exceeded maxAnswerBytes
};

// A failed exchange (platform/services/http.h). what() is the transport's own
// description ("Couldn't connect to server", "no answer within 300 s", ...);
// callers wrap it with their endpoint and command.
class HttpError : public OSError {
 public:
  // `errnum`: the system's error number of a connection that could not be
  // made (ECONNREFUSED, ...), kept as the OSError's number; 0 when there is
  // none.
  HttpError(Failure failure, const std::string& detail, long status = 0, int errnum = 0)
      : OSError(detail, errnum, errnum != 0 ? std::strerror(errnum) : std::string()),
        failure_(failure),
        status_(status) {}
  Failure failure() const { return failure_; }
  // The HTTP status when one was read (0 otherwise).
  long status() const { return status_; }

 private:
  Failure failure_;
  long status_;
};

}  // namespace http

// ------------------------------------------------------------ WebDriver

namespace webdriver {

// An error answer of the WebDriver server, or an answer of the wrong shape
// (platform/services/webdriver/webdriver.h). what() is "<error>: <message>",
// followed by the command and the server when known: "no such element: An
// element could not be located (POST /session/1/element at the Appium
// server http://127.0.0.1:4723/wd/hub)".
class WebDriverError : public Error {
 public:
  const char* hostType() const override { return "WebDriverException"; }
  WebDriverError(std::string error, std::string message, long httpStatus = 0, std::string command = "",
                 std::string endpoint = "");
  const char* what() const noexcept override { return text_.c_str(); }
  void place(const std::string& where) override { text_ = where + text_; }
  // The W3C error name, e.g. "no such element".
  const std::string& error() const { return error_; }
  // The server's message.
  const std::string& message() const { return message_; }
  // The HTTP status of the answer (0 when unknown).
  long httpStatus() const { return httpStatus_; }
  // The command ("POST /session/1/element/2/click") and the server's
  // endpoint; empty when unknown.
  const std::string& command() const { return command_; }
  const std::string& endpoint() const { return endpoint_; }
  // Names the command and the server, unless they are already named.
  void locate(const std::string& command, const std::string& endpoint);

 private:
  std::string error_;
  std::string message_;
  long httpStatus_;
  std::string command_;
  std::string endpoint_;
  std::string text_;
};

// No answer from the server. what() names the endpoint and the command:
// "cannot reach the Appium server at http://127.0.0.1:4723/wd/hub: POST
// /session: Connection refused" when no connection was made (with the
// system's number in front, "[Errno 111] ...", when there is one), or, when
// the server was reached but gave no complete answer (it broke off, was no
// HTTP answer, or did not come within the limit), "no complete answer from
// the Appium server at http://127.0.0.1:4723/wd/hub: GET
// /session/.../source: Transferred a partial file". An operating-system
// error, like the host's ConnectionError.
class WebDriverConnectionError : public OSError {
 public:
  const char* hostType() const override { return "WebDriverConnectionError"; }
  WebDriverConnectionError(const std::string& endpoint, const std::string& command, const std::string& detail,
                           bool reached = false, long httpStatus = 0, int errnum = 0);
  const std::string& endpoint() const { return endpoint_; }
  const std::string& command() const { return command_; }
  // Whether the server took the request (and its answer is missing).
  bool reached() const { return reached_; }
  // The HTTP status when one was read (0 otherwise).
  long httpStatus() const { return httpStatus_; }

 private:
  std::string endpoint_;
  std::string command_;
  bool reached_;
  long httpStatus_;
};

}  // namespace webdriver

// ------------------------------------------------------------ OCR

// A failed OCR request (platform/services/ocr/ocr.h): the service refused it or
// could not be reached, its answer could not be read as an answer, or the
// local engine could not run. The text says what went wrong, never with a
// credential or the endpoint.
class OcrError : public Error {
 public:
  using Error::Error;
};

}  // namespace brannic
