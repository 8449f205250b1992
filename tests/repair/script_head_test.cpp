// The repaired script's head keeps the input script's head working: every
// statement of it that uses the capability map comes after the map is made
// and the job's capabilities are written, in the script's order; a key the
// job does not write keeps the script's value, and a key it writes ends
// with the job's value even where the head set it again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "parsing/python_source.h"
#include "platform/os/text_file.h"
#include "repair/script_head.h"
#include "writer_support.h"

namespace {

using namespace brannic;
using namespace writertest;

// The three import lines every expected header holds; they follow any first lines the head keeps
// in place, such as a coding line, a shebang or a docstring, and come before everything else
// carried from the head.
const std::string kImports =
    "import time\n"
    "from appium import webdriver\n"
    "from appium.webdriver.common.touch_action import TouchAction\n";

// The job's map of the tests: three keys, in this order.
Dict jobCaps() {
  return Dict{{"platformName", "Android"}, {"appPackage", "org.new"}, {"app", "/apps/new.apk"}};
}
// The lines the expected headers hold for jobCaps(): one assignment per key, in jobCaps()'s order
// and with its values. A change to a key or value in one must be made in the other, or every case
// below fails.
const std::string kJobLines =
    "desired_caps['platformName'] = 'Android'\n"
    "desired_caps['appPackage'] = 'org.new'\n"
    "desired_caps['app'] = '/apps/new.apk'\n";

// Appended to every head so that parse sees a whole script. The head is then exactly what comes
// before this driver line.
const std::string kBody =
    "driver = webdriver.Remote('u', desired_caps)\n"
    "el1 = driver.find_element_by_id('p:id/a')\n"
    "el1.click()\n"
    "driver.quit()\n";

// Parses head plus kBody, carries the head's lines forward against the job's map, then renders the
// header with that same map. The result is what a repaired script holds before its first driver
// line.
std::string headerOf(const std::string& head) {
  const Parsed p = parse(head + kBody);
  return scriptHeaderFor(carriedHead(devtest::scriptOfLines(p.lines), p.testCaseList, jobCaps()), jobCaps());
}

// All cases run in one loop, so SCOPED_TRACE with the case's `what` text names the failing one.
// EXPECT_EQ lets the later cases run after a mismatch.
TEST(ScriptHeadText, TheHeadsUsesOfTheMapComeAfterItAndTheJobsKeysEndWithTheJobsValues) {
  // Each case pairs an input head with the exact header expected. The expected texts are built
  // from kImports and kJobLines, so they follow any change to those constants.
  struct Case {
    const char* what;
    std::string head;    // the input script's lines before its driver line
    std::string header;  // the repaired script's head
  } cases[] = {
      {"a head of the header's own lines: as before",
       "# -*- coding: utf-8 -*-\nimport os\nimport time\nfrom appium import webdriver\n\ndesired_caps = {}\n"
       "desired_caps['platformName'] = 'Android'\ndesired_caps['appPackage'] = 'org.old'\n"
       "desired_caps['app'] = os.environ.get('APP', 'old.apk')\nendpoint = 'u'\n",
       "# -*- coding: utf-8 -*-\n" + kImports + "import os\n\nendpoint = 'u'\ndesired_caps = {}\n" + kJobLines},
      {"an update of the head, after the map is made, the rest in its order",
       "import os\ndesired_caps = {}\ndesired_caps['appPackage'] = 'org.old'\n"
       "desired_caps.update({'newCommandTimeout': 300})\nendpoint = os.environ.get('U', 'u')\n",
       kImports + "import os\ndesired_caps = {}\n" + kJobLines +
           "desired_caps.update({'newCommandTimeout': 300})\nendpoint = os.environ.get('U', 'u')\n"},
      {"a capability the job does not write is kept",
       "desired_caps = {}\ndesired_caps['platformName'] = 'Android'\ndesired_caps['deviceName'] = 'Pixel 4'\n",
       kImports + "desired_caps = {}\n" + kJobLines + "desired_caps['deviceName'] = 'Pixel 4'\n"},
      {"the vendor prefix of a key the job writes is the job's",
       "desired_caps = {}\ndesired_caps['appium:appPackage'] = 'org.old'\ndesired_caps['appium:udid'] = 'e-1'\n",
       kImports + "desired_caps = {}\n" + kJobLines + "desired_caps['appium:udid'] = 'e-1'\n"},
      {"an update naming a key the job writes: its line again after it",
       "desired_caps = {}\ndesired_caps.update({'app': 'old.apk', 'noReset': True})\nTITLE = 'x'\n",
       kImports + "desired_caps = {}\n" + kJobLines +
           "desired_caps.update({'app': 'old.apk', 'noReset': True})\ndesired_caps['app'] = '/apps/new.apk'\n"
           "TITLE = 'x'\n"},
      {"an update by keywords",
       "desired_caps = {}\ndesired_caps.update(appPackage='org.old', noReset=True)\n",
       kImports + "desired_caps = {}\n" + kJobLines +
           "desired_caps.update(appPackage='org.old', noReset=True)\ndesired_caps['appPackage'] = 'org.new'\n"},
      {"the map made again: every line of the job again",
       "desired_caps = {}\ndesired_caps = {'platformName': 'Android', 'deviceName': 'Pixel 4'}\n",
       kImports + "desired_caps = {}\n" + kJobLines +
           "desired_caps = {'platformName': 'Android', 'deviceName': 'Pixel 4'}\n" + kJobLines},
      {"an empty map after a use is the script's",
       "desired_caps = {}\ndesired_caps['deviceName'] = 'P'\ndesired_caps = {}\n",
       kImports + "desired_caps = {}\n" + kJobLines + "desired_caps['deviceName'] = 'P'\ndesired_caps = {}\n" +
           kJobLines},
      {"a function that sets the map: the job's keys again at the head's end",
       "def caps_for(name):\n    desired_caps['deviceName'] = name\n    desired_caps['app'] = name + '.apk'\n\n"
       "caps_for('Pixel')\nTITLE = 'x'\n",
       kImports + "desired_caps = {}\n" + kJobLines +
           "def caps_for(name):\n    desired_caps['deviceName'] = name\n    desired_caps['app'] = name + '.apk'\n\n"
           "caps_for('Pixel')\nTITLE = 'x'\ndesired_caps['app'] = '/apps/new.apk'\n"},
      {"reads of the map set nothing",
       "desired_caps = {}\nprint(desired_caps.get('app'), len(desired_caps), desired_caps['app'])\n",
       kImports + "desired_caps = {}\n" + kJobLines + "print(desired_caps.get('app'), len(desired_caps), desired_caps['app'])\n"},
      {"the map named in an f-string's field alone comes after it",
       "TITLE = f'{desired_caps}'\n", kImports + "desired_caps = {}\n" + kJobLines + "TITLE = f'{desired_caps}'\n" + kJobLines},
      {"a map given to a function may be set anyhow",
       "desired_caps = {}\nconfigure(desired_caps)\n",
       kImports + "desired_caps = {}\n" + kJobLines + "configure(desired_caps)\n" + kJobLines},
      {"first lines stay first, a comment before the first use stays before the map",
       "#!/usr/bin/env python3\n\"\"\"Doc.\"\"\"\n# the caps\ndesired_caps = {}\n# more\n"
       "desired_caps['deviceName'] = 'P'\n",
       "#!/usr/bin/env python3\n\"\"\"Doc.\"\"\"\n" + kImports + "# the caps\n# more\ndesired_caps = {}\n" +
           kJobLines + "desired_caps['deviceName'] = 'P'\n"},
  };
  // Worked case: for the keyword update `appPackage='org.old', noReset=True`, the header writes
  // the job's three lines, then the update, then `desired_caps['appPackage'] = 'org.new'` again.
  // Python therefore ends with 'org.new' and keeps noReset. A head line that only reads the map,
  // as in the print case, gets no repeat after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(headerOf(c.head), c.header);
  }
}

