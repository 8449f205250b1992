#include "platform/os/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <type_traits>

#include "platform/os/clock.h"
#include "platform/services/http.h"
#include "support/service_override.h"

namespace brannic {
namespace {

// Installs a check for one test and removes it afterwards.
class StopRequests : public ::testing::Test {
 protected:
  void TearDown() override {
    services_.stopRequested(nullptr);
    clearInterrupt();
    setSleepScale(0);
  }
  devtest::ServiceOverride services_;
};

TEST_F(StopRequests, AWaitEndsWithinASliceOfTheRequestAndTheRequestSticks) {
  setSleepScale(1);
  std::atomic<int> asked{0};
  services_.stopRequested([&asked] { return ++asked >= 3; });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(sleepSeconds(60), Interrupted);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
  // Once seen, every later wait and request stops too, without asking again,
  // so a part of a job that catches every error cannot swallow it.
  const int seen = asked.load();
  EXPECT_TRUE(interruptRequested());
  EXPECT_THROW(sleepSeconds(0), Interrupted);
  http::Client client;
  http::Request r;
  r.url = "http://127.0.0.1:9/";
  EXPECT_THROW(client.send(r), Interrupted);
  EXPECT_EQ(asked.load(), seen);
  clearInterrupt();
  services_.stopRequested(nullptr);
  EXPECT_NO_THROW(sleepSeconds(0.01));
}

// A part of the job that takes every error as a failed try lets a stop
// request through without naming it; only a catch-all sees it.
TEST_F(StopRequests, NoCatchOfErrorsTakesTheStopRequest) {
  static_assert(!std::is_base_of_v<std::exception, Interrupted>);
  services_.stopRequested([] { return true; });
  int failedTries = 0;
  const auto guardedTry = [&failedTries] {
    try {
      sleepSeconds(0);
    } catch (const std::exception&) {
      ++failedTries;
    }
  };
  EXPECT_THROW(guardedTry(), Interrupted);
  EXPECT_EQ(failedTries, 0);
  std::exception_ptr kept;
  try {
    checkInterrupt();
  } catch (...) {
    kept = std::current_exception();
  }
  try {
    std::rethrow_exception(kept);
  } catch (const Interrupted& e) {
    EXPECT_STREQ(e.what(), "interrupted");
  }
}

TEST_F(StopRequests, WithoutACheckNothingStops) {
  setSleepScale(1);
  EXPECT_NO_THROW(sleepSeconds(0.25));
  EXPECT_FALSE(interruptRequested());
}

}  // namespace
}  // namespace brannic
