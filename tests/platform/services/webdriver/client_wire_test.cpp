// The WebDriver client on the wire, against a bare TCP listener on loopback
// that records every request and writes exactly the bytes a test gives it:
// the routes and bodies of each session operation, and a server that
// misbehaves (answers that are no JSON, not UTF-8, nest without end, never
// end, or break off). Each misbehaviour must become a clear exception naming
// the command or the endpoint, never a crash or a hang.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/webdriver/webdriver.h"
#include "platform/values/base64.h"

using brannic::Dict;
using brannic::Json;
using brannic::Value;
using brannic::webdriver::Session;
using brannic::webdriver::WebDriverConnectionError;
using brannic::webdriver::WebDriverError;

namespace {

// Loops because send may accept only part of the buffer; for example a 200 KB answer may go out in
// several sends, each advancing done by what the kernel took.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a connection the client already closed fail with an error
    // instead of raising SIGPIPE, which would end the whole test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up; that is what some tests want
    done += static_cast<std::size_t>(n);
  }
}

// Content-Length is the body's byte count, so httpAnswer(200, "[1, 2]") announces 6. Connection:
// close tells the client the server ends the connection after this one answer. The reason phrase
// is always "X", whatever the status.
std::string httpAnswer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// One request: "METHOD /path" and its body.
struct Request {
  // Method and path with the HTTP version cut off, for example "GET /wd/hub/session/s1/source".
  std::string line;
  // Exactly the announced Content-Length bytes after the blank line; empty when the request
  // carried no length header.
  std::string body;
};



// Answers session creation and element lookups correctly and hands every
// other request to `misbehave`, which writes what it likes to the socket.
class RawServer {
 public:
  using Handler = std::function<void(int fd, const Request&)>;

  // sessionAnswer is the body of the 200 answer to session creation, so a test can make the server
  // open a legacy session or refuse one. The serving thread is started last, so serve never sees a
  // half-built object.
  explicit RawServer(Handler misbehave, std::string sessionAnswer = kSessionAnswer)
      : misbehave_(std::move(misbehave)), sessionAnswer_(std::move(sessionAnswer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below, so servers in
    // parallel tests never collide.
    addr.sin_port = 0;
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Throwing here happens before thread_ is started, so no running thread depends on an object
    // that was never fully built.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 8) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    // sin_port comes back in network byte order; ntohs turns it into the number put into
    // endpoint().
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // serve checks stop_ after each poll of at most 50 ms, so join returns shortly after the current
  // handler does. A handler that blocks in recv returns only when the client closes its side. The
  // listening socket is closed only after the join, so the thread never polls a closed descriptor.
  ~RawServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  // The client sends its routes under this /wd/hub path, as in POST /wd/hub/session, while its
  // error messages name commands without it, as in GET /session/s1/source.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/wd/hub"; }

  // Copies only the request lines under the lock, because serve appends to seen_ from its own
  // thread at the same time.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& r : seen_) lines.push_back(r.line);
    return lines;
  }
  // Returns a copy of the whole log, so the caller can read it without holding the lock.
  std::vector<Request> requestsWithBodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // The session id s1 sits inside value beside the capabilities, the W3C shape. Every route the
  // tests expect uses s1.
  static constexpr const char* kSessionAnswer =
      R"({"value": {"sessionId": "s1", "capabilities": {"platformName": "Android"}}})";

 private:
  // Handles one connection at a time: accept, read one request, record it, answer, then shut down
  // and close. Every request of the client therefore needs a new connection. The 50 ms poll keeps
  // the loop returning to stop_ even when no client connects. A request that cannot be read in
  // full is neither recorded nor answered.
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      Request req;
      // The request is recorded before any answer is written, so once the client has its answer
      // the request already shows in requests().
      if (readRequest(fd, req)) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.push_back(req);
        }
        // Session creation and single element lookups are answered here, whatever misbehave does,
        // so every test can open session s1 and get element e1 before reaching the behaviour under
        // test.
        if (req.line == "POST /wd/hub/session") {
          writeAll(fd, httpAnswer(200, sessionAnswer_));
        } else if (req.line == "POST /wd/hub/session/s1/element") {
          writeAll(fd, httpAnswer(
                           200, R"({"value": {"element-6066-11e4-a52e-4f735466cecf": "e1"}})"));
        } else {
          misbehave_(fd, req);
        }
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  }

  // First reads until the blank line that ends the headers, then until the announced body is in.
  // It returns false when the peer closes or errors before either is complete. Only the two
  // spellings of the length header below are recognised. If both appear, the later one in the loop
  // wins.
  static bool readRequest(int fd, Request& req) {
    std::string data;
    char buf[4096];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    // With no length header the body is taken as empty, which fits GET and DELETE requests.
    std::size_t length = 0;
    const std::string head = data.substr(0, headerEnd);
    for (const char* key : {"Content-Length: ", "content-length: "}) {
      auto at = head.find(key);
      // stoul reads the leading digits and stops at the "\r" that follows, so "Content-Length:
      // 17\r\n..." yields 17.
      if (at != std::string::npos) length = std::stoul(head.substr(at + std::string(key).size()));
    }
    // The 4 skips the "\r\n\r\n" itself; the body begins right after it.
    while (data.size() < headerEnd + 4 + length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
    const std::string first = data.substr(0, data.find("\r\n"));
    // Cutting at the last space drops the version: "GET /wd/hub/session/s1/source HTTP/1.1"
    // becomes "GET /wd/hub/session/s1/source".
    req.line = first.substr(0, first.rfind(' '));
    // Bytes beyond the announced length are dropped, since this server reads one request per
    // connection.
    req.body = data.substr(headerEnd + 4, length);
    return true;
  }

  // Called on the serving thread for every request not answered in serve, with the open connection
  // and the parsed request.
  Handler misbehave_;
  std::string sessionAnswer_;
  int listen_ = -1;
  int port_ = 0;
  // Written by the destructor on the test's thread and read by serve on its own thread, hence
  // atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards seen_, which serve appends to while tests read it.
  std::mutex mutex_;
  std::vector<Request> seen_;
};

