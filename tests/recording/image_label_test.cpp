/*
 * Checks ImageLabel, which numbers screen states across recorded test cases. getXmlLabel compares
 * the steps' page-source XML and writes a state number into each step's "sIndex". getSBridge then
 * returns the dict from each distinct screen's text to its number. The helpers build device-style
 * pages of buttons so tests can vary texts, descriptions and bounds.
 */
#include "recording/image_label.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/values/errors.h"

namespace brannic {
namespace {

// One button of a generated screen: its id after "p:id/", its text, and its bounds as
// "[x1,y1][x2,y2]".
struct Leaf {
  std::string id, text, bounds;
};

// A screen in the device's page-source form. By default each button's
// description is its text; `deviceDescriptions` writes `content-desc=""` on
// every element instead, as devices dump them.
std::string page(const std::vector<Leaf>& leaves, bool deviceDescriptions = false) {
  std::string xml =
      "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>"
      "<hierarchy index=\"0\" class=\"hierarchy\" rotation=\"0\" width=\"1080\" height=\"1920\">"
      "<android.widget.FrameLayout index=\"0\" package=\"p\" class=\"android.widget.FrameLayout\" text=\"\" "
      "resource-id=\"\" content-desc=\"\" checked=\"false\" bounds=\"[0,0][1080,1920]\">";
  // Buttons are numbered from 0 in the index attribute, all as children of the one FrameLayout.
  int i = 0;
  for (const Leaf& l : leaves) {
    xml += "<android.widget.Button index=\"" + std::to_string(i++) +
           "\" package=\"p\" class=\"android.widget.Button\" text=\"" + l.text + "\" resource-id=\"p:id/" + l.id +
           "\" content-desc=\"" + (deviceDescriptions ? "" : l.text) + "\" checked=\"false\" bounds=\"" + l.bounds +
           "\" />";
  }
  return xml + "</android.widget.FrameLayout></hierarchy>";
}

Dict step(const std::string& handle, const std::string& xml, std::int64_t sIndex) {
  // The three keys labelling reads; a step with sIndex -1 and empty xml has no screen, and the
  // tests expect it to stay -1.
  return Dict{{"handle", handle}, {"sIndex", sIndex}, {"xml", xml}};
}

TEST(ImageLabel, NumbersScreenStatesAcrossTestCases) {
  const std::string s1 = page({{"one", "One", "[0,100][1080,200]"},
                               {"two", "Two", "[0,300][1080,400]"},
                               {"three", "Three", "[0,500][1080,600]"}});
  const std::string s2 = page({{"x", "Ex", "[0,100][540,200]"}, {"y", "Why", "[540,100][1080,200]"}});
  // The first screen with one more element: still the first state.
  const std::string s1More = page({{"one", "One", "[0,100][1080,200]"},
                                   {"two", "Two", "[0,300][1080,400]"},
                                   {"three", "Three", "[0,500][1080,600]"},
                                   {"four", "Four", "[0,700][1080,800]"}});
  List tcl{
      List{step("el = driver.find_element_by_id('p:id/one')", s1, 0),
           step("driver.back()", s2, 0)},
      List{step("time.sleep(1)", "", -1),
           step("el = driver.find_element_by_id('p:id/two')", s1More, 0),
           step("self.at.event_monitor()", s2, 0),
           step("time.sleep(2)  # as after driver.back()", s1, 0),
           step("driver.press_keycode(4)", s2, 0)},
  };
  ImageLabel label(tcl);
  // Asking for the bridge before any labelling throws RuntimeError.
  EXPECT_THROW(label.getSBridge(), RuntimeError);
  // A second run over the already numbered cases must give the same numbers and the very same
  // bridge dict.
  for (int run = 0; run < 2; ++run) {
    label.getXmlLabel();
    std::vector<std::int64_t> got;
    for (const Value& tc : tcl)
      for (const Value& s : tc.asList()) got.push_back(s.asDict().get("sIndex").asInt());
    // s1 and s1More share 1, and s2 takes 2 at its first and last showing. The sleep without a
    // screen keeps -1, while the event monitor and the sleep with a screen are expected to get 0.
    EXPECT_THAT(got, ::testing::ElementsAre(1, 2, -1, 1, 0, 0, 2)) << "run " << run;
    Dict bridge = label.getSBridge();
    // Only the first text of each state becomes a key, in the order met; s1More, matched to s1,
    // adds none.
    EXPECT_THAT(bridge.keys(), ::testing::ElementsAre(s1, s2));
    EXPECT_EQ(bridge.get(s1), Value(1));
    EXPECT_EQ(bridge.get(s2), Value(2));
    EXPECT_TRUE(bridge.is(label.getSBridge()));
  }
}

TEST(ImageLabel, AScreenMissingTooManyLeavesIsANewState) {
  const std::string s1 = page({{"a", "A", "[0,0][100,100]"}, {"b", "B", "[0,200][100,300]"},
                               {"c", "C", "[0,400][100,500]"}, {"d", "D", "[0,600][100,700]"},
                               {"e", "E", "[0,800][100,900]"}});
  const std::string fewer = page({{"a", "A", "[0,0][100,100]"}, {"b", "B", "[0,200][100,300]"},
                                  {"c", "C", "[0,400][100,500]"}, {"d", "D", "[0,600][100,700]"}});
  // One test case: the full screen, then the same screen lacking one of its five buttons.
  List tcl{Value(List{step("driver.back()", s1, 0), step("driver.back()", fewer, 0)})};
  ImageLabel label(tcl);
  label.getXmlLabel();
  // Losing one of five buttons is expected to be too much to match, so the second screen becomes
  // state 2.
  EXPECT_EQ(tcl[0].asList()[1].asDict().get("sIndex"), Value(2));
  EXPECT_EQ(label.getSBridge().size(), 2u);
}

TEST(ImageLabel, ScreensOfTheDeviceFormAreToldApart) {
  // Empty descriptions and texts are no shared cue: three different screens
  // get three numbers, and the first one met again gets its number again.
  const std::string list = page({{"toolbar_title", "Notes", "[0,0][1080,150]"},
                                 {"note_title", "Groceries", "[0,200][1080,300]"},
                                 {"fab", "", "[900,1700][1040,1840]"}},
                                true);
  const std::string editor = page({{"title_input", "", "[0,200][1080,300]"},
                                   {"body_input", "", "[0,350][1080,900]"},
                                   {"save", "Save", "[800,1700][1040,1840]"}},
                                  true);
  const std::string settings = page({{"dark_theme", "Dark theme", "[0,200][1080,300]"},
                                     {"about", "", "[0,350][1080,450]"},
                                     {"back", "", "[0,0][150,150]"}},
                                    true);
  List tcl{Value(List{step("el1 = driver.find_element_by_id('p:id/fab')", list, 0),
                      step("el2 = driver.find_element_by_id('p:id/save')", editor, 0),
                      step("el3 = driver.find_element_by_id('p:id/about')", settings, 0),
                      step("el4 = driver.find_element_by_id('p:id/fab')", list, 0)})};
  ImageLabel label(tcl);
  label.getXmlLabel();
  std::vector<std::int64_t> got;
  for (const Value& s : tcl[0].asList()) got.push_back(s.asDict().get("sIndex").asInt());
  // The fourth step shows the first screen again and takes its number, 1.
  EXPECT_THAT(got, ::testing::ElementsAre(1, 2, 3, 1));
  EXPECT_EQ(label.getSBridge().size(), 3u);
}

TEST(ImageLabel, AHierarchyThatDoesNotParseEndsTheLabelling) {
  const std::string s1 = page({{"a", "A", "[0,0][100,100]"}});
  List tcl{Value(List{step("driver.back()", s1, 0), step("driver.back()", "<not xml", 0)})};
  ImageLabel label(tcl);
  // The bad text ends labelling with an error, and the first step keeps the number it already got.
  EXPECT_ANY_THROW(label.getXmlLabel());
  EXPECT_EQ(tcl[0].asList()[0].asDict().get("sIndex"), Value(1));
}

}  // namespace
}  // namespace brannic
