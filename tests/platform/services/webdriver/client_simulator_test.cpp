// The WebDriver client against the device simulator running the Notes
// fixture apps: every session operation the recorder and the repairer use,
// and the errors they can meet.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "support/device_servers.h"
#include "platform/os/process.h"
#include "platform/services/webdriver/webdriver.h"

namespace fs = std::filesystem;
using brannic::Dict;
using brannic::Json;
using brannic::Value;
using brannic::webdriver::Element;
using brannic::webdriver::Session;
using brannic::webdriver::WebDriverConnectionError;
using brannic::webdriver::WebDriverError;

using devtest::errorName;

namespace {

// Every test here runs against one shared simulator, whose state() reports the current session,
// package and screen.
devtest::Simulator& sim() { return devtest::sharedSimulator(); }

// Opens a Notes session on the shared simulator. Version v1 is the default; v2 is the version
// whose Save button is drawn on a canvas.
std::unique_ptr<Session> openNotes(const std::string& version = "v1") {
  return std::make_unique<Session>(devtest::notesCaps(version), sim().endpoint());
}

// When the simulator reports no screen name as a string, this gives "(none)", so a failed
// expectation prints that instead of a value that is not text.
std::string screenName() { return sim().state()["screen"].is_string()
                                       ? sim().state()["screen"].get<std::string>()
                                       : std::string("(none)"); }

// Reads a whole file as binary. A file that cannot be opened gives an empty string.
std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* const kNotes = "org.brannic.notes:id/";

// Builds the full resource id in the Notes package's namespace; the "bare id" case below shows
// that find by id also matches without this prefix.
std::string rid(const std::string& name) { return kNotes + name; }

}  // namespace

TEST(DeviceSession, CreationInstallsAndStartsTheAppOnItsLaunchScreen) {
  auto s = openNotes();
  EXPECT_FALSE(s->session_id().empty());
  EXPECT_TRUE(s->w3c());
  EXPECT_EQ(s->endpoint(), sim().endpoint());
  // The server got the capabilities in the W3C form.
  EXPECT_EQ(s->capabilities().get("appium:appPackage"), Value("org.brannic.notes"));
  EXPECT_EQ(s->capabilities().get("platformName"), Value("Android"));
  Json state = sim().state();
  EXPECT_EQ(state["session"], s->session_id());
  EXPECT_EQ(state["package"], "org.brannic.notes");
  EXPECT_EQ(state["screen"], "main");
  s->quit();
  // After quit, the simulator holds no session at all.
  EXPECT_TRUE(sim().state()["session"].is_null());
}

TEST(DeviceSession, CapabilitiesGetTheAppiumPrefixOutsideTheW3CSet) {
  Dict caps;
  caps["platformName"] = "Android";
  caps["app"] = "/x.apk";
  caps["appium:udid"] = "emulator-5554";
  caps["browserName"] = "";
  // platformName and browserName are W3C keys and keep their names; app gains the prefix; the
  // already-prefixed appium:udid is not prefixed twice; and the empty browserName is kept, not
  // dropped.
  Json w3c = brannic::webdriver::w3cCapabilities(caps);
  EXPECT_EQ(w3c, Json::parse(R"({"platformName": "Android", "appium:app": "/x.apk",
                                 "appium:udid": "emulator-5554", "browserName": ""})"));
}

TEST(DeviceSession, EndpointComesFromTheEnvironmentWithTheLocalDefault) {
  unsetenv("BRANNIC_APPIUM_URL");
  EXPECT_EQ(brannic::webdriver::appiumEndpoint(), "http://127.0.0.1:4723/wd/hub");
  // The setting is given with a trailing slash, and appiumEndpoint returns it without one.
  setenv("BRANNIC_APPIUM_URL", (sim().endpoint() + "/").c_str(), 1);
  EXPECT_EQ(brannic::webdriver::appiumEndpoint(), sim().endpoint());
  Session s(devtest::notesCaps("v1"));  // the default argument reads the setting
  EXPECT_EQ(s.endpoint(), sim().endpoint());
  s.quit();
  unsetenv("BRANNIC_APPIUM_URL");
}

