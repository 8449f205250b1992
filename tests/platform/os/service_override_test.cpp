// A test's override of what the core asks of its host: the services given
// are in force while it lives, and the ones they replaced come back when it
// ends, an outer override's as well as the behaviour without a host.
#include "support/service_override.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/console.h"
#include "platform/os/interrupt.h"

namespace brannic {
namespace {

TEST(ServiceOverride, InstallsWhatItIsGivenAndPutsBackWhatItReplaced) {
  std::vector<std::string> outer, inner, again;
  devtest::ServiceOverride outerServices;
  outerServices.console([&](const std::string& text) { outer.push_back(text); });
  {
    devtest::ServiceOverride innerServices;
    innerServices.console([&](const std::string& text) { inner.push_back(text); }).stopRequested([] {
      return true;
    });
    consoleWrite("a");
    EXPECT_THROW(checkInterrupt(), Interrupted);
    clearInterrupt();
    // Given a second time: the one it replaced first is the one put back.
    innerServices.console([&](const std::string& text) { again.push_back(text); });
    consoleWrite("b");
  }
  consoleWrite("c");
  EXPECT_NO_THROW(checkInterrupt());
  EXPECT_EQ(inner, std::vector<std::string>{"a"});
  EXPECT_EQ(again, std::vector<std::string>{"b"});
  EXPECT_EQ(outer, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace brannic
