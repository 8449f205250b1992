// The one HTTP client of the system (the WebDriver client and the OCR web
// service both use it).
//
// Every request has two limits:
//   * a connect timeout: how long to wait for the connection to be made;
//   * an overall timeout: how long the whole exchange may take, from the
//     start to the last byte of the answer. A server that accepts the
//     connection and never answers is given up after this time instead of
//     holding the job forever.
// Their defaults are read from the environment at every request:
//   BRANNIC_HTTP_CONNECT_TIMEOUT  seconds, default 30
//   BRANNIC_HTTP_TIMEOUT          seconds, default 300. The longest
//       legitimate answers of the device server are a session start (which
//       installs and launches the app, typically well under two minutes) and
//       a lookup under the 20 s implicit wait; 300 s leaves ample room above
//       both. 0 means no overall limit.
// A value that is not a positive number (or 0 for the overall one) falls
// back to the default.
//
// Each request also looks for a stop request (platform/os/interrupt.h) before
// it starts and about every second while it waits, and ends with
// Interrupted.
//
// Sending twice: HTTP libraries send a request again on a new connection
// when a kept-alive one closes before any byte of the answer. Only a GET is
// ever sent that way: every other request (a POST clicks, types, starts a
// session; a DELETE ends one) goes out on a new connection, which is never
// retried, so a lost answer ends it with BrokeOff instead of repeating what
// it did on the device.
//
// Proxies: a request goes through the environment's proxy settings only
// when `useEnvironmentProxy` is set; the loopback never goes through one.
//
// Descriptors: a connection's socket is closed on exec, so no program
// started while it is kept open holds it. A request that finds no
// descriptor left for its socket ends with an HttpError of number EMFILE
// (ENFILE when the system's are out) that says so, not as a server that
// cannot be reached.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/values/errors.h"

namespace brannic {
namespace http {

// BRANNIC_HTTP_CONNECT_TIMEOUT and BRANNIC_HTTP_TIMEOUT, read at every
// request; in a job, the values fixed when it started (platform/os/
// settings.h).
double connectTimeoutSeconds();
double requestTimeoutSeconds();

struct Request {
  std::string method = "GET";  // GET, POST, DELETE, ...
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Sent as the body when `hasBody` (a POST with no body sends none).
  std::string body;
  bool hasBody = false;
  bool useEnvironmentProxy = false;
  // The largest answer body accepted; 0: no bound.
  std::size_t maxAnswerBytes = 0;
  // Limits in seconds; negative: the environment's setting (see above).
  double connectTimeout = -1;
  double timeout = -1;
};

struct Response {
  long status = 0;
  std::string body;
};

// A client keeps its connection open between requests to the same server.
// One client serves one request at a time (callers lock around it).
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and returns the answer, whatever its status.
  // HttpError (platform/values/errors.h; its failure() says why) when no complete
  // answer came; Interrupted on a stop request.
  Response send(const Request& request);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
}  // namespace brannic
