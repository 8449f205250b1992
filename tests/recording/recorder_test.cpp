// The old-version recording on the device simulator running the Notes app:
// the replay rows, the captures around trailing waits, the removal of the
// installed app and the errors that end a test case.
#include "recording/record_screen_and_widget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "parsing/script_parser.h"
#include "platform/values/errors.h"
#include "support/device_servers.h"

namespace fs = std::filesystem;

namespace brannic {
namespace {

// One simulator serves every test, so its event log and session state carry over from test to
// test.
devtest::Simulator& sim() { return devtest::sharedSimulator(); }

// Every parsed script starts with these lines; each kDriver line that follows begins a new test
// case.
const std::string kHeader =
    "import time\n"
    "from appium import webdriver\n"
    "desired_caps = {}\n";
const std::string kDriver = "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n";

using devtest::slurp;

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder finds the simulator through these variables, and the tools folder goes first on
    // PATH so its programs are found before the system's.
    setenv("BRANNIC_APPIUM_URL", sim().endpoint().c_str(), 1);
    setenv("BRANNIC_SIM_URL", sim().url().c_str(), 1);
    std::string path = devtest::sourceDir() + "/tools:" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    // Each test gets a fresh output folder inside its temporary directory, and the records' file
    // paths point below it.
    output_ = dir_.path() + "/out";
    fs::create_directory(output_);
  }

  // Parses `body` as a test script into records whose files lie in the
  // temporary folder.
  List parse(const std::string& body) {
    // The script is rewritten on every call, so each parse sees only this body after the header.
    std::string script = dir_.path() + "/script.py";
    std::ofstream(script) << kHeader << body;
    return TestCaseParse(script, output_, "notes").getTestCaseList();
  }

  // Records the test cases on the old Notes app and returns the console.
  std::string record(const List& testCaseList) {
    // Capabilities and package of version v1 of the Notes app.
    Dict caps = devtest::notesCaps("v1");
    RecordScreenAndWidget recorder(devtest::notesPackage("v1"), testCaseList, caps);
    ::testing::internal::CaptureStdout();
    // The console is stored in console_ before rethrowing so that tests of failing recordings can
    // still read it. Reading it also ends the capture, which must happen before the next
    // CaptureStdout.
    try {
      recorder.instrumentDriver();
    } catch (...) {
      console_ = ::testing::internal::GetCapturedStdout();
      throw;
    }
    console_ = ::testing::internal::GetCapturedStdout();
    return console_;
  }

  // Keeps the simulator events whose kind is in kinds, in log order; the log may also hold events
  // from earlier tests.
  static std::vector<Json> events(const std::set<std::string>& kinds) {
    std::vector<Json> out;
    const Json state = sim().state();
    for (const Json& e : state["events"])
      if (kinds.count(e["kind"].get<std::string>())) out.push_back(e);
    return out;
  }

  // console_ holds the console of the last record call, kept even when that call threw.
  devtest::TempDir dir_;
  std::string output_;
  std::string console_;
};

