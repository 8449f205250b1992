// The repair run on the device simulator, scenario by scenario: each fixture
// app pair of fixtures/apps is recorded on its old version (process 1), then
// every test case is run on the new version through real sessions, and the
// step records, the result, the console, the log and the files of <k>_/ are
// checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "parsing/step_keys.h"
#include "platform/os/clock.h"
#include "platform/values/errors.h"
#include "platform/os/interrupt.h"
#include "recording/replay.h"
#include "run_support.h"
#include "support/service_override.h"

namespace brannic {
namespace {

using runtest::Journal;
using Lines = std::vector<std::string>;

std::size_t count(const Lines& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool has(const Lines& lines, const std::string& line) { return count(lines, line) > 0; }

// The position of `line` in `lines` at or after `from`, or npos.
std::size_t indexOf(const Lines& lines, const std::string& line, std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i] == line) return i;
  return std::string::npos;
}

struct CaseRun {
  bool result = false;
  Lines console;
};

CaseRun runCase(runtest::Recorded& r, std::int64_t k) {
  runtest::ConsoleLines console;
  CaseRun out;
  out.result = r.repairer->instrumentDriver(k, Value());
  out.console = console.lines();
  return out;
}


// Every step that is not a wait has its new screenshot and hierarchy file
// in <k>_/ once the run has come to it; a wait has none.
void expectCaptured(const Dict& step, bool captured) {
  const std::string shot = step.at(stepkey::screenshotPath).asStr();
  const std::string xml = step.at(stepkey::xmlPath).asStr();
  EXPECT_NE(shot.find("_/"), std::string::npos) << shot;
  EXPECT_EQ(runtest::nonEmptyFile(shot), captured) << shot;
  EXPECT_EQ(runtest::nonEmptyFile(xml), captured) << xml;
}

const Dict& mapOf(const Value& v) { return v.asDict(); }

std::string idOf(const Value& targetNode) { return targetNode.asDict().get("resource-id").str(); }

// What the candidate search left in a step's record: whether the step
// needs repair, the candidates tried and their bound, and the resource id
// of the element taken. An entry left out is not checked.
struct SearchRecord {
  std::optional<bool> needRepair;
  std::optional<std::int64_t> tries;
  std::optional<std::int64_t> bound;
  std::optional<std::string> targetId;
};

void expectSearchRecord(const Dict& step, const SearchRecord& want) {
  if (want.needRepair) EXPECT_EQ(step.get(stepkey::needRepair), Value(*want.needRepair));
  if (want.tries) EXPECT_EQ(step.get(stepkey::hasTryCandidateNum), Value(*want.tries));
  if (want.bound) EXPECT_EQ(step.get(stepkey::candidateUpperBound), Value(*want.bound));
  if (want.targetId) EXPECT_EQ(idOf(step.get(stepkey::targetNode)), *want.targetId);
}

// The device's session is still the repairer's: the run left it open.
void expectSessionLeftOpen(const runtest::Recorded& r) {
  ASSERT_TRUE(r.repairer->driver().has_value());
  EXPECT_EQ(runtest::sim().state()["session"], r.repairer->driver()->session_id());
}

// Nothing to repair: every step is sure, the locators stand, the device
// steps (wait, element actions, long press, back, key code, swipe, tap)
// are done as recorded.
TEST(RepairRunScenario, UnchangedAppEveryStepSure) {
  runtest::Recorded r = runtest::recordScenario("unchanged");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);

