// Servers for the device tests: the device simulator and a real Appium
// server with its fake driver, each started on a free loopback port as a
// child process that ends with the test program (also when it crashes).
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/values/value_json.h"

namespace devtest {

std::string sourceDir();
std::string binaryDir();

// A child process started with an argument vector; killed and reaped by
// stop() or the destructor.
class Child {
 public:
  Child() = default;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void start(const std::vector<std::string>& argv,
             const std::map<std::string, std::string>& extraEnv, const std::string& logPath);
  void stop();
  // Whether the process has not ended yet.
  bool alive();

 private:
  pid_t pid_ = -1;
};

// A temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The bytes of a file; "" when it cannot be read.
std::string slurp(const std::string& path);

// Plain HTTP on loopback for the simulator's control routes.
struct HttpAnswer {
  long status = 0;
  brannic::Json body;
};
HttpAnswer httpGet(const std::string& url);
HttpAnswer httpPost(const std::string& url, const brannic::Json& body);

// A port on 127.0.0.1, bound and never listened on while this lives: a
// connection to it is refused, and no other program that asks the system
// for a free port is given it meanwhile. A server told to listen on it
// still can (both sockets allow the address's reuse).
class HeldPort {
 public:
  HeldPort();
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class Simulator {
 public:
  // protocol: "w3c" or "mjsonwp".
  explicit Simulator(const std::string& protocol = "w3c");
  ~Simulator();
  // Base URL, e.g. http://127.0.0.1:40123
  const std::string& url() const { return url_; }
  // The WebDriver endpoint: url() + "/wd/hub".
  std::string endpoint() const { return url_ + "/wd/hub"; }
  // GET /sim/state
  brannic::Json state() const;
  // The last device event of a kind ("tap", "swipe", ...), null if none.
  brannic::Json lastEvent(const std::string& kind) const;
  void stop();

 private:
  TempDir dir_;
  Child child_;
  std::string url_;
};

// One simulator shared by the tests of a test program, started by the first
// test that asks for it and stopped when the program's tests end.
Simulator& sharedSimulator();

// The Notes fixture app packages (built once into the build folder).
std::string notesPackage(const std::string& version);  // "v1" or "v2"

// The desired capabilities the system builds for the Notes app's package
// `app` (a path), and the repaired script's lines for them: one a key, in
// key order, `bundleId` left out.
brannic::Dict androidCaps(const std::string& app);
std::string androidCapabilityLines(const std::string& app);
// androidCaps of a Notes fixture package.
brannic::Dict notesCaps(const std::string& version);

// Where the project's dependency script installs Appium.
std::string appiumHome();
bool appiumInstalled();

class AppiumServer {
 public:
  AppiumServer();
  ~AppiumServer();
  std::string endpoint() const { return endpoint_; }
  std::string logPath() const { return dir_.path() + "/appium.log"; }

 private:
  TempDir dir_;
  HeldPort port_;
  Child child_;
  std::string endpoint_;
};

// The server's error name of what `f` raised, or "(no error)".
std::string errorName(const std::function<void()>& f);

}  // namespace devtest
