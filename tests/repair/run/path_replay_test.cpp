// The recorded path between two screen states and its replay on the
// simulator: the look-ahead and its clamping, the first start step winning,
// and the replay's rules, stops and caught failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsing/step_keys.h"
#include "platform/os/interrupt.h"
#include "recording/replay.h"
#include "run_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using Entries = std::vector<std::string>;

// Steps that carry only their screen numbers.
List onScreens(const std::vector<std::int64_t>& screens) {
  // Each step is a new Dict, so two steps with the same screen number are still told apart by is()
  // in positions(); the {1, 1, 2} case relies on this.
  List steps;
  for (std::int64_t s : screens) steps.append(Dict{{"sIndex", s}});
  return steps;
}

// The positions of a path's steps in `testCase`.
std::vector<int> positions(const List& path, const List& testCase) {
  // Every test case index whose step is() a path step is collected, so a path step taken from
  // another test case adds nothing, and the size check after the call notices it.
  std::vector<int> out;
  for (const Value& p : path)
    for (std::size_t i = 0; i < testCase.size(); ++i)
      if (testCase[i].asDict().is(p.asDict())) out.push_back(static_cast<int>(i));
  return out;
}

// Worked traces: in {1, 0, 0, 0, 0, 0, 3} the target lies six positions after the start, so a
// bound of 5 yields no path while a bound of 6 yields the six steps 0..5; in {1, 0, 0, 3, 1, 3}
// the start at 0 wins although the start at 4 would give the shorter path {4}.
TEST(FindPendedPath, LookAheadStartStepAndClamping) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::int64_t>> testCases;
    Value from, to;
    std::int64_t upperStep;
    int testCase;  // where the path lies
    std::vector<int> expected;
  };
  const std::vector<Case> cases = {
      {"the steps before the target", {{1, 2, 3}}, Value(1), Value(3), 5, 0, {0, 1}},
      {"target six positions on, default bound", {{1, 0, 0, 0, 0, 0, 3}}, Value(1), Value(3), 5, 0, {}},
      {"target six positions on, bound 6", {{1, 0, 0, 0, 0, 0, 3}}, Value(1), Value(3), 6, 0, {0, 1, 2, 3, 4, 5}},
      {"same state right after the start", {{1, 1, 2}}, Value(1), Value(1), 5, 0, {0}},
      {"the nearest target wins", {{1, 3, 3}}, Value(1), Value(3), 5, 0, {0}},
      {"the first start step wins over a shorter later path", {{1, 0, 0, 3, 1, 3}}, Value(1), Value(3), 5, 0,
       {0, 1, 2}},
      {"a later test case when the first has none", {{1, 2}, {0, 1, 3}}, Value(1), Value(3), 5, 1, {1}},
      {"the target only in the next test case", {{1, 2}, {3, 4}}, Value(1), Value(3), 5, 0, {}},
      {"a screen number as text matches nothing", {{1, 2, 3}}, Value("1"), Value(3), 5, 0, {}},
      {"a bound of 0 examines nothing", {{1, 3}}, Value(1), Value(3), 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List tcl;
    for (const auto& screens : c.testCases) tcl.append(onScreens(screens));
    // Empty caps and no session: only the test case list built above is given to the repairer.
    runtest::Bare bare = runtest::bareRepairer(Dict(), tcl);
    const List path = bare.repairer->findPendedPath(c.from, c.to, c.upperStep);
    // Positions are searched only in the test case the case names; together with the size check
    // below, every path step must come from that test case.
    EXPECT_EQ(positions(path, tcl[static_cast<std::size_t>(c.testCase)].asList()), c.expected);
    EXPECT_EQ(path.size(), c.expected.size());
  }
}

TEST(FindPendedPath, ALastStartStepOnTheTargetStateEndsTheSearchEmpty) {
  // The only step on state 2 ends its test case: its look-ahead sees only
  // itself, the target is the start, the path is empty, and the later test
  // case (which holds (2, 2) neighbours) is not examined.
  List tcl{onScreens({1, 2}), onScreens({2, 2})};
  runtest::Bare bare = runtest::bareRepairer(Dict(), tcl);
  EXPECT_TRUE(bare.repairer->findPendedPath(Value(2), Value(2)).empty());
  // The default bound is 5.
  List far{Value(onScreens({1, 0, 0, 0, 0, 3}))};
  runtest::Bare b2 = runtest::bareRepairer(Dict(), far);
  EXPECT_EQ(b2.repairer->findPendedPath(Value(1), Value(3)).size(), 5u);
}