  const List steps = r.testCaseList[0].asList();
  ASSERT_EQ(steps.size(), 12u);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Dict step = steps[i].asDict();
    const std::string handle = step.at(stepkey::handle).asStr();
    const bool wait = handle.rfind("time.sleep", 0) == 0;
    const bool lookup = handle.find("find_element") != std::string::npos;
    if (!wait) expectCaptured(step, true);
    if (lookup) {
      // The recorded locator already designates the partner.
      EXPECT_EQ(step.get(stepkey::needRepair), Value(false));
      EXPECT_EQ(step.get(stepkey::hasTryCandidateNum), Value(0));
      EXPECT_EQ(step.get(stepkey::candidateUpperBound), Value(1));
      EXPECT_TRUE(step.get(stepkey::targetNode).isDict());
    } else {
      // Waits and device steps: nothing written.
      EXPECT_EQ(step.get(stepkey::needRepair), Value(!wait));
      EXPECT_FALSE(step.contains(stepkey::targetNode));
    }
    EXPECT_FALSE(step.contains(stepkey::additionAction));
    EXPECT_FALSE(step.contains(stepkey::transitionSteps));
  }
  EXPECT_EQ(idOf(steps[4].asDict().get(stepkey::targetNode)), "org.brannic.unchanged:id/row");
  EXPECT_EQ(mapOf(steps[4].asDict().get(stepkey::targetNode)).get("text"), Value("Emma"));

  // The console: the preparation, each handle, the waits' seconds, the
  // device steps' own lines and "isChecked" after every performed step.
  const Lines& c = run.console;
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ((Lines{c[0], c[1], c[2], c[3], c[4], c[5]}), (Lines{"", "uninstall the existing app...", "", "", "waiting...", ""}));
  EXPECT_EQ(count(c, "isChecked"), 10u);
  std::size_t at = indexOf(c, "time.sleep(0.5)");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(c[at + 1], "0.5");
  at = indexOf(c, "time.sleep(1)");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(c[at + 1], "1");
  at = indexOf(c, "driver.press_keycode(82)");
  EXPECT_EQ(c[at + 1], "isChecked");
  at = indexOf(c, "driver.swipe(540, 1500, 540, 500, 800)");
  EXPECT_EQ((Lines{c[at + 1], c[at + 2], c[at + 3]}),
            (Lines{"driver.swipe", "driver.swipe(540, 1500, 540, 500, 800)", "isChecked"}));
  EXPECT_EQ(count(c, "driver.back"), 3u);
  EXPECT_TRUE(runtest::logMessages(r.logPath()).size() >= 4u);
  EXPECT_FALSE(has(runtest::logMessages(r.logPath()), "初始状态前后状态无法匹配，请检查"));

  // What the device did, with the waits of the run (10 s after the
  // session start, the wait steps, the actions' pauses).
  const Lines done =
      journal.entriesWhere([](const std::string& e) { return e != "install" && e != "uninstall"; });
  const Lines expected = {"session", "pause:10",
                          "pause:1", "text:Ann",                    // send_keys
                          "pause:1", "text:",                       // clear
                          "pause:0.5",                              // the wait
                          "pause:1", "click", "tap:540,460",        // open the list
                          "pause:1", "long_press:540,420",          // long press the 2nd row
                          "back", "pause:1", "back", "pause:1",     // back twice
                          "key:82",                                 // the menu key
                          "back", "pause:1",
                          "swipe:540,1500,540,500", "pause:1",      // up to the archive
                          "tap:540,300", "pause:1",                 // the recorded tap
                          "pause:1"};
  EXPECT_EQ(done, expected);
  EXPECT_EQ(runtest::sim().state()["screen"], "detail");
  expectSessionLeftOpen(r);
}

// A renamed resource id: the partner is sure, and the step needs repair.
TEST(RepairRunScenario, RenamedIdNeedsRepair) {
  runtest::Recorded r = runtest::recordScenario("renamed");
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const Dict memo = r.step(0, 0), save = r.step(0, 1), kept = r.step(0, 2);
  EXPECT_EQ(memo.get(stepkey::needRepair), Value(false));
  expectSearchRecord(save, {true, 0, 1, "org.brannic.renamed:id/save_memo"});
  EXPECT_EQ(kept.get(stepkey::needRepair), Value(false));
  EXPECT_FALSE(save.contains(stepkey::additionAction));
  EXPECT_EQ(count(run.console, "isChecked"), 3u);
  for (std::size_t i = 0; i < 3; ++i) expectCaptured(r.step(0, i), true);
  EXPECT_EQ(runtest::sim().state()["screen"], "saved");
  // The memo was typed, the renamed button pressed.
  const Lines events = runtest::deviceEvents();
  EXPECT_TRUE(has(events, "text:Milk"));

  // Share changed its id and its text, and a second button took its
  // description: two possible partners, the first ranked taken without
  // validation.
  CaseRun share = runCase(r, 1);
  EXPECT_TRUE(share.result);
  const Dict shareStep = r.step(1, 0);
  expectSearchRecord(shareStep, {true, 0, 2, std::nullopt});
  const Dict chosen = shareStep.get(stepkey::targetNode).asDict();
  EXPECT_EQ(chosen.get("content-desc"), Value("Share memo"));
  EXPECT_NE(chosen.get("resource-id"), Value("org.brannic.renamed:id/share"));
  EXPECT_TRUE(has(share.console, "isChild [40,760][1040,880] isPossibleMatch"));
  const std::size_t at = indexOf(share.console, shareStep.get(stepkey::handle).str());
  EXPECT_EQ(indexOf(share.console, "isChecked:True", at), indexOf(share.console, "isChecked:True"));
  EXPECT_EQ(count(share.console, "isChecked:True"), 1u);
  EXPECT_EQ(count(share.console, "isChecked"), 1u);  // the sure step after it
  EXPECT_EQ(runtest::sim().state()["screen"], "shared");
}

