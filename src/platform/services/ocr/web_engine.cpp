/*
 * Sends one screenshot to the OCR web service and turns its JSON answer into detections. detect
 * checks that the credential pair is set, builds the JSON body and a timestamp in Unix seconds,
 * and signs both with signature, so one timestamp string goes into the headers and into the signed
 * text. It then posts through http::Client and hands the status and body to parseAnswer. signature
 * and parseAnswer are static and read only their arguments; the engine keeps no state but its
 * settings.
 */
#include "platform/services/ocr/web_engine.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/services/http.h"
#include "platform/services/ocr/sha256.h"

namespace brannic {

namespace {

using json = nlohmann::json;

// Looks up a member of a detection or of its polygon: a missing member is KeyError quoting the
// key, a non-object is TypeError, and neither is turned into OcrError.
const json& member(const json& obj, const char* key) {
  if (!obj.is_object()) throw TypeError("OCR answer: a detection is not an object");
  auto it = obj.find(key);
  if (it == obj.end()) throw KeyError(std::string("'") + key + "'");
  return *it;
}

// Accepts any JSON number kind that holds a whole value in the signed 64-bit range; an unsigned
// value above the maximum, such as 2^63, falls through every branch to the TypeError below.
std::int64_t intMember(const json& obj, const char* key) {
  const json& v = member(obj, key);
  if (v.is_number_unsigned()) {
    const std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    // Whole reals within the 64-bit range only: converting one outside it
    // (1e300, inf, nan) would be undefined. -2^63 is exact, 2^63 is not in
    // range.
    const double d = v.get<double>();
    constexpr double kTwo63 = 9223372036854775808.0;
    // For example 12.0 becomes 12, 12.5 fails the trunc test, -1e19 fails the range test, and a
    // NaN fails every comparison.
    if (d >= -kTwo63 && d < kTwo63 && d == std::trunc(d)) return static_cast<std::int64_t>(d);
  }
  throw TypeError(std::string("OCR answer: '") + key + "' is not an integer");
}

}  // namespace

WebOcrEngine::WebOcrEngine(OcrSettings settings) : settings_(std::move(settings)) {}

std::string WebOcrEngine::signature(const std::string& secretKey, const std::string& timestamp,
                                    const std::string& body) {
  // The body is hashed exactly as detect posts it, so a body serialised again differently would no
  // longer match the signature.
  const std::string toSign = std::string(kAction) + "\n" + kVersion + "\n" + kRegion + "\n" +
                             timestamp + "\n" + toHex(sha256(body));
  return toHex(hmacSha256(secretKey, toSign));
}

std::vector<OcrDetection> WebOcrEngine::parseAnswer(long httpStatus, const std::string& body) {
  // Parsed without exceptions, so that a body that is not JSON is reported by its status first: an
  // error page with 502 reads as HTTP 502, the same page with 200 as not JSON.
  json answer = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) {
    if (httpStatus < 200 || httpStatus >= 300)
      throw OcrError("OCR: the service answered HTTP " + std::to_string(httpStatus));
    throw OcrError("OCR: the service's answer is not JSON");
  }
  const json* response = nullptr;
  if (answer.is_object()) {
    auto it = answer.find("Response");
    if (it != answer.end() && it->is_object()) response = &*it;
  }
  // A refusal is read before the status, so the service's code and message win over a bare non-2xx
  // status; an Error that is not an object still refuses, as [Unknown] with no message.
  if (response) {
    auto err = response->find("Error");
    if (err != response->end()) {
      std::string code = "Unknown", message;
      if (err->is_object()) {
        auto c = err->find("Code");
        if (c != err->end() && c->is_string()) code = c->get<std::string>();
        auto m = err->find("Message");
        if (m != err->end() && m->is_string()) message = m->get<std::string>();
      }
      throw OcrError("OCR: the service refused the request: [" + code + "] " + message);
    }
  }
  if (httpStatus < 200 || httpStatus >= 300)
    throw OcrError("OCR: the service answered HTTP " + std::to_string(httpStatus));
  if (!response) throw OcrError("OCR: the service's answer has no Response");
  auto dets = response->find("TextDetections");
  if (dets == response->end() || !dets->is_array())
    throw OcrError("OCR: the service's answer has no TextDetections");

  std::vector<OcrDetection> out;
  // Each detection is read whole or the call throws, so a result never holds a partial detection;
  // an empty array gives none.
  for (const json& d : *dets) {
    OcrDetection det;
    const json& text = member(d, "DetectedText");
    if (!text.is_string()) throw TypeError("OCR answer: 'DetectedText' is not a text");
    det.DetectedText = text.get<std::string>();
    const json& conf = member(d, "Confidence");
    if (!conf.is_number()) throw TypeError("OCR answer: 'Confidence' is not a number");
    det.Confidence = conf.get<double>();
    const json& poly = member(d, "ItemPolygon");
    det.ItemPolygon.X = intMember(poly, "X");
    det.ItemPolygon.Y = intMember(poly, "Y");
    det.ItemPolygon.Width = intMember(poly, "Width");
    det.ItemPolygon.Height = intMember(poly, "Height");
    out.push_back(std::move(det));
  }
  return out;
}

std::vector<OcrDetection> WebOcrEngine::detect(const std::string& imageBase64) {
  if (settings_.secretId.empty() || settings_.secretKey.empty())
    throw OcrError(
        "OCR: the credential pair is not set (BRANNIC_OCR_SECRET_ID, BRANNIC_OCR_SECRET_KEY)");
  std::string url = settings_.endpoint;
  if (url.find("://") == std::string::npos) url = "https://" + url;
  const std::string body = json{{"ImageBase64", imageBase64}}.dump();
  // Whole seconds since the epoch; this one string goes into the timestamp header, the
  // Authorization header and the signed text, so the three agree.
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));

  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.hasBody = true;
  request.headers = {
      "Content-Type: application/json; charset=utf-8",
      std::string("X-TC-Action: ") + kAction,
      std::string("X-TC-Version: ") + kVersion,
      std::string("X-TC-Region: ") + kRegion,
      "X-TC-Timestamp: " + timestamp,
      "Authorization: BRANNIC-HMAC-SHA256 Credential=" + settings_.secretId +
          ", Timestamp=" + timestamp +
          ", Signature=" + signature(settings_.secretKey, timestamp, body),
      "Expect:",
  };
  // A service on the network: the environment's proxy applies (never to the
  // loopback). One recognition should take seconds; a minute is the limit,
  // so that a stalled service costs one screen a minute, not a job.
  request.useEnvironmentProxy = true;
  request.connectTimeout = 10;
  request.timeout = 60;
  http::Response answer;
  // Only a transport failure, an http::HttpError, becomes OcrError here; an answer that arrives
  // goes to parseAnswer with its status and body.
  try {
    http::Client client;
    answer = client.send(request);
  } catch (const http::HttpError& e) {
    throw OcrError(std::string("OCR: the request failed: ") + e.what());
  }
  return parseAnswer(answer.status, answer.body);
}

}  // namespace brannic
