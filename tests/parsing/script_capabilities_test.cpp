// The capability map is read in a closed world: each touch of it before
// the last session is a form the job reads (each key one string literal,
// each value of appActivity/appPackage a literal or a name the head binds
// once to one), or it is refused naming its line with a form to write that
// the job accepts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "parsing/script_check.h"
#include "parsing/script_text.h"
#include "platform/values/errors.h"
#include "support/script_lines.h"

namespace brannic {
namespace {

using ::testing::HasSubstr;

// Lines 1 and 2; a case's own lines start at line 3.
const std::string kHead = "from appium import webdriver\ndesired_caps = {}\n";
const std::string kDriver = "driver = webdriver.Remote('u', desired_caps)\n";
const std::string kQuit = "driver.quit()\n";

// The error text of the check of a whole script on the app `org.x`
// launched at `org.x.Main` ("" when accepted).
std::string refusalOf(const std::string& script) {
  try {
    checkScriptCapabilities(splitScriptLines(script), "org.x", ".Main");
  } catch (const ValueError& e) {
    return e.what();
  }
  return "";
}

struct Refused {
  const char* what;
  std::string body;      // from line 3, before the driver line
  int line;              // the line named
  std::string words;     // the cause, in the refusal
  std::string advice;    // the form the refusal says to write
  std::string advised;   // the body with that form written
};

// Every touch that may start Python's session elsewhere than the job's, in
// a form the job does not read.
TEST(ScriptCapabilities, EachUnreadTouchOfTheMapIsRefusedWithAFormThatIsAccepted) {
  const std::string activity = "`desired_caps['appActivity'] = '...'`";
  const std::string package = "`desired_caps['appPackage'] = '...'`";
  const std::string readMain = "desired_caps['appActivity'] = '.Main'\n";
  const std::string readPackage = "desired_caps['appPackage'] = 'org.x'\n";
  const Refused cases[] = {
      // Keys.
      {"a key in a name", "ACTIVITY = 'appActivity'\ndesired_caps[ACTIVITY] = '.Settings'\n", 4,
       "\"desired_caps[ACTIVITY] = '.Settings'\": the key ACTIVITY of desired_caps is no string literal, and so it "
       "may set appActivity or appPackage where the job does not read them",
       activity, "ACTIVITY = 'appActivity'\n" + readMain},
      {"a key in parentheses", "desired_caps[('appActivity')] = '.Settings'\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain},
      {"a key of joined literals", "desired_caps['app' 'Activity'] = '.Main'\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain},
      {"a tuple target", "desired_caps['appActivity'], desired_caps['noReset'] = '.Settings', True\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain + "desired_caps['noReset'] = True\n"},
      {"an annotated assignment", "desired_caps['appActivity']: str = '.Settings'\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain},
      {"a chained assignment", "X = desired_caps['appActivity'] = '.Main'\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain},
      {"a key in a name in a function of the head",
       "def setup(key):\n    desired_caps[key] = '.Settings'\nsetup('appActivity')\n", 4,
       "the key key of desired_caps is no string literal", activity, readMain},
      // update, setdefault, |= and the rest of the map's methods.
      {"update from a list of pairs", "desired_caps.update([['appActivity', '.Settings']])\n", 3,
       "`desired_caps.update(...)` is given what is neither keywords nor one dict literal of string keys", activity,
       readMain},
      {"update from a name", "EXTRA = {'appActivity': '.Settings'}\ndesired_caps.update(EXTRA)\n", 4,
       "`desired_caps.update(...)` is given what is neither", activity, readMain},
      {"update with a keyword", "desired_caps.update(appActivity='.Main')\n", 3,
       "sets appActivity in a form the job does not read", activity, readMain},
      {"setdefault with a key in a name", "desired_caps.setdefault(KEY, '.Settings')\n", 3,
       "`desired_caps.setdefault(...)` is given a key that is no string literal", activity, readMain},
      {"a method that sets", "desired_caps.__setitem__(KEY, '.Settings')\n", 3,
       "`desired_caps.__setitem__` is called, which the job does not read", activity, readMain},
      {"a bound method kept in a name", "put = desired_caps.update\nput(appActivity='.Settings')\n", 3,
       "`desired_caps.update` is taken", activity, readMain},
      {"merged with |=", "desired_caps |= EXTRA\n", 3, "desired_caps is bound to what is no dict literal", activity,
       readMain},
      // The map itself.
      {"an alias of the map", "caps = desired_caps\ncaps['appActivity'] = '.Settings'\n", 3,
       "desired_caps is given to another name or kept elsewhere", activity, readMain},
      {"bound with another name", "caps = desired_caps = {}\n", 3, "desired_caps is bound together with another name",
       activity, readMain},
      {"given to a function", "configure(desired_caps)\n", 3,
       "desired_caps is given to configure(...), which may change it", activity, readMain},
      {"made by dict() of another map", "desired_caps = dict(BASE)\n", 3,
       "desired_caps is bound to what is no dict literal of string keys", activity, readMain},
      {"a dict literal merging another map", "desired_caps = {**BASE, 'noReset': True}\n", 3,
       "desired_caps is bound to what is no dict literal of string keys", activity, readMain},
      // Values in names.
      {"a name bound twice", "PKG = 'org.x'\nPKG = 'org.y'\ndesired_caps['appPackage'] = PKG\n", 5,
       "\"desired_caps['appPackage'] = PKG\": the script sets appPackage in a form the job does not read: it "
       "reads a name as the value, here PKG, only when the script binds it once, at the top level and before this "
       "line, to one string literal (PKG is bound 2 times (lines 3, 4)); write `desired_caps['appPackage'] = '...'` "
       "with the text itself, or bind PKG so",
       package, "PKG = 'org.x'\nPKG = 'org.y'\n" + readPackage},
      {"a name bound to a call", "import os\nPKG = os.environ['PKG']\ndesired_caps['appPackage'] = PKG\n", 5,
       "(PKG is bound on line 4 to what is no one string literal)", package,
       "import os\nPKG = os.environ['PKG']\n" + readPackage},
      {"a name bound in an if", "if True:\n    ACT = '.Main'\ndesired_caps['appActivity'] = ACT\n", 5,
       "(ACT is bound on line 4, not at the top level)", activity, "if True:\n    ACT = '.Main'\n" + readMain},
      {"a name bound after its use", "desired_caps['appActivity'] = ACT\nACT = '.Main'\n", 3,
       "(ACT is bound on line 4, after this line)", activity, readMain + "ACT = '.Main'\n"},
      {"a name the script never binds", "desired_caps = {'appActivity': ACT}\n", 3,
       "(nothing in the script binds ACT)", activity, readMain},
      {"a name bound by a loop", "for ACT in ['.Main']:\n    pass\ndesired_caps['appActivity'] = ACT\n", 5,
       "(ACT is bound on line 3 to what is no one string literal)", activity, readMain},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = refusalOf(kHead + c.body + kDriver + kQuit);
    EXPECT_THAT(text, HasSubstr("line " + std::to_string(c.line) + ": ")) << text;
    EXPECT_THAT(text, HasSubstr(c.words)) << text;
    EXPECT_THAT(text, HasSubstr(c.advice)) << text;
    // The advice written, the script is accepted.
    EXPECT_EQ(refusalOf(kHead + c.advised + kDriver + kQuit), "") << c.advised;
  }
}

// The forms the job reads: a head name bound once to one literal is read as
// that literal, and checked as it is; the touches that cannot set where
// the app starts pass.
TEST(ScriptCapabilities, ANameBoundOnceToALiteralIsReadAsThatLiteral) {
  struct Case {
    const char* what;
    std::string body;
    std::string refusal;  // "" when accepted
  } cases[] = {
      {"the package in a name", "PKG = 'org.x'\ndesired_caps['appPackage'] = PKG\n", ""},
      {"the activity in a name, in a dict literal", "ACT = '.Main'\ndesired_caps = {'appActivity': ACT}\n", ""},
      {"the activity in a name, in an update", "ACT = 'org.x.Main'\ndesired_caps.update({'appActivity': ACT})\n",
       ""},
      {"another package in a name", "PKG = 'com.other'\ndesired_caps['appPackage'] = PKG\n",
       "line 4: \"desired_caps['appPackage'] = PKG\": the script sets appPackage to 'com.other', but the job starts "
       "every test case in the package read from the app package, 'org.x'"},
      {"a deeper screen in a name, in a dict literal", "ACT = '.Settings'\ndesired_caps = {'appActivity': ACT}\n",
       "line 4: \"desired_caps = {'appActivity': ACT}\": the script sets appActivity to '.Settings' (that is "
       "'org.x.Settings')"},
      {"a name for another capability, bound anyhow", "import os\nDEVICE = os.environ['D']\n"
       "desired_caps['deviceName'] = DEVICE\n", ""},
      {"other keys and reads",
       "desired_caps.update({'newCommandTimeout': 300})\ndesired_caps.update(noReset=True)\n"
       "desired_caps['deviceName'] = 'Pixel 4'\ndesired_caps[('noReset')] = True\n"
       "print(desired_caps['deviceName'], desired_caps.get('x'), len(desired_caps))\n"
       "if 'noReset' in desired_caps and desired_caps:\n    pass\nassert desired_caps, desired_caps\nfor key in desired_caps.items():\n    pass\n"
       "del desired_caps['noReset']\ndesired_caps.setdefault('udid', 'emulator-5554')\n",
       ""},
      {"a map made again of literal keys",
       "desired_caps = dict(platformName='Android')\ndesired_caps = {**desired_caps, 'noReset': True}\n"
       "desired_caps |= {'udid': 'emulator-5554'}\n",
       ""},
      {"the launch activity in a dict literal given to update", "desired_caps.update({'appActivity': '.Main'})\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = refusalOf(kHead + c.body + kDriver + kQuit);
    if (c.refusal.empty())
      EXPECT_EQ(text, "");
    else
      EXPECT_THAT(text, HasSubstr(c.refusal));
  }
}

// The map Python starts its session with under another name is read the
// same way; a touch after the last session starts none.
TEST(ScriptCapabilities, TheMapGivenToTheSessionIsReadUnderItsOwnName) {
  EXPECT_THAT(refusalOf(kHead + "caps = {}\ncaps[KEY] = '.Settings'\ndriver = webdriver.Remote('u', caps)\n" + kQuit),
              HasSubstr("line 4: \"caps[KEY] = '.Settings'\": the key KEY of caps is no string literal"));
  EXPECT_THAT(refusalOf(kHead + "caps = {}\nsetup(caps)\n"
                        "driver = webdriver.Remote(command_executor='u', desired_capabilities=caps)\n" + kQuit),
              HasSubstr("line 4: 'setup(caps)': caps is given to setup(...), which may change it"));
  // The endpoint beside it is no capability map.
  EXPECT_EQ(refusalOf(kHead + "import os\nendpoint = os.environ.get('U', 'u')\nendpoint = endpoint.strip()\n"
                      "driver = webdriver.Remote(endpoint, desired_caps)\n" + kQuit),
            "");
  EXPECT_EQ(refusalOf(kHead + kDriver + kQuit + "desired_caps[KEY] = '.Settings'\nconfigure(desired_caps)\n"), "");
  // Before a later session, it counts.
  EXPECT_THAT(refusalOf(kHead + kDriver + kQuit + "configure(desired_caps)\n" + kDriver + kQuit),
              HasSubstr("line 5: "));
}

}  // namespace
}  // namespace brannic
