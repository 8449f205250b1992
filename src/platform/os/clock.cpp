#include "platform/os/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/values/errors.h"
#include "platform/os/interrupt.h"
#include "platform/os/settings.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {

namespace {
// Read once, when the module loads (the module asks for it there), for the
// waits outside a job: a value not of its form keeps real time there, and a
// job refuses it when it starts.
double readScale() {
  try {
    return sleepScaleSetting();
  } catch (const ValueError&) {
    return 1.0;
  }
}
std::atomic<double>& scaleSlot() {
  static std::atomic<double> scale{readScale()};
  return scale;
}
}  // namespace

double sleepScaleSetting() { return factorSetting("BRANNIC_SLEEP_SCALE", 1.0, kLargestSleepScale); }

// A job's waits use the value fixed when it started (platform/os/settings.h),
// checked then: a later change of the environment changes none of them.
double sleepScale() { return SettingsFixedForJob::inForce() ? sleepScaleSetting() : scaleSlot().load(); }
void setSleepScale(double factor) { scaleSlot().store(factor < 0 ? 0.0 : factor); }

static std::function<void(double)>& sleepObserverSlot() {
  static std::function<void(double)> observer;
  return observer;
}

std::function<void(double)> setSleepObserver(std::function<void(double)> observer) {
  return std::exchange(sleepObserverSlot(), std::move(observer));
}

void sleepSeconds(double seconds) {
  if (sleepObserverSlot()) sleepObserverSlot()(seconds);
  // A stop request ends the job at its next wait, even a wait scaled away.
  checkInterrupt();
  double s = seconds * sleepScale();
  if (!(s > 0)) return;
  // The sleep is counted in nanoseconds in a 64-bit integer (~292 years);
  // a longer one cannot be represented, and converting it would be undefined.
  constexpr double kMaxSleep = 9.0e9;
  if (!(s <= kMaxSleep))
    throw OverflowError("sleep length too large: " + reprFloat(s) + " seconds");
  // Slept in short slices, so that a stop request is seen within one.
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  constexpr std::chrono::milliseconds kSlice(100);
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kSlice));
    checkInterrupt();
  }
}

std::string localTimeText(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace brannic