// The smallest capability set the tests open sessions with.
Dict caps() {
  Dict c;
  c["platformName"] = "Android";
  c["appPackage"] = "org.example";
  return c;
}

// Every answer of the server is the same bytes.
RawServer::Handler answerWith(std::string bytes) {
  // The bytes are captured by value, so the handler keeps them after the caller's string is gone,
  // and every request gets the same answer.
  return [bytes](int fd, const Request&) { writeAll(fd, bytes); };
}

// For depth 3 this gives {"value": [[[]]]}; the text is 2*depth+11 bytes, so depth 100000 is about
// 200 KB of nesting that the client must refuse rather than walk recursively.
std::string deepJson(int depth) {
  return R"({"value": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Asks a server that writes `bytes` for the page source, which must fail
// with an `Error`; `check` gets the error and the server's endpoint.
template <class Error, class Check>
void expectPageSourceError(const std::string& bytes, Check check) {
  // A fresh server per call gives each case its own port and request log.
  RawServer server(answerWith(bytes));
  Session s(caps(), server.endpoint());
  try {
    s.page_source();
    // ADD_FAILURE records the failure and lets the function return normally. An exception of a
    // type other than Error is not caught here and reaches gtest, which reports it as a failure.
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The endpoint passed is the one the session used, so check can compare it with what the error
    // reports.
    check(e, server.endpoint());
  }
}

}  // namespace

// Each malformed answer must become a WebDriverError with the W3C name "unknown error" and a
// message containing messagePart. namesCommand is false only for the answer that is valid JSON but
// whose value is no text.
TEST(DeviceWireBadAnswers, MalformedAnswersAreWebDriverErrorsNamingTheCommand) {
  struct Case {
    std::string what;
    std::string bytes;
    std::string messagePart;
    bool namesCommand = true;
  };
  const std::vector<Case> cases = {
      {"not JSON", httpAnswer(200, "<html>oops"), "is not valid JSON"},
      {"cut JSON", httpAnswer(200, R"({"value": "<hierarchy)"), "is not valid JSON"},
      {"a JSON list", httpAnswer(200, "[1, 2]"), "is not a JSON object"},
      {"no text value", httpAnswer(200, R"({"value": 12})"), "the page source is not a text",
       false},
      {"nesting without end", httpAnswer(200, deepJson(100000)), "nests deeper than"},
      {"an error page that is not UTF-8", httpAnswer(502, "Bad gateway \xff\xfe here"),
       "HTTP 502 for GET /session/s1/source: Bad gateway \xEF\xBF\xBD\xEF\xBF\xBD here"},
      {"an error status without an error name", httpAnswer(500, R"({"value": {}})"),
       "HTTP 500 for GET /session/s1/source: {\"value\": {}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda captures c by reference; that holds because expectPageSourceError calls it before
    // this loop iteration ends.
    expectPageSourceError<WebDriverError>(c.bytes, [&](const WebDriverError& e, const std::string&) {
      EXPECT_EQ(e.error(), "unknown error");
      EXPECT_NE(e.message().find(c.messagePart), std::string::npos) << e.message();
      if (c.namesCommand) {
        // The command is named without the /wd/hub prefix of the endpoint path.
        EXPECT_NE(e.message().find("GET /session/s1/source"), std::string::npos) << e.message();
      }
    });
  }
}

TEST(DeviceWireBadAnswers, DeepAnswersToStructuredReadsAreRefusedNotRecursedInto) {
  // The element rect is read back into a map, and a legacy error's value
  // into a message: neither may walk an answer of unbounded depth.
  RawServer server([](int fd, const Request& req) {
    // Only the rect route gets the deep 200 answer. Every other request that reaches this handler,
    // the click among them, gets a 500 answer in the legacy shape, with status 13 and a value
    // nested 50000 levels deep.
    if (req.line == "GET /wd/hub/session/s1/element/e1/rect") {
      writeAll(fd, httpAnswer(200, deepJson(50000)));
    } else {
      writeAll(fd, httpAnswer(500, R"({"status": 13, "value": )" + std::string(50000, '[') +
                                       std::string(50000, ']') + "}"));
    }
  });
  Session s(caps(), server.endpoint());
  // Answered by RawServer itself, so el refers to element e1.
  auto el = s.find_element_by_id("x");
  // rect reads the 50000-level value back into a map and must refuse it.
  EXPECT_THROW(el.rect(), WebDriverError);
  // The click gets the legacy 500 answer, whose deep value would become the error message; this
  // too must end in a WebDriverError.
  EXPECT_THROW(el.click(), WebDriverError);
  // A modest depth is read as usual.
  EXPECT_EQ(s.capabilities().get("platformName"), Value("Android"));
}

// A 200 answer whose JSON text holds a byte that is not valid UTF-8 must end in UnicodeDecodeError
// rather than WebDriverError, with the exact position of the byte.
TEST(DeviceWireBadAnswers, AnswerThatIsNotUtf8IsAUnicodeDecodeError) {
  // The 0xff byte sits inside a JSON string, so the text is well-formed JSON apart from its
  // encoding.
  const std::string body = "{\"value\": \"<hierarchy text=\xff\"/>\"}";
  RawServer server(answerWith(httpAnswer(200, body)));
  Session s(caps(), server.endpoint());
  try {
    s.page_source();
    FAIL() << "no error";
  } catch (const brannic::UnicodeDecodeError& e) {
    // What the host's decoder reports, its reason naming the command and
    // the server.
    EXPECT_EQ(e.object(), body);
    // start is the byte offset of 0xff in the whole body, and end lies one byte past it, since
    // only that byte is bad.
    EXPECT_EQ(e.start(), body.find('\xff'));
    EXPECT_EQ(e.end(), e.start() + 1);
    EXPECT_EQ(e.reason(), "invalid start byte in the answer to GET /session/s1/source from the Appium server at " +
                              server.endpoint());
    // The what() text joins the codec, the byte, its position and the reason, in that order.
    EXPECT_EQ(std::string(e.what()), "'utf-8' codec can't decode byte 0xff in position " + std::to_string(e.start()) +
                                         ": " + e.reason());
  }
}

// Text that is not valid UTF-8 must be refused before any request goes out. The request log then
// shows that nothing was sent.
TEST(DeviceWireBadAnswers, RequestTextThatIsNotUtf8IsRefusedBeforeSending) {
  RawServer server(answerWith(httpAnswer(200, R"({"value": null})")));
  Session s(caps(), server.endpoint());
  auto el = s.find_element_by_id("x");
  // A lone 0xff can never start a UTF-8 sequence.
  EXPECT_THROW(el.send_keys("abc\xff"), brannic::UnicodeDecodeError);
  // 0xc3 starts a two-byte sequence, but the text ends before its second byte.
  EXPECT_THROW(s.find_element_by_id("id\xc3"), brannic::UnicodeDecodeError);
  Dict bad = caps();
  // Each 0xe9 is a lead byte followed by a byte that is not a continuation byte.
  bad["app"] = std::string("/apps/\xe9t\xe9.apk");
  // The failing constructor must not even send POST /session, which the log check below confirms.
  EXPECT_THROW(Session(bad, server.endpoint()), brannic::UnicodeDecodeError);
  // Only the creation and the lookup of the first, valid session reached the server; the three
  // refused calls added nothing.
  const auto seen = server.requests();
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /wd/hub/session",
                                            "POST /wd/hub/session/s1/element"}));
  // Valid text still goes through.
  el.send_keys("Grüße");
  EXPECT_EQ(server.requests().back(), "POST /wd/hub/session/s1/element/e1/value");
}

