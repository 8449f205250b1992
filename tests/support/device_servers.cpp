/*
 * Starts the device tests' helper processes and owns plain resources for them. Child forks and
 * execs a program with its output sent to a log. TempDir makes and removes a scratch folder,
 * HeldPort reserves a loopback port, and request wraps libcurl for JSON calls. Simulator and
 * AppiumServer each start a Child and poll until it reports readiness, the simulator through a
 * port file and Appium through its log; if the process ends first, they throw with the log's text.
 * sharedSimulator keeps one Simulator per test program, freed by a gtest environment at teardown.
 */
#include "support/device_servers.h"

#include "platform/services/webdriver/webdriver.h"

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/os/process.h"

namespace fs = std::filesystem;

namespace devtest {

// Both folders come from compile-time macros set by the build.
std::string sourceDir() { return BRANNIC_SOURCE_DIR; }
std::string binaryDir() { return BRANNIC_BINARY_DIR; }

// ----- child processes --------------------------------------------------------

Child::~Child() { stop(); }

void Child::start(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& extraEnv,
                  const std::string& logPath) {
  std::vector<char*> args;
  // execvp takes non-const pointers; they point into argv's strings, which stay alive through the
  // exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Taken before fork so that the child can tell whether the parent ended before the death signal
  // was armed.
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The server must not outlive the test program.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent already ended between fork and prctl, no death signal would ever come, so the
    // child gives up.
    if (getppid() != parent) _exit(1);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      // Standard output and standard error both go to the log; if it cannot be opened, the child
      // keeps the parent's.
      dup2(log, 1);
      dup2(log, 2);
      close(log);
    }
    // Standard input comes from /dev/null, so the server cannot read the test program's input.
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, 0);
      close(null);
    }
    for (const auto& [k, v] : extraEnv) setenv(k.c_str(), v.c_str(), 1);
    execvp(args[0], args.data());
    // 127 is the shell's exit code for a command that could not be run.
    _exit(127);
  }
  pid_ = pid;
}

