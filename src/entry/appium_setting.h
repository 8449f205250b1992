// The desired capabilities of a job: the facts of the old and the new app
// version and the one capabilities map from which every session is made.
#pragma once

#include <string>

#include "platform/values/value.h"

namespace brannic {

class appiumSetting {
 public:
  // The fixed device identifier written for iOS (the system itself always
  // builds the Android form).
  static constexpr const char* kIosUdid = "6b1c2f0e9d8a7c6b5a4f3e2d1c0b9a8f7e6d5c4b";

  // `noReset`, `bundleId`, `unicodeKeyboard` and `resetKeyboard` are
  // accepted and have no effect.
  appiumSetting(const std::string& platformName, const std::string& platformVersion,
                const std::string& platformVersionNew, const Value& noReset, const std::string& bundleId,
                const std::string& appApk, const std::string& appNewApk, const std::string& appPackage,
                const std::string& appActivity, const std::string& appNewPackage,
                const std::string& appNewActivity, const Value& unicodeKeyboard = true,
                const Value& resetKeyboard = true);

  // Writes the chosen version's package path, platform version, package id
  // and launch activity into `desired_caps` and returns that same map.
  // "old" or "new" only: anything else raises RuntimeError "version can be
  // old or new, others are banned" and changes nothing.
  Dict set(const Value& version);

  Dict desired_caps;
  std::string appApk;
  std::string appNewApk;
  std::string platformVersionNew;
  std::string platformVersion;
  std::string appPackage;
  std::string appActivity;
  std::string appNewPackage;
  std::string appNewActivity;
};

}  // namespace brannic