// Two ways an answer can grow beyond the bound: a header that announces too much, and a chunked
// stream that never ends. Both must stop the screenshot with a WebDriverError.
TEST(DeviceWireBadAnswers, HugeAnswersAreRefusedAtTheBound) {
  constexpr std::size_t bound = brannic::webdriver::kMaxAnswerBytes;
  struct Case {
    std::string what;
    RawServer::Handler handler;
  };
  const std::vector<Case> cases = {
      {"announced length beyond the bound",
       [](int fd, const Request&) {
         // Announces 10,000,000,000 bytes but sends only the start of a body. The client must
         // refuse on the header rather than wait for or allocate that much.
         writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 10000000000\r\nConnection: close\r\n\r\n{\"value\": \"");
       }},
      {"chunked answer without end",
       [](int fd, const Request&) {
         writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
         // 1 << 20 gives pieces of 1,048,576 bytes each.
         const std::string piece(1 << 20, 'a');
         char size[32];
         // Chunk sizes are written in hex, so each size line is "100000\r\n".
         std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
         // Runs while sent <= bound + piece, so it writes more than the bound in total and never
         // sends the final zero-size chunk. Once the client closes, writeAll fails at once on each
         // remaining piece.
         for (std::size_t sent = 0; sent <= bound + piece.size(); sent += piece.size()) {
           writeAll(fd, size + piece + "\r\n");
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawServer server(c.handler);
    Session s(caps(), server.endpoint());
    try {
      // The screenshot command is GET /session/s1/screenshot, named in the expected message.
      s.get_screenshot_as_png();
      ADD_FAILURE() << "no error";
    } catch (const WebDriverError& e) {
      EXPECT_EQ(e.error(), "unknown error");
      EXPECT_NE(e.message().find("GET /session/s1/screenshot is larger than 128 MiB"),
                std::string::npos)
          << e.message();
    }
  }
}

// Every way the answer can break off, or fail to be HTTP, must become a WebDriverConnectionError
// that is also an OSError. It names the endpoint and the command, and its text starts with the
// prefix below.
TEST(DeviceWireBadAnswers, BrokenOffOrNonHttpAnswersAreConnectionErrorsNamingTheEndpoint) {
  struct Case {
    std::string what;
    std::string bytes;
  };
  // In the chunked case "100" announces 256 bytes but only ten follow. In the interim case a 100
  // Continue arrives and then the connection closes with no final answer. The empty case sends
  // nothing before the server closes.
  const std::vector<Case> cases = {
      {"closed without a byte", ""},
      {"closed inside the headers", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"closed inside the body",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n"
       "{\"value\": \"<hier"},
      {"closed inside a chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n{\"value\": "},
      {"not HTTP at all", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"closed after an interim answer", "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectPageSourceError<WebDriverConnectionError>(
        c.bytes, [](const WebDriverConnectionError& e, const std::string& endpoint) {
          // The error carries the same endpoint the session was opened with.
          EXPECT_EQ(e.endpoint(), endpoint);
          // An operating-system error for the host, like a refused connection.
          EXPECT_NE(dynamic_cast<const brannic::OSError*>(&e), nullptr);
          const std::string what = e.what();
          // rfind(prefix, 0) == 0 tests that the text begins with prefix; whatever follows, the
          // reason for the break, varies by case.
          EXPECT_EQ(what.rfind("no complete answer from the Appium server at " + endpoint +
                                   ": GET /session/s1/source: ",
                               0),
                    0u)
              << what;
        });
  }
}

// A server that takes the request and never answers: the client gives up at
// the overall limit (BRANNIC_HTTP_TIMEOUT, made small here) with an error
// that names the endpoint and the command, instead of waiting for ever.
TEST(DeviceWireBadAnswers, AServerThatNeverAnswersEndsTheCommandAtTheConfiguredLimit) {
  // The variable's previous value is kept so the end of the test can restore it, or remove it if
  // it was unset.
  const char* previous = std::getenv("BRANNIC_HTTP_TIMEOUT");
  const std::string saved = previous ? previous : "";
  ::setenv("BRANNIC_HTTP_TIMEOUT", "1", 1);
  // Holds the connection until the client drops it.
  RawServer server([](int fd, const Request&) {
    // Reads until the client closes or errors, never writing, so serve and the destructor can
    // finish once the client gives up.
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  });
  Session s(caps(), server.endpoint());
  // Only the page_source call is timed, not session creation.
  const auto start = std::chrono::steady_clock::now();
  try {
    s.page_source();
    ADD_FAILURE() << "no error";
  } catch (const WebDriverConnectionError& e) {
    EXPECT_EQ(e.endpoint(), server.endpoint());
    EXPECT_EQ(std::string(e.what()), "no complete answer from the Appium server at " + server.endpoint() +
                                         ": GET /session/s1/source: no answer within 1 s");
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // At least 0.9 s shows the client waited for the limit of 1 s. Under 10 s shows it did not hang
  // beyond it.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10.0);
  // Restores the environment so later tests get the timeout they would have had.
  if (previous)
    ::setenv("BRANNIC_HTTP_TIMEOUT", saved.c_str(), 1);
  else
    ::unsetenv("BRANNIC_HTTP_TIMEOUT");
}

TEST(DeviceWireBadAnswers, SessionCreationAnswers) {
  struct Case {
    std::string what;
    std::string answer;
    std::string error;  // empty: the session opens
    // Whether the opened session must report the W3C protocol, as opposed to the legacy one.
    bool w3c = true;
  };
  const std::vector<Case> cases = {
      {"W3C", RawServer::kSessionAnswer, "", true},
      {"legacy", R"({"status": 0, "sessionId": "s1", "value": {"platformName": "Android"}})", "",
       false},
      // A status code inside the W3C value is no legacy session.
      {"W3C with a zero status outside",
       R"({"status": 0, "value": {"sessionId": "s1", "capabilities": {}}})", "", true},
      {"no session id", R"({"value": {"capabilities": {}}})", "session not created", true},
      {"session id not a text", R"({"value": {"sessionId": 7}})", "session not created", true},
      {"not JSON", "Appium is starting", "unknown error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // c.answer replaces the creation answer; every other request gets a null value.
    RawServer server(answerWith(httpAnswer(200, R"({"value": null})")), c.answer);
    if (c.error.empty()) {
      // For the legacy case the id s1 comes from the top-level sessionId and w3c() is false. In
      // both W3C cases it comes from inside value.
      Session s(caps(), server.endpoint());
      EXPECT_EQ(s.session_id(), "s1");
      EXPECT_EQ(s.w3c(), c.w3c);
    } else {
      try {
        Session s(caps(), server.endpoint());
        ADD_FAILURE() << "no error";
      } catch (const WebDriverError& e) {
        // A missing or non-text session id is "session not created", while an answer that is no
        // JSON at all is "unknown error".
        EXPECT_EQ(e.error(), c.error);
      }
    }
  }
}

// Every request other than creation and lookup gets the same rect answer. x of 1e300 cannot be an
// integer, so location must fail with "out of range" rather than convert the value silently.
TEST(DeviceWireBadAnswers, ReportedPositionBeyondTheIntegerRangeIsAnError) {
  RawServer server(answerWith(
      httpAnswer(200, R"({"value": {"x": 1e300, "y": 5.5, "width": 1, "height": 2}})")));
  Session s(caps(), server.endpoint());
  auto el = s.find_element_by_id("x");
  try {
    // Location is read from this rect, as in the W3C route test below.
    el.location();
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_NE(e.message().find("out of range"), std::string::npos) << e.message();
  }
  // The size is taken as reported.
  EXPECT_EQ(Value(el.size()).repr(), "{'height': 2, 'width': 1}");
}

namespace {

// A PNG of one white pixel.
const std::string kPixelPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xff\xff\x3f\x00\x05\xfe\x02\xfe\x0d\xef\x46\xb8\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 69);

// A well-behaved server: two elements e1, e2 for every lookup, a rect with a
// fractional y, a small page source and screenshot, null for the rest.
void wellBehaved(int fd, const Request& req) {
  // Routes are matched by their ending, so the same answer serves any session and element path.
  const std::string& l = req.line;
  // True when l ends with tail; the size check comes first so compare never starts before the
  // beginning of l.
  auto ends = [&](const std::string& tail) {
    return l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Routes not matched below, such as click, clear, back, timeouts and DELETE, answer {"value":
  // null}.
  std::string value = "null";
  if (ends("/elements")) {
    value = R"([{"element-6066-11e4-a52e-4f735466cecf": "e1"},
                {"element-6066-11e4-a52e-4f735466cecf": "e2"}])";
  } else if (ends("/rect")) {
    // The y of 20.5 rounds half to even, to 20, in the W3C location test.
    value = R"({"x": 10, "y": 20.5, "width": 30, "height": 40})";
  } else if (ends("/location")) {
    // Used only by legacy sessions: 21.5 rounds half to even, to 22.
    value = R"({"x": 10, "y": 21.5})";
  } else if (ends("/size")) {
    value = R"({"width": 30, "height": 40})";
  } else if (ends("/source")) {
    value = R"("<hierarchy rotation=\"0\"/>")";
  } else if (ends("/screenshot")) {
    // The client must decode this base64 back to exactly kPixelPng.
    value = "\"" + brannic::base64Encode(kPixelPng) + "\"";
  }
  writeAll(fd, httpAnswer(200, "{\"value\": " + value + "}"));
}

// Needs at least one recorded request, since back() on an empty vector is undefined. Session
// creation always provides one.
std::string lastLine(RawServer& server) { return server.requests().back(); }

}  // namespace

// The capabilities go out twice: as W3C alwaysMatch, where keys other than platformName carry the
// "appium:" prefix, and as legacy desiredCapabilities, unchanged. firstMatch holds a single empty
// object.
TEST(DeviceWire, SessionRequestCarriesBothCapabilityForms) {
  RawServer server(wellBehaved);
  Dict c;
  c["platformName"] = "Android";
  c["automationName"] = "UiAutomator2";
  c["autoGrantPermissions"] = true;
  c["appPackage"] = "org.example";
  // The requests still go to /wd/hub/session, with no double slash.
  Session s(c, server.endpoint() + "/");  // a trailing "/" is dropped
  const auto seen = server.requestsWithBodies();
  // Opening the session is its only request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, "POST /wd/hub/session");
  EXPECT_EQ(Json::parse(seen[0].body), Json::parse(R"({
      "capabilities": {
        "alwaysMatch": {"platformName": "Android", "appium:automationName": "UiAutomator2",
                        "appium:autoGrantPermissions": true, "appium:appPackage": "org.example"},
        "firstMatch": [{}]},
      "desiredCapabilities": {"platformName": "Android", "automationName": "UiAutomator2",
                              "autoGrantPermissions": true, "appPackage": "org.example"}})"));
}

TEST(DeviceWire, EachOperationSendsTheRouteAndBodyOfTheW3CProtocol) {
  RawServer server(wellBehaved);
  Session s(caps(), server.endpoint());
  const std::string base = "/wd/hub/session/s1";
  // The element is found before the cases run, so every element route uses e1 and each case's last
  // request comes from its own op.
  auto el = s.find_element_by_id("a:id/x");
  struct Case {
    std::string what;
    std::function<void()> op;
    std::string line;
    std::string body;  // JSON; empty: no body
  };
  // 20 seconds go out as 20000 ms. The send-keys body lists "é" as one entry although it is two
  // UTF-8 bytes.
  const std::vector<Case> cases = {
      {"implicit wait", [&] { s.implicitly_wait(20); }, "POST " + base + "/timeouts",
       R"({"implicit": 20000})"},
      {"page source", [&] { EXPECT_EQ(s.page_source(), "<hierarchy rotation=\"0\"/>"); },
       "GET " + base + "/source", ""},
      {"screenshot", [&] { EXPECT_EQ(s.get_screenshot_as_png(), kPixelPng); },
       "GET " + base + "/screenshot", ""},
      {"find by id", [&] { s.find_element_by_id("a:id/x"); }, "POST " + base + "/element",
       R"({"using": "id", "value": "a:id/x"})"},
      {"find by accessibility id", [&] { s.find_element_by_accessibility_id("Go"); },
       "POST " + base + "/element", R"({"using": "accessibility id", "value": "Go"})"},
      {"find by class name", [&] { s.find_element_by_class_name("android.widget.Button"); },
       "POST " + base + "/element", R"({"using": "class name", "value": "android.widget.Button"})"},
      {"find all by id",
       [&] {
         auto all = s.find_elements_by_id("a:id/x");
         ASSERT_EQ(all.size(), 2u);
         EXPECT_EQ(all[0].id(), "e1");
         EXPECT_EQ(all[1].id(), "e2");
       },
       "POST " + base + "/elements", R"({"using": "id", "value": "a:id/x"})"},
      {"find all by accessibility id", [&] { s.find_elements_by_accessibility_id("Go"); },
       "POST " + base + "/elements", R"({"using": "accessibility id", "value": "Go"})"},
      {"find all by class name", [&] { s.find_elements_by_class_name("android.widget.Button"); },
       "POST " + base + "/elements", R"({"using": "class name", "value": "android.widget.Button"})"},
      {"location from the rect, rounded half to even",
       [&] { EXPECT_EQ(Value(el.location()).repr(), "{'x': 10, 'y': 20}"); },
       "GET " + base + "/element/e1/rect", ""},
      {"size from the rect", [&] { EXPECT_EQ(Value(el.size()).repr(), "{'height': 40, 'width': 30}"); },
       "GET " + base + "/element/e1/rect", ""},
      {"click", [&] { el.click(); }, "POST " + base + "/element/e1/click", "{}"},
      {"clear", [&] { el.clear(); }, "POST " + base + "/element/e1/clear", "{}"},
      {"send keys", [&] { el.send_keys("hé!"); }, "POST " + base + "/element/e1/value",
       R"({"text": "hé!", "value": ["h", "é", "!"]})"},
      {"back", [&] { s.back(); }, "POST " + base + "/back", "{}"},
      {"key code", [&] { s.press_keycode(4); }, "POST " + base + "/appium/device/press_keycode",
       R"({"keycode": 4})"},
      {"quit", [&] { s.quit(); }, "DELETE " + base, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.op();
    // Checks only the last request, which is the one the case's op sent.
    const Request last = server.requestsWithBodies().back();
    EXPECT_EQ(last.line, c.line);
    // An empty expected body means the request had none at all, unlike click, clear and back,
    // which send "{}".
    if (c.body.empty()) {
      EXPECT_EQ(last.body, "");
    } else {
      // Compared as parsed JSON, so key order and spacing do not matter.
      EXPECT_EQ(Json::parse(last.body), Json::parse(c.body)) << last.body;
    }
  }
}

TEST(DeviceWire, GesturesAreOneTouchPointerSequenceEach) {
  RawServer server(wellBehaved);
  Session s(caps(), server.endpoint());
  auto el = s.find_element_by_id("x");
  struct Case {
    std::string what;
    std::function<void()> op;
    std::vector<std::string> types;
  };
  const std::vector<Case> cases = {
      {"swipe", [&] { s.swipe(500, 1600, 500, 400, 800); },
       {"pointerMove", "pointerDown", "pointerMove", "pointerUp"}},
      {"tap", [&] { s.tap({{100, 200}}); }, {"pointerMove", "pointerDown", "pause", "pointerUp"}},
      {"long press of the scripts", [&] { s.long_press(el, 10000); },
       {"pointerMove", "pointerDown", "pause", "pause", "pointerUp"}},
  };
  // Each gesture must be one action request holding a single touch pointer whose action types come
  // in the listed order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.op();
    const Request last = server.requestsWithBodies().back();
    EXPECT_EQ(last.line, "POST /wd/hub/session/s1/actions");
    Json actions = Json::parse(last.body)["actions"];
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["parameters"]["pointerType"], "touch");
    std::vector<std::string> types;
    for (const auto& a : actions[0]["actions"]) types.push_back(a["type"]);
    EXPECT_EQ(types, c.types);
  }
  // Index 2 is the swipe, because creation and the element lookup are requests 0 and 1; the tap is
  // 3 and the long press 4.
  const Json swipe = Json::parse(server.requestsWithBodies()[2].body)["actions"][0]["actions"];
  // The first move goes to the start point, and the second move carries the end point and the 800
  // ms duration.
  EXPECT_EQ(swipe[0]["x"], 500);
  EXPECT_EQ(swipe[0]["y"], 1600);
  EXPECT_EQ(swipe[2]["x"], 500);
  EXPECT_EQ(swipe[2]["y"], 400);
  EXPECT_EQ(swipe[2]["duration"], 800);
  const Json press = Json::parse(server.requestsWithBodies()[4].body)["actions"][0]["actions"];
  // The long press starts at the element itself, referenced by its id e1.
  EXPECT_EQ(press[0]["origin"]["element-6066-11e4-a52e-4f735466cecf"], "e1");
  EXPECT_EQ(press[2]["duration"], 1000);  // long_press's own hold
  // The second pause holds for the requested 10000 ms.
  EXPECT_EQ(press[3]["duration"], 10000);
}

// When creation is answered in the legacy shape, the implicit wait, location and size use their
// legacy routes. Location then comes from the /location answer, with 21.5 rounded half to even to
// 22.
TEST(DeviceWire, ALegacySessionUsesTheLegacyRoutesForWaitLocationAndSize) {
  RawServer server(wellBehaved,
                   R"({"status": 0, "sessionId": "s1", "value": {"platformName": "Android"}})");
  Session s(caps(), server.endpoint());
  ASSERT_FALSE(s.w3c());
  auto el = s.find_element_by_id("x");
  s.implicitly_wait(20);
  EXPECT_EQ(lastLine(server), "POST /wd/hub/session/s1/timeouts/implicit_wait");
  // The legacy wait sends its 20 s as ms: 20000.
  EXPECT_EQ(Json::parse(server.requestsWithBodies().back().body)["ms"], 20000);
  EXPECT_EQ(Value(el.location()).repr(), "{'x': 10, 'y': 22}");
  EXPECT_EQ(lastLine(server), "GET /wd/hub/session/s1/element/e1/location");
  EXPECT_EQ(Value(el.size()).repr(), "{'height': 40, 'width': 30}");
  EXPECT_EQ(lastLine(server), "GET /wd/hub/session/s1/element/e1/size");
}

TEST(DeviceWire, ScreenshotFileStandsWholeOrNotAtAll) {
  RawServer server(wellBehaved);
  Session s(caps(), server.endpoint());
  // The process id in the directory name keeps runs in parallel apart.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("brannic-wire-" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/01.png";
  // The first write has no limit and must yield exactly the decoded PNG bytes.
  ASSERT_TRUE(s.get_screenshot_as_file(path));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, kPixelPng);
  // A write cut short (here by a file size limit, as by a full disk) leaves
  // no partial file behind and reports false.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Going beyond RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with an error instead.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // A limit of 4 bytes is smaller than the 69-byte PNG, so its write must break off.
  small.rlim_cur = 4;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool written = s.get_screenshot_as_file(dir + "/02.png");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  // Neither a partial nor an empty 02.png may remain.
  EXPECT_FALSE(std::filesystem::exists(dir + "/02.png"));
  std::filesystem::remove_all(dir);
}

// ----- kept-alive connections ------------------------------------------------

namespace {

// A server that keeps its connections open between requests (one thread
// per connection) and counts them. `plan` decides, per request, to answer
// (with bytes), to close the connection without an answer, or to hold it
// without an answer until the server ends.
class KeptAliveServer {
 public:
  // Answer writes its bytes and waits for the next request on the same connection. Drop closes
  // without answering. Hold waits without answering until the server ends, then closes.
  enum class Act { Answer, Drop, Hold };
  struct Reply {
    Act act = Act::Answer;
    std::string bytes;
  };
  using Plan = std::function<Reply(const Request&)>;

  // addr{} leaves the port at 0, so the kernel picks a free loopback port, read back below.
  explicit KeptAliveServer(Plan plan) : plan_(std::move(plan)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 8) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepter_ = std::thread([this] { accept(); });
  }
  // stop_ is set first, so the accept loop and every serve thread, whether reading or holding,
  // ends within about 50 ms. The accepter is joined before served_ is walked: it is the only
  // thread that adds to served_, so the vector no longer changes once it has ended.
  ~KeptAliveServer() {
    stop_ = true;
    accepter_.join();
    for (std::thread& t : served_) t.join();
    ::close(listen_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_) + "/wd/hub"; }
  // Counts accepted connections, so a test can compare counts before and after a request to see
  // whether it reused a connection.
  int connections() const { return connections_; }
  // Counts exact request lines, for example how often a click reached the server.
  std::size_t count(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), line));
  }

  // Carries no Connection: close, so the client may send its next request on the same connection.
  static Reply answer(const std::string& body) {
    return {Act::Answer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body};
  }

 private:
  // Each accepted connection gets its own serving thread. served_ is touched only on this thread
  // until the destructor has joined it.
  void accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      served_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Reads one request; false when the connection closed or the server ends.
  bool read(int fd, std::string& pending, Request& req) {
    char buf[4096];
    std::size_t headerEnd;
    while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      // stop_ is checked before each 50 ms wait, so an idle kept-alive connection lets the server
      // end promptly.
      if (stop_) return false;
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    const std::string head = pending.substr(0, headerEnd);
    for (const char* key : {"Content-Length: ", "content-length: "}) {
      auto at = head.find(key);
      if (at != std::string::npos) length = std::stoul(head.substr(at + std::string(key).size()));
    }
    while (pending.size() < headerEnd + 4 + length) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
    const std::string first = pending.substr(0, pending.find("\r\n"));
    req.line = first.substr(0, first.rfind(' '));
    req.body = pending.substr(headerEnd + 4, length);
    // Removes exactly the request just parsed, leaving any bytes of the next one in pending.
    pending.erase(0, headerEnd + 4 + length);
    return true;
  }

  // Reads requests from one connection until it closes or the server ends: it records each line,
  // picks a reply and then writes, drops or holds.
  void serve(int fd) {
    std::string pending;
    Request req;
    while (read(fd, pending, req)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(req.line);
      }
      Reply reply;
      // As in RawServer, session creation and element lookup are answered here, so plan_ sees only
      // the requests under test.
      if (req.line == "POST /wd/hub/session") {
        reply = answer(RawServer::kSessionAnswer);
      } else if (req.line == "POST /wd/hub/session/s1/element") {
        reply = answer(R"({"value": {"element-6066-11e4-a52e-4f735466cecf": "e1"}})");
      } else {
        reply = plan_(req);
      }
      // Leaving the loop leads to shutdown and close, so the client sees the connection end with
      // no answer to its request.
      if (reply.act == Act::Drop) break;
      if (reply.act == Act::Hold) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        break;
      }
      // After writing, the loop reads the next request on the same connection.
      writeAll(fd, reply.bytes);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  Plan plan_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  // Incremented on the accepter thread and read by the test's thread, hence atomic.
  std::atomic<int> connections_{0};
  std::thread accepter_;
  std::vector<std::thread> served_;
  std::mutex mutex_;
  // Guarded by mutex_; serve threads of several connections may append at once.
  std::vector<std::string> seen_;
};

}  // namespace