// ---------------------------------------------------------------- replay

const std::string kPkg = "org.brannic.unchanged:id/";

// The action "\n" is an empty action line. According to the tests below, a needRepair of None or
// "" makes the replay pass the step over, while false, 0 and 0.0 still have it performed.
Dict device(const std::string& handle, Value needRepair = Value(true)) {
  return Dict{{"handle", handle}, {"action", "\n"}, {"needRepair", needRepair}, {"isHeuristic", 0}};
}

class PathReplayTest : public runtest::LiveUnchangedApp {
 protected:
  // The file is read again on every call, so the result holds everything logged since SetUp,
  // across all loop iterations of a test.
  std::vector<std::string> log() { return runtest::logMessages(bare_.logPath()); }
};

TEST_F(PathReplayTest, DeviceStepsWaitsTapsAndElementSteps) {
  Dict tap = device("driver.tap([(540, 300)])", Value(0));
  tap.set("tapX", 540);
  tap.set("tapY", 300);
  Dict open = device("el3 = driver.find_element_by_id('" + kPkg + "open_list')", Value("yes"));
  open.set("action", "el3.click()\n");
  open.set("targetNode", Dict{{"class", "android.widget.Button"},
                              {"resource-id", kPkg + "open_list"},
                              {"idIndex", 0},
                              {"classIndex", 0}});
  const List path{device("driver.press_keycode(82)"),  // the menu
                  device("driver.back()", Value(false)),
                  device("driver.swipe(540, 1500, 540, 500, 800)"),  // the archive
                  device("time.sleep(0.5)", Value(0.0)),
                  tap,  // the book: its detail
                  device("driver.back()"), device("driver.back()"),
                  open};
  runtest::ConsoleLines console;
  runtest::Journal journal;
  repairer().instrumentGivenTestPath(Value(path));
  // pause:1 follows the swipe and the tap and comes before the element step's click; the key press
  // and the backs carry no pause of their own.
  EXPECT_EQ(journal.entries(), (Entries{"key:82", "back", "swipe:540,1500,540,500", "pause:1", "pause:0.5",
                                        "tap:540,300", "pause:1", "back", "back", "pause:1", "click", "tap:540,460"}));
  ASSERT_FALSE(console.lines().empty());
  // Of all the steps, only the swipe has a console line before it.
  EXPECT_EQ(console.lines()[0], "driver.swipe(540, 1500, 540, 500, 800)");
  EXPECT_EQ(runtest::sim().state()["screen"], "list");
  // The element step's lookup logged its candidate; nothing failed.
  const std::vector<std::string> lines = log();
  // Exactly one message, starting with the lookup's prefix (rfind at 0 is a prefix test).
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("candidate here is:", 0), 0u);
}

TEST_F(PathReplayTest, BlanksBeforeAParenthesisChangeNoStep) {
  // The last handle also has leading blanks and a tab before its parenthesis; it still becomes
  // pause:2.
  const List path{device("driver.press_keycode (82)"), device("driver.back ()"),
                  device("driver.swipe (540, 1500, 540, 500, 800)"), device("time.sleep (0.5)"),
                  device("    time.sleep\t(2)")};
  runtest::Journal journal;
  repairer().instrumentGivenTestPath(Value(path));
  EXPECT_EQ(journal.entries(),
            (Entries{"key:82", "back", "swipe:540,1500,540,500", "pause:1", "pause:0.5", "pause:2"}));
  EXPECT_TRUE(log().empty());
}

