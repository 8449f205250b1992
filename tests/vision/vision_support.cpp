/*
 * Provides the shared helpers of the vision tests. These are a per-program temporary working
 * directory, created on first use and removed by a gtest global environment, plus synthetic
 * screenshots and OCR detections. ScriptedOcr keeps its answers and counts in a shared State that
 * every engine made by its service override reads, so scripts set by a test reach engines created
 * inside the code under test. An in-memory main log is read from a remembered offset. OcrStandIn
 * runs a Python script as a child process on its own thread and talks to it by loopback HTTP
 * through libcurl, and ScopedEnv guards environment variables.
 */
#include "vision_support.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "platform/os/logger.h"
#include "platform/values/base64.h"
#include "platform/services/ocr/sha256.h"
#include "platform/os/process.h"
#include "support/memory_logger.h"

namespace brannic::testing_support {

namespace fs = std::filesystem;

// ------------------------------------------------------- working directory

namespace {

// SetUp creates the directory before the first test. TearDown first moves the process out of the
// directory, since it is the current one, and then removes it with its files. Errors are collected
// in ec rather than thrown.
class WorkDirEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { (void)workDir(); }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(workDir(), ec);
  }
};

// Registration runs during static initialisation, before main; gtest takes ownership of the
// environment object.
const bool kRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);
  return true;
}();

}  // namespace

// The directory is created once, on the first call from a test or from the environment's SetUp,
// and the process's current directory is changed to it as a side effect. mkdtemp fills in the six
// X's in place, which is why tmpl's buffer must be writable.
const std::string& workDir() {
  static const std::string dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "brannic-vision-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    // The keypoint matching writes its debug image "12.png" into the working
    // directory; test programs run side by side, so each gets its own.
    fs::current_path(tmpl);
    return tmpl;
  }();
  (void)kRegistered;
  return dir;
}

// -------------------------------------------------------------- pictures

std::string pngBase64(const cv::Mat& image) { return base64Encode(pngBytes(image)); }

// getTextSize gives the height above the baseline and, in base, the depth below it. The box
// therefore starts that height above the baseline and reaches base below it: for a baseline at y
// 110, height 50 and base 10, the box covers y 60 to 120.
Label drawLabel(cv::Mat& image, const std::string& text, cv::Point baseline, double scale,
                int thickness, cv::Scalar colour) {
  int base = 0;
  const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &base);
  cv::putText(image, text, baseline, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thickness);
  return {text, cv::Rect(baseline.x, baseline.y - size.height, size.width, size.height + base)};
}

// The three fixed labels are pushed top to bottom. The button and its label are drawn last, so
// they paint over anything beneath them.
Screen settingsScreen(cv::Point button) {
  Screen s;
  s.image = flatScreen(1080, 1920);
  cv::rectangle(s.image, cv::Rect(0, 0, 1080, 160), cv::Scalar(200, 120, 30), cv::FILLED);
  s.labels.push_back(drawLabel(s.image, "Settings", {40, 110}, 2.2, 5, {255, 255, 255}));
  s.labels.push_back(drawLabel(s.image, "Account name", {60, 400}, 1.6, 3, {40, 40, 40}));
  s.labels.push_back(drawLabel(s.image, "Notifications", {60, 560}, 1.6, 3, {40, 40, 40}));
  s.button = cv::Rect(button.x, button.y, 480, 140);
  cv::rectangle(s.image, s.button, cv::Scalar(180, 90, 20), cv::FILLED);
  Label submit = drawLabel(s.image, "Submit", {button.x + 100, button.y + 95}, 2.0, 5,
                           {255, 255, 255});
  // Keep the labels in top-to-bottom order.
  auto pos = std::find_if(s.labels.begin(), s.labels.end(),
                          [&](const Label& l) { return l.box.y > submit.box.y; });
  // Submit goes before the first label whose top is lower than its own, or at the end when there
  // is none. With the button at y 700, its top is below every other label's, so it goes last.
  s.labels.insert(pos, submit);
  return s;
}

