// The live element and the locator text of a candidate, on the device
// simulator running the Notes app: the step runner alone, no repairer.
#include <gtest/gtest.h>

#include <memory>

#include "platform/values/errors.h"
#include "repair/candidate.h"
#include "repair/python_literal.h"
#include "repair/run/step_runner.h"
#include "support/console_lines.h"
#include "support/device_servers.h"
#include "support/memory_logger.h"
#include "support/pages.h"

namespace brannic {
namespace {

// Each test gets a step runner with a live session on the simulator's Notes app (version v1), plus
// the annotated page source of its first screen; tests pick candidate nodes from that tree and
// hand them to the runner's getCandidateThisTime.
class LiveElement : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session is set before the page source is read, because root comes from that same
    // session; the runner already exists here since member initializers run before SetUp.
    runner->setDriver(webdriver::Session(devtest::notesCaps("v1"), devtest::sharedSimulator().endpoint()));
    root = devtest::annotated(runner->session().page_source());
  }
  void TearDown() override {
    // The guard skips the quit when a test has already cleared the driver itself, as Failures
    // does.
    if (runner->driver()) runner->session().quit();
  }

  NodeRef byText(const std::string& t) { return devtest::find(root, "text", t); }
  // The default handle is an xpath lookup, which every case below expects to count as needing no
  // repair, whatever element the candidate finds.
  Dict step(const std::string& handle = "el = driver.find_element_by_xpath('//x')") {
    return Dict{{"handle", handle}};
  }

  // The runner's Logger writes into this shared memory logger, so a test can read back what the
  // runner logged with takeMessages.
  std::shared_ptr<devtest::MemoryLogger> log = std::make_shared<devtest::MemoryLogger>("main");
  std::unique_ptr<StepRunner> runner = std::make_unique<StepRunner>(Dict(), Logger(log));
  NodeRef root;
};