// Look-alike rows sharing a renamed id: the partner of the second row is
// the second row, reached by its ordinal.
TEST(RepairRunScenario, LookAlikePartnersWithAnIndex) {
  runtest::Recorded r = runtest::recordScenario("lookalike");
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const Dict row = r.step(0, 0);
  EXPECT_EQ(row.get(stepkey::needRepair), Value(true));
  const Dict target = row.get(stepkey::targetNode).asDict();
  EXPECT_EQ(target.get("resource-id"), Value("org.brannic.lookalike:id/fruit_name"));
  EXPECT_EQ(target.get("text"), Value("Pears"));
  EXPECT_EQ(target.get("idIndex"), Value(1));
  // The plural form's line, printed while the recorded locator was tested.
  EXPECT_TRUE(has(run.console, "1226idName : org.brannic.lookalike:id/row_title"));
  // The second row was clicked: its centre is (540, 420).
  const Lines events = runtest::deviceEvents();
  EXPECT_TRUE(has(events, "tap:540,420"));
  EXPECT_EQ(r.step(0, 1).get(stepkey::needRepair), Value(false));
}

// A widget moved to a screen that another test case's recorded step leads
// to: the global candidate is reached through that step, validated against
// the next step's recorded page, and the transition is kept on the step.
TEST(RepairRunScenario, MovedWidgetReachedThroughARecordedTransition) {
  runtest::Recorded r = runtest::recordScenario("moved");
  EXPECT_TRUE(runCase(r, 0).result);
  Journal journal;
  CaseRun run = runCase(r, 1);
  EXPECT_TRUE(run.result);

  const Dict more = r.step(0, 0);
  const Dict exportStep = r.step(1, 0);
  expectSearchRecord(exportStep, {true, 0, 1, "org.brannic.moved:id/export_data"});
  EXPECT_EQ(exportStep.get(stepkey::additionAction), Value("self.e.desc(\"More tools\")"));
  const List transitions = exportStep.get(stepkey::transitionSteps).asList();
  ASSERT_EQ(transitions.size(), 1u);
  const Dict t = transitions[0].asDict();
  EXPECT_EQ(t.keys(), (std::vector<std::string>{"kind", "targetNode", "handle", "action"}));
  EXPECT_EQ(t.get("kind"), Value("step"));
  // The transition element is the recorded step's own target map.
  EXPECT_TRUE(t.get("targetNode").asDict().is(more.get(stepkey::targetNode).asDict()));
  EXPECT_EQ(t.get("handle"), more.get(stepkey::handle));
  EXPECT_EQ(t.get("action"), Value("el1.click()\n"));
  EXPECT_EQ(run.console[indexOf(run.console, exportStep.get(stepkey::handle).str()) + 1], "isChild [40,400][1040,520] noneMatch");
  EXPECT_TRUE(has(run.console, "cannot find candidates!!!!!! "));
  // No failed try was logged; the later steps are sure.
  for (const std::string& m : runtest::logMessages(r.logPath()))
    EXPECT_EQ(m.find("nonematch repair failure"), std::string::npos) << m;
  EXPECT_EQ(r.step(1, 1).get(stepkey::needRepair), Value(false));
  // More was clicked, then the moved Export, then CSV.
  const Lines clicks = journal.entriesWhere(runtest::isTapEntry);
  EXPECT_EQ(clicks, (Lines{"tap:540,280", "tap:540,460", "tap:540,460"}));
  EXPECT_EQ(runtest::sim().state()["screen"], "done");
}

