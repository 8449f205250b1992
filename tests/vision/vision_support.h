// Test support for the screen image analysis: synthetic screenshots, a
// scripted OCR engine, the main log's new lines, and the OCR web-service
// stand-in (tools/ocr_standin.py) on loopback.
//
// Every test program of this folder runs in a fresh temporary working
// directory (set up before the first test), so the debug image "12.png" of
// one program never meets another's. The main log is an in-memory channel
// installed by `MainLogTail`: no log file is opened.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/services/ocr/ocr.h"
#include "platform/values/value.h"
#include "support/pictures.h"
#include "support/service_override.h"

namespace brannic::testing_support {

// The temporary working directory of this test program.
const std::string& workDir();

// PNG file bytes of an image, a flat screen, a keypoint-rich pattern.
using devtest::flatScreen;
using devtest::keypointPattern;
using devtest::pngBytes;
// The Screenshot text of an image.
std::string pngBase64(const cv::Mat& image);

// A label drawn with OpenCV's Hershey font; `box` is its ink's bounding box.
struct Label {
  std::string text;
  cv::Rect box;
};
Label drawLabel(cv::Mat& image, const std::string& text, cv::Point baseline, double scale,
                int thickness, cv::Scalar colour);

// A 1080 x 1920 settings screen: a blue title bar "Settings", two rows
// "Account name" and "Notifications", and a blue button 480 x 140 with the
// label "Submit" whose top-left corner is `button`. `labels` lists the four
// labels in top-to-bottom order.
struct Screen {
  cv::Mat image;
  std::vector<Label> labels;
  cv::Rect button;
};
Screen settingsScreen(cv::Point button);

// An OCR detection.
OcrDetection detection(const std::string& text, double confidence, std::int64_t x, std::int64_t y,
                       std::int64_t w, std::int64_t h);

// A scripted OCR engine, installed for the lifetime of the object: each
// request is answered from `answers` by the Screenshot text (else from
// `fallback`) and counted.
class ScriptedOcr {
 public:
  using Answer = std::variant<std::vector<OcrDetection>, OcrError>;
  ScriptedOcr();
  void answer(const std::string& imageBase64, Answer a);
  void answerOthers(Answer a);
  int requests(const std::string& imageBase64) const;
  int totalRequests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  devtest::ServiceOverride services_;
};

// The messages sent to the main log channel after construction.
class MainLogTail {
 public:
  MainLogTail();
  std::vector<std::string> messages() const;

 private:
  std::size_t offset_ = 0;
};

// The OCR web-service stand-in, started on a free loopback port; stopped by
// `stop()` or the destructor. The credential pair it checks is the
// BRANNIC_OCR_SECRET_ID / BRANNIC_OCR_SECRET_KEY of this process when it
// starts.
class OcrStandIn {
 public:
  OcrStandIn();
  ~OcrStandIn();
  OcrStandIn(const OcrStandIn&) = delete;
  OcrStandIn& operator=(const OcrStandIn&) = delete;

  std::string url() const;
  void setAnswers(const nlohmann::json& answers);
  // {"count": n, "last": {...}}
  nlohmann::json status() const;
  int count() const;
  void reset();
  void stop();

 private:
  int port_ = 0;
  std::thread runner_;
  bool running_ = false;
};

// The hex SHA-256 of a text, the stand-in's key for an image.
std::string sha256Hex(const std::string& text);

// Sets environment variables for the lifetime of the object and restores
// the previous values (or absence) afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<std::string, std::string>> vars);
  ~ScopedEnv();

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Shorthands for records.
Dict box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

}  // namespace brannic::testing_support
