#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/clock.h"
#include "platform/http.h"

namespace brannic {
namespace {

// Installs a check for one test and removes it afterwards.
class StopRequests : public ::testing::Test {
 protected:
  void TearDown() override {
    setInterruptCheck(nullptr);
    clearInterrupt();
    setSleepScale(0);
  }
};

TEST_F(StopRequests, AWaitEndsWithinASliceOfTheRequestAndTheRequestSticks) {
  setSleepScale(1);
  std::atomic<int> asked{0};
  setInterruptCheck([&asked] { return ++asked >= 3; });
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
  setInterruptCheck(nullptr);
  EXPECT_NO_THROW(sleepSeconds(0.01));
}

TEST_F(StopRequests, WithoutACheckNothingStops) {
  setSleepScale(1);
  EXPECT_NO_THROW(sleepSeconds(0.25));
  EXPECT_FALSE(interruptRequested());
}

}  // namespace
}  // namespace brannic