// A widget moved up to the previous step's screen: the run presses back to
// reach it, and keeps the back press as the step's transition.
TEST(RepairRunScenario, MovedWidgetReachedByGoingBack) {
  runtest::Recorded r = runtest::recordScenario("moved_up");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const Dict share = r.step(0, 1);
  expectSearchRecord(share, {true, std::nullopt, std::nullopt, "org.brannic.movedup:id/share_all"});
  EXPECT_FALSE(share.contains(stepkey::additionAction));
  EXPECT_EQ(share.get(stepkey::transitionSteps).repr(), "[{'kind': 'back'}]");
  const Lines done =
      journal.entriesWhere([](const std::string& e) { return e == "back" || runtest::isTapEntry(e); });
  EXPECT_EQ(done, (Lines{"tap:540,280", "back", "tap:540,460"}));
  EXPECT_EQ(runtest::sim().state()["screen"], "shared");
}

// Two global candidates on the step's own screen: the first (ranked first
// for its similar text) fails the validation, the app restarts, the test
// case is replayed and the second passes.
TEST(RepairRunScenario, WrongFirstCandidateThenRestartAndSecondPasses) {
  runtest::Recorded r = runtest::recordScenario("retry");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const Dict sync = r.step(0, 0);
  expectSearchRecord(sync, {true, 1, 2, "org.brannic.retry:id/refresh"});
  EXPECT_FALSE(sync.contains(stepkey::transitionSteps));
  // The step was tried twice, the replay without a new uninstall or the
  // 10 s wait: session, first try, quit, 1 s, session, second try.
  EXPECT_EQ(count(run.console, sync.get(stepkey::handle).str()), 2u);
  EXPECT_EQ(count(run.console, "uninstall the existing app..."), 1u);
  const Lines done = journal.entriesWhere([](const std::string& e) {
    return e == "session" || e == "quit" || e == "pause:10" || runtest::isTapEntry(e);
  });
  EXPECT_EQ(done, (Lines{"session", "pause:10", "tap:540,280", "quit", "session", "tap:540,460"}));
  EXPECT_EQ(runtest::sim().state()["screen"], "synced");
  expectSessionLeftOpen(r);
}

// Every candidate fails: the run gives up at the bound, the session stays
// open, the later steps are never reached.
TEST(RepairRunScenario, AllCandidatesFail) {
  runtest::Recorded r = runtest::recordScenario("exhausted");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_FALSE(run.result);
  const Dict purge = r.step(0, 0);
  expectSearchRecord(purge, {true, 2, 2, std::nullopt});
  const Dict yes = r.step(0, 1);
  expectCaptured(yes, false);
  EXPECT_FALSE(yes.contains(stepkey::targetNode));
  EXPECT_EQ(count(journal.entries(), "quit"), 1u);  // one restart, no third try
  EXPECT_EQ(count(journal.entries(), "session"), 2u);
  expectSessionLeftOpen(r);
}

// A global candidate is checked by the screen after the step; a step that
// performs nothing (an assertion, a read, a comment after its lookup) would
// leave the screen the search already judged, and any candidate would
// pass. Its first candidate counts as a failed try without being tried, and
// the step stays unrepaired; a step that acts is tried as ever.
TEST(RepairRunScenario, AGlobalCandidateIsTriedOnlyForAStepThatActs) {
  const char* const nothing = "no candidate can be checked for a step that performs nothing";
  struct Case {
    const char* scenario;
    const char* action;
    bool result;
    std::int64_t tries;
    std::size_t sessions;
    const char* why;
  } cases[] = {
      {"exhausted", "assert el1.text == 'Purge'\n", false, 1, 1, nothing},
      {"exhausted", "print(el1.get_attribute('bounds'))\n", false, 1, 1, nothing},
      {"exhausted", "# el1.click()\n", false, 1, 1, nothing},
      {"exhausted", "el1.click()\n", false, 2, 2, "no candidate left after 2 tries"},
      {"exhausted", "el1.clear()\n", false, 2, 2, "no candidate left after 2 tries"},
      {"exhausted", "TouchAction(driver).long_press(el1).perform()\n", false, 2, 2,
       "no candidate left after 2 tries"},
      {"retry", "el1.click()\n", true, 1, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + ": " + c.action);
    runtest::Recorded r = runtest::recordScenario(c.scenario);
    Dict step = r.step(0, 0);
    step.set(stepkey::action, c.action);
    Journal journal;
    CaseRun run = runCase(r, 0);
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(step.get(stepkey::hasTryCandidateNum), Value(c.tries));
    EXPECT_EQ(step.get(stepkey::needRepair), Value(true));
    EXPECT_EQ(r.repairer->lastRunStop().why, c.why);
    EXPECT_EQ(count(journal.entries(), "session"), c.sessions);
    if (c.why == nothing) {
      // Nothing was done on the candidate, and no try was logged as failed.
      for (const std::string& e : journal.entries()) EXPECT_FALSE(runtest::isTapEntry(e)) << e;
      for (const std::string& m : runtest::logMessages(r.logPath()))
        EXPECT_EQ(m.find("nonematch repair failure"), std::string::npos) << m;
    }
  }
}

