// The one clock and sleeper of the system. Every wait goes through
// `sleepSeconds`, so tests and the simulator can scale waits down or switch
// them off with the environment setting BRANNIC_SLEEP_SCALE (a factor; 0
// disables waiting; default 1, real time).
#pragma once

#include <functional>
#include <string>

namespace brannic {

// Waits, in slices of at most 0.1 s; raises Interrupted (platform/
// interrupt.h) at the start of the wait or after a slice when a stop was
// requested.
void sleepSeconds(double seconds);
// Tests may watch the waits: the observer gets every requested wait (in
// unscaled seconds) before it is carried out. An empty function removes it.
// Returns the observer it replaces.
std::function<void(double seconds)> setSleepObserver(std::function<void(double seconds)> observer);
// The factor in force: in a job, BRANNIC_SLEEP_SCALE as fixed when the job
// started (platform/os/settings.h); elsewhere the value read from the
// environment once, when the module loads (overridable).
double sleepScale();
// The largest factor BRANNIC_SLEEP_SCALE may hold.
constexpr double kLargestSleepScale = 1000;
// BRANNIC_SLEEP_SCALE as the environment holds it now (a number from 0 to
// kLargestSleepScale in digits with an optional decimal point; 1 when
// unset). ValueError naming the setting for any other value.
double sleepScaleSetting();
void setSleepScale(double factor);

// Local time formatted with strftime codes.
std::string localTimeText(const char* format);

}  // namespace brannic
