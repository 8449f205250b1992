#include "platform/services/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/os/interrupt.h"
#include "platform/os/settings.h"
#include "platform/values/value.h"

namespace brannic {
namespace http {

namespace {

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long millis(double seconds) {
  // Large settings are capped at a day: beyond that a limit means nothing.
  if (seconds > 86400) seconds = 86400;
  return static_cast<long>(std::ceil(seconds * 1000));
}

struct Exchange {
  std::string body;
  std::size_t maxBytes = 0;
  bool tooLarge = false;
  // Whether the blank line that ends the headers came.
  bool headersEnded = false;
  bool interrupted = false;
  // Why a socket could not be opened (0: every one was).
  int socketError = 0;
  // When the progress callback last asked for a stop request.
  std::chrono::steady_clock::time_point lastStopCheck;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") static_cast<Exchange*>(user)->headersEnded = true;
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (x->maxBytes != 0 && x->body.size() + n > x->maxBytes) {
    x->tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  x->body.append(data, n);
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  // libcurl reports progress very often; asking the host each time would
  // slow a transfer down. Every 50 ms is soon enough for Ctrl-C, and the
  // request asks once more when its answer is in.
  const auto now = std::chrono::steady_clock::now();
  if (now - x->lastStopCheck < std::chrono::milliseconds(50)) return 0;
  x->lastStopCheck = now;
  try {
    checkInterrupt();
  } catch (const Interrupted&) {
    x->interrupted = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// Opens a socket of the connection, closed on exec: a program started while
// the connection is kept open (by the job or by another thread of the
// host) never holds it. Notes why one could not be opened, so that a
// process out of descriptors is not told from a server that cannot be
// reached.
curl_socket_t openSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) static_cast<Exchange*>(user)->socketError = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Whether `err` means that no descriptor was left.
bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

}  // namespace

double connectTimeoutSeconds() { return secondsSetting("BRANNIC_HTTP_CONNECT_TIMEOUT", 30, false); }
double requestTimeoutSeconds() { return secondsSetting("BRANNIC_HTTP_TIMEOUT", 300, true); }

struct Client::Impl {
  CURL* curl = nullptr;
};

Client::Client() : impl_(std::make_unique<Impl>()) {
  initOnce();
  impl_->curl = curl_easy_init();
  if (impl_->curl == nullptr) throw OSError("cannot set up an HTTP client (libcurl)");
}

Client::~Client() {
  if (impl_ && impl_->curl) curl_easy_cleanup(impl_->curl);
}

Response Client::send(const Request& request) {
  checkInterrupt();
  CURL* curl = impl_->curl;
  const double connectLimit = request.connectTimeout >= 0 ? request.connectTimeout : connectTimeoutSeconds();
  const double overallLimit = request.timeout >= 0 ? request.timeout : requestTimeoutSeconds();

  Exchange x;
  x.maxBytes = request.maxAnswerBytes;
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl resends a request only when it went out on a reused
  // connection; a new one is never retried (see http.h).
  if (request.method != "GET") curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  if (!request.useEnvironmentProxy) curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis(connectLimit));
  if (overallLimit > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis(overallLimit));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &x);
  if (request.maxAnswerBytes != 0) {
    // Refuses an announced length beyond the bound before any byte of it.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes));
  }
  struct curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.hasBody) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Bytes of the request that went out: the server was reached (a reused
  // connection has no connect time of its own).
  long requestBytes = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestBytes);
  long osErrno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
  const bool reached = requestBytes > 0 || status != 0;

  if (x.interrupted || (rc == CURLE_ABORTED_BY_CALLBACK && interruptRequested())) throw Interrupted();
  // A stop asked for while the answer was on its way belongs to this
  // request: seen here, it ends the job in the step that made it, not at
  // some later call (after a job's last request there is none).
  if (rc == CURLE_OK) checkInterrupt();
  // No socket for the connection: the process (or the system) is out of
  // descriptors, whatever libcurl makes of it.
  if (rc != CURLE_OK && outOfDescriptors(x.socketError))
    throw HttpError(Failure::Unreachable,
                    std::string("no socket could be opened: the ") +
                        (x.socketError == EMFILE ? "process" : "system") + " has no file descriptor left (" +
                        std::strerror(x.socketError) + ")",
                    0, x.socketError);
  if (x.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    throw HttpError(Failure::TooLarge, "the answer is larger than the bound", status);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    if (reached) throw HttpError(Failure::TimedOut, "no answer within " + secondsText(overallLimit), status);
    throw HttpError(Failure::Unreachable, curl_easy_strerror(rc), 0, static_cast<int>(osErrno));
  }
  // No request went out: nothing listening, a name that does not resolve, a
  // URL of another scheme. (A server that answers something else than HTTP
  // was reached: its answer broke off.)
  if (!reached && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST ||
                   rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_URL_MALFORMAT ||
                   rc == CURLE_UNSUPPORTED_PROTOCOL)) {
    const int err = rc == CURLE_COULDNT_CONNECT ? static_cast<int>(osErrno) : 0;
    throw HttpError(Failure::Unreachable, err != 0 ? std::strerror(err) : curl_easy_strerror(rc), 0, err);
  }
  if (rc == CURLE_COULDNT_CONNECT)
    // A read sent on a kept-alive connection that closed, sent again on a
    // new one that could not be made: the server went away.
    throw HttpError(Failure::BrokeOff,
                    std::string("the connection closed before any answer, and the server cannot be reached again (") +
                        (osErrno != 0 ? std::strerror(static_cast<int>(osErrno)) : curl_easy_strerror(rc)) + ")",
                    status);
  long answerBytes = 0;
  curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &answerBytes);
  if (rc == CURLE_GOT_NOTHING ||
      ((rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR) && answerBytes == 0 && x.body.empty()))
    throw HttpError(Failure::BrokeOff,
                    std::string("the connection closed before any answer (") + curl_easy_strerror(rc) + ")", status);
  if (rc != CURLE_OK) throw HttpError(Failure::BrokeOff, curl_easy_strerror(rc), status);
  if (!x.headersEnded) throw HttpError(Failure::BrokeOff, "the answer broke off in its headers", status);
  return Response{status, std::move(x.body)};
}

}  // namespace http
}  // namespace brannic
