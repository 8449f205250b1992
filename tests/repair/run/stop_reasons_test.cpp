// Where a test case's run stopped short of its end, and why: the repair job
// writes it above that step of the repaired script and into its log.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "parsing/step_keys.h"
#include "platform/os/console.h"
#include "platform/values/errors.h"
#include "platform/os/interrupt.h"
#include "repair/repair_v5.h"
#include "run_support.h"
#include "support/device_servers.h"
#include "support/pictures.h"
#include "support/service_override.h"

namespace {

using namespace brannic;

TEST(RunStop, EachWayARunStopsShortNamesItsStepAndWhy) {
  struct Case {
    const char* name;
    const char* scenario;
    std::int64_t testCase;
    // Changes to the recording before the run (none when empty).
    std::function<void(runtest::Recorded&)> prepare;
    std::int64_t step;
    const char* why;
  } cases[] = {
      {"every candidate failed its validation", "exhausted", 0, nullptr, 0, "no candidate left after 2 tries"},
      {"the screen is not the recorded one", "screen_changed", 0, nullptr, 1, "screen not the recorded one"},
      {"no global candidate at all", "moved", 1, nullptr, 0, "no candidate found for its widget on the new app"},
      {"the one candidate cannot be reached", "moved", 1,
       [](runtest::Recorded& r) {
         ASSERT_TRUE(r.repairer->instrumentDriver(0, Value()));
         r.step(0, 0).erase(stepkey::targetNode);
       },
       0, "no candidate left after 1 try"},
      {"the vision road finds nothing on a blank recorded screenshot", "vision", 0,
       [](runtest::Recorded& r) {
         std::ofstream(r.step(0, 0).at(stepkey::screenshotPathInit).asStr(), std::ios::binary)
             << devtest::pngBytes(devtest::flatScreen(1080, 1920));
       },
       0, "its widget is missing from the recorded page and was not found on the screenshots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtest::Recorded r = runtest::recordScenario(c.scenario);
    if (c.prepare) c.prepare(r);
    runtest::ConsoleLines console;
    EXPECT_FALSE(r.repairer->instrumentDriver(c.testCase, Value()));
    EXPECT_EQ(r.repairer->lastRunStop().step, c.step);
    EXPECT_EQ(r.repairer->lastRunStop().why, c.why);
  }
}

TEST(RunStop, ARunThatReachesItsEndOrEndsWithAnErrorLeavesNoReason) {
  runtest::Recorded r = runtest::recordScenario("screen_changed");
  runtest::ConsoleLines console;
  EXPECT_FALSE(r.repairer->instrumentDriver(0, Value()));
  // The next run starts afresh.
  EXPECT_TRUE(r.repairer->instrumentDriver(1, Value()));
  EXPECT_EQ(r.repairer->lastRunStop().why, "");

  // An error: the run was on the step it names, and gives no reason of
  // its own (the job names the error).
  runtest::Recorded u = runtest::recordScenario("renamed");
  u.step(0, 1).set(stepkey::action, "el2.send_keys\n");
  EXPECT_THROW(u.repairer->instrumentDriver(0, Value()), IndexError);
  EXPECT_EQ(u.repairer->lastRunStop().step, 1);
  EXPECT_EQ(u.repairer->lastRunStop().why, "");
}

// A stop that comes through a call into the host inside the trial of a
// global candidate (the host's Ctrl-C handler ran in a console line), or an
// error of the host there (its standard output was closed): neither is a
// failed try. The job ends with it, no outcome of the test case is logged,
// and its block says where it stopped.
TEST(RunStop, AStopOrAHostErrorInACallIntoTheHostEndsTheJobAtItsStep) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* ended;
    const char* mark;
  } cases[] = {
      {"Ctrl-C",
       [] {
         requestInterrupt();
         throw Interrupted();
       },
       "interrupted", "interrupted"},
      {"a closed standard output", [] { throw HostError("ValueError", nullptr); }, "ValueError",
       "stopped by ValueError raised by the host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtest::Recorded r = runtest::recordScenario("exhausted");
    // The console raises from the first line after the trial logged its
    // candidate on.
    bool raised = false;
    std::string ended = "returned";
    {
      devtest::ServiceOverride services;
      services.console([&](const std::string&) {
        if (raised) return;
        for (const std::string& line : runtest::logMessages(r.logPath()))
          if (line.rfind("candidate here is:", 0) == 0) {
            raised = true;
            c.raise();
          }
      });
      try {
        r.repairer->repair();
      } catch (const Interrupted& e) {
        ended = e.what();
      } catch (const HostError& e) {
        ended = e.kind();
      } catch (const std::exception& e) {
        ended = e.what();
      }
    }
    clearInterrupt();
    EXPECT_TRUE(raised);
    EXPECT_EQ(ended, c.ended);
    for (const std::string& line : runtest::logMessages(r.logPath())) {
      EXPECT_EQ(line.find("nonematch repair failure"), std::string::npos) << line;
      EXPECT_EQ(line.find("isRepaired"), std::string::npos) << line;
    }
    EXPECT_NE(devtest::slurp(r.appFolder() + "/repairedScript.py")
                  .find(std::string("# not repaired: line 22: ") + c.mark +
                        "\nel1 = driver.find_element_by_id('org.brannic.exhausted:id/purge')\n"),
              std::string::npos)
        << devtest::slurp(r.appFolder() + "/repairedScript.py");
  }
}

}  // namespace
