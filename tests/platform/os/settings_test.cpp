/*
 * Tests the readers of environment settings. Each reader returns the variable's value, or its
 * default when unset (and, for seconds, when empty), and refuses any other form with a ValueError
 * naming the variable, its value and the accepted form. Table cases run each reader through
 * readWith, which sets the variable, reads and unsets it again. The second test checks that, while
 * a SettingsFixedForJob lives, the values of its start stay in force through any change to the
 * environment, and that after it the environment is read anew.
 */
#include "platform/os/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/os/clock.h"
#include "platform/values/errors.h"

namespace brannic {
namespace {

// One variable shared by every case, so every read and every expected message names the same
// setting.
constexpr const char* kName = "BRANNIC_TEST_SETTING";

struct Restore {
  // Unsets on scope exit, so a case's value never reaches the next read, even when the read
  // throws.
  ~Restore() { ::unsetenv(kName); }
};

// The setting's value read with `read`, or the error's text.
template <typename F>
std::string readWith(const char* value, F read) {
  // Made before setenv so the unset runs on both the return and the catch path.
  Restore restore;
  // A null value leaves the variable unset, which tests the default path.
  if (value != nullptr) ::setenv(kName, value, 1);
  try {
    // The "value " prefix keeps a result and an error text apart in one string comparison.
    return "value " + read();
  } catch (const ValueError& e) {
    return std::string("ValueError: ") + e.what();
  }
}

TEST(Settings, ValuesOfTheirFormAreReadAndAnyOtherIsRefusedNamingTheSettingAndValue) {
  // zero chooses whether 0 is accepted: with it the range reads "from 0 (no limit)", without it
  // "above 0", as the last case shows.
  const auto seconds = [](bool zero) {
    return [zero] { return secondsText(secondsSetting(kName, 600, zero)); };
  };
  const std::string limitForm = ", not a number of seconds in digits with an optional decimal point (600, 0.5), ";
  struct Case {
    const char* value;
    bool zeroAllowed;
    std::string expected;
  };
  // "" yields the default 600 like unset, "100000000" is the top of the range and "100000001" is
  // refused, and "1e-400" and "inf" fail the digits-and-point form.
  const Case cases[] = {
      {nullptr, true, "value 600 s"},
      {"", true, "value 600 s"},
      {"2", true, "value 2 s"},
      {"0.5", true, "value 0.5 s"},
      {"0", true, "value 0 s"},
      {"100000000", true, "value 100000000 s"},
      {"2s", true, "ValueError: the setting BRANNIC_TEST_SETTING is '2s'" + limitForm + "from 0 (no limit) to 100000000"},
      {"2 ", true, "ValueError: the setting BRANNIC_TEST_SETTING is '2 '" + limitForm + "from 0 (no limit) to 100000000"},
      {" 2", true, "ValueError: the setting BRANNIC_TEST_SETTING is ' 2'" + limitForm + "from 0 (no limit) to 100000000"},
      {"1e-400", true, "ValueError: the setting BRANNIC_TEST_SETTING is '1e-400'" + limitForm + "from 0 (no limit) to 100000000"},
      {"-1", true, "ValueError: the setting BRANNIC_TEST_SETTING is '-1'" + limitForm + "from 0 (no limit) to 100000000"},
      {"inf", true, "ValueError: the setting BRANNIC_TEST_SETTING is 'inf'" + limitForm + "from 0 (no limit) to 100000000"},
      {"1.2.3", true, "ValueError: the setting BRANNIC_TEST_SETTING is '1.2.3'" + limitForm + "from 0 (no limit) to 100000000"},
      {"100000001", true, "ValueError: the setting BRANNIC_TEST_SETTING is '100000001'" + limitForm + "from 0 (no limit) to 100000000"},
      {"0", false, "ValueError: the setting BRANNIC_TEST_SETTING is '0'" + limitForm + "above 0 to 100000000"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the value, or "unset".
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(readWith(c.value, seconds(c.zeroAllowed)), c.expected);
  }

  const auto url = [] { return urlSetting(kName, "http://127.0.0.1:4723/wd/hub"); };
  const auto text = [] { return textSetting(kName, ""); };
  const auto names = [] { return namesSetting(kName, "eng"); };
  const std::string urlForm = ", not an http:// or https:// address without blanks";
  const std::string textForm = ", not a text without control characters or a blank at either end";
  const std::string namesForm = ", not names of letters, digits and _ joined by + (eng, eng+deu)";
  struct TextCase {
    const char* value;
    // std::function lets readers of different lambda types share one table.
    std::function<std::string()> read;
    std::string expected;
  };
  const TextCase textCases[] = {
      {nullptr, url, "value http://127.0.0.1:4723/wd/hub"},
      {"https://grid.example:4444/wd/hub/", url, "value https://grid.example:4444/wd/hub/"},
      {"127.0.0.1:4723", url, "ValueError: the setting BRANNIC_TEST_SETTING is '127.0.0.1:4723'" + urlForm},
      {"http://", url, "ValueError: the setting BRANNIC_TEST_SETTING is 'http://'" + urlForm},
      {"http://host/ ", url, "ValueError: the setting BRANNIC_TEST_SETTING is 'http://host/ '" + urlForm},
      {"a key/with=marks", text, "value a key/with=marks"},
      {"key ", text, "ValueError: the setting BRANNIC_TEST_SETTING is 'key '" + textForm},
      {"a\tb", text, "ValueError: the setting BRANNIC_TEST_SETTING is 'a\\tb'" + textForm},
      {nullptr, names, "value eng"},
      {"eng+chi_sim", names, "value eng+chi_sim"},
      {"eng deu", names, "ValueError: the setting BRANNIC_TEST_SETTING is 'eng deu'" + namesForm},
      {"eng+", names, "ValueError: the setting BRANNIC_TEST_SETTING is 'eng+'" + namesForm},
  };
  for (const TextCase& c : textCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    EXPECT_EQ(readWith(c.value, c.read), c.expected);
  }
}


// A job's settings are those of its start: a change of the environment
// during the job (a value of another form included) changes nothing in it,
// its waits included; outside a job, and in the next one, the environment's
// value of now is read.
TEST(Settings, AJobKeepsTheValuesOfItsStartToItsEnd) {
  Restore restore;
  struct ScaleRestore {
    ~ScaleRestore() { ::unsetenv("BRANNIC_SLEEP_SCALE"); }
  } scaleRestore;
  // The same seconds reader as above, with 0 allowed and the default 600.
  const auto limit = [] { return secondsText(secondsSetting(kName, 600, true)); };
  ::setenv(kName, "2", 1);
  ::setenv("BRANNIC_SLEEP_SCALE", "0.5", 1);
  // Read before the job, to be compared after it ends.
  const double scaleOutside = sleepScale();
  {
    const SettingsFixedForJob job;
    EXPECT_TRUE(SettingsFixedForJob::inForce());
    EXPECT_EQ(limit(), "2 s");
    EXPECT_EQ(sleepScaleSetting(), 0.5);
    struct Change {
      const char* limit;  // nullptr: unset
      const char* scale;
    };
    // Another valid value, invalid forms, unset and empty: none may move the job off 2 s and 0.5.
    for (const Change& c : {Change{"3", "7"}, Change{"2s", "x"}, Change{nullptr, nullptr}, Change{"", ""}}) {
      SCOPED_TRACE(c.limit == nullptr ? "unset" : c.limit);
      if (c.limit != nullptr) ::setenv(kName, c.limit, 1);
      else ::unsetenv(kName);
      if (c.scale != nullptr) ::setenv("BRANNIC_SLEEP_SCALE", c.scale, 1);
      else ::unsetenv("BRANNIC_SLEEP_SCALE");
      EXPECT_EQ(limit(), "2 s");
      EXPECT_EQ(sleepScale(), 0.5);
    }
  }
  EXPECT_FALSE(SettingsFixedForJob::inForce());
  // The waits outside a job keep the factor they had.
  EXPECT_EQ(sleepScale(), scaleOutside);
  // After the job, "2s" is read from the environment again and refused.
  EXPECT_EQ(readWith("2s", limit),
            "ValueError: the setting BRANNIC_TEST_SETTING is '2s', not a number of seconds in digits with an optional "
            "decimal point (600, 0.5), from 0 (no limit) to 100000000");
  ::setenv(kName, "4", 1);
  // A new job fixes the value in force at its own start.
  const SettingsFixedForJob next;
  EXPECT_EQ(limit(), "4 s");
}

}  // namespace
}  // namespace brannic
