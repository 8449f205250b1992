// The step action interpreter on the device simulator: each row, the first
// row that holds wins, where the pauses fall, commented lines, lines that
// cannot be read, and the same rows done at a screen region's centre.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "parsing/parsed_step.h"
#include "platform/values/errors.h"
#include "recording/replay.h"
#include "run_support.h"

namespace brannic {
namespace {

using runtest::Journal;
using Entries = std::vector<std::string>;

const std::string kPkg = "org.brannic.unchanged:id/";
const std::string kLookup = "el = driver.find_element_by_id('" + kPkg + "open_list')";

// On the Shelf app's start screen: the name field [40,220][1040,340] (centre
// 540,280) and the "Open list" button [40,400][1040,520] (centre 540,460).
enum class On { Nothing, Name, OpenList };

class ActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caps_ = runtest::fixtureCaps("unchanged", "old");
    bare_ = runtest::bareRepairer(caps_);
  }

  RepairV5& repairer() { return *bare_.repairer; }

  // A fresh session on the start screen, and the element the step acts on.
  std::optional<webdriver::Element> prepare(On on) {
    repairer().setDriver(replay::openSession(caps_));
    if (on == On::Name) return repairer().session().find_element_by_id(kPkg + "name");
    if (on == On::OpenList) return repairer().session().find_element_by_id(kPkg + "open_list");
    return std::nullopt;
  }

  Dict caps_;
  runtest::Bare bare_;
};

Dict step(const std::string& handle, const std::string& action) {
  return Dict{{"handle", handle}, {"action", action}};
}

struct Row {
  const char* what;
  std::string handle;
  std::string action;
  On on;
  Entries expected;
};