TEST_F(LiveElement, EachRuleLooksUpOnceAndWritesItsLocator) {
  // A candidate is either a tree node or a bare attribute map; each case checks the locator text
  // written and, by text or by a separate lookup by resource id, which element was found.
  struct Case {
    const char* name;
    Value candidate;
    const char* locator;
    const char* liveText;  // the found element's text, or nullptr: compare by id
    const char* sameAs;    // resource id to find the expected element with
  };
  // The assertion stops the test here if Settings is absent, since the first case reads this node.
  const NodeRef settings = devtest::find(root, "content-desc", "Settings");
  ASSERT_TRUE(settings);
  // Together the cases show the order: a non-empty content-desc first, then resource-id with
  // idIndex, then class with classIndex; an ordinal of 0 leaves .instance off, while classIndex 2
  // writes .instance(2) and finds "3 May".
  const std::vector<Case> cases = {
      {"description, first of its kind", nodeValue(settings), "self.e.desc(\"Settings\")", nullptr,
       "org.brannic.notes:id/settings"},
      {"empty description skipped, resource id first of its kind", nodeValue(byText("Add note")),
       "self.e.rid(\"org.brannic.notes:id/add_note\")", "Add note", nullptr},
      {"empty description skipped, resource id second of its kind", nodeValue(byText("Ideas")),
       "self.e.rid(\"org.brannic.notes:id/note_title\").instance(1)", "Ideas", nullptr},
      {"the same as an attribute map", Value(byText("Ideas")->attrib()),
       "self.e.rid(\"org.brannic.notes:id/note_title\").instance(1)", "Ideas", nullptr},
      {"class with its ordinal", Value(Dict{{"class", "android.widget.TextView"}, {"classIndex", 2}}),
       "self.e.cls_name(\"android.widget.TextView\").instance(2)", "3 May", nullptr},
      {"class fallback at ordinal 0", Value(Dict{{"class", "android.widget.Button"}, {"classIndex", 0}}),
       "self.e.cls_name(\"android.widget.Button\")", "Add note", nullptr},
      {"description without its ordinal goes on to the id",
       Value(Dict{{"content-desc", "Banner"}, {"resource-id", "org.brannic.notes:id/banner"}, {"idIndex", 0}}),
       "self.e.rid(\"org.brannic.notes:id/banner\")", nullptr, "org.brannic.notes:id/banner"},
      {"empty description with an ordinal is skipped too",
       Value(Dict{{"content-desc", ""}, {"content-descIndex", 3}, {"resource-id", "org.brannic.notes:id/note_date"},
                  {"idIndex", 2}}),
       "self.e.rid(\"org.brannic.notes:id/note_date\").instance(2)", "21 May", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocatorRepair got = runner->getCandidateThisTime(c.candidate, step());
    EXPECT_EQ(got.repairHandleStr, c.locator);
    EXPECT_TRUE(got.notNeedRepair) << "a recorded xpath line designates any element";
    if (c.liveText) EXPECT_EQ(got.el_repair.text(), c.liveText);
    // Compares the elements themselves, for cases whose found element has no text worth checking.
    if (c.sameAs) EXPECT_EQ(got.el_repair, runner->session().find_element_by_id(c.sameAs));
  }
  const std::vector<std::string> lines = log->takeMessages();
  ASSERT_FALSE(lines.empty());
  // The first logged line is the first case's candidate, written as the repr of its attribute map
  // after the fixed prefix.
  EXPECT_EQ(lines.front(), "candidate here is:" + Value(settings->attrib()).repr());
}

// The same candidate under two recorded handles: a lookup by its own resource id needs no repair,
// a lookup by another id does.
TEST_F(LiveElement, TheRecordedLocatorDecidesWhetherTheLineNeedsRepair) {
  const Value addNote = nodeValue(byText("Add note"));
  devtest::ConsoleLines console;
  EXPECT_TRUE(runner->getCandidateThisTime(addNote, step("el1 = driver.find_element_by_id('org.brannic.notes:id/add_note')"))
                  .notNeedRepair);
  EXPECT_FALSE(runner->getCandidateThisTime(addNote, step("el1 = driver.find_element_by_id('org.brannic.notes:id/save')"))
                   .notNeedRepair);
}

TEST_F(LiveElement, Failures) {
  {
    devtest::ConsoleLines quiet;
    // Fewer elements than the ordinal.
    EXPECT_THROW(runner->getCandidateThisTime(
                     Value(Dict{{"resource-id", "org.brannic.notes:id/note_title"}, {"idIndex", 5}}), step()),
                 IndexError);
    // Nothing found: the session's error.
    EXPECT_THROW(runner->getCandidateThisTime(
                     Value(Dict{{"resource-id", "org.brannic.notes:id/absent"}, {"idIndex", 0}}), step()),
                 webdriver::WebDriverError);
    // No class to fall back on.
    EXPECT_THROW(runner->getCandidateThisTime(Value(Dict{{"text", "x"}, {"bounds", "[0,0][1,1]"}}), step()), KeyError);
    // A screen region is acted on by its coordinates, never looked up.
    EXPECT_THROW(runner->getCandidateThisTime(Value(Dict{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}), step()),
                 ValueError);
    // The recorded locator is tested before the lookup: its error comes
    // first, and its prints are made even when no session is open.
    EXPECT_THROW(runner->getCandidateThisTime(nodeValue(byText("Add note")), step("driver.back()")), RuntimeError);
  }
  // With the session quit and the driver cleared, the lookup fails with AttributeError, yet the
  // recorded accessibility-id line is still printed, so that line is examined before the session
  // is used.
  runner->session().quit();
  runner->setDriver(std::nullopt);
  devtest::ConsoleLines console;
  EXPECT_THROW(runner->getCandidateThisTime(nodeValue(byText("Add note")),
                                              step("el1 = driver.find_element_by_accessibility_id('Add')")),
               AttributeError);
  EXPECT_EQ(console.lines(), std::vector<std::string>{"description idName:Add"});
}

TEST(LocatorText, ValuesStayAsTheyAreUnlessTheLiteralNeedsAnEscape) {
  EXPECT_EQ(pythonStringLiteral("org.brannic.notes:id/save", '"'), "\"org.brannic.notes:id/save\"");
  EXPECT_EQ(pythonStringLiteral("Notizen \xC3\xBC" "ber", '"'), "\"Notizen \xC3\xBC" "ber\"");
  EXPECT_EQ(pythonStringLiteral("say \"hi\"\\now\n", '"'), "\"say \\\"hi\\\"\\\\now\\n\"");
}

}  // namespace
}  // namespace brannic
