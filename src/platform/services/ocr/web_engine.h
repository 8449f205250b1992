// The OCR web-service client (libcurl), used when BRANNIC_OCR_ENDPOINT is
// set.
//
// One request per call: an HTTP POST to the endpoint (a URL; a bare host
// gets "https://") with the JSON body {"ImageBase64": "<Screenshot text>"}
// and nothing else, and the headers
//   Content-Type: application/json; charset=utf-8
//   X-TC-Action: GeneralBasicOCR      X-TC-Version: 2018-11-19
//   X-TC-Region: ap-guangzhou         X-TC-Timestamp: <unix seconds>
//   Authorization: BRANNIC-HMAC-SHA256 Credential=<secret id>,
//                  Timestamp=<unix seconds>, Signature=<hex>
// where the signature is the lower-case hex HMAC-SHA256, under the secret
// key, of the five lines (joined by "\n")
//   GeneralBasicOCR, 2018-11-19, ap-guangzhou, <unix seconds>,
//   <lower-case hex SHA-256 of the body>.
// The secret key itself never leaves the process.
//
// The answer is JSON: {"Response": {"TextDetections": [{"DetectedText": ..,
// "Confidence": .., "ItemPolygon": {"X": .., "Y": .., "Width": ..,
// "Height": ..}}, ...]}}, or {"Response": {"Error": {"Code": ..,
// "Message": ..}}} for a refusal.
//
// Raised as OcrError (the request failed): no credential pair in the
// environment, a transport failure or time-out (10 s to connect, 60 s in
// all), an error answer, an HTTP status other than 2xx, a body that is not
// JSON or has no "Response" with "TextDetections". Not OcrError: a
// detection that lacks a member (KeyError) or holds one of the wrong kind
// (TypeError); those pass to the caller unchanged.
#pragma once

#include <string>
#include <vector>

#include "platform/services/ocr/ocr.h"

namespace brannic {

class WebOcrEngine : public OcrEngine {
 public:
  static constexpr const char* kAction = "GeneralBasicOCR";
  static constexpr const char* kVersion = "2018-11-19";
  static constexpr const char* kRegion = "ap-guangzhou";

  explicit WebOcrEngine(OcrSettings settings);
  std::vector<OcrDetection> detect(const std::string& imageBase64) override;

  // The signature of the Authorization header for a body and a timestamp.
  static std::string signature(const std::string& secretKey, const std::string& timestamp,
                               const std::string& body);
  // Reads the detections of an answer body (see above).
  static std::vector<OcrDetection> parseAnswer(long httpStatus, const std::string& body);

 private:
  OcrSettings settings_;
};

}  // namespace brannic