// A stop request (Ctrl-C in the host) that comes while the guarded trial
// runs is no failed try: it reaches the caller, and nothing is logged as the
// try's or the test case's outcome. The stop is asked at the first wait
// after the trial looked up its candidate ("candidate here is:"): the wait
// that follows the candidate's click, inside the trial.
TEST(RepairRunScenario, AStopRequestInTheTrialIsNoFailedTry) {
  runtest::Recorded r = runtest::recordScenario("exhausted");
  bool stop = false;
  {
    devtest::ServiceOverride services;
    services
        .sleepObserver([&](double) {
          for (const std::string& line : runtest::logMessages(r.logPath()))
            if (line.rfind("candidate here is:", 0) == 0) stop = true;
        })
        .stopRequested([&] { return stop; });
    EXPECT_THROW(runCase(r, 0), Interrupted);
  }
  clearInterrupt();
  ASSERT_TRUE(stop);
  const Lines log = runtest::logMessages(r.logPath());
  for (const std::string& line : log) {
    EXPECT_EQ(line.find("nonematch repair failure"), std::string::npos) << line;
    EXPECT_EQ(line.find("isRepaired"), std::string::npos) << line;
  }
}

// A bad action line inside the guarded trial counts as a failed try and is
// logged with the step's number; on a sure step the same error ends the run.
TEST(RepairRunScenario, BadActionLineInTheTrialIsAFailedTry) {
  runtest::Recorded r = runtest::recordScenario("exhausted");
  Dict purge = r.step(0, 0);
  purge.set(stepkey::action, "el1.send_keys\n");
  EXPECT_FALSE(runCase(r, 0).result);
  EXPECT_EQ(purge.get(stepkey::hasTryCandidateNum), Value(2));
  EXPECT_EQ(count(runtest::logMessages(r.logPath()), "test step 0 nonematch repair failure"), 2u);

  runtest::Recorded u = runtest::recordScenario("renamed");
  u.step(0, 0).set(stepkey::action, "el1.send_keys\n");
  try {
    runCase(u, 0);
    ADD_FAILURE() << "the bad line of a sure step did not end the run";
  } catch (const IndexError& e) {
    EXPECT_NE(std::string(e.what()).find("el1.send_keys"), std::string::npos) << e.what();
  }
}

// A screen that no longer matches: the test case ends unrepaired, its
// session is quit, and the next test case still runs.
TEST(RepairRunScenario, ScreenNoLongerMatches) {
  runtest::Recorded r = runtest::recordScenario("screen_changed");
  Journal journal;
  CaseRun first = runCase(r, 0);
  EXPECT_FALSE(first.result);
  const Dict edit = r.step(0, 1);
  // The step's screen was captured, nothing was chosen for it.
  expectCaptured(edit, true);
  EXPECT_FALSE(edit.contains(stepkey::targetNode));
  EXPECT_FALSE(edit.contains(stepkey::hasTryCandidateNum));
  EXPECT_EQ(first.console.back(), edit.get(stepkey::handle).str());
  EXPECT_EQ(count(runtest::logMessages(r.logPath()), "初始状态前后状态无法匹配，请检查"), 1u);
  EXPECT_EQ(journal.entries().back(), "quit");
  EXPECT_TRUE(runtest::sim().state()["session"].is_null());

  CaseRun second = runCase(r, 1);
  EXPECT_TRUE(second.result);
  EXPECT_EQ(r.step(1, 0).get(stepkey::needRepair), Value(false));
  EXPECT_TRUE(has(second.console, "description idName:Open about"));
  expectCaptured(r.step(1, 1), true);
  EXPECT_EQ(runtest::sim().state()["screen"], "about");
}

