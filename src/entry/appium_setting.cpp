/*
 * Builds one capabilities map for a job and switches it between the old and new app version. The
 * constructor fills the keys shared by both versions, with the old package and activity as a
 * start. set then overwrites the four keys that differ by version in that same map and returns it,
 * so the map shows only the last version chosen. An iOS platform name swaps the automation name
 * and adds the fixed device id.
 */
#include "entry/appium_setting.h"

#include "platform/values/errors.h"

namespace brannic {

appiumSetting::appiumSetting(const std::string& platformName, const std::string& platformVersion_,
                             const std::string& platformVersionNew_, const Value& /*noReset*/,
                             const std::string& /*bundleId*/, const std::string& appApk_,
                             const std::string& appNewApk_, const std::string& appPackage_,
                             const std::string& appActivity_, const std::string& appNewPackage_,
                             const std::string& appNewActivity_, const Value& /*unicodeKeyboard*/,
                             const Value& /*resetKeyboard*/)
    : appApk(appApk_),
      appNewApk(appNewApk_),
      platformVersionNew(platformVersionNew_),
      platformVersion(platformVersion_),
      appPackage(appPackage_),
      appActivity(appActivity_),
      appNewPackage(appNewPackage_),
      appNewActivity(appNewActivity_) {
  desired_caps.set("platformName", platformName);
  desired_caps.set("automationName", "UIAutomator2");
  desired_caps.set("autoGrantPermissions", true);
  desired_caps.set("unicodeKeyboard", true);
  desired_caps.set("resetKeyboard", true);
  desired_caps.set("appPackage", appPackage);
  desired_caps.set("appActivity", appActivity);
  // The old launch activity, whatever `bundleId` was given; never changed.
  desired_caps.set("bundleId", appActivity);
  if (platformName == "iOS") {
    desired_caps.set("automationName", "XCUITest");
    desired_caps.set("udid", kIosUdid);
  }
}

Dict appiumSetting::set(const Value& version) {
  // Compared as Values, so only the exact texts "old" and "new" match; "Old", for example, falls
  // through to the error below.
  if (version == Value("old")) {
    desired_caps.set("app", appApk);
    desired_caps.set("platformVersion", platformVersion);
    desired_caps.set("appPackage", appPackage);
    desired_caps.set("appActivity", appActivity);
  } else if (version == Value("new")) {
    desired_caps.set("app", appNewApk);
    desired_caps.set("platformVersion", platformVersionNew);
    desired_caps.set("appPackage", appNewPackage);
    desired_caps.set("appActivity", appNewActivity);
  } else {
    throw RuntimeError("version can be old or new, others are banned");
  }
  // Keys that set does not write, such as platformName or bundleId, keep their constructor values
  // for both versions.
  return desired_caps;
}

}  // namespace brannic