TEST(DeviceSession, ImplicitWaitIsSetOnTheServer) {
  auto s = openNotes();
  // implicitly_wait takes seconds and the server reports milliseconds: 20 becomes 20000 and 0.5
  // becomes 500, so fractions are not truncated.
  s->implicitly_wait(20);
  EXPECT_EQ(s->execute("GET", "/timeouts")["implicit"], 20000);
  s->implicitly_wait(0.5);
  EXPECT_EQ(s->execute("GET", "/timeouts")["implicit"], 500);
  s->quit();
}

TEST(DeviceFind, ThreeStrategiesSingleAndPlural) {
  auto s = openNotes();
  struct Case {
    std::string what;
    std::function<Element()> one;
    std::function<std::vector<Element>()> all;
    std::vector<int> tops;  // the elements' y in page order
  };
  Session& d = *s;
  // The tops are in page order; the single find returns the first match, so its y must equal
  // tops.front().
  std::vector<Case> cases = {
      {"id", [&] { return d.find_element_by_id(rid("note_title")); },
       [&] { return d.find_elements_by_id(rid("note_title")); }, {390, 670, 950}},
      {"bare id", [&] { return d.find_element_by_id("note_date"); },
       [&] { return d.find_elements_by_id("note_date"); }, {510, 790, 1070}},
      {"accessibility id", [&] { return d.find_element_by_accessibility_id("Settings"); },
       [&] { return d.find_elements_by_accessibility_id("Settings"); }, {30}},
      {"class name", [&] { return d.find_element_by_class_name("android.widget.LinearLayout"); },
       [&] { return d.find_elements_by_class_name("android.widget.LinearLayout"); },
       {0, 360, 640, 920}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.one().location().at("y"), Value(c.tops.front()));
    auto all = c.all();
    ASSERT_EQ(all.size(), c.tops.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].location().at("y"), Value(c.tops[i]));
    }
  }
  // Two finds of one widget give two objects with the same id.
  auto a = d.find_element_by_id(rid("add_note"));
  auto b = d.find_element_by_accessibility_id("Settings");
  // == compares the elements' ids from the server: add_note and Settings differ, while a second
  // find of add_note gives a different object that still compares equal.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == d.find_element_by_id(rid("add_note")));
  s->quit();
}

TEST(DeviceFind, MissingElementIsNoSuchElementAndAnEmptyList) {
  auto s = openNotes();
  try {
    s->find_element_by_id(rid("nothing"));
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error(), "no such element");
    EXPECT_NE(e.message().find("could not be located"), std::string::npos);
    EXPECT_EQ(e.httpStatus(), 404);
    // rfind with position 0 tests only for a prefix: what() begins with the error name, then ": ".
    EXPECT_EQ(std::string(e.what()).rfind("no such element: ", 0), 0u);
  }
  EXPECT_EQ(errorName([&] { s->find_element_by_accessibility_id("Nothing"); }),
            "no such element");
  EXPECT_EQ(errorName([&] { s->find_element_by_class_name("android.widget.Nothing"); }),
            "no such element");
  // Unlike the single find, the plural find returns an empty list for no match rather than
  // throwing.
  EXPECT_TRUE(s->find_elements_by_id(rid("nothing")).empty());
  // The simulator has no css selector strategy and answers invalid selector rather than no such
  // element.
  EXPECT_EQ(errorName([&] { s->find_element("css selector", ".x"); }), "invalid selector");
  s->quit();
}

