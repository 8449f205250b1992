// The validation of a global candidate: the recorded transition between two
// screen states, the page expected after a step, the comparison with the
// live page, and the restart before a replay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hierarchy/ui_node.h"
#include "parsing/step_keys.h"
#include "platform/values/errors.h"
#include "recording/replay.h"
#include "run_support.h"

namespace brannic {
namespace {

Dict st(const std::string& handle, std::int64_t sIndex) {
  return Dict{{"handle", handle}, {"sIndex", sIndex}, {"xml", ""}};
}

Dict withTarget(Dict step, const std::string& rid) {
  step.set("targetNode", Dict{{"class", "android.widget.Button"}, {"resource-id", rid}});
  return step;
}

const std::string kWait = "time.sleep(1)";

class QueryModelTest : public ::testing::Test {
 protected:
  void SetUp() override { bare_ = runtest::bareRepairer(Dict()); }
  RepairV5& repairer() { return *bare_.repairer; }
  runtest::Bare bare_;
};

TEST_F(QueryModelTest, FirstPairInScriptOrderWinsAndIsTheStepItself) {
  // Test case 0 holds the pair (1, 2) across a wait; test case 1 holds it
  // again, and a pair (2, 3).
  Dict a0 = withTarget(st("el1 = driver.find_element_by_id('a')", 1), "a");
  Dict a1 = st(kWait, -1);
  Dict a2 = withTarget(st("el2 = driver.find_element_by_id('b')", 2), "b");
  Dict b0 = withTarget(st("el1 = driver.find_element_by_id('c')", 1), "c");
  Dict b1 = withTarget(st("el2 = driver.find_element_by_id('d')", 2), "d");
  Dict b2 = st("driver.back()", 3);
  List tcl{List{a0, a1, a2}, List{b0, b1, b2}};

  auto [target, step] = repairer().queryModel(tcl, Value(1), Value(2));
  ASSERT_TRUE(step.isDict());
  EXPECT_TRUE(step.asDict().is(a0));
  EXPECT_TRUE(target.asDict().is(a0.get("targetNode").asDict()));

  // A pair only in the later test case.
  auto [t2, s2] = repairer().queryModel(tcl, Value(2), Value(3));
  EXPECT_TRUE(s2.asDict().is(b1));
  EXPECT_EQ(t2.asDict().get("resource-id"), Value("d"));

  // No such pair anywhere.
  auto [t3, s3] = repairer().queryModel(tcl, Value(3), Value(1));
  EXPECT_TRUE(t3.isNone());
  EXPECT_TRUE(s3.isNone());
}

TEST_F(QueryModelTest, TestCasesWithFewerThanTwoStepsAndPairsWithoutTarget) {
  List tcl{List{st("driver.back()", 1), st(kWait, -1)}, List{}, List{st(kWait, -1)}};
  auto [t, s] = repairer().queryModel(tcl, Value(1), Value(-1));
  EXPECT_TRUE(t.isNone());
  EXPECT_TRUE(s.isNone());

  // The first step of the pair is a device step: no transition element,
  // the step itself still told.
  Dict back = st("driver.back()", 1);
  List withDevice{Value(List{back, st("el = driver.find_element_by_id('x')", 2)})};
  auto [t2, s2] = repairer().queryModel(withDevice, Value(1), Value(2));
  EXPECT_TRUE(t2.isNone());
  EXPECT_TRUE(s2.asDict().is(back));
}

TEST_F(QueryModelTest, LoadLayoutNextPageOrTheNextRecordedPage) {
  Dict withNext = st("el = driver.find_element_by_id('a')", 1);
  withNext.set("nextXml", "");
  Dict plain = st("el = driver.find_element_by_id('b')", 1);
  plain.set("xml", "<page b/>");
  Dict wait1 = st(kWait, -1), wait2 = st(kWait, -1);
  Dict later = st("el = driver.find_element_by_id('c')", 2);
  later.set("xml", "<page c/>");
  Dict last = st("el = driver.find_element_by_id('d')", 2);
  last.set("xml", "<page d/>");
  const List testCase{withNext, plain, wait1, wait2, later, last};

  // `nextXml` decides by its presence, whatever its value.
  EXPECT_EQ(repairer().loadLayout(testCase, 0), "");
  // Across waits, the next recorded page.
  EXPECT_EQ(repairer().loadLayout(testCase, 1), "<page c/>");
  EXPECT_EQ(repairer().loadLayout(testCase, 2), "<page c/>");
  EXPECT_EQ(repairer().loadLayout(testCase, 4), "<page d/>");
  // The last step without `nextXml`: the walk runs off the end.
  EXPECT_THROW(repairer().loadLayout(testCase, 5), IndexError);
}

class LiveValidationTest : public runtest::LiveUnchangedApp {};

TEST_F(LiveValidationTest, ComparesTheExpectedPageWithTheLiveOne) {
  const std::string mainPage = repairer().session().page_source();
  repairer().session().find_element_by_id("org.brannic.unchanged:id/open_list").click();
  const std::string listPage = repairer().session().page_source();

  Dict step = st("el = driver.find_element_by_id('a')", 1);
  const List testCase{step};
  step.set("nextXml", listPage);
  EXPECT_TRUE(repairer().validateFix(testCase, 0));
  // A recorded page the live one does not match.
  const std::string other =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">"
      "<android.widget.FrameLayout class=\"android.widget.FrameLayout\" bounds=\"[0,0][1080,1920]\">"
      "<android.widget.TextView class=\"android.widget.TextView\" resource-id=\"x:id/a\" text=\"Alpha\" "
      "content-desc=\"first\" bounds=\"[0,0][10,10]\" />"
      "<android.widget.TextView class=\"android.widget.TextView\" resource-id=\"x:id/b\" text=\"Omega\" "
      "content-desc=\"last\" bounds=\"[0,10][10,20]\" />"
      "</android.widget.FrameLayout></hierarchy>";
  step.set("nextXml", other);
  EXPECT_FALSE(repairer().validateFix(testCase, 0));
  (void)mainPage;
  // Errors of the page comparison pass to the caller.
  step.set("nextXml", "<not a page");
  EXPECT_THROW(repairer().validateFix(testCase, 0), Error);
  // And so does a step after which no page was recorded.
  step.erase("nextXml");
  EXPECT_THROW(repairer().validateFix(testCase, 0), IndexError);
}

TEST_F(LiveValidationTest, RestartQuitsPausesAndOpensANewSessionWithItsImplicitWait) {
  const std::string before = repairer().session().session_id();
  repairer().session().find_element_by_id("org.brannic.unchanged:id/open_list").click();
  runtest::Journal journal;
  repairer().restartApp();
  EXPECT_NE(repairer().session().session_id(), before);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"quit", "pause:1", "install", "session"}));
  // The app starts again on its launch screen, with nothing uninstalled.
  EXPECT_EQ(runtest::sim().state()["screen"], "main");
  EXPECT_EQ(repairer().session().execute("GET", "/timeouts")["implicit"], 20000);

  // Without a session there is nothing to restart.
  runtest::Bare none = runtest::bareRepairer(caps_);
  EXPECT_THROW(none.repairer->restartApp(), AttributeError);
}

}  // namespace
}  // namespace brannic