TEST_F(RecorderTest, ReplayRowsLocateActAndRecordWidgets) {
  // A lookup and the action on its element make one step, so these fifteen lines give eleven
  // steps. For example, el1 and its click are step 1, while el6, with no action, stands alone.
  List tcl = parse(kDriver +
                   "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\n"
                   "el1.click()\n"
                   "el2 = driver.find_element_by_accessibility_id('Title')\n"
                   "el2.send_keys('a(b)')\n"
                   "el3 = driver.find_element_by_class_name('android.widget.EditText')\n"
                   "el3.clear()\n"
                   "driver.back()\n"
                   "el4 = driver.find_elements_by_id('org.brannic.notes:id/note_title')[-1]\n"
                   "TouchAction(driver).long_press(el4).wait(10000).perform()\n"
                   "driver.press_keycode(4)\n"
                   "driver.swipe(540, 1500, 540, 500, 800)\n"
                   "el6 = driver.find_elements_by_class_name('android.widget.TextView')[1]\n"
                   "driver.tap([(540, 275)])\n"
                   "el7 = driver.find_element_by_xpath('//anything')\n"
                   "time.sleep(0.5)\n");
  std::string console = record(tcl);

  const List& steps = tcl[0].asList();
  ASSERT_EQ(steps.size(), 11u);
  // Lookups record the element's x, y, w, h; every other step records an empty dict.
  const char* const widgets[] = {
      "{'x': 40, 'y': 200, 'w': 1000, 'h': 120}",  // add_note
      "{'x': 40, 'y': 220, 'w': 1000, 'h': 120}",  // Title by accessibility id
      "{'x': 40, 'y': 220, 'w': 1000, 'h': 120}",  // first EditText
      "{}",                                        // back
      "{'x': 40, 'y': 950, 'w': 1000, 'h': 110}",  // last note title
      "{}",                                        // key code
      "{}",                                        // swipe
      "{'x': 40, 'y': 220, 'w': 1000, 'h': 110}",  // second TextView of the archive
      "{}",                                        // tap
      "{'x': 40, 'y': 220, 'w': 1000, 'h': 110}",  // no row: the kept element
      "{}",                                        // wait
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Dict& step = steps[i].asDict();
    EXPECT_EQ(step.get("widget").repr(), widgets[i]) << step.get("handle").str();
    // Index 10 is the wait: it has no captures of its own, and only the step before it carries the
    // closing screen.
    bool wait = i == 10;
    EXPECT_EQ(step.contains("nextXml"), i == 9) << i;
    if (wait) continue;
    // Every other step keeps its page source both in the record and in its file; bytes 1 to 3 of a
    // PNG file read "PNG".
    EXPECT_THAT(step.get("xml").str(), ::testing::StartsWith("<?xml"));
    EXPECT_EQ(slurp(step.get("xmlPathInit").str()), step.get("xml").str());
    EXPECT_EQ(slurp(step.get("screenshotPathInit").str()).substr(1, 3), "PNG");
  }
  // The closing screen of the test case lies on the step before the wait.
  const Dict& last = steps[9].asDict();
  EXPECT_THAT(last.get("nextXml").str(), ::testing::HasSubstr("Old recipes"));
  EXPECT_EQ(slurp(last.get("xmlPathNext").str()), last.get("nextXml").str());
  EXPECT_TRUE(fs::exists(last.get("screenshotPathNext").str()));

  // What the device did, in order.
  std::vector<std::string> done;
  // Each kind is tagged with what it carried: the typed text, the key code or the tap point.
  std::vector<Json> all = events({"click", "text", "back", "long_press", "key", "swipe", "tap"});
  for (const Json& e : all) {
    std::string kind = e["kind"];
    if (kind == "text") kind += ":" + e["text"].get<std::string>();
    if (kind == "key") kind += ":" + std::to_string(e["code"].get<int>());
    if (kind == "tap") kind += ":" + std::to_string(e["x"].get<int>()) + "," + std::to_string(e["y"].get<int>());
    done.push_back(kind);
  }
  // IsSupersetOf checks neither order nor extra events, which earlier tests can add to the shared
  // log.
  EXPECT_THAT(done, ::testing::IsSupersetOf({"click", "text:a(b)", "back", "long_press", "key:4", "swipe",
                                             "tap:540,275"}));
  EXPECT_THAT(console, ::testing::HasSubstr("\nuninstall the existing app...\n\n"));
  // Test cases are counted from 0 and steps from 1.
  EXPECT_THAT(console, ::testing::HasSubstr("==========test case 0 start===========\n"));
  EXPECT_THAT(console, ::testing::HasSubstr("perform test step 1: el1 = driver.find_element_by_id("));
  EXPECT_THAT(console, ::testing::HasSubstr("record test element x,y,w,h: 40,200,1000,120\n"));
  EXPECT_THAT(console, ::testing::HasSubstr("driver.swipe(540, 1500, 540, 500, 800)\n"));
  EXPECT_THAT(console, ::testing::HasSubstr("test step 11 start\n"));
  EXPECT_THAT(console, ::testing::HasSubstr("\n==========test case 0 end===========\n"));
  // The recording closes its session when done.
  EXPECT_TRUE(sim().state()["session"].is_null());
}