// Run by Python, the header leaves the map the job starts its sessions
// with: the job's keys with the job's values, and the script's other keys
// with the script's.
TEST(ScriptHeadText, PythonRunsTheHeaderToTheJobsMapWithTheScriptsOtherKeys) {
  // Three heads that set job keys in three ways: an update call, a whole dict literal, and an
  // update inside a function that is called later. All three must leave the same final map.
  const std::string heads[] = {
      "desired_caps = {}\ndesired_caps.update({'newCommandTimeout': 300, 'app': 'old.apk'})\n"
      "desired_caps['deviceName'] = 'Pixel 4'\n",
      "desired_caps = {'newCommandTimeout': 300, 'deviceName': 'Pixel 4', 'appPackage': 'org.old'}\n",
      "def more():\n    desired_caps.update(newCommandTimeout=300, app='old.apk')\n\nmore()\n"
      "desired_caps['deviceName'] = 'Pixel 4'\n",
  };
  // Supplies the folder that fx.file() paths point into.
  RepairerFixture fx;
  for (const std::string& head : heads) {
    SCOPED_TRACE(head);
    // Every head is written to the same path, and that file is rewritten before each run.
    const std::string path = fx.file("head.py");
    writeTextFile(path, headerOf(head));
    // Stubs the appium modules as empty module objects so that the header's imports succeed
    // without appium installed. It then runs the header in a fresh scope and prints desired_caps
    // as JSON with sorted keys, so the comparison does not depend on insertion order.
    const auto [rc, out] = runPython(
        "import json, sys, types\n"
        "for name in ['appium', 'appium.webdriver', 'appium.webdriver.common',\n"
        "             'appium.webdriver.common.touch_action']:\n"
        "    sys.modules[name] = types.ModuleType(name)\n"
        "sys.modules['appium'].webdriver = sys.modules['appium.webdriver']\n"
        "sys.modules['appium.webdriver.common.touch_action'].TouchAction = object\n"
        "scope = {}\n"
        "exec(compile(open(sys.argv[1]).read(), sys.argv[1], 'exec'), scope)\n"
        "print(json.dumps(scope['desired_caps'], sort_keys=True))\n",
        path);
    // On failure, Python's output is printed to show the error.
    EXPECT_EQ(rc, 0) << out;
    // The job's three keys with the job's values, including appPackage 'org.new' over the second
    // head's 'org.old'. The script's own deviceName and newCommandTimeout are kept. On failure the
    // header file's text is printed.
    EXPECT_EQ(out,
              "{\"app\": \"/apps/new.apk\", \"appPackage\": \"org.new\", \"deviceName\": \"Pixel 4\", "
              "\"newCommandTimeout\": 300, \"platformName\": \"Android\"}\n")
        << slurp(path);
  }
}

