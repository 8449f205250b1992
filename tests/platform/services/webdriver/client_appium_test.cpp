// The WebDriver client against a real Appium server (Appium 3 with its fake
// driver), started on loopback for each test program run.
// scripts/install-appium.sh (run by the test command) installs Appium into
// .deps/appium; without it the tests are skipped here, and fail on CI, which
// must always run them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "support/device_servers.h"
#include "platform/services/webdriver/webdriver.h"

using brannic::Dict;
using brannic::Json;
using brannic::Value;
using brannic::webdriver::Element;
using brannic::webdriver::Session;
using brannic::webdriver::WebDriverError;

using devtest::errorName;

namespace {

class AppiumConformance : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!devtest::appiumInstalled()) return;
    server_ = new devtest::AppiumServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!devtest::appiumInstalled()) {
      const std::string why = "Appium is not installed in " + devtest::appiumHome() +
                              " (run scripts/install-appium.sh)";
      const char* ci = std::getenv("CI");
      if (ci != nullptr && *ci != '\0') FAIL() << why;
      GTEST_SKIP() << why;
    }
    Dict caps;
    caps["platformName"] = "Fake";
    caps["automationName"] = "Fake";
    caps["deviceName"] = "Fake";
    caps["app"] = std::string(BRANNIC_TEST_DATA_DIR) + "/fake-app.xml";
    session_ = std::make_unique<Session>(caps, server_->endpoint());
  }

  void TearDown() override {
    if (session_) {
      try {
        session_->quit();
      } catch (const std::exception&) {
      }
    }
  }

  static devtest::AppiumServer* server_;
  std::unique_ptr<Session> session_;
};

devtest::AppiumServer* AppiumConformance::server_ = nullptr;

}  // namespace

TEST_F(AppiumConformance, SessionAndImplicitWait) {
  Session& s = *session_;
  EXPECT_FALSE(s.session_id().empty());
  EXPECT_TRUE(s.w3c());
  EXPECT_EQ(s.capabilities().get("automationName"), Value("Fake"));
  s.implicitly_wait(20);
  EXPECT_EQ(s.execute("GET", "/timeouts")["implicit"], 20000);
}

TEST_F(AppiumConformance, FindsByTheThreeStrategies) {
  Session& s = *session_;
  // The fake driver matches ids and accessibility ids on one attribute and
  // class names on the tag.
  EXPECT_EQ(s.find_element_by_id("save").rect().get("y"), Value(900));
  EXPECT_EQ(s.find_element_by_accessibility_id("save").rect().get("y"), Value(900));
  EXPECT_EQ(s.find_element_by_class_name("MockInputField").rect().get("y"), Value(700));
  auto byId = s.find_elements_by_id("note");
  auto byAcc = s.find_elements_by_accessibility_id("note");
  auto byClass = s.find_elements_by_class_name("MockButton");
  ASSERT_EQ(byId.size(), 3u);
  ASSERT_EQ(byAcc.size(), 3u);
  ASSERT_EQ(byClass.size(), 4u);
  EXPECT_EQ(byId[1].location().get("y"), Value(120));
  EXPECT_EQ(byAcc[2].location().get("y"), Value(230));
  EXPECT_EQ(byClass[3].location().get("y"), Value(900));
  EXPECT_TRUE(s.find_elements_by_id("nothing").empty());
}

TEST_F(AppiumConformance, FailedFindIsNoSuchElement) {
  try {
    session_->find_element_by_id("nothing");
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error(), "no such element");
    EXPECT_EQ(e.httpStatus(), 404);
    EXPECT_FALSE(e.message().empty());
  }
}

TEST_F(AppiumConformance, RectLocationAndSize) {
  Element note = session_->find_elements_by_id("note")[0];
  // The server reports 10.5; the location is rounded as the host client
  // rounds it (half to even), the rect and size are as reported.
  EXPECT_EQ(Value(note.rect()).repr(), "{'x': 20, 'y': 10.5, 'width': 500, 'height': 100}");
  EXPECT_EQ(Value(note.location()).repr(), "{'x': 20, 'y': 10}");
  EXPECT_EQ(Value(note.size()).repr(), "{'height': 100, 'width': 500}");
  Element input = session_->find_element_by_id("title_input");
  EXPECT_EQ(Value(input.location()).repr(), "{'x': 20, 'y': 700}");
}

TEST_F(AppiumConformance, ClickClearAndSendKeys) {
  Element save = session_->find_element_by_id("save");
  save.click();
  save.click();
  EXPECT_EQ(save.get_attribute("clicks"), Value("2"));
  Element input = session_->find_element_by_id("title_input");
  input.send_keys("Groceries");
  EXPECT_EQ(input.text(), "Groceries");
  input.clear();
  EXPECT_EQ(input.text(), "");
}

TEST_F(AppiumConformance, PageSourceAndScreenshot) {
  Session& s = *session_;
  EXPECT_NE(s.page_source().find("<title>Conformance app</title>"), std::string::npos);
  devtest::TempDir dir;
  const std::string path = dir.path() + "/screen.png";
  EXPECT_TRUE(s.get_screenshot_as_file(path));
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_GT(bytes.str().size(), 100u);
}

TEST_F(AppiumConformance, PointerActionsAreAccepted) {
  Session& s = *session_;
  Element note = s.find_elements_by_id("note")[1];
  s.tap({{100, 200}});
  s.tap({{100, 200}, {300, 400}}, 500);
  s.swipe(540, 1500, 540, 500, 800);
  s.long_press(note, 10000);
  // The fake driver keeps every action sequence it received.
  const Json kind = {{"type", "actions"}};
  Json log = s.execute("POST", "/se/log", &kind);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].size(), 2u);  // two fingers
  Json press = log[3][0];
  EXPECT_EQ(press["type"], "pointer");
  EXPECT_EQ(press["parameters"]["pointerType"], "touch");
  EXPECT_EQ(press["actions"][0]["origin"]["element-6066-11e4-a52e-4f735466cecf"], note.id());
  Json swipe = log[2][0]["actions"];
  EXPECT_EQ(swipe[0]["x"], 540);
  EXPECT_EQ(swipe[0]["y"], 1500);
  EXPECT_EQ(swipe[2]["y"], 500);
  EXPECT_EQ(swipe[2]["duration"], 800);
}

TEST_F(AppiumConformance, CommandsTheFakeDriverLacksGiveTheServersError) {
  // The fake driver has no back key and no key codes: the server's own
  // error names reach the caller.
  EXPECT_EQ(errorName([&] { session_->back(); }), "unknown method");
  EXPECT_EQ(errorName([&] { session_->press_keycode(4); }), "unknown command");
}

TEST_F(AppiumConformance, QuitEndsTheSession) {
  Element save = session_->find_element_by_id("save");
  session_->quit();
  EXPECT_EQ(errorName([&] { session_->page_source(); }), "invalid session id");
  EXPECT_EQ(errorName([&] { save.click(); }), "invalid session id");
  session_.reset();
}