TEST_F(RecorderTest, ClosingCapturesAroundTrailingWaitsAndSwipes) {
  const std::string add = "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\nx = 1\n";
  // Four kDriver lines give four test cases; step(k, i) is step i of test case k.
  List tcl = parse(kDriver + add + "driver.swipe(540, 1500, 540, 500, 800)\n" +  // ends with a swipe
                   kDriver + add + "time.sleep(1)\ntime.sleep(1)\n" +            // two waits
                   kDriver + add + "time.sleep(1)\ntime.sleep(1)\ntime.sleep(1)\n" +  // three waits
                   kDriver + add + "x = 2\n");                                    // ends with the lookup
  record(tcl);
  auto step = [&](std::size_t k, std::size_t i) { return tcl[k].asList()[i].asDict(); };
  // A swipe at the end: no closing screen at all.
  EXPECT_FALSE(step(0, 0).contains("nextXml"));
  EXPECT_FALSE(step(0, 1).contains("nextXml"));
  // The path key is present even though no file was written there.
  EXPECT_FALSE(fs::exists(step(0, 1).get("xmlPathNext").str()));
  // Two waits: the lookup gets it at the first wait, the first wait (no
  // files of its own) at the second.
  EXPECT_TRUE(step(1, 0).contains("nextXml"));
  EXPECT_TRUE(fs::exists(step(1, 0).get("xmlPathNext").str()));
  EXPECT_TRUE(fs::exists(step(1, 0).get("screenshotPathNext").str()));
  EXPECT_TRUE(step(1, 1).contains("nextXml"));
  // The second wait, the last step of its test case, gets no closing screen.
  EXPECT_FALSE(step(1, 2).contains("nextXml"));
  // Three waits: the lookup gets none.
  EXPECT_FALSE(step(2, 0).contains("nextXml"));
  EXPECT_TRUE(step(2, 2).contains("nextXml"));
  // A lookup at the end gets the screen after it.
  EXPECT_TRUE(step(3, 0).contains("nextXml"));
  EXPECT_TRUE(fs::exists(step(3, 0).get("screenshotPathNext").str()));
}

TEST_F(RecorderTest, EveryListedLineWithThePackageIdRunsOneRemoval) {
  // A stand-in adb of this test alone: it lists three packages and logs
  // every call.
  std::string bin = dir_.path() + "/bin";
  fs::create_directory(bin);
  std::string log = dir_.path() + "/adb.log";
  // Every call appends its arguments to the log; on "shell" it prints three package lines, two of
  // which contain org.brannic.notes.
  std::ofstream(bin + "/adb") << "#!/bin/sh\n"
                                 "echo \"$@\" >> '" << log << "'\n"
                                 "if [ \"$1\" = shell ]; then\n"
                                 "  printf 'package:org.brannic.notes\\npackage:com.other\\npackage:org.brannic.notes.pro\\n'\n"
                                 "fi\n";
  // Owner read, write and execute rights make the script runnable.
  fs::permissions(bin + "/adb", fs::perms::owner_all);
  std::string path = bin + ":" + std::getenv("PATH");
  // Placed before the tools folder so this adb is found first.
  setenv("PATH", path.c_str(), 1);

  std::string console = record(List{});
  // One listing, then one removal per listed line containing the package id. Both
  // org.brannic.notes and org.brannic.notes.pro match, and each removal names org.brannic.notes;
  // com.other is skipped.
  EXPECT_EQ(slurp(log),
            "shell pm list packages\n"
            "uninstall org.brannic.notes\n"
            "uninstall org.brannic.notes\n");
  // With no test cases, only the removal notice and the process banner are printed.
  EXPECT_EQ(console,
            "\nuninstall the existing app...\n\n"
            "\nprocess 1----record screenshot and element in the old version n\n\n");
}

TEST_F(RecorderTest, AFailedClassLookupEndsTheJobWithItsLineAndQuitsTheSession) {
  // The line, the locator and the index as a number are printed; an index
  // that is no integer fails its conversion after the first two lines.
  struct Case {
    std::string index;
    std::string printed;  // the console from the handle on
    bool conversionError;
  };
  const std::string handle = "el = driver.find_elements_by_class_name('android.widget.Button')";
  // Spaces inside the brackets still read as 7. "x" fails its conversion with ValueError, while a
  // readable index fails the lookup itself with RuntimeError.
  const Case cases[] = {
      {"[7]", handle + "[7]\nandroid.widget.Button\n7\n", false},
      {"[ 7 ]", handle + "[ 7 ]\nandroid.widget.Button\n7\n", false},
      {"[x]", handle + "[x]\nandroid.widget.Button\n", true},
  };
  for (const Case& c : cases) {
    List tcl = parse(kDriver + handle + c.index + "\nx = 1\n");
    try {
      record(tcl);
      ADD_FAILURE() << "no error for " << c.index;
    } catch (const ValueError&) {
      EXPECT_TRUE(c.conversionError) << c.index;
    } catch (const RuntimeError& e) {
      EXPECT_FALSE(c.conversionError) << c.index;
      EXPECT_THAT(e.what(), ::testing::HasSubstr(handle + c.index));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("index 7)"));
    }
    // console_ holds the whole run, so the last printing of the line marks where this case's
    // output starts, and everything from there must equal printed.
    std::size_t at = console_.rfind(handle + c.index + "\n");
    ASSERT_NE(at, std::string::npos) << console_;
    EXPECT_EQ(console_.substr(at), c.printed) << c.index;
    // Even after an error, the session is left closed.
    EXPECT_TRUE(sim().state()["session"].is_null()) << c.index;
  }
}