TEST(DeviceElement, LocationSizeAndRectInTheHostClientsForm) {
  auto s = openNotes();
  auto el = s->find_element_by_id(rid("add_note"));
  Dict loc = el.location();
  // The key order is part of the host client's form: location gives x then y, size gives height
  // then width, and rect gives x, y, width, height.
  EXPECT_EQ(loc.keys(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(loc.at("x"), Value(40));
  EXPECT_EQ(loc.at("y"), Value(200));
  EXPECT_TRUE(loc.at("x").isInt());
  Dict size = el.size();
  EXPECT_EQ(size.keys(), (std::vector<std::string>{"height", "width"}));
  EXPECT_EQ(size.at("height"), Value(120));
  EXPECT_EQ(size.at("width"), Value(1000));
  Dict rect = el.rect();
  EXPECT_EQ(Value(rect).repr(), "{'x': 40, 'y': 200, 'width': 1000, 'height': 120}");
  s->quit();
}

TEST(DeviceElement, ClickOpensTheScreenOfItsTransition) {
  auto s = openNotes();
  s->find_element_by_id(rid("add_note")).click();
  EXPECT_EQ(screenName(), "edit");
  // A click on a child without a handler goes to its clickable ancestor.
  s->back();
  s->find_elements_by_id(rid("note_title"))[2].click();
  EXPECT_EQ(screenName(), "detail");
  s->quit();
}

TEST(DeviceElement, SendKeysAndClearOnAnEditableField) {
  auto s = openNotes();
  s->find_element_by_id(rid("add_note")).click();
  auto title = s->find_element_by_id(rid("title_input"));
  // The non-ASCII text must come back unchanged both from text() and inside the page source.
  title.send_keys("Grüße (1)");
  EXPECT_EQ(title.text(), "Grüße (1)");
  EXPECT_NE(s->page_source().find("text=\"Grüße (1)\""), std::string::npos);
  title.send_keys("Again");  // the device replaces the field's text
  EXPECT_EQ(title.text(), "Again");
  auto body = s->find_element_by_accessibility_id("Body");
  EXPECT_EQ(body.text(), "Write here");
  body.clear();
  EXPECT_EQ(body.text(), "");
  // A field that is not editable refuses text.
  EXPECT_EQ(errorName([&] { s->find_element_by_id(rid("save")).send_keys("x"); }),
            "invalid element state");
  s->quit();
}

TEST(DeviceElement, CheckableWidgetTogglesOnClick) {
  auto s = openNotes();
  s->find_element_by_accessibility_id("Settings").click();
  auto box = s->find_element_by_id(rid("dark_theme"));
  // checked comes back as the string "false" or "true", not a boolean; an unknown attribute gives
  // an empty Value.
  EXPECT_EQ(box.get_attribute("checked"), Value("false"));
  box.click();
  EXPECT_EQ(box.get_attribute("checked"), Value("true"));
  EXPECT_EQ(box.get_attribute("no-such-attribute"), Value());
  s->quit();
}

TEST(DeviceActions, BackKeyCodeSwipeTapAndLongPress) {
  auto s = openNotes();
  struct Case {
    std::string what;
    std::function<void()> act;
    std::string screen;
  };
  std::vector<Case> cases = {
      {"key code 82 opens the menu", [&] { s->press_keycode(82); }, "note_menu"},
      {"back closes it", [&] { s->back(); }, "main"},
      {"swipe up opens the archive", [&] { s->swipe(540, 1500, 540, 500, 800); }, "archive"},
      {"key code 4 is back", [&] { s->press_keycode(4); }, "main"},
      {"tap on the second note", [&] { s->tap({{540, 780}}); }, "detail"},
      {"back again", [&] { s->back(); }, "main"},
      {"long press on a note", [&] {
         s->long_press(s->find_elements_by_id(rid("note_title"))[1], 10000);
       }, "note_menu"},
      {"back", [&] { s->back(); }, "main"},
      {"a held tap is a long press", [&] { s->tap({{540, 500}}, 800); }, "note_menu"},
  };
  // The cases run in order and share one session, so each starts on the screen the one before it
  // left; reordering them changes the expected screens.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    EXPECT_EQ(screenName(), c.screen);
  }
  // The gestures reached the device where the caller meant them.
  Json swipe = sim().lastEvent("swipe");
  EXPECT_EQ(swipe["x1"], 540);
  EXPECT_EQ(swipe["y1"], 1500);
  EXPECT_EQ(swipe["x2"], 540);
  EXPECT_EQ(swipe["y2"], 500);
  // lastEvent gives the most recent event of its kind. The held tap at (540, 500) came after the
  // long press on a note, so its point is what is checked here.
  Json press = sim().lastEvent("long_press");
  EXPECT_EQ(press["x"], 540);
  EXPECT_EQ(press["y"], 500);
  s->quit();
}

TEST(DeviceActions, LongPressIsOneW3CPointerSequence) {
  auto s = openNotes();
  auto el = s->find_element_by_id(rid("add_note"));
  // The chain is only built and turned into W3C actions, never performed, so the screen does not
  // change.
  brannic::webdriver::TouchAction chain(*s);
  chain.long_press(el).wait(10000);
  Json actions = chain.w3cActions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]["type"], "pointer");
  EXPECT_EQ(actions[0]["parameters"]["pointerType"], "touch");
  std::vector<std::string> types;
  for (const auto& a : actions[0]["actions"]) types.push_back(a["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"pointerMove", "pointerDown", "pause", "pause",
                                             "pointerUp"}));
  EXPECT_EQ(actions[0]["actions"][0]["origin"]["element-6066-11e4-a52e-4f735466cecf"], el.id());
  // Index 3 is the wait of 10000 ms. The pause at index 2 comes before it, and pointerUp is added
  // at the end although no release was asked for.
  EXPECT_EQ(actions[0]["actions"][3]["duration"], 10000);
  // A wait before a move is the move's duration (the swipe form).
  brannic::webdriver::TouchAction swipe(*s);
  swipe.press(1, 2).wait(300).move_to(3, 4).release();
  Json moves = swipe.w3cActions()[0]["actions"];
  // Four actions: the press gives a move and a down, the wait adds no action of its own, then
  // comes the move carrying 300 ms, then the up.
  ASSERT_EQ(moves.size(), 4u);
  EXPECT_EQ(moves[2]["type"], "pointerMove");
  EXPECT_EQ(moves[2]["duration"], 300);
  s->quit();
}