// Widgets whose recorded rectangles are missing from their recorded pages
// are found on the screenshots: the steps are done at the regions' centres
// (the text typed into the field the tap focused) and need repair.
TEST(RepairRunScenario, VisionRoadActsAtTheRegion) {
  runtest::Recorded r = runtest::recordScenario("vision");
  // The old fields reported rectangles their dump does not hold.
  EXPECT_EQ(r.step(0, 0).get(stepkey::widget).repr(), "{'x': 40, 'y': 220, 'w': 1000, 'h': 110}");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const Dict subject = r.step(0, 0), send = r.step(0, 1);
  for (const Dict& step : {subject, send}) {
    EXPECT_EQ(step.get(stepkey::needRepair), Value(true));
    const Dict region = step.get(stepkey::targetNode).asDict();
    EXPECT_FALSE(region.contains("class"));
    EXPECT_EQ(step.get(stepkey::hasTryCandidateNum), Value(0));
    EXPECT_TRUE(step.get(stepkey::repairHandleStr).str().rfind("click: {", 0) == 0);
  }
  EXPECT_EQ(subject.get(stepkey::targetNode).asDict().get("text"), Value("Subject line"));
  EXPECT_EQ(send.get(stepkey::targetNode).asDict().get("text"), Value("Send"));
  // No element was looked up for them: the console goes from the handle
  // straight to "isChecked".
  std::size_t at = indexOf(run.console, subject.get(stepkey::handle).str());
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.console[at + 1], "isChecked");
  // The taps fall inside the moved field and button of the new version.
  const Lines done = journal.entriesWhere(
      [](const std::string& e) { return runtest::isTapEntry(e) || e.rfind("text:", 0) == 0; });
  ASSERT_EQ(done.size(), 3u);
  auto tapY = [](const std::string& tap) { return std::stoi(tap.substr(tap.find(',') + 1)); };
  EXPECT_TRUE(tapY(done[0]) >= 520 && tapY(done[0]) < 640) << done[0];
  EXPECT_EQ(done[1], "text:Hello");
  EXPECT_TRUE(tapY(done[2]) >= 1100 && tapY(done[2]) < 1220) << done[2];
  EXPECT_EQ(runtest::sim().state()["screen"], "sent");
  EXPECT_EQ(r.step(0, 2).get(stepkey::needRepair), Value(false));
}


// The global candidate's screen was never searched in this run: the store
// has no candidate, the test case ends at once and its session stays open.
TEST(RepairRunScenario, NoGlobalCandidateEndsTheTestCase) {
  runtest::Recorded r = runtest::recordScenario("moved");
  CaseRun run = runCase(r, 1);  // without test case 0, whose screen holds Export
  EXPECT_FALSE(run.result);
  const Dict exportStep = r.step(1, 0);
  expectSearchRecord(exportStep, {std::nullopt, 0, 0, std::nullopt});
  EXPECT_FALSE(exportStep.contains(stepkey::transitionSteps));
  EXPECT_FALSE(has(run.console, "isChecked"));
  EXPECT_EQ(count(run.console, exportStep.get(stepkey::handle).str()), 1u);
  expectCaptured(r.step(1, 1), false);
  expectSessionLeftOpen(r);
}