TEST_F(ActionsTest, EachRowFirstMatchWinsAndPausesWhereTheyFall) {
  const std::vector<Row> rows = {
      // The seven rows, and a tap at its recorded point.
      {"click", kLookup, "el.click()\n", On::OpenList, {"pause:1", "click", "tap:540,460"}},
      {"clear", kLookup, "el.clear()\n", On::Name, {"pause:1", "text:"}},
      {"send_keys", kLookup, "el.send_keys('Ann')\n", On::Name, {"pause:1", "text:Ann"}},
      {"send_keys reads the quoted text whole", kLookup, "el.send_keys('a(b)')\n", On::Name, {"pause:1", "text:a(b)"}},
      {"back, then the pause", "driver.back()", "\n", On::Nothing, {"back", "pause:1"}},
      {"key code, no pause", "driver.press_keycode(82)", "\n", On::Nothing, {"key:82"}},
      {"one-digit key code", "driver.press_keycode(4)", "\n", On::Nothing, {"key:4", "back"}},
      {"swipe, then the pause", "driver.swipe(540, 1500, 540, 500, 800)", "\n", On::Nothing,
       {"swipe:540,1500,540,500", "pause:1"}},
      {"long press", kLookup, "TouchAction(driver).long_press(el).wait(10000).perform()\n", On::Name,
       {"pause:1", "long_press:540,280"}},
      {"any gesture named by a touch action is the long press", kLookup, "TouchAction(driver).tap(el).perform()\n",
       On::Name, {"pause:1", "long_press:540,280"}},
      // The first row that holds decides.
      {"click before send_keys", kLookup, "el.click(); el.send_keys('x')\n", On::OpenList,
       {"pause:1", "click", "tap:540,460"}},
      {"clear before send_keys", kLookup, "el.clear(); el.send_keys('x')\n", On::Name, {"pause:1", "text:"}},
      {"the action before the handle", "driver.back()", "el.click()\n", On::OpenList,
       {"pause:1", "click", "tap:540,460"}},
      // A device step without element is done as such, whatever its next
      // line holds (a one-line lookup and click is a step of its own).
      {"back before a next line's click", "driver.back()", "driver.find_element_by_id('x').click()\n",
       On::Nothing, {"back", "pause:1"}},
      {"key code before a next line's send_keys", "driver.press_keycode(4)", "el.send_keys('x')\n", On::Nothing,
       {"key:4", "back"}},
      {"swipe before a next line's clear", "driver.swipe(540, 1500, 540, 500, 800)", "el.clear()\n", On::Nothing,
       {"swipe:540,1500,540,500", "pause:1"}},
      {"the handle before the touch action", "driver.swipe(540, 1500, 540, 500, 800)",
       "TouchAction(driver).long_press(el).wait(10000).perform()\n", On::Name, {"swipe:540,1500,540,500", "pause:1"}},
      // No row: nothing, not even a pause.
      {"blank action", kLookup, "\n", On::OpenList, {}},
      {"an action no row names", kLookup, "assert el.text == 'Open list'\n", On::OpenList, {}},
      // Commented lines.
      {"commented send_keys", kLookup, "#el.send_keys('x')\n", On::Name, {}},
      {"commented click", kLookup, "#el.click()\n", On::OpenList, {}},
      {"commented touch action", kLookup, "# TouchAction(driver).long_press(el).perform()\n", On::Name, {}},
      {"commented back", "#driver.back()", "\n", On::Nothing, {}},
      {"indented back is no comment", "  driver.back()", "\n", On::Nothing, {"back", "pause:1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::optional<webdriver::Element> el = prepare(row.on);
    Journal journal;
    repairer().performTestAction(step(row.handle, row.action), el);
    EXPECT_EQ(journal.entries(), row.expected);
  }
}

// The one function that performs device steps, as each phase asks it to:
// the same calls on the device, the pauses the grammar names for the phase.
TEST_F(ActionsTest, OneFunctionPerformsADeviceStepForEachPhase) {
  using C = DeviceStepCaller;
  struct Case {
    std::string handle;
    C caller;
    Entries expected;
  };
  const std::string swipe = "driver.swipe(540, 1500, 540, 500, 800)";
  const std::vector<Case> cases = {
      {"driver.back()", C::Recorder, {"back"}},
      {"driver.back()", C::RepairRun, {"back", "pause:1"}},
      {"driver.back()", C::PathReplay, {"back"}},
      {"driver.press_keycode(82)", C::Recorder, {"key:82"}},
      {"driver.press_keycode(82)", C::PathReplay, {"key:82"}},
      {swipe, C::Recorder, {"swipe:540,1500,540,500", "pause:1"}},
      {swipe, C::PathReplay, {"swipe:540,1500,540,500", "pause:1"}},
      {"driver.tap([(540, 460)])", C::Recorder, {"tap:540,460"}},
      {"driver.tap([(540, 460)])", C::RepairRun, {"tap:540,460", "pause:1"}},
      {"driver.tap([(540, 460)])", C::PathReplay, {"tap:540,460", "pause:1"}},
      // No device step: nothing, not even a pause.
      {kLookup, C::RepairRun, {}},
      {"time.sleep(3)", C::PathReplay, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle + " / " + std::to_string(static_cast<int>(c.caller)));
    prepare(On::Nothing);
    Dict s = step(c.handle, "\n");
    s.set("tapX", 540);
    s.set("tapY", 460);
    Journal journal;
    replay::performDeviceStep(repairer().session(), c.handle, parseStep(c.handle), s, c.caller);
    EXPECT_EQ(journal.entries(), c.expected);
  }
  // Every phase reads a key code by the call's argument: a blank after the
  // call is no part of the number.
  const std::string blankAfter = "driver.press_keycode(82) ";
  for (C caller : {C::RepairRun, C::Recorder, C::PathReplay}) {
    prepare(On::Nothing);
    Journal journal;
    replay::performDeviceStep(repairer().session(), blankAfter, parseStep(blankAfter), step(blankAfter, "\n"),
                              caller);
    EXPECT_EQ(journal.entries(), (Entries{"key:82"}));
  }
}

TEST_F(ActionsTest, ATapStepTapsItsRecordedPoint) {
  prepare(On::Nothing);
  Dict tap = step("driver.tap([(540, 460)])", "time.sleep(1)\n");
  tap.set("tapX", 540);
  tap.set("tapY", 460);
  Journal journal;
  repairer().performTestAction(tap, std::nullopt);
  EXPECT_EQ(journal.entries(), (Entries{"tap:540,460", "pause:1"}));
  EXPECT_EQ(runtest::sim().state()["screen"], "list");
}

TEST_F(ActionsTest, ATapStepTapsWhateverItsNextLineHolds) {
  prepare(On::Nothing);
  Dict tap = step("driver.tap([(540, 460)])", "driver.find_element_by_id('" + kPkg + "name').click()\n");
  tap.set("tapX", 540);
  tap.set("tapY", 460);
  Journal journal;
  repairer().performTestAction(tap, std::nullopt);
  EXPECT_EQ(journal.entries(), (Entries{"tap:540,460", "pause:1"}));
}

TEST_F(ActionsTest, SwipeLinePrintedBeforeItsNumbersAreRead) {
  prepare(On::Nothing);
  runtest::ConsoleLines console;
  Journal journal;
  repairer().performTestAction(step("driver.swipe(540, 1500, 540, 500, 800)", "\n"), std::nullopt);
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"driver.swipe(540, 1500, 540, 500, 800)"}));
}