// A click whose answer is lost (the kept-alive connection closes before
// it) is not sent again: the device is clicked once, and the error names
// the command and the server. A read whose answer is lost so may be sent
// again and answered.
TEST(DeviceWireKeptAlive, AnActionWhoseAnswerIsLostIsNeverSentTwice) {
  // clicks++ == 0 and sources++ == 0 are true only on the first such request, so only the first
  // click and the first page source are dropped; later ones are answered.
  std::atomic<int> clicks{0}, sources{0};
  KeptAliveServer server([&](const Request& req) {
    if (req.line == "POST /wd/hub/session/s1/element/e1/click" && clicks++ == 0)
      return KeptAliveServer::Reply{KeptAliveServer::Act::Drop, ""};
    if (req.line == "GET /wd/hub/session/s1/source" && sources++ == 0)
      return KeptAliveServer::Reply{KeptAliveServer::Act::Drop, ""};
    return KeptAliveServer::answer(R"({"value": "<hierarchy/>"})");
  });
  Session s(caps(), server.endpoint());
  s.page_source();  // the first read is lost and sent again
  // Two source requests on the server show that the read was retried after its answer was lost.
  EXPECT_EQ(server.count("GET /wd/hub/session/s1/source"), 2u);
  auto el = s.find_element_by_id("x");
  // Answered, so the client keeps an open connection that the click below can use.
  EXPECT_EQ(s.page_source(), "<hierarchy/>");  // a connection to reuse
  try {
    el.click();
    ADD_FAILURE() << "no error";
  } catch (const WebDriverConnectionError& e) {
    // reached() is true because the server got the click, which is why it must not be sent a
    // second time.
    EXPECT_TRUE(e.reached());
    EXPECT_EQ(e.command(), "POST /session/s1/element/e1/click");
    EXPECT_EQ(e.endpoint(), server.endpoint());
    EXPECT_EQ(std::string(e.what()).rfind("no complete answer from the Appium server at " + server.endpoint() +
                                              ": POST /session/s1/element/e1/click: the connection closed before any "
                                              "answer",
                                          0),
              0u)
        << e.what();
  }
  // The server saw the click once: the lost action was not retried.
  EXPECT_EQ(server.count("POST /wd/hub/session/s1/element/e1/click"), 1u);
}