TEST(DeviceScreen, PageSourceIsInTheUiAutomator2Form) {
  auto s = openNotes();
  const std::string xml = s->page_source();
  EXPECT_EQ(xml.rfind("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>", 0), 0u);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(xml.c_str()));
  pugi::xml_node root = doc.child("hierarchy");
  ASSERT_TRUE(root);
  EXPECT_STREQ(root.attribute("class").value(), "hierarchy");
  EXPECT_STREQ(root.attribute("rotation").value(), "0");
  EXPECT_STREQ(root.attribute("width").value(), "1080");
  EXPECT_STREQ(root.attribute("height").value(), "1920");
  // Every element must carry all 18 of these attributes, as the form the recorder and repairer
  // read.
  const std::vector<std::string> attrs = {
      "index", "package", "class", "text", "resource-id", "content-desc", "checkable",
      "checked", "clickable", "enabled", "focusable", "focused", "long-clickable", "password",
      "scrollable", "selected", "bounds", "displayed"};
  int count = 0;
  for (pugi::xpath_node n : doc.select_nodes("/hierarchy//*")) {
    ++count;
    pugi::xml_node el = n.node();
    EXPECT_STREQ(el.name(), el.attribute("class").value());
    for (const auto& a : attrs) EXPECT_TRUE(el.attribute(a.c_str())) << el.name() << " " << a;
  }
  // The main screen of v1 holds exactly 16 elements below the root.
  EXPECT_EQ(count, 16);
  pugi::xml_node add =
      doc.select_node("//*[@resource-id='org.brannic.notes:id/add_note']").node();
  // The bounds agree with the element's rect: 40 + 1000 = 1040 and 200 + 120 = 320.
  EXPECT_STREQ(add.attribute("bounds").value(), "[40,200][1040,320]");
  EXPECT_STREQ(add.attribute("text").value(), "Add note");
  EXPECT_STREQ(add.attribute("clickable").value(), "true");
  EXPECT_STREQ(add.attribute("index").value(), "1");
  s->quit();
}

TEST(DeviceScreen, ScreenshotIsADeterministicPngOfTheScreen) {
  devtest::TempDir dir;
  auto s = openNotes("v2");
  s->find_element_by_id(rid("fab_add")).click();
  const std::string a = dir.path() + "/a.png";
  const std::string b = dir.path() + "/b.png";
  EXPECT_TRUE(s->get_screenshot_as_file(a));
  // Two shots of an unchanged screen must be byte-for-byte equal, which is what the comparison
  // with b checks.
  EXPECT_TRUE(s->get_screenshot_as_file(b));
  const std::string bytes = readBytes(a);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes, readBytes(b));
  cv::Mat img = cv::imread(a);
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(img.cols, 1080);
  EXPECT_EQ(img.rows, 1920);
  // The Save button of version 2 is drawn on a canvas: it is on the screen
  // (button grey inside its box) but not in the page source.
  cv::Vec3b grey = img.at<cv::Vec3b>(970, 60);
  EXPECT_EQ(grey, cv::Vec3b(224, 224, 224));
  EXPECT_EQ(s->page_source().find("org.brannic.notes:id/save"), std::string::npos);
  EXPECT_EQ(errorName([&] { s->find_element_by_id(rid("save")); }), "no such element");
  // ... and a tap where it is drawn still works it.
  s->tap({{540, 1020}});
  EXPECT_EQ(screenName(), "main");
  // An unwritable path gives false, as with the host client.
  EXPECT_FALSE(s->get_screenshot_as_file(dir.path() + "/missing/folder/c.png"));
  s->quit();
}

