// The OCR web-service client against the stand-in service on loopback, and
// the choice of engine.
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "platform/services/ocr/sha256.h"
#include "platform/services/ocr/tesseract_engine.h"
#include "platform/services/ocr/web_engine.h"
#include "vision/image_util.h"
#include "vision_support.h"

namespace brannic {
namespace {

using namespace testing_support;
using nlohmann::json;

// Test credentials; the stand-in checks requests against them.
const char* kId = "AKIDbrannicStandInTestCredential0001";
const char* kKey = "brannicStandInTestSecretKey00001";

// Builds one detection in the service's JSON form, with the polygon given as X, Y, Width and
// Height.
json det(const std::string& text, double conf, int x, int y, int w, int h) {
  return {{"DetectedText", text}, {"Confidence", conf},
          {"ItemPolygon", {{"X", x}, {"Y", y}, {"Width", w}, {"Height", h}}}};
}

// One OcrStandIn serves the whole suite. It reads its expected credentials when it starts, so they
// are set only around its constructor; each test then points the client at it through env.
class WebOcr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    (void)workDir();
    ScopedEnv creds{{"BRANNIC_OCR_SECRET_ID", kId}, {"BRANNIC_OCR_SECRET_KEY", kKey}};
    // workDir is called first, so the child process starts in the temporary directory.
    standIn = new OcrStandIn();
  }
  static void TearDownTestSuite() {
    delete standIn;
    standIn = nullptr;
  }
  // Clears the request count and every canned answer, so each test starts with a count of 0.
  void SetUp() override {
    standIn->reset();
    standIn->setAnswers(json::object());
  }
  // Points the client at the stand-in with the right credentials.
  ScopedEnv env{{"BRANNIC_OCR_ENDPOINT", standIn->url()},
                {"BRANNIC_OCR_SECRET_ID", kId},
                {"BRANNIC_OCR_SECRET_KEY", kKey}};
  std::string image = pngBase64(flatScreen(40, 30, cv::Scalar(1, 2, 3)));

  // The env member reads standIn->url() while each test object is built. gtest runs SetUpTestSuite
  // before that, so the pointer is already set.
  static OcrStandIn* standIn;
};
OcrStandIn* WebOcr::standIn = nullptr;

TEST_F(WebOcr, TheEnvironmentChoosesTheEngine) {
  // A non-empty endpoint picks the web engine. Setting it to empty picks Tesseract, and local
  // restores the endpoint when the test ends.
  EXPECT_NE(dynamic_cast<WebOcrEngine*>(makeOcrEngine().get()), nullptr);
  ScopedEnv local{{"BRANNIC_OCR_ENDPOINT", ""}};
  EXPECT_NE(dynamic_cast<TesseractOcrEngine*>(makeOcrEngine().get()), nullptr);
}

TEST_F(WebOcr, ACannedAnswerInOrderFromASignedRequest) {
  // Answers are keyed by the SHA-256 hex of the Base64 image text, and the two detections come
  // back in the order given.
  standIn->setAnswers({{sha256Hex(image),
                        {{"TextDetections", {det("Save", 99, 10, 60, 40, 20), det("设置", 80, 1, 2, 3, 4)}}}}});
  std::vector<OcrDetection> d = makeOcrEngine()->detect(image);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].DetectedText, "Save");
  EXPECT_EQ(d[0].Confidence, 99);
  EXPECT_EQ(d[0].ItemPolygon.X, 10);
  EXPECT_EQ(d[0].ItemPolygon.Y, 60);
  EXPECT_EQ(d[0].ItemPolygon.Width, 40);
  EXPECT_EQ(d[0].ItemPolygon.Height, 20);
  EXPECT_EQ(d[1].DetectedText, "设置");
  // The status records the last request: only ImageBase64 was sent, and the signature was valid.
  json status = standIn->status();
  EXPECT_EQ(status["count"], 1);
  EXPECT_EQ(status["last"]["fields"], json::array({"ImageBase64"}));
  EXPECT_EQ(status["last"]["action"], "GeneralBasicOCR");
  EXPECT_EQ(status["last"]["version"], "2018-11-19");
  EXPECT_EQ(status["last"]["region"], "ap-guangzhou");
  EXPECT_EQ(status["last"]["signed"], true);
}

TEST_F(WebOcr, TextBlocksThroughTheServiceAreCached) {
  // The key "*" answers any image. The detection with confidence 79 is dropped and the one with 80
  // is kept.
  standIn->setAnswers({{"*", {{"TextDetections", {det("low", 79, 0, 100, 5, 5), det("ok", 80, 0, 50, 5, 5)}}}}});
  ImageUtil u(image);
  List blocks = u.get_text_block();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].asDict().at("text"), Value("ok"));
  // The second call returns the same List object and makes no second request.
  EXPECT_TRUE(u.get_text_block().is(blocks));
  EXPECT_EQ(standIn->count(), 1);
}

