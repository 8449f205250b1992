// Durations read from the environment (the limits of requests and child
// processes), read again at every use so that a script can change them
// between jobs.
#pragma once

#include <string>

namespace brannic {

// The number of seconds the environment variable `name` holds, or
// `fallback` when it is unset, empty, not a number, negative, infinite, or
// 0 while `zeroAllowed` is false (0 commonly means "no limit").
double secondsSetting(const char* name, double fallback, bool zeroAllowed);

// A number of seconds as the errors name a limit: "300 s", "0.5 s".
std::string secondsText(double seconds);

}  // namespace brannic