// A global candidate on another screen with neither a recorded transition
// element nor the previous step on that screen: it counts as a failed try
// without being performed.
TEST(RepairRunScenario, UnreachableCandidateIsAFailedTry) {
  runtest::Recorded r = runtest::recordScenario("moved");
  EXPECT_TRUE(runCase(r, 0).result);
  // The recorded step from the start screen to More keeps no element.
  r.step(0, 0).erase(stepkey::targetNode);
  Journal journal;
  CaseRun run = runCase(r, 1);
  EXPECT_FALSE(run.result);
  const Dict exportStep = r.step(1, 0);
  expectSearchRecord(exportStep, {std::nullopt, 1, 1, std::nullopt});
  EXPECT_FALSE(exportStep.contains(stepkey::transitionSteps));
  EXPECT_FALSE(exportStep.contains(stepkey::additionAction));
  for (const std::string& e : journal.entries()) EXPECT_EQ(e.rfind("tap:", 0), std::string::npos) << e;
  for (const std::string& m : runtest::logMessages(r.logPath()))
    EXPECT_EQ(m.find("nonematch repair failure"), std::string::npos) << m;
  expectSessionLeftOpen(r);
}

// A line is a wait only when it is a `time.sleep(...)` call: a step whose
// line merely mentions "sleep(" is captured, searched and performed.
TEST(RepairRunScenario, OnlyASleepCallIsAWait) {
  runtest::Recorded r = runtest::recordScenario("renamed");
  Dict memo = r.step(0, 0);
  const std::string handle = memo.at(stepkey::handle).asStr() + "  # no sleep(2) needed";
  memo.set(stepkey::handle, handle);
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const std::size_t at = indexOf(run.console, handle);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(run.console[at + 1], "2");
  EXPECT_EQ(memo.get(stepkey::needRepair), Value(false));
  expectCaptured(memo, true);
  EXPECT_FALSE(has(journal.entries(), "pause:2"));
  EXPECT_TRUE(has(journal.entries(), "text:Milk"));
}

// A wait line is read without the white space at its ends: a trailing blank
// or the carriage return of a script saved with CRLF line ends.
TEST(RepairRunScenario, AWaitLineIsReadWithoutTheBlanksAtItsEnds) {
  runtest::Recorded r = runtest::recordScenario("unchanged");
  Dict wait;
  for (const Value& v : r.testCaseList[0].asList())
    if (v.asDict().at(stepkey::handle).asStr() == "time.sleep(1)") wait = v.asDict();
  ASSERT_FALSE(wait.empty());
  wait.set(stepkey::handle, "time.sleep(3) \r");
  Journal journal;
  CaseRun run = runCase(r, 0);
  EXPECT_TRUE(run.result);
  const std::size_t at = indexOf(run.console, "time.sleep(3) \r");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.console[at + 1], "3");
  EXPECT_TRUE(has(journal.entries(), "pause:3"));
}

// A test case without steps: removal, session, the 10 s wait, and true; a
// second test case replaces the open session without quitting it.
TEST(RepairRunScenario, EmptyTestCaseAndTheSessionOfTheNext) {
  Dict caps = runtest::fixtureCaps("unchanged", "new");
  runtest::Bare bare = runtest::bareRepairer(caps, List{List{}, List{}});
  {
    // An installed copy is removed through adb before the session.
    webdriver::Session first = replay::openSession(caps);
    first.quit();
  }
  runtest::ConsoleLines console;
  Journal journal;
  EXPECT_TRUE(bare.repairer->instrumentDriver(0, Value()));
  const std::string firstSession = bare.repairer->session().session_id();
  EXPECT_TRUE(bare.repairer->instrumentDriver(1, Value()));
  EXPECT_NE(bare.repairer->session().session_id(), firstSession);
  EXPECT_EQ(journal.entries(), (Lines{"uninstall", "install", "session", "pause:10", "uninstall", "quit", "install",
                                      "session", "pause:10"}));
  EXPECT_EQ(console.lines(), (Lines{"", "uninstall the existing app...", "", "", "waiting...", "", "",
                                    "uninstall the existing app...", "", "", "waiting...", ""}));
}

TEST(RepairRunScenario, HierarchyFileWrittenWholeAndReplaced) {
  devtest::TempDir dir;
  const std::string path = dir.path() + "/01.xml";
  StepRunner::get_xml_as_file("<hierarchy>é</hierarchy>", path);
  StepRunner::get_xml_as_file("<h/>", path);
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "<h/>");
  EXPECT_THROW(StepRunner::get_xml_as_file("<h/>", ""), OSError);
  EXPECT_THROW(StepRunner::get_xml_as_file("<h/>", dir.path() + "/missing/01.xml"), OSError);
}

}  // namespace
}  // namespace brannic
