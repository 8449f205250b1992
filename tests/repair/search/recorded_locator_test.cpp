// Whether the recorded locator line already designates an element: the
// eight lookup forms, their prints and their errors.
#include <gtest/gtest.h>

#include "platform/values/errors.h"
#include "search_support.h"

namespace brannic {
namespace {

enum class Outcome { True, False, RuntimeError, IndexError, ValueError, KeyError };

Dict element(std::int64_t idIndex, std::int64_t classIndex) {
  return Dict{{"class", "android.widget.Button"}, {"resource-id", "pkg:id/save"}, {"content-desc", "Save"},
              {"text", "Save"}, {"parent", Value()}, {"classIndex", classIndex}, {"idIndex", idIndex},
              {"content-descIndex", idIndex}, {"textIndex", idIndex}};
}

struct Case {
  const char* handle;
  Dict element;
  Outcome outcome;
};

Outcome run(const Case& c, std::string& error) {
  try {
    return CandidateSearch::isInTargetNode(Dict{{"handle", c.handle}}, c.element) ? Outcome::True : Outcome::False;
  } catch (const RuntimeError& e) {
    error = e.what();
    return Outcome::RuntimeError;
  } catch (const IndexError&) {
    return Outcome::IndexError;
  } catch (const KeyError&) {
    return Outcome::KeyError;
  } catch (const ValueError&) {
    return Outcome::ValueError;
  }
}

TEST(RecordedLocator, EveryFormAgainstTheElementsValueAndOrdinal) {
  const Dict first = element(0, 0), second = element(1, 1), third = element(2, 2);
  const Dict userId{{"resource-id", "pkg:id/user_id"}, {"idIndex", 0}};
  const Dict noDesc{{"resource-id", "pkg:id/save"}, {"idIndex", 0}};
  const Dict region{{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}, {"text", "Save"}, {"type", "text"}};
  const std::vector<Case> cases = {
      // singular forms designate the ordinal 0 only
      {"el = driver.find_element_by_id('pkg:id/save')", first, Outcome::True},
      {"el = driver.find_element_by_id('pkg:id/save')", second, Outcome::False},
      {"el = driver.find_element_by_id(\"pkg:id/other\")", first, Outcome::False},
      {"el = driver.find_element_by_accessibility_id('Save')", first, Outcome::True},
      {"el = driver.find_element_by_accessibility_id('save')", first, Outcome::False},
      {"el = driver.find_element_by_class_name('android.widget.Button')", first, Outcome::True},
      {"el = driver.find_element_by_class_name('android.widget.Button')", third, Outcome::False},
      {"el = driver.find_element_by_xpath('//android.widget.Button[2]')", Dict(), Outcome::True},
      // plural forms compare the index with the ordinal
      {"el = driver.find_elements_by_id('pkg:id/save')[0]", first, Outcome::True},
      {"el = driver.find_elements_by_id('pkg:id/save')[2]", third, Outcome::True},
      {"el = driver.find_elements_by_id('pkg:id/save')[2]", second, Outcome::False},
      {"el = driver.find_elements_by_accessibility_id('Save')[1]", second, Outcome::True},
      {"el = driver.find_elements_by_class_name('android.widget.Button')[2]", third, Outcome::True},
      // the selector's text, plain or with escaped quotes
      {"el = driver.find_element_by_android_uiautomator('new UiSelector().text(\"Save\")')", first, Outcome::True},
      {"el = driver.find_element_by_android_uiautomator(\"new UiSelector().text(\\\"Save\\\")\")", first,
       Outcome::True},
      {"el = driver.find_element_by_android_uiautomator('new UiSelector().text(\"Save\")')", second, Outcome::False},
      // backslashes still in the selector after the literal's own escapes
      {"el = driver.find_element_by_android_uiautomator('new UiSelector().text(\\\\\"Save\\\\\")')", first,
       Outcome::True},
      // no quoted argument: the cut is taken on the line without the blanks
      // at its ends
      {"el = driver.find_element_by_android_uiautomator(s\"Save))\t ", first, Outcome::True},
      // the argument is read as the quoted text it is
      {"user_id = driver.find_element_by_id('pkg:id/user_id')", userId, Outcome::True},
      {"el = driver.find_element_by_id('pkg:id/save')  # the save button", first, Outcome::True},
      {"el = driver.find_element_by_id('pkg:id/save'); el.click()", first, Outcome::True},
      {"el = driver.find_element_by_id(rid)", first, Outcome::False},
      // the form is the code's own, whatever a comment or a text names; the
      // locator is the call's literals as Python joins them
      {"el = driver.find_element_by_class_name('android.widget.Button')  # as find_element_by_id('pkg:id/save')",
       first, Outcome::True},
      {"el = driver.find_element_by_class_name('android.widget.Button')  # as find_element_by_id('pkg:id/other')",
       first, Outcome::True},
      {"el = driver.find_elements_by_id('pkg:id/save')[2]  # not find_element_by_id", third, Outcome::True},
      {"el = driver.find_element_by_id('pkg:id/' 'save')", first, Outcome::True},
      {"el = driver.find_element_by_id('pkg:id/' 'other')", first, Outcome::False},
      // a blank before the parenthesis, as process 1's reader reads it
      {"el = driver.find_element_by_id (\"pkg:id/save\")", first, Outcome::True},
      {"el = driver.find_elements_by_id\t('pkg:id/save') [2]", third, Outcome::True},
      {"el = driver.find_element_by_accessibility_id ('Save')", second, Outcome::False},
      {"el = driver.find_element_by_android_uiautomator ('new UiSelector().text(\"Save\")')", first,
       Outcome::True},
      {"    # el = driver.find_element_by_id('pkg:id/save')", first, Outcome::True},
      // a recorded value holding '&' never equals a page value (read without it)
      {"el = driver.find_element_by_accessibility_id('Save & go')", first, Outcome::False},
      // a screen region is no page element
      {"el = driver.find_element_by_id('pkg:id/save')", region, Outcome::False},
      // errors
      {"#el = driver.find_element_by_id('pkg:id/save')", first, Outcome::RuntimeError},
      {"driver.back()", first, Outcome::RuntimeError},
      {"el = driver.find_element_by_name('Save')", first, Outcome::RuntimeError},
      {"el = driver.find_elements_by_id('pkg:id/save')", first, Outcome::IndexError},
      {"el = driver.find_elements_by_id('pkg:id/save')[last]", first, Outcome::ValueError},
      {"el = driver.find_element_by_android_uiautomator('new UiSelector().text(Save)')", first, Outcome::IndexError},
      {"el = driver.find_element_by_accessibility_id('Save')", noDesc, Outcome::KeyError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    std::string error;
    searchtest::ConsoleLines console;
    EXPECT_EQ(run(c, error), c.outcome);
    if (c.outcome == Outcome::RuntimeError) {
      EXPECT_EQ(error, std::string("error here ") + c.handle);
    }
  }
}

TEST(RecordedLocator, PrintsOfTheKinds) {
  const Dict first = element(0, 0);
  struct Print {
    const char* handle;
    std::vector<std::string> lines;
  };
  const std::vector<Print> prints = {
      {"el = driver.find_element_by_id('pkg:id/save')",
       {"targetElement : ", Value(first).repr(), "rid idName:pkg:id/save"}},
      // the plural id form prints while reading, before comparing
      {"el = driver.find_elements_by_id('pkg:id/save')[1]",
       {"1226idName : pkg:id/save", "targetElement : ", Value(first).repr(), "rid idName:pkg:id/save"}},
      {"el = driver.find_element_by_accessibility_id('Save')", {"description idName:Save"}},
      {"el = driver.find_element_by_class_name('android.widget.Button')", {}},
      {"el = driver.find_element_by_xpath('//a')", {}},
      // a blank before the parenthesis changes none of the prints
      {"el = driver.find_element_by_id (\"pkg:id/save\")",
       {"targetElement : ", Value(first).repr(), "rid idName:pkg:id/save"}},
  };
  for (const Print& p : prints) {
    SCOPED_TRACE(p.handle);
    searchtest::ConsoleLines console;
    CandidateSearch::isInTargetNode(Dict{{"handle", p.handle}}, first);
    EXPECT_EQ(console.lines(), p.lines);
  }
  EXPECT_EQ(Value(first).repr(),
            "{'class': 'android.widget.Button', 'resource-id': 'pkg:id/save', 'content-desc': 'Save', 'text': "
            "'Save', 'parent': None, 'classIndex': 0, 'idIndex': 0, 'content-descIndex': 0, 'textIndex': 0}");
}

}  // namespace
}  // namespace brannic
