/*
 * Tests appiumSetting's capability map: the Android form with its eight keys in order; set
 * switching one and the same Dict between old and new and adding two keys; refusal of any other
 * version, which leaves the map unchanged; and the iOS form, given only for the exact platform
 * name iOS.
 */
#include "entry/appium_setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/values/errors.h"

namespace brannic {
namespace {

// Builds a setting with versions 10 and 11, fixed old and new app paths, packages and activities,
// and varies only the platform and the unicodeKeyboard argument.
appiumSetting make(const std::string& platform, const Value& unicodeKeyboard = true) {
  return appiumSetting(platform, "10", "11", true, "", "/apks/old.apk", "/apks/new.apk", "com.old",
                       ".OldMain", "com.new", ".NewMain", unicodeKeyboard, false);
}

TEST(AppiumSetting, AndroidMapHasEightKeysInOrder) {
  appiumSetting s = make("Android", false);
  EXPECT_THAT(s.desired_caps.keys(),
              ::testing::ElementsAre("platformName", "automationName", "autoGrantPermissions",
                                     "unicodeKeyboard", "resetKeyboard", "appPackage", "appActivity",
                                     "bundleId"));
  EXPECT_EQ(Value(s.desired_caps).repr(),
            "{'platformName': 'Android', 'automationName': 'UIAutomator2', 'autoGrantPermissions': True, "
            "'unicodeKeyboard': True, 'resetKeyboard': True, 'appPackage': 'com.old', "
            "'appActivity': '.OldMain', 'bundleId': '.OldMain'}");
}

TEST(AppiumSetting, SetSwitchesTheOneMapInPlace) {
  appiumSetting s = make("Android");
  Dict old = s.set("old");
  // is compares identity: set returns the setting's own map, not a copy.
  EXPECT_TRUE(old.is(s.desired_caps));
  Dict again = s.set("old");
  // A second set with old adds no key twice: the eight keys plus app and platformVersion.
  EXPECT_EQ(again.size(), 10u);
  Dict now = s.set("new");
  EXPECT_TRUE(now.is(old));
  EXPECT_THAT(now.keys(), ::testing::ElementsAre("platformName", "automationName", "autoGrantPermissions",
                                                 "unicodeKeyboard", "resetKeyboard", "appPackage",
                                                 "appActivity", "bundleId", "app", "platformVersion"));
  EXPECT_EQ(now.get("app"), Value("/apks/new.apk"));
  EXPECT_EQ(now.get("platformVersion"), Value("11"));
  EXPECT_EQ(now.get("appPackage"), Value("com.new"));
  EXPECT_EQ(now.get("appActivity"), Value(".NewMain"));
  // bundleId keeps the old activity after the switch to new.
  EXPECT_EQ(now.get("bundleId"), Value(".OldMain"));
}

TEST(AppiumSetting, OtherVersionsAreRefusedAndChangeNothing) {
  appiumSetting s = make("Android");
  s.set("old");
  std::string before = Value(s.desired_caps).repr();
  // Refused are a version that differs only in case, one with a leading blank, an integer and an
  // empty Value.
  for (const Value& v : {Value("Old"), Value(" new"), Value(1), Value()}) {
    try {
      s.set(v);
      ADD_FAILURE() << "accepted " << v.repr();
    } catch (const RuntimeError& e) {
      EXPECT_STREQ(e.what(), "version can be old or new, others are banned");
    }
  }
  EXPECT_EQ(Value(s.desired_caps).repr(), before);
}

TEST(AppiumSetting, OnlyExactIosGetsTheIosForm) {
  appiumSetting ios = make("iOS");
  EXPECT_EQ(ios.desired_caps.keys()[1], "automationName");
  EXPECT_EQ(ios.desired_caps.get("automationName"), Value("XCUITest"));
  EXPECT_EQ(ios.desired_caps.keys()[8], "udid");
  // The udid is 40 lowercase hexadecimal characters.
  EXPECT_THAT(ios.desired_caps.get("udid").asStr(), ::testing::MatchesRegex("[0-9a-f]{40}"));
  ios.set("new");
  EXPECT_EQ(ios.desired_caps.keys()[9], "app");
  EXPECT_EQ(ios.desired_caps.keys()[10], "platformVersion");

  // The platform name is compared case-sensitively, so ios gets the Android form.
  appiumSetting lower = make("ios");
  EXPECT_EQ(lower.desired_caps.get("automationName"), Value("UIAutomator2"));
  EXPECT_FALSE(lower.desired_caps.contains("udid"));
}

}  // namespace
}  // namespace brannic