// The four polygon values are set in the order x, y, width, height.
OcrDetection detection(const std::string& text, double confidence, std::int64_t x, std::int64_t y,
                       std::int64_t w, std::int64_t h) {
  OcrDetection d;
  d.DetectedText = text;
  d.Confidence = confidence;
  d.ItemPolygon = {x, y, w, h};
  return d;
}

// ------------------------------------------------------------ scripted OCR

struct ScriptedOcr::State {
  // Guards every field below; both the engine and the test thread take it.
  std::mutex m;
  // Answers are keyed by the exact Base64 text of a screenshot. An image with no entry gets
  // fallback, which is an empty detection list unless answerOthers changed it.
  std::map<std::string, Answer> answers;
  Answer fallback = std::vector<OcrDetection>{};
  std::map<std::string, int> requests;
  int total = 0;
};

namespace {

// Each detect counts the request before choosing the answer, so requests that end in a scripted
// OcrError are counted too. The error is thrown as a copy and the detections are returned as a
// copy, so one scripted answer serves any number of requests.
class ScriptedEngine : public OcrEngine {
 public:
  explicit ScriptedEngine(std::shared_ptr<ScriptedOcr::State> s) : s_(std::move(s)) {}
  std::vector<OcrDetection> detect(const std::string& image) override {
    std::lock_guard<std::mutex> lock(s_->m);
    ++s_->requests[image];
    ++s_->total;
    auto it = s_->answers.find(image);
    const ScriptedOcr::Answer& a = it != s_->answers.end() ? it->second : s_->fallback;
    if (const auto* err = std::get_if<OcrError>(&a)) throw *err;
    return std::get<std::vector<OcrDetection>>(a);
  }

 private:
  std::shared_ptr<ScriptedOcr::State> s_;
};

}  // namespace

// The factory captures the shared State rather than this object. Each engine it makes therefore
// reads this ScriptedOcr's answers and counts, and the override in services_ lasts as long as the
// object.
ScriptedOcr::ScriptedOcr() : state_(std::make_shared<State>()) {
  auto s = state_;
  services_.ocrEngines([s] { return std::make_unique<ScriptedEngine>(s); });
}

// A later answer for the same image replaces the earlier one.
void ScriptedOcr::answer(const std::string& image, Answer a) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->answers.insert_or_assign(image, std::move(a));
}

void ScriptedOcr::answerOthers(Answer a) {
  std::lock_guard<std::mutex> lock(state_->m);
  state_->fallback = std::move(a);
}

// An image that was never requested gives 0. find is used so the lookup adds no entry.
int ScriptedOcr::requests(const std::string& image) const {
  std::lock_guard<std::mutex> lock(state_->m);
  auto it = state_->requests.find(image);
  return it == state_->requests.end() ? 0 : it->second;
}

int ScriptedOcr::totalRequests() const {
  std::lock_guard<std::mutex> lock(state_->m);
  return state_->total;
}

// ---------------------------------------------------------------- main log

namespace {

// The main log channel of this test program: keeps the messages in memory.
devtest::MemoryLogger& mainLog() {
  // Built once per program. The MemoryLogger is installed as the module's main logger inside a
  // Logger that shares its ownership, which keeps it alive while the raw pointer is in use.
  static devtest::MemoryLogger* log = [] {
    auto named = std::make_shared<devtest::MemoryLogger>("main.log");
    installModuleMainLogger(std::make_shared<Logger>(named));
    return named.get();
  }();
  return *log;
}

}  // namespace

// The tail remembers how many messages existed when it was made. messages() then returns only
// later ones, so several tails can read independently.
MainLogTail::MainLogTail() { offset_ = mainLog().size(); }

std::vector<std::string> MainLogTail::messages() const { return mainLog().messagesFrom(offset_); }

// --------------------------------------------------------------- stand-in