// Every sample app's head holds only the header's own uses of the map: its
// repaired head is what it was, the carried lines before the map and the
// job's capabilities after it.
TEST(ScriptHeadText, EverySampleAppsHeadIsWrittenAsBefore) {
  // The sample apps' heads are checked against the Android capabilities the shared support helpers
  // build, not against jobCaps().
  const Dict caps = devtest::androidCaps("/apps/new.apk");
  int samples = 0;
  // Each app folder's script is expected at <folder>/<folder name>_test.py; a folder without one
  // is skipped and not counted.
  for (const auto& app : std::filesystem::directory_iterator(devtest::sourceDir() + "/fixtures/apps")) {
    const std::string script = app.path().string() + "/" + app.path().filename().string() + "_test.py";
    if (!std::filesystem::exists(script)) continue;
    SCOPED_TRACE(script);
    ++samples;
    const Parsed p = parse(slurp(script));
    const ScriptText text = devtest::scriptOfLines(p.lines);
    const CarriedHead head = carriedHead(text, p.testCaseList, caps);
    // Nothing is carried after the map and nothing is rewritten. Only then can the header be the
    // plain header followed by the job's lines, as the next check expects.
    EXPECT_TRUE(head.after.empty() && head.rewrites.empty());
    // The header rendered with the caps must equal the header rendered without them plus
    // capabilityLines(caps), so the job's lines are simply appended at the end.
    EXPECT_EQ(scriptHeaderFor(head, caps), scriptHeaderFor(carriedHead(text, p.testCaseList)) + capabilityLines(caps));
  }
  // A floor on the number of checked scripts, so that a moved fixtures folder, which would make
  // the loop run zero times, fails instead of passing silently.
  EXPECT_GE(samples, 11);
}

}  // namespace