TEST(DeviceScreen, ScreenshotTextIsReadableByOcr) {
  devtest::TempDir dir;
  auto s = openNotes();
  const std::string path = dir.path() + "/main.png";
  ASSERT_TRUE(s->get_screenshot_as_file(path));
  s->quit();
  cv::Mat grey = cv::imread(path, cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(grey.empty());
  tesseract::TessBaseAPI ocr;
  // A null data path lets Tesseract use its default location for the English data.
  ASSERT_EQ(ocr.Init(nullptr, "eng"), 0);
  // Each crop holds a single widget's text, so single-line segmentation is used.
  ocr.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  struct Case {
    cv::Rect box;  // the widget's bounds
    std::string text;
  };
  const std::vector<Case> cases = {
      {{40, 40, 660, 80}, "Notes"},             // white on the toolbar's blue
      {{40, 200, 1000, 120}, "Add note"},       // a button
      {{40, 390, 1000, 110}, "Shopping list"},  // plain text
      {{40, 1070, 1000, 100}, "21 May"},        // small grey text
  };
  for (const auto& c : cases) {
    // The clone makes a standalone copy of the region; SetImage is given its step explicitly, and
    // one byte per pixel for grey.
    cv::Mat crop = grey(c.box).clone();
    ocr.SetImage(crop.data, crop.cols, crop.rows, 1, static_cast<int>(crop.step));
    char* raw = ocr.GetUTF8Text();
    const std::string text = raw ? raw : "";
    // Tesseract's text buffer is the caller's to free, with delete[].
    delete[] raw;
    // A substring match tolerates the newline and any stray characters OCR adds around the text.
    EXPECT_NE(text.find(c.text), std::string::npos) << c.text << " read as: " << text;
  }
  ocr.End();
}

TEST(DeviceErrors, StaleElements) {
  auto s = openNotes();
  auto add = s->find_element_by_id(rid("add_note"));
  add.click();
  // The element's screen is covered: stale ...
  EXPECT_EQ(errorName([&] { add.location(); }), "stale element reference");
  // ... until it is shown again.
  s->back();
  // The same element object works again once its screen is shown, so staleness depends on the
  // screen, not on the handle.
  EXPECT_EQ(add.location().at("y"), Value(200));
  // After its session was quit, the server no longer knows the session.
  s->quit();
  EXPECT_EQ(errorName([&] { add.click(); }), "invalid session id");
  EXPECT_EQ(errorName([&] { s->page_source(); }), "invalid session id");
}

TEST(DeviceErrors, NewSessionEndsAnEarlierOneNeverQuit) {
  auto first = openNotes();
  auto el = first->find_element_by_id(rid("add_note"));
  el.click();
  // Opening a second session without quitting the first ends the first and restarts the app, which
  // is why the screen is main again after the click to edit.
  auto second = openNotes();
  EXPECT_EQ(screenName(), "main");  // the app was started afresh
  EXPECT_EQ(errorName([&] { first->page_source(); }), "invalid session id");
  EXPECT_EQ(errorName([&] { el.rect(); }), "invalid session id");
  EXPECT_NE(second->page_source().find("Add note"), std::string::npos);
  second->quit();
}

TEST(DeviceErrors, SessionNotCreatedForAMissingPackage) {
  Dict caps = devtest::notesCaps("v1");
  caps["app"] = "/nonexistent/notes.apk";
  try {
    // The session is built with the bad path directly in a try, because the error is raised while
    // the session is being created.
    Session s(caps, sim().endpoint());
    FAIL() << "no error";
  } catch (const WebDriverError& e) {
    EXPECT_EQ(e.error(), "session not created");
    EXPECT_NE(e.message().find("/nonexistent/notes.apk"), std::string::npos);
  }
}

TEST(DeviceErrors, UnreachableServerIsAConnectionErrorNamingTheEndpoint) {
  // The port comes from devtest::HeldPort; the test expects nothing to answer on it, so the
  // connection itself fails.
  const devtest::HeldPort unused;
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(unused.port()) + "/wd/hub";
  try {
    Session s(devtest::notesCaps("v1"), endpoint);
    FAIL() << "no error";
  } catch (const WebDriverConnectionError& e) {
    EXPECT_EQ(e.endpoint(), endpoint);
    EXPECT_NE(std::string(e.what()).find(endpoint), std::string::npos);
    // It is an operating-system error for the host.
    EXPECT_NE(dynamic_cast<const brannic::OSError*>(&e), nullptr);
  }
}

TEST(DeviceErrors, UnknownRouteIsUnknownCommand) {
  auto s = openNotes();
  EXPECT_EQ(errorName([&] { s->execute("GET", "/no/such/route"); }), "unknown command");
  s->quit();
}

TEST(DeviceLegacy, AServerAnsweringInTheLegacyFormIsServedByTheLegacyRoutes) {
  // This simulator answers in the legacy protocol, and the same Session calls must work through
  // the legacy routes.
  devtest::Simulator legacy("mjsonwp");
  Session s(devtest::notesCaps("v1"), legacy.endpoint());
  EXPECT_FALSE(s.w3c());
  // In the legacy form the capabilities come back without the appium: prefix.
  EXPECT_EQ(s.capabilities().get("appPackage"), Value("org.brannic.notes"));
  s.implicitly_wait(20);
  EXPECT_EQ(s.execute("GET", "/timeouts")["implicit"], 20000);
  auto el = s.find_elements_by_id(rid("note_title"))[1];
  EXPECT_EQ(Value(el.location()).repr(), "{'x': 40, 'y': 670}");
  EXPECT_EQ(Value(el.size()).repr(), "{'height': 110, 'width': 1000}");
  // Legacy status codes become the W3C error names.
  EXPECT_EQ(errorName([&] { s.find_element_by_id("none"); }), "no such element");
  s.swipe(540, 1500, 540, 500, 800);
  EXPECT_EQ(legacy.state()["screen"], "archive");
  // The swipe moved to the archive screen, so the note element found on main is stale there.
  EXPECT_EQ(errorName([&] { el.click(); }), "stale element reference");
  s.quit();
}

TEST(DeviceAdb, StandInAdbListsAndRemovesTheSimulatorsPackages) {
  auto s = openNotes();
  s->quit();
  // PATH is saved so it can be restored; an unset PATH is saved as empty.
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The tools directory goes first on PATH, so the adb started below is the one that talks to the
  // simulator named by BRANNIC_SIM_URL.
  setenv("PATH", (devtest::sourceDir() + "/tools:" + oldPath).c_str(), 1);
  setenv("BRANNIC_SIM_URL", sim().url().c_str(), 1);
  // A proxy of the environment (here one where nothing listens) must not be
  // used for the loopback simulator.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  std::vector<std::string> lines;
  brannic::runStreaming({"adb", "shell", "pm", "list", "packages"},
                        [&](const std::string& line) { lines.push_back(line); });
  EXPECT_NE(std::find(lines.begin(), lines.end(), "package:org.brannic.notes\n"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "package:com.android.settings\n"), lines.end());
  auto removed = brannic::runAndWait({"adb", "uninstall", "org.brannic.notes"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.output, "Success\n");
  auto again = brannic::runAndWait({"adb", "uninstall", "org.brannic.notes"});
  // A second uninstall of a package already removed must exit non-zero.
  EXPECT_NE(again.exitCode, 0);
  auto listed = brannic::runAndWait({"adb", "shell", "pm", "list", "packages"});
  EXPECT_EQ(listed.output.find("org.brannic.notes"), std::string::npos);
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("BRANNIC_SIM_URL");
  unsetenv("http_proxy");
}