TEST_F(PathReplayTest, StopsAndPassesOver) {
  struct Case {
    const char* what;
    List path;
    Entries expected;
  };
  // Only isHeuristic differs from a plain device step.
  Dict heuristic = device("driver.press_keycode(3)");
  heuristic.set("isHeuristic", 1);
  const std::vector<Case> cases = {
      {"an empty path", List{}, {}},
      {"isHeuristic stops the replay", List{device("driver.press_keycode(82)"), heuristic, device("driver.back()")},
       {"key:82"}},
      {"needRepair None or empty passes the step over",
       List{device("driver.press_keycode(82)", Value()), device("driver.press_keycode(4)", Value("")),
            device("driver.press_keycode(66)", Value(2))},
       {"key:66"}},
      {"commented device steps are element steps without element (caught)", List{device("#driver.back()")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new journal starts at the simulator's last event, so entries from earlier cases are left
    // out.
    runtest::Journal journal;
    repairer().instrumentGivenTestPath(Value(c.path));
    EXPECT_EQ(journal.entries(), c.expected);
  }
  // Only the commented step failed: one log line.
  EXPECT_EQ(log(), (std::vector<std::string>{"global repair failed."}));
}

TEST_F(PathReplayTest, AFailureEndsTheReplayWithOneLogLine) {
  struct Case {
    const char* what;
    List path;
    Entries expected;
    std::vector<std::string> printed;
  };
  Dict noTarget = device("el = driver.find_element_by_id('" + kPkg + "open_list')");
  noTarget.set("action", "el.click()\n");
  Dict noNeed = device("driver.back()");
  noNeed.erase("needRepair");
  // Six numbers are given where the other swipes pass five.
  const std::string four = "driver.swipe(540, 1500, 540, 500, 800, 1)";  // a TypeError in Python
  const std::vector<Case> cases = {
      {"an element step without targetNode", List{device("driver.press_keycode(82)"), noTarget, device("driver.back()")},
       {"key:82"}, {}},
      {"a swipe of six numbers, printed first", List{device(four), device("driver.back()")}, {}, {four}},
      {"a step without needRepair", List{noNeed}, {}, {}},
      {"a path that is no list", List{}, {}, {}},
  };
  std::size_t expectedLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runtest::ConsoleLines console;
    runtest::Journal journal;
    // This case's List{} is not used: a text Value stands in for the path.
    if (std::string(c.what) == "a path that is no list")
      repairer().instrumentGivenTestPath(Value("steps"));
    else
      repairer().instrumentGivenTestPath(Value(c.path));
    EXPECT_EQ(journal.entries(), c.expected);
    EXPECT_EQ(console.lines(), c.printed);
    // The log accumulates across cases, so after the n-th case exactly n failure lines are
    // expected.
    ++expectedLines;
    EXPECT_EQ(log(), std::vector<std::string>(expectedLines, "global repair failed."));
  }
}

// A stop request (Ctrl-C in the host) ends the replay as a stop, not as a
// failed replay: it reaches the caller and nothing is logged.
TEST_F(PathReplayTest, AStopRequestReachesTheCallerUnlogged) {
  {
    // The override ends with the block, so the stop hook is gone before clearInterrupt runs.
    devtest::ServiceOverride services;
    services.stopRequested([] { return true; });
    EXPECT_THROW(repairer().instrumentGivenTestPath(Value(List{device("time.sleep(1)")})), Interrupted);
  }
  clearInterrupt();
  EXPECT_TRUE(log().empty());
}

TEST_F(PathReplayTest, WithoutASessionTheFirstDeviceStepFails) {
  // A second repairer with the same caps but no setDriver, so it has no session; its failure line
  // goes to its own log.
  runtest::Bare none = runtest::bareRepairer(caps_);
  none.repairer->instrumentGivenTestPath(Value(List{device("driver.back()")}));
  EXPECT_EQ(runtest::logMessages(none.logPath()), (std::vector<std::string>{"global repair failed."}));
}

TEST_F(PathReplayTest, AVisionTargetIsActedOnAtItsCentre) {
  Dict step = device("el = driver.find_element_by_id('" + kPkg + "open_list')");
  step.set("action", "el.click()\n");
  // Centre: x = 40 + 1000/2 = 540, y = 400 + 120/2 = 460, which is the tap expected below.
  step.set("targetNode", Dict{{"x", 40}, {"y", 400}, {"w", 1000}, {"h", 120}, {"text", "Open list"}});
  runtest::Journal journal;
  repairer().instrumentGivenTestPath(Value(List{step}));
  EXPECT_EQ(journal.entries(), (Entries{"pause:1", "tap:540,460"}));
  EXPECT_EQ(runtest::sim().state()["screen"], "list");
}

}  // namespace
}  // namespace brannic
