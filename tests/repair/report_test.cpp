// The repair report of one test case and the rewritten lines of its
// repaired steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hierarchy/ui_node.h"
#include "platform/os/console.h"
#include "repair/writer.h"
#include "writer_support.h"
#include "support/service_override.h"

namespace {

using namespace brannic;
using namespace writertest;
using ::testing::HasSubstr;
using ::testing::Not;

// One locator rule case: the target's attributes, the report expected after its header line, and
// the step's handle once the report is written.
struct RuleCase {
  const char* name;
  Dict target;
  const char* report;   // the block's lines after the first one
  const char* handle;   // the step's handle afterwards
};

// Rules are tried in this order: a non-empty description with its ordinal, then the resource id,
// then the class. Ordinal 0 gives find_element_by_*, while ordinal 2 gives
// find_elements_by_*(...)[2]. A description without an ordinal, or an empty one, falls through to
// the next rule, and an id wins over a class when both are present.
std::vector<RuleCase> ruleCases() {
  return {
      {"description, ordinal 0", attrs({{"content-desc", "Save"}, {"content-descIndex", 0},
                                        {"resource-id", "p:id/save"}, {"idIndex", 0}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_element_by_accessibility_id(\"Save\")\n",
       "el3 = driver.find_element_by_accessibility_id(\"Save\")"},
      {"description, ordinal 2", attrs({{"content-desc", "Save"}, {"content-descIndex", 2}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_elements_by_accessibility_id(\"Save\")[2]\n",
       "el3 = driver.find_elements_by_accessibility_id(\"Save\")[2]"},
      {"resource id, ordinal 0", attrs({{"resource-id", "p:id/save"}, {"idIndex", 0},
                                        {"class", "android.widget.Button"}, {"classIndex", 3}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_element_by_id(\"p:id/save\")\n",
       "el3 = driver.find_element_by_id(\"p:id/save\")"},
      {"resource id, ordinal 2", attrs({{"resource-id", "p:id/save"}, {"idIndex", 2}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_elements_by_id(\"p:id/save\")[2]\n",
       "el3 = driver.find_elements_by_id(\"p:id/save\")[2]"},
      {"class, ordinal 2", attrs({{"class", "android.widget.Button"}, {"classIndex", 2}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_elements_by_class_name(\"android.widget.Button\")[2]\n",
       "el3 = driver.find_elements_by_class_name(\"android.widget.Button\")[2]"},
      {"class, ordinal 0", attrs({{"class", "android.widget.Button"}, {"classIndex", 0}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_element_by_class_name(\"android.widget.Button\")\n",
       "el3 = driver.find_element_by_class_name(\"android.widget.Button\")"},
      // An empty description is no description: real pages carry one on
      // nearly every element.
      {"empty description, resource id", attrs({{"content-desc", ""}, {"content-descIndex", 0},
                                                {"resource-id", "p:id/save"}, {"idIndex", 0}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_element_by_id(\"p:id/save\")\n",
       "el3 = driver.find_element_by_id(\"p:id/save\")"},
      {"empty description, class", attrs({{"content-desc", ""}, {"content-descIndex", 4},
                                          {"class", "android.widget.Button"}, {"classIndex", 1}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_elements_by_class_name(\"android.widget.Button\")[1]\n",
       "el3 = driver.find_elements_by_class_name(\"android.widget.Button\")[1]"},
      {"description without its ordinal", attrs({{"content-desc", "Save"}, {"resource-id", "p:id/save"},
                                                 {"idIndex", 0}}),
       "----------el3 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
       "find_element_by_id(\"p:id/save\")\n",
       "el3 = driver.find_element_by_id(\"p:id/save\")"},
      // No rule and no coordinates: nothing runnable stands for the step,
      // and the block says so on its own line.
      {"no rule", attrs({{"text", "Save"}, {"bounds", "[0,0][10,10]"}}),
       "----------el3 = driver.find_element_by_id('p:id/old')\n"
       "++++++++++not repaired: no locator rule and no coordinates for its target "
       "{'text': 'Save', 'bounds': '[0,0][10,10]'}\n",
       "el3 = driver.find_element_by_id('p:id/old')"},
  };
}

TEST(ReportRules, EachRuleGivesItsBlockAndHandle) {
  // All cases share one body; SCOPED_TRACE names the case when an expectation fails.
  for (const RuleCase& c : ruleCases()) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case keeps one case's report and log out of the next.
    RepairerFixture fx;
    Dict step = repairedStep("el3 = driver.find_element_by_id('p:id/old')", "el3.click()\n", 17, c.target);
    // The header names the step's script line (17) and its index in the list (0). With a rule, the
    // old handle and the new locator share one line, joined by the plus signs.
    fx.repairer().geneRepairedScript(List{step}, fx.file("repaired0.txt"));
    EXPECT_EQ(slurp(fx.file("repaired0.txt")),
              std::string("================line: 17; test action0=====================\n") + c.report);
    // The handle is rewritten in the script's driver form with double quotes, while the report
    // keeps the self.driver form.
    EXPECT_EQ(step.at("handle").asStr(), c.handle);
    const bool noRule = std::string(c.name) == "no rule";
    // Without a rule the handle stays as it was, the main log records 'error in get Handle', and
    // stepsWithoutReplacement lists the step.
    EXPECT_EQ(fx.mainLog().find("error in get Handle") != std::string::npos, noRule);
    EXPECT_EQ(stepsWithoutReplacement(List{step}).size(), noRule ? 1u : 0u);
  }
}

// A hierarchy node works as a target like a plain attribute map. The ordinals are set on its
// attributes after parsing, the empty content-desc is passed over, and idIndex 1 gives the [1]
// form.
TEST(ReportRules, AnElementTargetIsReadThroughItsAttributeMap) {
  NodeRef root = parseHierarchy(
      "<hierarchy><node class=\"android.widget.Button\" resource-id=\"p:id/ok\" content-desc=\"\"/></hierarchy>");
  NodeRef button = root->child(0);
  button->attrib().set("idIndex", 1);
  button->attrib().set("content-descIndex", 0);
  RepairerFixture fx;
  Dict step = repairedStep("el2 = driver.find_element_by_id('p:id/old')", "el2.click()\n", 5, nodeValue(button));
  fx.repairer().geneRepairedScript(List{step}, fx.file("repaired0.txt"));
  EXPECT_EQ(slurp(fx.file("repaired0.txt")),
            "================line: 5; test action0=====================\n"
            "----------el2 = driver.find_element_by_id('p:id/old')++++++++++self.driver."
            "find_elements_by_id(\"p:id/ok\")[1]\n");
  EXPECT_EQ(step.at("handle").asStr(), "el2 = driver.find_elements_by_id(\"p:id/ok\")[1]");
}

// The wait, the step with needRepair false and the step without a target still take indices 0 to
// 2, so the only block is 'test action3'. None of their handles change.
TEST(Report, TheIndexCountsEveryStepAndOnlyStepsNeedingRepairGetABlock) {
  RepairerFixture fx;
  Dict wait = waitStep("time.sleep(1)", 3);
  // A target but no repair needed: no block, no change.
  Dict sure = repairedStep("el1 = driver.find_element_by_id('p:id/a')", "el1.click()\n", 4,
                           attrs({{"resource-id", "p:id/a"}, {"idIndex", 0}}));
  // needRepair false keeps a step that has a target out of the report and leaves its handle as it
  // was.
  sure.set("needRepair", false);
  Dict noTarget = lookupStep("el2 = driver.find_element_by_id('p:id/b')", "el2.click()\n", 6);
  Dict repaired = repairedStep("el3 = driver.find_element_by_id('p:id/c')", "el3.click()\n", 8,
                               attrs({{"resource-id", "p:id/d"}, {"idIndex", 0}}));
  fx.repairer().geneRepairedScript(List{wait, sure, noTarget, repaired}, fx.file("repaired4.txt"));
  EXPECT_EQ(slurp(fx.file("repaired4.txt")),
            "================line: 8; test action3=====================\n"
            "----------el3 = driver.find_element_by_id('p:id/c')++++++++++self.driver."
            "find_element_by_id(\"p:id/d\")\n");
  EXPECT_EQ(sure.at("handle").asStr(), "el1 = driver.find_element_by_id('p:id/a')");
  EXPECT_EQ(noTarget.at("handle").asStr(), "el2 = driver.find_element_by_id('p:id/b')");
}

// repairReport only computes: it returns the text, the console and log lines, and the rewrites by
// step index, and writing the report applies those rewrites.
TEST(Report, IsMadeAsTextWithoutTouchingTheSteps) {
  Dict kept = lookupStep("el1 = driver.find_element_by_id('p:id/a')", "el1.click()\n", 4);
  Dict repaired = repairedStep("el3 = driver.find_element_by_id('p:id/c')", "el3.click()\n", 8,
                               attrs({{"resource-id", "p:id/d"}, {"idIndex", 0}}));
  repaired.set("additionAction", "self.e.rid(\"p:id/menu\")");
  const std::string before = Value(List{kept, repaired}).repr();
  const RepairReport made = repairReport(List{kept, repaired});
  // An additional action splits the step's line: the old handle stands alone, then the action and
  // the locator each get a plus-sign line, in that order.
  EXPECT_EQ(made.text,
            "================line: 8; test action1=====================\n"
            "----------el3 = driver.find_element_by_id('p:id/c')\n"
            "++++++++++self.e.rid(\"p:id/menu\")\n"
            "++++++++++self.driver.find_element_by_id(\"p:id/d\")\n");
  // Here the console line has no trailing newline; the printed text in the additional-action test
  // below ends with one.
  EXPECT_EQ(made.consoleLines, std::vector<std::string>{"additionAction:self.e.rid(\"p:id/menu\")"});
  EXPECT_TRUE(made.logLines.empty());
  ASSERT_EQ(made.rewrites.size(), 1u);
  EXPECT_EQ(made.rewrites[0].index, 1u);
  // Index 1 points at the repaired step; the kept step has no rewrite.
  EXPECT_EQ(made.rewrites[0].handle, std::optional<std::string>("el3 = driver.find_element_by_id(\"p:id/d\")"));
  // The steps are what they were: writing the report applies the rewrites.
  EXPECT_EQ(Value(List{kept, repaired}).repr(), before);
}

// A test case with nothing to repair still gets its file, overwritten to empty, and an empty step
// list does the same.
TEST(Report, ATestCaseWithoutRepairsGetsAnEmptyReportAndKeepsItsHandles) {
  RepairerFixture fx;
  Dict a = lookupStep("el1 = driver.find_element_by_id('p:id/a')", "el1.click()\n", 4);
  Dict b = waitStep("time.sleep(2)", 5);
  // The file exists already: it is emptied.
  RepairV5::writeToFile(fx.file("repaired0.txt"), "stale");
  fx.repairer().geneRepairedScript(List{a, b}, fx.file("repaired0.txt"));
  EXPECT_EQ(slurp(fx.file("repaired0.txt")), "");
  EXPECT_EQ(a.at("handle").asStr(), "el1 = driver.find_element_by_id('p:id/a')");
  fx.repairer().geneRepairedScript(List(), fx.file("repaired1.txt"));
  EXPECT_EQ(slurp(fx.file("repaired1.txt")), "");
}

// The additional action is printed and written even when no rule is found; the missing rule then
// gets its own line after it.
TEST(Report, AnAdditionalActionStaysInTheReportWithAndWithoutARule) {
  std::vector<std::string> printed;
  RepairerFixture fx;
  const std::string transition = "self.el1 = self.driver.find_element_by_id(\"p:id/menu\")";
  Dict withRule = repairedStep("el4 = driver.find_element_by_id('p:id/old')", "el4.click()\n", 9,
                               attrs({{"resource-id", "p:id/new"}, {"idIndex", 0}}));
  withRule.set("additionAction", transition);
  Dict withoutRule = repairedStep("el5 = driver.find_element_by_id('p:id/gone')", "el5.click()\n", 11,
                                  attrs({{"text", "x"}}));
  withoutRule.set("additionAction", transition);
  {
    // The override is scoped to this block, so printed collects only the output of this one call.
    devtest::ServiceOverride services;
    services.console([&](const std::string& text) { printed.push_back(text); });
    fx.repairer().geneRepairedScript(List{withRule, withoutRule}, fx.file("repaired0.txt"));
  }

  EXPECT_EQ(slurp(fx.file("repaired0.txt")),
            "================line: 9; test action0=====================\n"
            "----------el4 = driver.find_element_by_id('p:id/old')\n"
            "++++++++++" + transition + "\n"
            "++++++++++self.driver.find_element_by_id(\"p:id/new\")\n"
            "================line: 11; test action1=====================\n"
            "----------el5 = driver.find_element_by_id('p:id/gone')\n"
            "++++++++++" + transition + "\n"
            "++++++++++not repaired: no locator rule and no coordinates for its target {'text': 'x'}\n");
  // Each step with an additional action prints one console line, ending in a newline.
  EXPECT_EQ(printed, (std::vector<std::string>{"additionAction:" + transition + "\n",
                                               "additionAction:" + transition + "\n"}));
  // The locator text of the run's own dialect never becomes a script line.
  EXPECT_EQ(withRule.at("handle").asStr(), "el4 = driver.find_element_by_id(\"p:id/new\")");
  // The step without a rule keeps its handle, single quotes included.
  EXPECT_EQ(withoutRule.at("handle").asStr(), "el5 = driver.find_element_by_id('p:id/gone')");
}

// The new handle keeps the old line's variable and indentation, puts one space around '=', and
// drops the old [1]. A line without a plain assignment becomes the bare lookup, so no name of the
// test's is rebound.
TEST(Report, TheScriptsOwnVariableIsKept) {
  struct Case {
    const char* handle;
    const char* expected;
  } cases[] = {
      {"el3 = driver.find_element_by_id('p:id/old')", "el3 = driver.find_element_by_id(\"p:id/new\")"},
      {"title_input=driver.find_elements_by_id('p:id/old')[1]",
       "title_input = driver.find_element_by_id(\"p:id/new\")"},
      {"    el9 = driver.find_element_by_accessibility_id('Old')", "    el9 = driver.find_element_by_id(\"p:id/new\")"},
      // A line that assigns nothing binds nothing: a name of the writer's
      // own would rebind one of the test's.
      {"driver.find_element_by_id('p:id/old').click()", "driver.find_element_by_id(\"p:id/new\")"},
      {"assert driver.find_element_by_id('p:id/old') == x", "driver.find_element_by_id(\"p:id/new\")"},
      {"driver.find_element_by_id('p:id/old')", "driver.find_element_by_id(\"p:id/new\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    RepairerFixture fx;
    Dict step = repairedStep(c.handle, "\n", 2, attrs({{"resource-id", "p:id/new"}, {"idIndex", 0}}));
    fx.repairer().geneRepairedScript(List{step}, fx.file("r.txt"));
    EXPECT_EQ(step.at("handle").asStr(), c.expected);
  }
}

// A screen region stands for the target, and the tap point is its centre, x + w / 2 and y + h / 2
// rounded down: 100 + 101 / 2 = 150 and 400 + 51 / 2 = 425. A click becomes one tap. send_keys and
// clear tap first and then act on the focused element. A long press takes the coordinates in place
// of the element.
TEST(Report, AScreenRegionIsActedOnByCoordinatesAndTheBlockSaysSo) {
  struct Case {
    const char* action;
    std::vector<std::string> lines;
  } cases[] = {
      {"el2.click()\n", {"driver.tap([(150, 425)])"}},
      // The focused field takes the lookup's variable, which the lines
      // after the step read.
      {"el2.send_keys('Milk \"2%\"')\n",
       {"driver.tap([(150, 425)])", "el2 = driver.switch_to.active_element", "el2.send_keys('Milk \"2%\"')"}},
      {"el2.clear()\n", {"driver.tap([(150, 425)])", "el2 = driver.switch_to.active_element", "el2.clear()"}},
      {"TouchAction(driver).long_press(el2).wait(10000).perform()\n",
       {"TouchAction(driver).long_press(x=150, y=425).wait(10000).perform()"}},
  };
  // The region also carries text and type; they show in the report's attribute map but not in the
  // lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    RepairerFixture fx;
    // Width and height odd: the centre is rounded down.
    Dict region = attrs({{"x", 100}, {"y", 400}, {"w", 101}, {"h", 51}, {"text", "Milk"}, {"type", "text"}});
    Dict step = repairedStep("el2 = driver.find_element_by_id('p:id/gone')", c.action, 6, region);
    fx.repairer().geneRepairedScript(List{step}, fx.file("repaired0.txt"));
    std::string joined;
    // The report joins the lines with '; ' after the region's attributes.
    for (const std::string& l : c.lines) joined += (joined.empty() ? "" : "; ") + l;
    EXPECT_EQ(slurp(fx.file("repaired0.txt")),
              "================line: 6; test action0=====================\n"
              "----------el2 = driver.find_element_by_id('p:id/gone')++++++++++by coordinates, found on the "
              "screenshot at {'x': 100, 'y': 400, 'w': 101, 'h': 51, 'text': 'Milk', 'type': 'text'}: " +
                  joined + "\n");
    // The handle is the first line, and the step keeps all of them under kScriptLinesKey, so it
    // counts as replaced and no handle error is logged.
    EXPECT_EQ(step.at("handle").asStr(), c.lines.front());
    List expected;
    for (const std::string& l : c.lines) expected.append(l);
    EXPECT_EQ(Value(step.at(kScriptLinesKey)), Value(expected));
    EXPECT_THAT(fx.mainLog(), Not(HasSubstr("error in get Handle")));
    EXPECT_TRUE(stepsWithoutReplacement(List{step}).empty());
    // The body writes those lines in place of the lookup and its action.
    std::string lines;
    for (const std::string& l : c.lines) lines += l + "\n";
    // In the steps-alone body these lines replace the lookup and the action, followed by the blank
    // line that ends each step.
    EXPECT_EQ(testCaseBlock(List{step}, "http://127.0.0.1:4723/wd/hub"),
              "driver = webdriver.Remote('http://127.0.0.1:4723/wd/hub', desired_caps)\n\n" + lines +
                  "\ndriver.quit()\n");
  }
}

// Transitions come before their step in the body. A back kind becomes driver.back(), and a step
// kind becomes its lookup, rewritten by its target's rule with double quotes, followed by its
// action.
TEST(Report, TransitionsAreWrittenAsRunnableLinesBeforeTheStep) {
  RepairerFixture fx;
  Dict menuTarget = attrs({{"content-desc", "More"}, {"content-descIndex", 0}});
  List transitions{
      Dict{{"kind", "back"}},
      Dict{{"kind", "step"}, {"targetNode", menuTarget},
           {"handle", "el1 = driver.find_element_by_accessibility_id('More')"}, {"action", "el1.click()\n"}},
      // A recorded transition followed directly by another step's line:
      // only its lookup is written.
      Dict{{"kind", "step"}, {"targetNode", attrs({{"resource-id", "p:id/tab"}, {"idIndex", 1}})},
           {"handle", "driver.find_elements_by_id('p:id/tab')[1]"}, {"action", "driver.back()\n"}},
  };
  Dict moved = repairedStep("el4 = driver.find_element_by_id('p:id/share')", "el4.click()\n", 14,
                            attrs({{"resource-id", "p:id/share_new"}, {"idIndex", 0}}));
  moved.set("transitionSteps", transitions);
  // The same widget id on another screen: the locator stands, the
  // transition is needed all the same.
  Dict sameId = lookupStep("el5 = driver.find_element_by_id('p:id/settings')", "el5.click()\n", 16);
  sameId.set("targetNode", attrs({{"resource-id", "p:id/settings"}, {"idIndex", 0}}));
  sameId.set("needRepair", false);
  // A transition is written even for a step that needs no repair; that step's handle stays in the
  // script's single quotes.
  sameId.set("transitionSteps", List{Dict{{"kind", "back"}}});

  fx.repairer().geneRepairedScript(List{moved, sameId}, fx.file("repaired0.txt"));
  EXPECT_EQ(testCaseBlock(List{moved, sameId}, "http://h/wd/hub"),
            "driver = webdriver.Remote('http://h/wd/hub', desired_caps)\n\n"
            "driver.back()\n"
            "el1 = driver.find_element_by_accessibility_id(\"More\")\n"
            "el1.click()\n"
            "driver.find_elements_by_id(\"p:id/tab\")[1]\n"
            "el4 = driver.find_element_by_id(\"p:id/share_new\")\n"
            "el4.click()\n"
            "\n"
            "driver.back()\n"
            "el5 = driver.find_element_by_id('p:id/settings')\n"
            "el5.click()\n"
            "\n"
            "driver.quit()\n");
  // The report has only the block of the step that needed repair.
  EXPECT_THAT(slurp(fx.file("repaired0.txt")), Not(HasSubstr("line: 16")));
}

// A step-kind transition with a null target has neither a rule nor coordinates. The step still
// gets its new locator in the report, one more line names the transition by 1-based position and
// handle, and stepsWithoutReplacement lists the step.
TEST(Report, ATransitionThatCannotBeWrittenMakesTheStepUnrunnableAndTheReportSaysWhich) {
  RepairerFixture fx;
  Dict step = repairedStep("el4 = driver.find_element_by_id('p:id/share')", "el4.click()\n", 14,
                           attrs({{"resource-id", "p:id/share_new"}, {"idIndex", 0}}));
  step.set("transitionSteps", List{Dict{{"kind", "step"}, {"targetNode", Value()},
                                        {"handle", "el1 = driver.find_element_by_id('x')"},
                                        {"action", "el1.click()\n"}}});
  fx.repairer().geneRepairedScript(List{step}, fx.file("repaired0.txt"));
  EXPECT_EQ(slurp(fx.file("repaired0.txt")),
            "================line: 14; test action0=====================\n"
            "----------el4 = driver.find_element_by_id('p:id/share')++++++++++self.driver."
            "find_element_by_id(\"p:id/share_new\")\n"
            "++++++++++not repaired: transition 1 (el1 = driver.find_element_by_id('x')) has no locator and no "
            "coordinates\n");
  auto missing = stepsWithoutReplacement(List{step});
  ASSERT_EQ(missing.size(), 1u);
  // The first member of the pair is the step's index in the list.
  EXPECT_EQ(missing[0].first, 0u);
}

}  // namespace
