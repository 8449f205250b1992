// The out-of-line parts of the error kinds (platform/values/errors.h).
#include "platform/values/errors.h"

namespace brannic {
namespace webdriver {

// The base text stays empty; what() returns text_, which locate() builds.
WebDriverError::WebDriverError(std::string error, std::string message, long httpStatus,
                               std::string command, std::string endpoint)
    : Error(""),
      error_(std::move(error)),
      message_(std::move(message)),
      httpStatus_(httpStatus) {
  locate(command, endpoint);
}

// Only the first command and endpoint named are kept. A later call only rebuilds the text, so an
// error passed up through callers still names the command that failed.
void WebDriverError::locate(const std::string& command, const std::string& endpoint) {
  if (command_.empty()) {
    command_ = command;
    endpoint_ = endpoint;
  }
  text_ = error_ + ": " + message_;
  if (!command_.empty()) text_ += " (" + command_ + " at the Appium server " + endpoint_ + ")";
}

namespace {

// Example: endpoint E, command "POST /session", detail "Connection refused", not reached, errnum
// 111 gives "[Errno 111] cannot reach the Appium server at E: POST /session: Connection refused".
// An empty command drops its "command: " part.
std::string connectionText(const std::string& endpoint, const std::string& command, const std::string& detail,
                           bool reached, int errnum) {
  std::string text = (reached ? "no complete answer from the Appium server at "
                              : "cannot reach the Appium server at ") +
                     endpoint + ": " + (command.empty() ? "" : command + ": ") + detail;
  // As the host words an error with a number: "[Errno 111] <reason>".
  return errnum != 0 ? "[Errno " + std::to_string(errnum) + "] " + text : text;
}

}  // namespace

// what() gets the numbered text, while the reason is built with errnum 0, so a host that words the
// error as "[Errno n] reason" shows the number only once.
WebDriverConnectionError::WebDriverConnectionError(const std::string& endpoint, const std::string& command,
                                                   const std::string& detail, bool reached, long httpStatus,
                                                   int errnum)
    : OSError(connectionText(endpoint, command, detail, reached, errnum), errnum,
              connectionText(endpoint, command, detail, reached, 0)),
      endpoint_(endpoint),
      command_(command),
      reached_(reached),
      httpStatus_(httpStatus) {}

}  // namespace webdriver
}  // namespace brannic
