/*
 * Reads settings from the environment and checks their form. Every typed reader goes through
 * valueOf, which asks SettingsFixedForJob::textOf for the text and treats an empty value as unset,
 * so the reader returns its fallback. A value of the wrong form goes to refuse, which throws
 * ValueError naming the setting and the value. Outside a job, textOf reads getenv afresh on each
 * call. Under a job, it keeps the first read of each name in the innermost job's map on that
 * thread.
 */
#include "platform/os/settings.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "platform/values/errors.h"
#include "platform/values/value.h"

namespace brannic {

namespace {

// The innermost job on this thread; each job's outer_ links to the one it was opened inside, so
// jobs nest as a stack.
thread_local SettingsFixedForJob* fixedOnThisThread = nullptr;
// Outside a job: the environment's text of now, kept per thread until the
// next read there.
thread_local std::optional<std::string> readNow;

std::optional<std::string> environmentText(const char* name) {
  const char* env = std::getenv(name);
  return env == nullptr ? std::nullopt : std::optional<std::string>(env);
}

// The value of the setting, or nothing when it is unset or empty.
const char* valueOf(const char* name) {
  // The pointer refers to readNow or to the job's map entry, so it must be used before the next
  // read on this thread.
  const std::string* text = SettingsFixedForJob::textOf(name);
  return text == nullptr || text->empty() ? nullptr : text->c_str();
}

[[noreturn]] void refuse(const char* name, const std::string& value, const std::string& form) {
  throw ValueError("the setting " + std::string(name) + " is " + reprStr(value) + ", not " + form);
}

// Digits with an optional decimal point: "600", "0.5", "2.", ".5".
bool isDecimal(const std::string& text) {
  std::size_t digits = 0, points = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) ++digits;
    else if (c == '.') ++points;
    else return false;
  }
  // "." alone fails for want of a digit and "1.2.3" fails on its points, so strtod below always
  // parses the whole text.
  return digits > 0 && points <= 1;
}

double decimalSetting(const char* name, double fallback, double least, bool leastAllowed, double largest,
                      const std::string& form) {
  const char* env = valueOf(name);
  if (env == nullptr) return fallback;
  const std::string value = env;
  if (!isDecimal(value)) refuse(name, value, form);
  const double v = std::strtod(value.c_str(), nullptr);
  // A digit string too long for a double gives inf and is refused by isfinite. With least 0 and
  // leastAllowed false, "0" is refused, but "0.5" passes.
  if (!std::isfinite(v) || v < least || (v == least && !leastAllowed) || v > largest) refuse(name, value, form);
  return v;
}

// A number as the texts write it: "300", "0.5".
std::string numberText(double number) {
  std::string t = reprFloat(number);
  // Drops a trailing ".0", so 300.0 reads "300" while 0.5 stays "0.5".
  if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
  return t;
}

bool isControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }

}  // namespace

// Pushes this job as the innermost one on the constructing thread; the destructor restores outer_,
// so jobs must end on that thread in the reverse order of their start.
SettingsFixedForJob::SettingsFixedForJob() : outer_(fixedOnThisThread) { fixedOnThisThread = this; }
SettingsFixedForJob::~SettingsFixedForJob() { fixedOnThisThread = outer_; }

bool SettingsFixedForJob::inForce() { return fixedOnThisThread != nullptr; }

const std::string* SettingsFixedForJob::textOf(const char* name) {
  std::optional<std::string>* text = &readNow;
  if (fixedOnThisThread == nullptr) {
    readNow = environmentText(name);
  } else {
    auto& texts = fixedOnThisThread->texts_;
    auto it = texts.find(name);
    // An unset name is stored too (as nullopt), so setting it later in the environment stays
    // unseen until the job ends.
    if (it == texts.end()) it = texts.emplace(name, environmentText(name)).first;
    text = &it->second;
  }
  return *text ? &**text : nullptr;
}

double secondsSetting(const char* name, double fallback, bool zeroAllowed) {
  const std::string form = std::string("a number of seconds in digits with an optional decimal point (600, 0.5), ") +
                           (zeroAllowed ? "from 0 (no limit)" : "above 0") + " to 100000000";
  return decimalSetting(name, fallback, 0, zeroAllowed, kLongestSecondsSetting, form);
}

double factorSetting(const char* name, double fallback, double largest) {
  return decimalSetting(name, fallback, 0, true, largest,
                        "a number in digits with an optional decimal point (1, 0.5), from 0 to " +
                            numberText(largest));
}

std::string urlSetting(const char* name, const std::string& fallback) {
  const char* env = valueOf(name);
  if (env == nullptr) return fallback;
  const std::string value = env;
  const std::string form = "an http:// or https:// address without blanks";
  std::size_t after = 0;
  if (value.compare(0, 7, "http://") == 0) after = 7;
  else if (value.compare(0, 8, "https://") == 0) after = 8;
  if (after == 0 || value.size() == after || value[after] == '/') refuse(name, value, form);
  for (char c : value)
    if (isControlOrBlank(c)) refuse(name, value, form);
  return value;
}

std::string textSetting(const char* name, const std::string& fallback) {
  const char* env = valueOf(name);
  if (env == nullptr) return fallback;
  const std::string value = env;
  const std::string form = "a text without control characters or a blank at either end";
  // valueOf has already excluded the empty text, so front() and back() are safe here.
  if (std::isspace(static_cast<unsigned char>(value.front())) != 0 ||
      std::isspace(static_cast<unsigned char>(value.back())) != 0)
    refuse(name, value, form);
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) refuse(name, value, form);
  return value;
}

std::string namesSetting(const char* name, const std::string& fallback) {
  const char* env = valueOf(name);
  if (env == nullptr) return fallback;
  const std::string value = env;
  bool inName = false;
  // inName ends true only if the text ends in a name character: "eng+" and "+eng" fail, and
  // "eng++deu" fails at its second "+".
  for (char c : value) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_') {
      inName = true;
    } else if (c == '+' && inName) {
      inName = false;
    } else {
      inName = false;
      break;
    }
  }
  if (!inName) refuse(name, value, "names of letters, digits and _ joined by + (eng, eng+deu)");
  return value;
}

std::string secondsText(double seconds) { return numberText(seconds) + " s"; }

}  // namespace brannic