// A read held without an answer on a connection that was already open ends
// at the overall limit with the command named (a reused connection has no
// connect time of its own, which once made it pass for an unreachable
// server); so does an action on its new connection.
TEST(DeviceWireKeptAlive, HeldRequestsEndAtTheLimitNamingTheirCommand) {
  const char* previous = std::getenv("BRANNIC_HTTP_TIMEOUT");
  const std::string saved = previous ? previous : "";
  ::setenv("BRANNIC_HTTP_TIMEOUT", "1", 1);
  // sources++ == 1 is true only for the second source request, so the first is answered and opens
  // the connection. Every click is held.
  std::atomic<int> sources{0};
  KeptAliveServer server([&](const Request& req) {
    if ((req.line == "GET /wd/hub/session/s1/source" && sources++ == 1) ||
        req.line == "POST /wd/hub/session/s1/element/e1/click")
      return KeptAliveServer::Reply{KeptAliveServer::Act::Hold, ""};
    return KeptAliveServer::answer(R"({"value": "<hierarchy/>"})");
  });
  Session s(caps(), server.endpoint());
  s.page_source();
  // The connection count once a connection stands open; the held read must not add to it.
  const int before = server.connections();
  const auto start = std::chrono::steady_clock::now();
  try {
    s.page_source();
    ADD_FAILURE() << "no error";
  } catch (const WebDriverConnectionError& e) {
    EXPECT_TRUE(e.reached());
    EXPECT_EQ(std::string(e.what()), "no complete answer from the Appium server at " + server.endpoint() +
                                         ": GET /session/s1/source: no answer within 1 s");
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(server.connections(), before);  // it went out on the open connection
  // Only an upper bound here; the lower bound of the wait is checked in the RawServer timeout
  // test.
  EXPECT_LT(took, 10.0);
  // An action goes out on a connection of its own, under the same limit.
  try {
    // The lookup is answered by serve itself; only the click that follows is held.
    s.find_element_by_id("x").click();
    ADD_FAILURE() << "no error";
  } catch (const WebDriverConnectionError& e) {
    EXPECT_EQ(std::string(e.what()), "no complete answer from the Appium server at " + server.endpoint() +
                                         ": POST /session/s1/element/e1/click: no answer within 1 s");
  }
  // The held click is counted once, so it was not sent again after the limit.
  EXPECT_EQ(server.count("POST /wd/hub/session/s1/element/e1/click"), 1u);
  if (previous)
    ::setenv("BRANNIC_HTTP_TIMEOUT", saved.c_str(), 1);
  else
    ::unsetenv("BRANNIC_HTTP_TIMEOUT");
}

// An error answer names its command and the server beside the W3C name and
// the server's message.
TEST(DeviceWireKeptAlive, AnErrorAnswerNamesItsCommandAndTheServer) {
  // Every request that reaches plan_ gets a 400 with a W3C error body. Creation and lookup are
  // answered by serve, so only the click arrives here.
  KeptAliveServer server([&](const Request&) {
    const std::string body =
        R"({"value": {"error": "element click intercepted", "message": "Other element would receive it"}})";
    return KeptAliveServer::Reply{KeptAliveServer::Act::Answer,
                                  "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body};
  });
  Session s(caps(), server.endpoint());
  try {
    s.find_element_by_id("x").click();
    ADD_FAILURE() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error(), "element click intercepted");
    EXPECT_EQ(e.message(), "Other element would receive it");
    EXPECT_EQ(e.httpStatus(), 400);
    // The command is named without the /wd/hub prefix, while the endpoint keeps it.
    EXPECT_EQ(e.command(), "POST /session/s1/element/e1/click");
    EXPECT_EQ(e.endpoint(), server.endpoint());
    // The text puts the W3C name and the server's message first, then the command and the server
    // in parentheses.
    EXPECT_EQ(std::string(e.what()), "element click intercepted: Other element would receive it (POST "
                                      "/session/s1/element/e1/click at the Appium server " +
                                          server.endpoint() + ")");
  }
}
