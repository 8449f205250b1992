// The HTTP client and the job's descriptors: a connection it keeps open is
// closed on exec and never reaches a child, and a request that finds no
// descriptor left for its socket says so instead of blaming the server.
#include "platform/services/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/process.h"
#include "platform/services/webdriver/webdriver.h"
#include "support/child_process.h"
#include "platform/values/errors.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRANNIC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRANNIC_SANITIZED 1
#endif

namespace brannic {
namespace {

// An HTTP server on loopback for one connection: it answers one request
// and keeps the connection open until the client closes it.
class KeptConnectionServer {
 public:
  KeptConnectionServer() {
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listening_, 4) != 0 ||
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeptConnectionServer() {
    ::shutdown(listening_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listening_);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/status"; }

 private:
  void serve() {
    const int connection = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char buf[4096];
    for (ssize_t n; request.find("\r\n\r\n") == std::string::npos && (n = ::read(connection, buf, sizeof buf)) > 0;)
      request.append(buf, static_cast<std::size_t>(n));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (::write(connection, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
      while (::read(connection, buf, sizeof buf) > 0) {
      }
    }
    ::close(connection);
  }
  int listening_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The process's descriptors that are sockets connected to `port`.
std::vector<int> socketsTo(int port) {
  std::vector<int> found;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      found.push_back(fd);
  }
  return found;
}

TEST(HttpDescriptors, AConnectionKeptOpenIsClosedOnExecAndNoChildHoldsIt) {
  KeptConnectionServer server;
  ASSERT_NE(server.port(), 0);
  http::Client client;
  http::Request request;
  request.url = server.url();
  const http::Response answer = client.send(request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "ok");
  // The client keeps its connection for the next request.
  const std::vector<int> kept = socketsTo(server.port());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(::fcntl(kept[0], F_GETFD) & FD_CLOEXEC, 0);
  // A child started meanwhile holds its standard streams alone.
  EXPECT_EQ(runAndWait({"sh", "-c", "ls /proc/$$/fd"}).output, "0\n1\n2\n");
}

// What `describe` says of the error `act` raises (none when it raises
// nothing) in a process of its own whose descriptors are all taken (below
// a lowered limit) while `act` runs, so that its socket cannot be opened.
// The error is described once the descriptors are given back: the
// sanitizers' checks of an object open descriptors of their own.
std::string withNoDescriptorLeft(const std::function<void()>& act,
                                 const std::function<std::string(const std::exception_ptr&)>& describe) {
  return devtest::inAProcessOfItsOwn([&] {
    rlimit lowered{};
    ::getrlimit(RLIMIT_NOFILE, &lowered);
    lowered.rlim_cur = 64;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    std::exception_ptr error;
    try {
      act();
    } catch (...) {
      error = std::current_exception();
    }
    for (const int fd : taken) ::close(fd);
    return describe(error);
  });
}

// No descriptor for the socket: the error of EMFILE says so, the HTTP
// client's as the WebDriver client's, which names the server and the
// command and does not call the server unreachable.
TEST(HttpDescriptors, NoDescriptorLeftForTheSocketSaysSoAndNamesTheServer) {
#if defined(BRANNIC_SANITIZED)
  // The undefined-behaviour sanitizer checks an object's type through a
  // pipe of its own on its first sight of it: with every descriptor taken,
  // it reports the client's own objects as invalid. The plain build runs it.
  GTEST_SKIP() << "every descriptor taken leaves the sanitizers none for their own checks";
#endif
  KeptConnectionServer server;
  ASSERT_NE(server.port(), 0);
  const std::string transport = withNoDescriptorLeft(
      [&] {
        http::Client client;
        http::Request request;
        request.url = server.url();
        client.send(request);
      },
      [](const std::exception_ptr& error) {
        if (!error) return std::string("answered");
        try {
          std::rethrow_exception(error);
        } catch (const http::HttpError& e) {
          return std::to_string(e.errnum()) + " " + std::to_string(static_cast<int>(e.failure())) + " " + e.what();
        }
      });
  EXPECT_EQ(transport, std::to_string(EMFILE) + " " + std::to_string(static_cast<int>(http::Failure::Unreachable)) +
                           " no socket could be opened: the process has no file descriptor left (" +
                           std::strerror(EMFILE) + ")");

  const std::string endpoint = "http://127.0.0.1:" + std::to_string(server.port()) + "/wd/hub";
  const std::string session = withNoDescriptorLeft([&] { webdriver::Session driver(Dict{}, endpoint); },
                                                   [](const std::exception_ptr& error) {
                                                     if (!error) return std::string("started");
                                                     try {
                                                       std::rethrow_exception(error);
                                                     } catch (const webdriver::WebDriverConnectionError& e) {
                                                       return std::string("connection error: ") + e.what();
                                                     } catch (const OSError& e) {
                                                       return std::to_string(e.errnum()) + " " + e.what() + " | " +
                                                              e.reason();
                                                     }
                                                   });
  const std::string reason = "cannot open a connection to the Appium server at " + endpoint +
                             " for POST /session: no socket could be opened: the process has no file descriptor left (" +
                             std::strerror(EMFILE) + ")";
  EXPECT_EQ(session, std::to_string(EMFILE) + " [Errno " + std::to_string(EMFILE) + "] " + reason + " | " + reason);
}

}  // namespace
}  // namespace brannic