TEST_F(RecorderTest, ConsoleOfATestCaseLineByLine) {
  // A stand-in adb that lists no package: nothing is removed.
  std::string bin = dir_.path() + "/bin";
  fs::create_directory(bin);
  // This adb prints nothing, so the listing finds no package, yet the removal notice is printed
  // all the same.
  std::ofstream(bin + "/adb") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin + "/adb", fs::perms::owner_all);
  std::string path = bin + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);

  const std::string lookup = "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')";
  // Two test cases: a lookup with its click and a wait, then a back followed by a plain assignment
  // line.
  List tcl = parse(kDriver + lookup + "\nel1.click()\ntime.sleep(1)\n" + kDriver + "driver.back()\nx = 1\n");
  std::string console = record(tcl);
  // Each step starts after a blank line, 84 '=' signs and another blank line.
  const std::string bar = "\n" + std::string(84, '=') + "\n\n";
  // The wait prints only its start line, with no capture, and the "x = 1" line prints nothing at
  // all.
  EXPECT_EQ(console,
            "\nuninstall the existing app...\n\n"
            "\nprocess 1----record screenshot and element in the old version n\n\n"
            "==========test case 0 start===========\n"
            "\nwaiting...\n\n" +
                bar +
                "test step 1 start\n"
                "screen capture before test step 1\n"
                "perform test step 1: " +
                lookup +
                "\n"
                "record test element x,y,w,h: 40,200,1000,120\n" +
                bar +
                "test step 2 start\n"
                "\n==========test case 0 end===========\n"
                "==========test case 1 start===========\n"
                "\nwaiting...\n\n" +
                bar +
                "test step 1 start\n"
                "screen capture before test step 1\n"
                "perform test step 1: driver.back()\n"
                "\n==========test case 1 end===========\n");
}

TEST_F(RecorderTest, ErrorsOfStepsPassUp) {
  struct Case {
    std::string body;
    std::string what;
  };
  // One case per failure: an id not on screen, index 3 past the listed note titles, an xpath
  // lookup before any element was located, and a sleep whose argument is not a number.
  const Case cases[] = {
      {"el = driver.find_element_by_id('org.brannic.notes:id/nothing')\nx = 1\n", "no such element"},
      {"el = driver.find_elements_by_id('org.brannic.notes:id/note_title')[3]\nx = 1\n",
       "list index out of range"},
      {"el = driver.find_element_by_xpath('//a')\nx = 1\n", "no element has been located yet"},
      {"time.sleep(x)\n", "read only as a number"},
  };
  for (const Case& c : cases) {
    List tcl = parse(kDriver + c.body);
    try {
      record(tcl);
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const std::exception& e) {
      // Only part of each message is checked, and the session must still end closed.
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.what)) << c.body;
    }
    EXPECT_TRUE(sim().state()["session"].is_null()) << c.body;
  }
}

TEST_F(RecorderTest, AScreenshotThatCannotBeSavedIsAnErrorAtItsStep) {
  List tcl = parse(kDriver + "el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')\nx = 1\n");
  // Removing the folder that the first step saves into makes saving its screenshot fail with
  // OSError.
  fs::remove_all(output_ + "/notes/0");
  EXPECT_THROW(record(tcl), OSError);
}

TEST(GetXmlAsFile, WritesReplacesOrSkips) {
  devtest::TempDir dir;
  std::string path = dir.path() + "/a.xml";
  // A second write replaces the first, non-ASCII text included.
  RecordScreenAndWidget::get_xml_as_file("first text", path);
  RecordScreenAndWidget::get_xml_as_file("<é/>", path);
  EXPECT_EQ(slurp(path), "<é/>");
  // An empty path writes nothing and raises nothing, while a missing parent folder raises OSError.
  RecordScreenAndWidget::get_xml_as_file("x", "");
  EXPECT_THROW(RecordScreenAndWidget::get_xml_as_file("x", dir.path() + "/missing/a.xml"), OSError);
}

}  // namespace
}  // namespace brannic