bool Child::alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A return of pid_ means the child ended and is now reaped, so pid_ is cleared; a return of 0 or
  // -1 is reported as alive.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Child::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  // Up to 100 checks 50 ms apart, about 5 seconds, for the process to end on SIGTERM; after that
  // it is sent SIGKILL and waited for without limit.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, nul-terminated buffer.
  std::string pattern = (fs::temp_directory_path() / "brannic-device-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

// ----- HTTP -----------------------------------------------------------------

namespace {

// libcurl's write callback returns the full byte count to accept each chunk; any other count would
// abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

HttpAnswer request(const std::string& url, const brannic::Json* body) {
  CURL* curl = curl_easy_init();
  std::string received;
  // Declared here so that it outlives curl_easy_perform, since CURLOPT_POSTFIELDS keeps only the
  // pointer.
  std::string payload = body ? body->dump() : "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // An empty proxy makes libcurl ignore proxy environment variables, so loopback calls go direct.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Setting POSTFIELDS makes the request a POST; without a body it stays a GET.
  if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  CURLcode rc = curl_easy_perform(curl);
  HttpAnswer out;
  // On a transport failure, status stays 0 and body stays default-constructed.
  if (rc == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    try {
      // A reply that is not JSON is kept as a JSON string of the raw text.
      out.body = brannic::Json::parse(received);
    } catch (const std::exception&) {
      out.body = received;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace

std::string slurp(const std::string& path) {
  // A file that cannot be opened leaves the stream empty, so the result is "".
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

HttpAnswer httpGet(const std::string& url) { return request(url, nullptr); }
HttpAnswer httpPost(const std::string& url, const brannic::Json& body) {
  return request(url, &body);
}

HeldPort::HeldPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("no socket for a port");
  const int on = 1;
  // Reuse is allowed on this socket, so the server can still bind the port while it is held.
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname then reads the one it chose.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    throw std::runtime_error("no free port on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

HeldPort::~HeldPort() { close(fd_); }

// ----- simulator --------------------------------------------------------------

Simulator::Simulator(const std::string& protocol) {
  // The simulator is started on port 0 and reports its chosen URL in this file.
  const std::string portFile = dir_.path() + "/url";
  child_.start({"python3", sourceDir() + "/tools/simulator/simulator.py", "--port", "0",
                "--port-file", portFile, "--protocol", protocol, "--exit-with-parent"},
               {}, dir_.path() + "/simulator.log");
  // The simulator writes the file whole (renamed into place) once it
  // accepts connections; it is waited for as long as the simulator runs,
  // however slowly a busy machine starts it.
  while (child_.alive()) {
    if (fs::exists(portFile)) {
      url_ = slurp(portFile);
      while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) url_.pop_back();
      if (!url_.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  throw std::runtime_error("the device simulator did not start: " +
                           slurp(dir_.path() + "/simulator.log"));
}

Simulator::~Simulator() { stop(); }

void Simulator::stop() { child_.stop(); }

brannic::Json Simulator::state() const { return httpGet(url_ + "/sim/state").body; }

brannic::Json Simulator::lastEvent(const std::string& kind) const {
  // Events are scanned from the newest, so the latest event of the kind wins.
  brannic::Json events = state()["events"];
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if ((*it)["kind"] == kind) return *it;
  }
  // Returns JSON null when no event matches.
  return nullptr;
}

namespace {
std::unique_ptr<Simulator>& sharedSlot() {
  // A function-local static, created on first use, so that no static initialisation order applies.
  static std::unique_ptr<Simulator> slot;
  return slot;
}
class SharedSimulatorEnvironment : public ::testing::Environment {
 public:
  // Stops the shared simulator when gtest tears down its environments, before static destruction.
  void TearDown() override { sharedSlot().reset(); }
};
}  // namespace

Simulator& sharedSimulator() {
  if (!sharedSlot()) {
    // Registered once per program: after a teardown reset, a later call starts a new simulator
    // without adding a second environment.
    static bool registered = false;
    if (!registered) {
      ::testing::AddGlobalTestEnvironment(new SharedSimulatorEnvironment);
      registered = true;
    }
    sharedSlot() = std::make_unique<Simulator>();
  }
  return *sharedSlot();
}

std::string notesPackage(const std::string& version) {
  const std::string dir = binaryDir() + "/device-fixtures";
  const std::string out = dir + "/notes-" + version + ".apk";
  const std::string model = sourceDir() + "/fixtures/apps/notes/" + version + "/app-model.json";
  fs::create_directories(dir);
  // The package is reused when it is at least as new as its model; a newer model triggers a
  // rebuild.
  if (fs::exists(out) && fs::last_write_time(out) >= fs::last_write_time(model)) return out;
  // Built under a name of its own and renamed, so that test programs running
  // side by side never see half a package.
  const std::string tmp = out + "." + std::to_string(getpid()) + ".tmp";
  auto result = brannic::runAndWait(
      {"python3", sourceDir() + "/tools/simulator/make_apk.py", model, "--out", tmp});
  if (result.exitCode != 0) throw std::runtime_error("building " + out + " failed");
  // On one filesystem, rename replaces out in a single step.
  fs::rename(tmp, out);
  return out;
}

brannic::Dict androidCaps(const std::string& app) {
  brannic::Dict caps;
  caps["platformName"] = "Android";
  caps["automationName"] = "UiAutomator2";
  caps["autoGrantPermissions"] = true;
  caps["unicodeKeyboard"] = true;
  caps["resetKeyboard"] = true;
  caps["appPackage"] = "org.brannic.notes";
  caps["appActivity"] = ".MainActivity";
  // bundleId is in the capabilities but has no line in androidCapabilityLines.
  caps["bundleId"] = ".MainActivity";
  caps["app"] = app;
  caps["platformVersion"] = "10";
  return caps;
}

std::string androidCapabilityLines(const std::string& app) {
  return "desired_caps['platformName'] = 'Android'\n"
         "desired_caps['automationName'] = 'UiAutomator2'\n"
         "desired_caps['autoGrantPermissions'] = True\n"
         "desired_caps['unicodeKeyboard'] = True\n"
         "desired_caps['resetKeyboard'] = True\n"
         "desired_caps['appPackage'] = 'org.brannic.notes'\n"
         "desired_caps['appActivity'] = '.MainActivity'\n"
         "desired_caps['app'] = '" + app + "'\n"
         "desired_caps['platformVersion'] = '10'\n";
}

brannic::Dict notesCaps(const std::string& version) { return androidCaps(notesPackage(version)); }

// ----- Appium -----------------------------------------------------------------

std::string appiumHome() {
  const char* env = std::getenv("BRANNIC_APPIUM_HOME");
  // An empty variable counts as unset.
  if (env != nullptr && *env != '\0') return env;
  return sourceDir() + "/.deps/appium";
}

bool appiumInstalled() {
  // The server and the fake driver must both be installed.
  return fs::exists(appiumHome() + "/node_modules/appium/index.js") &&
         fs::exists(appiumHome() + "/node_modules/@appium/fake-driver/package.json");
}

AppiumServer::AppiumServer() {
  // The port stays held until the server ends, so no other program is
  // given it in between; readiness is read from this server's own log,
  // never from whatever answers on the port, as long as the server runs.
  endpoint_ = "http://127.0.0.1:" + std::to_string(port_.port()) + "/wd/hub";
  // Appium logs this line once it listens on exactly this endpoint.
  const std::string ready = "listener started on " + endpoint_;
  child_.start({"node", appiumHome() + "/node_modules/appium/index.js", "server", "--address", "127.0.0.1",
                "--port", std::to_string(port_.port()), "--base-path", "/wd/hub", "--log-level", "info",
                "--log-no-colors"},
               {{"APPIUM_HOME", appiumHome()}}, logPath());
  while (child_.alive()) {
    if (slurp(logPath()).find(ready) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the Appium server did not start: " + slurp(logPath()));
}

AppiumServer::~AppiumServer() { child_.stop(); }

std::string errorName(const std::function<void()>& f) {
  try {
    f();
  } catch (const brannic::webdriver::WebDriverError& e) {
    // Only WebDriverError is caught; any other exception leaves errorName.
    return e.error();
  }
  return "(no error)";
}

}  // namespace devtest