// A line that cannot be read ends the try with an error that names it;
// what was done before the reading stays done.
TEST_F(ActionsTest, BadLinesEndWithAnErrorNamingTheLine) {
  struct Bad {
    const char* what;
    std::string handle;
    std::string action;
    On on;
    std::function<void(const std::function<void()>&)> expectThrow;
    Entries before;
    std::vector<std::string> printed;
  };
  auto indexError = [](const std::function<void()>& f) { EXPECT_THROW(f(), IndexError); };
  auto valueError = [](const std::function<void()>& f) { EXPECT_THROW(f(), ValueError); };
  auto runtimeError = [](const std::function<void()>& f) { EXPECT_THROW(f(), RuntimeError); };
  const std::string sixNumbers = "driver.swipe(540, 1500, 540, 500, 800, 1)";
  const std::string named = "driver.swipe(540, 1500, 540, 500, duration=800)";
  const std::vector<Bad> cases = {
      {"send_keys without its parenthesis", kLookup, "el.send_keys\n", On::Name, indexError, {"pause:1"}, {}},
      {"a swipe of six numbers", sixNumbers, "\n", On::Nothing, valueError, {}, {sixNumbers}},
      {"a swipe with a named argument", named, "\n", On::Nothing, valueError, {}, {named}},
      {"a key code that is no number", "driver.press_keycode(KEY)", "\n", On::Nothing, valueError, {}, {}},
      {"an element row without element", kLookup, "el.click()\n", On::Nothing, runtimeError, {"pause:1"}, {}},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<webdriver::Element> el = prepare(c.on);
    runtest::ConsoleLines console;
    Journal journal;
    std::string message;
    c.expectThrow([&] {
      try {
        repairer().performTestAction(step(c.handle, c.action), el);
      } catch (const Error& e) {
        message = e.what();
        throw;
      }
    });
    const std::string named_line = c.action.find("send_keys") != std::string::npos ? "send_keys" : c.handle;
    EXPECT_NE(message.find(named_line), std::string::npos) << message;
    EXPECT_EQ(journal.entries(), c.before);
    EXPECT_EQ(console.lines(), c.printed);
  }
}

TEST_F(ActionsTest, WithoutASessionOnlyRowlessStepsPass) {
  // Nothing is asked of the device when no row holds.
  repairer().performTestAction(step(kLookup, "\n"), std::nullopt);
  EXPECT_THROW(repairer().performTestAction(step("driver.back()", "\n"), std::nullopt), AttributeError);
}

// A vision candidate is acted on at its centre.
TEST_F(ActionsTest, RegionRowsActAtTheCentre) {
  const Dict nameRegion{{"x", 40}, {"y", 220}, {"w", 1000}, {"h", 120}, {"text", "Your name"}};
  const Dict buttonRegion{{"x", 40}, {"y", 400}, {"w", 1000}, {"h", 120}};
  struct Case {
    const char* what;
    std::string action;
    Dict region;
    Entries expected;
  };
  const std::vector<Case> cases = {
      {"click taps there", "el.click()\n", buttonRegion, {"pause:1", "tap:540,460"}},
      {"text entry taps, then types into the focused field", "el.send_keys('Hello')\n", nameRegion,
       {"pause:1", "tap:540,280", "text:Hello"}},
      {"clear taps, then empties the focused field", "el.clear()\n", nameRegion, {"pause:1", "tap:540,280", "text:"}},
      {"long press presses there", "TouchAction(driver).long_press(el).wait(10000).perform()\n", nameRegion,
       {"pause:1", "long_press:540,280"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare(On::Nothing);
    Journal journal;
    repairer().performTestActionAtRegion(step(kLookup, c.action), c.region);
    EXPECT_EQ(journal.entries(), c.expected);
  }
  EXPECT_EQ(runtest::sim().state()["screen"], "main");

  // Typing needs a focused field: a tap on no field leaves none.
  prepare(On::Nothing);
  const Dict title{{"x", 40}, {"y", 40}, {"w", 660}, {"h", 80}};
  EXPECT_EQ(devtest::errorName([&] { repairer().performTestActionAtRegion(step(kLookup, "el.send_keys('x')\n"), title); }),
            "no such element");
}

}  // namespace
}  // namespace brannic
