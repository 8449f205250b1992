// Settings read from the environment (the limits of requests and child
// processes, the servers the job talks to), read strictly: a value that is
// not of the setting's form raises ValueError naming the setting and the
// value, never a silent default. An unset or empty setting is the default.
//
// A job fixes them when it starts (SettingsFixedForJob below): the value
// read then is the job's to its end, whatever another thread of the script
// writes into the environment meanwhile, and a script can still change them
// between jobs. Outside a job every use reads the environment again.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace brannic {

// Held by a job for its whole run, on the thread that runs it: every
// setting read on that thread meanwhile is the text the environment held at
// the setting's first read under it. The job reads every setting at its
// start, so that all of them are fixed there.
class SettingsFixedForJob {
 public:
  SettingsFixedForJob();
  ~SettingsFixedForJob();
  SettingsFixedForJob(const SettingsFixedForJob&) = delete;
  SettingsFixedForJob& operator=(const SettingsFixedForJob&) = delete;

  // Whether a job's settings are fixed on the calling thread.
  static bool inForce();
  // The setting's text as fixed on the calling thread (read now when it is
  // its first read), or the environment's now outside a job; nothing when
  // unset.
  static const std::string* textOf(const char* name);

 private:
  std::map<std::string, std::optional<std::string>> texts_;
  SettingsFixedForJob* outer_;
};

// The largest number of seconds a limit may be set to (about three years).
constexpr double kLongestSecondsSetting = 1e8;

// The number of seconds the environment variable `name` holds, written in
// digits with an optional decimal point ("600", "0.5"), from 0 (allowed only
// when `zeroAllowed`: no limit) to kLongestSecondsSetting; `fallback` when
// it is unset or empty.
double secondsSetting(const char* name, double fallback, bool zeroAllowed);

// A factor written in digits with an optional decimal point, from 0 to
// `largest`; `fallback` when unset or empty.
double factorSetting(const char* name, double fallback, double largest);

// An http:// or https:// address without blanks or control characters;
// `fallback` when unset or empty.
std::string urlSetting(const char* name, const std::string& fallback);

// Any text without control characters and without a blank at either end;
// `fallback` when unset or empty.
std::string textSetting(const char* name, const std::string& fallback);

// One or more names of letters, digits and "_", joined by "+" ("eng",
// "eng+deu"); `fallback` when unset or empty.
std::string namesSetting(const char* name, const std::string& fallback);

// A number of seconds as the errors name a limit: "300 s", "0.5 s".
std::string secondsText(double seconds);

}  // namespace brannic