namespace {

// libcurl write callback: appends each chunk to the string passed as user data and reports every
// byte as taken. A smaller return value makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Sends a GET when postBody is null, and otherwise a POST with the body's exact byte size. The
// loopback address bypasses any proxy, and the call gives up after 10 seconds. Only transport
// failures throw; the body is returned whatever the HTTP status.
std::string httpCall(const std::string& url, const std::string* postBody) {
  CURL* h = curl_easy_init();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "127.0.0.1");
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  if (postBody) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) throw std::runtime_error(std::string("stand-in call failed: ") + curl_easy_strerror(rc));
  return answer;
}

}  // namespace

// The script runs on runner_ with its output read line by line, and a line "PORT n" records n.
// Startup is shared with the thread so that it outlives a constructor that throws.
OcrStandIn::OcrStandIn() {
  struct Startup {
    std::mutex m;
    std::condition_variable cv;
    int port = 0;
    bool ended = false;
  };
  auto st = std::make_shared<Startup>();
  const std::string script = std::string(BRANNIC_SOURCE_DIR) + "/tools/ocr_standin.py";
  runner_ = std::thread([st, script] {
    // A failure to run the script is swallowed here. The ended flag set next tells the waiting
    // constructor either way.
    try {
      runStreaming({"python3", script, "--idle-timeout", "120"}, [&st](const std::string& line) {
        if (line.rfind("PORT ", 0) == 0) {
          std::lock_guard<std::mutex> lock(st->m);
          st->port = std::stoi(line.substr(5));
          st->cv.notify_all();
        }
      });
    } catch (...) {
    }
    std::lock_guard<std::mutex> lock(st->m);
    st->ended = true;
    st->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(st->m);
  // The stand-in says its port once it listens, or ends: either is waited
  // for, however slowly a busy machine starts it.
  st->cv.wait(lock, [&] { return st->port != 0 || st->ended; });
  port_ = st->port;
  // runner_ is detached before throwing. Members are still destroyed when a constructor throws,
  // and destroying a joinable std::thread calls std::terminate.
  if (port_ == 0) {
    // It ended without saying a port.
    lock.unlock();
    runner_.detach();
    throw std::runtime_error("the OCR stand-in did not start");
  }
  running_ = true;
}

// stop's exceptions are swallowed, because an exception leaving a destructor would terminate the
// program.
OcrStandIn::~OcrStandIn() {
  try {
    stop();
  } catch (...) {
  }
}

// Paths such as "_answers" are appended to this URL, which ends in a slash.
std::string OcrStandIn::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void OcrStandIn::setAnswers(const nlohmann::json& answers) {
  const std::string body = answers.dump();
  httpCall(url() + "_answers", &body);
}

// Parses the body of a GET to "_count". A body that is not JSON throws from the parser.
nlohmann::json OcrStandIn::status() const { return nlohmann::json::parse(httpCall(url() + "_count", nullptr)); }

int OcrStandIn::count() const { return status().at("count").get<int>(); }

// Posts an empty body to "_reset".
void OcrStandIn::reset() {
  const std::string body;
  httpCall(url() + "_reset", &body);
}

// running_ makes a second call return at once, so stop() and the destructor may both run. A failed
// shutdown request is ignored, and the join still waits for the runner thread to finish
// runStreaming.
void OcrStandIn::stop() {
  if (!running_) return;
  running_ = false;
  const std::string body;
  try {
    httpCall(url() + "_shutdown", &body);
  } catch (...) {
  }
  if (runner_.joinable()) runner_.join();
}

std::string sha256Hex(const std::string& text) { return toHex(sha256(text)); }

// --------------------------------------------------------------------- env

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars) {
  // Each old value, or its absence, is saved before the new one is set. Restoring in reverse order
  // undoes repeated names: if A is set to 1 and then to 2, the second save holds 1, so A gets 1
  // back first and then its original value.
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

// The widget box form used by the search, with integer x, y, w and h.
Dict box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return Dict{{"x", x}, {"y", y}, {"w", w}, {"h", h}};
}

}  // namespace brannic::testing_support