TEST_F(WebOcr, FailedRequestsAreLoggedWithoutSecretsAndRetried) {
  struct Case {
    json answer;
    const char* logged;
  };
  json refused = {{"Error", {{"Code", "FailedOperation.ImageDecodeFailed"}, {"Message", "bad image"}}}};
  json malformed = {{"Malformed", "<html>gateway</html>"}};
  json status502 = {{"Status", 502}, {"Body", "upstream down"}};
  json nothing = {{"TextDetections", json::array()}};
  const std::vector<Case> cases = {
      {refused, "OCR: the service refused the request: [FailedOperation.ImageDecodeFailed] bad image"},
      {malformed, "OCR: the service's answer is not JSON"},
      {status502, "OCR: the service answered HTTP 502"},
      {nothing, nullptr},  // no detection: no line, still retried
  };
  // Each case makes two calls on one ImageUtil. Neither a failure nor an empty answer is cached,
  // so both calls reach the service and each failure logs the same line.
  for (const Case& c : cases) {
    standIn->reset();
    standIn->setAnswers({{"*", c.answer}});
    MainLogTail log;
    ImageUtil u(image);
    EXPECT_TRUE(u.get_text_block().empty()) << c.answer.dump();
    EXPECT_TRUE(u.get_text_block().empty()) << c.answer.dump();
    EXPECT_EQ(standIn->count(), 2) << c.answer.dump();
    std::vector<std::string> lines = log.messages();
    if (c.logged) {
      EXPECT_EQ(lines, (std::vector<std::string>{c.logged, c.logged}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(WebOcr, BadCredentialsAreRefusedAndNeverShown) {
  // A signature made with this key fails. The error names the service's code but contains neither
  // the ID nor any part of the key.
  ScopedEnv wrong{{"BRANNIC_OCR_SECRET_KEY", "notTheKeyTheStandInExpects000000"}};
  try {
    makeOcrEngine()->detect(image);
    ADD_FAILURE() << "no error";
  } catch (const OcrError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("AuthFailure.SignatureFailure"), std::string::npos) << text;
    EXPECT_EQ(text.find(kId), std::string::npos);
    EXPECT_EQ(text.find("notTheKey"), std::string::npos);
  }
  EXPECT_EQ(standIn->status()["last"]["signed"], false);
}

TEST_F(WebOcr, MissingCredentialsSendNothing) {
  // An empty ID or key makes detect throw before any request is sent.
  for (const char* name : {"BRANNIC_OCR_SECRET_ID", "BRANNIC_OCR_SECRET_KEY"}) {
    ScopedEnv none{{name, ""}};
    EXPECT_THROW(makeOcrEngine()->detect(image), OcrError) << name;
  }
  EXPECT_EQ(standIn->count(), 0);
}

TEST_F(WebOcr, ADetectionLackingAMemberPassesToTheCaller) {
  json broken = det("x", 99, 1, 60, 3, 4);
  broken["ItemPolygon"].erase("Height");
  // The first detection is complete; the second lacks Height.
  standIn->setAnswers({{"*", {{"TextDetections", {det("fine", 99, 1, 60, 3, 4), broken}}}}});
  ImageUtil u(image);
  // KeyError reaches the caller and text_block stays empty, so the complete first detection is not
  // kept. The next call asks the service again and meets the TypeError.
  EXPECT_THROW(u.get_text_block(), KeyError);
  EXPECT_TRUE(u.text_block.empty());
  json wrongKind = det("y", 99, 1, 60, 3, 4);
  wrongKind["DetectedText"] = 5;
  standIn->setAnswers({{"*", {{"TextDetections", json::array({wrongKind})}}}});
  EXPECT_THROW(u.get_text_block(), TypeError);
}

TEST_F(WebOcr, AnUnreachableServiceIsAnOcrErrorWithoutTheEndpoint) {
  // A second OcrStandIn is started and then stopped, so its URL names a port on which nothing
  // answers.
  OcrStandIn gone;
  const std::string url = gone.url();
  gone.stop();
  ScopedEnv there{{"BRANNIC_OCR_ENDPOINT", url}};
  MainLogTail log;
  ImageUtil u(image);
  EXPECT_TRUE(u.get_text_block().empty());
  const std::vector<std::string> lines = log.messages();
  // The failure is logged once, and the line does not contain the loopback address.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("OCR: the request failed"), std::string::npos);
  EXPECT_EQ(lines[0].find("127.0.0.1"), std::string::npos);
}

TEST(Signature, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // RFC 4231, cases 1 and 6 (a key longer than the block).
  EXPECT_EQ(toHex(hmacSha256(std::string(20, '\x0b'), "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(toHex(hmacSha256(std::string(131, '\xaa'),
                             "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

}  // namespace
}  // namespace brannic
