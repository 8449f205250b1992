/*
 * Tests how Android package facts are read through aapt dump badging. Real packages come from the
 * project's build script, and a shell wrapper placed first on PATH logs each argument vector
 * before it runs the real aapt. The fixture tests check the ids and launchable activities, the
 * default activity, the error text naming the first file that is no package, the OSErrors of a
 * tool that cannot start and the refusal of NUL paths. The BadgingLines tests give
 * scanBadgingLines lines directly and start no tool.
 */
#include "entry/package_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/values/errors.h"
#include "platform/os/process.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

namespace brannic {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened, such as a log that no call has
// written yet, gives an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits a fixture into lines and puts back the newline that getline drops, so the lines look like
// ones read from the tool; a last line without a newline gains one too.
std::vector<std::string> fixtureLines(const char* name) {
  std::vector<std::string> lines;
  // The fixture lies beside this file.
  std::istringstream in(readFile(fs::path(BRANNIC_TEST_DATA_DIR) / name));
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// Real packages are built with the project's tool (which runs the real
// `aapt package`), and `aapt` is reached through a logging wrapper put first
// on PATH, so each test sees the exact argument vectors the reader used.
class PackageFactsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters of the buffer in place, so tmpl holds the new folder's
    // name afterwards.
    std::string tmpl = (fs::temp_directory_path() / "brannic_apk_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // PATH is read before any test changes it: TearDown restores it from here, and findOnPath
    // searches it, so the real aapt is found and not the wrapper.
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    realAapt = findOnPath("aapt");
    ASSERT_FALSE(realAapt.empty()) << "aapt is not installed";

    fs::create_directory(dir / "bin");
    log = dir / "aapt_calls.log";
    // The wrapper appends each argument, in angle brackets, to the log and ends the call's line
    // with a newline, then execs the real aapt by its full path; the arguments dump, badging and
    // a.apk log the line <dump><badging><a.apk>.
    std::ofstream(dir / "bin" / "aapt")
        << "#!/bin/sh\n"
        << "for a in \"$@\"; do printf '<%s>' \"$a\" >> '" << log.string() << "'; done\n"
        << "echo >> '" << log.string() << "'\n"
        << "exec '" << realAapt << "' \"$@\"\n";
    // Without the execute bit the wrapper could not be started from PATH.
    fs::permissions(dir / "bin" / "aapt", fs::perms::owner_all);
  }
  void TearDown() override {
    // Cases set PATH to folders of their own, so it is put back for the tests that follow.
    setenv("PATH", savedPath.c_str(), 1);
    fs::remove_all(dir);
  }

  std::string findOnPath(const std::string& name) {
    // An empty PATH entry stands for the current directory, as in the shell's own search; the
    // first executable match wins.
    for (const std::string& d : pySplit(savedPath, ":")) {
      fs::path p = fs::path(d.empty() ? "." : d) / name;
      if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "";
  }

  void useWrapper() { setenv("PATH", ((dir / "bin").string() + ":" + savedPath).c_str(), 1); }

  // Runs the build script with the given options and --out under the test folder; a failed build
  // is reported, but the path is still returned, so the test goes on to its own checks.
  std::string buildApk(const std::vector<std::string>& options, const std::string& relOut) {
    std::vector<std::string> argv = {"python3",
                                     (fs::path(BRANNIC_SOURCE_DIR) / "tools" / "build_apk.py").string()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string out = (dir / relOut).string();
    argv.push_back("--out");
    argv.push_back(out);
    ProcessResult r = runAndWait(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(out));
    return out;
  }

  std::vector<std::string> loggedCalls() {
    std::vector<std::string> calls;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  fs::path dir;
  fs::path log;
  std::string savedPath;
  std::string realAapt;
};

TEST_F(PackageFactsFixture, TwoRealPackagesOldFirstWithBlanksAndUnderscores) {
  const std::string oldApk =
      buildApk({"--package", "com.example.notes", "--activity", ".MainActivity", "--activity",
                ".SettingsActivity", "--version-code", "1"},
               "old app/notes v1.apk");
  // This path holds a semicolon, a blank and a $(...) command substitution, which a shell would
  // run.
  const std::string newApk =
      buildApk({"--package", "com.my_app.notes", "--activity", ".ui.Home_Activity", "--label", "Notes",
                "--version-code", "2"},
               "new;app/$(touch pwned)notes.apk");
  useWrapper();

  PackageFacts f = getPackageFacts(oldApk, newApk);
  EXPECT_EQ(f.appPackage, "com.example.notes");
  EXPECT_EQ(f.appActivity, "com.example.notes.MainActivity");
  EXPECT_EQ(f.appNewPackage, "com.my_app.notes");
  EXPECT_EQ(f.appNewActivity, "com.my_app.notes.ui.Home_Activity");

  // One argument vector per package, old first; each path is one argument
  // and nothing in it ran as a command.
  EXPECT_EQ(loggedCalls(), (std::vector<std::string>{"<dump><badging><" + oldApk + ">",
                                                      "<dump><badging><" + newApk + ">"}));
  // Neither the working directory nor the folder beside the path holds a file that the
  // substitution would have made.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "new;app" / "pwned"));
}

TEST_F(PackageFactsFixture, NoLaunchableActivityGetsTheDefault) {
  const std::string plain =
      buildApk({"--package", "com.example.plain", "--activity", ".MainActivity", "--no-launcher"}, "plain.apk");
  const std::string bare = buildApk({"--package", "com.example.bare"}, "bare.apk");
  // On its own, readBadging reports a package without a launchable activity as an empty activity
  // name.
  EXPECT_EQ(readBadging(plain), std::make_pair(std::string("com.example.plain"), std::string()));

  PackageFacts f = getPackageFacts(plain, bare);
  EXPECT_EQ(f.appPackage, "com.example.plain");
  // getPackageFacts puts .activities.MainActivity in place of a missing activity for both
  // packages, whatever their ids.
  EXPECT_EQ(f.appActivity, ".activities.MainActivity");
  EXPECT_EQ(f.appNewPackage, "com.example.bare");
  EXPECT_EQ(f.appNewActivity, ".activities.MainActivity");
}

TEST_F(PackageFactsFixture, NoPackageLineFailsTheAssertionAfterBothCommands) {
  const std::string good = buildApk({"--package", "com.example.good", "--activity", ".Main"}, "good.apk");
  std::ofstream(dir / "not an apk.apk") << "plain text\n";
  const std::string broken = (dir / "not an apk.apk").string();
  const std::string missing = (dir / "missing.apk").string();
  useWrapper();

  // The text names the first file that is no package and aapt's own error
  // line for it (its warnings before that line are left out).
  const std::string noManifest = "ERROR: dump failed because no AndroidManifest.xml found";
  const std::string noAssets = "ERROR: dump failed because assets could not be loaded";
  struct Case {
    std::string oldApk, newApk, named, aaptSaid;
  };
  // A missing file draws aapt's assets error and a plain text file its manifest error; when both
  // packages are bad, the old one is named.
  const Case cases[] = {{missing, good, missing, noAssets},
                        {good, broken, broken, noManifest},
                        {broken, missing, broken, noManifest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oldApk + " / " + c.newApk);
    // The log is removed for each case, so loggedCalls sees only this case's two calls.
    fs::remove(log);
    try {
      getPackageFacts(c.oldApk, c.newApk);
      ADD_FAILURE() << "no error";
    } catch (const AssertionError& e) {
      // The path appears in the form reprStr gives it.
      EXPECT_EQ(std::string(e.what()), reprStr(c.named) + " is not an app package: aapt dump badging names no "
                                                         "package (" + c.aaptSaid + ")");
    }
    // Both commands ran even when the old package had already failed: the error is raised after
    // both.
    EXPECT_EQ(loggedCalls(), (std::vector<std::string>{"<dump><badging><" + c.oldApk + ">",
                                                        "<dump><badging><" + c.newApk + ">"}));
  }
}

// A tool that cannot be started says nothing of the package: the job ends
// with the OSError of why, naming aapt, and the package is not blamed.
TEST_F(PackageFactsFixture, ToolThatCannotStartIsTheErrorOfWhyNotOfThePackage) {
  const std::string good = buildApk({"--package", "com.example.good", "--activity", ".Main"}, "good.apk");
  fs::create_directory(dir / "empty_bin");
  fs::create_directory(dir / "locked_bin");
  std::ofstream(dir / "locked_bin" / "aapt") << "#!/bin/sh\necho never\n";
  // No execute permission for anyone, so that root may not run it either.
  fs::permissions(dir / "locked_bin" / "aapt", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directory(dir / "text_bin");
  std::ofstream(dir / "text_bin" / "aapt") << "no program, no interpreter line\n";
  fs::permissions(dir / "text_bin" / "aapt", fs::perms::owner_all);
  struct Case {
    const char* name;
    fs::path bin;             // PATH, alone
    std::size_t environment;  // bytes of one more variable
    int errnum;
  };
  // Each case makes exec fail for one reason: no aapt in the folder, a file without execute
  // permission, a file that is neither a binary nor a script, and a 4 MiB variable (4 << 20 =
  // 4194304 bytes) that makes the environment too large.
  const Case cases[] = {
      {"not on PATH", dir / "empty_bin", 0, ENOENT},
      {"not executable", dir / "locked_bin", 0, EACCES},
      {"not a program", dir / "text_bin", 0, ENOEXEC},
      {"an environment of 4 MiB", dir / "bin", 4 << 20, E2BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // PATH holds only the case's folder, so no other aapt can be found.
    setenv("PATH", c.bin.c_str(), 1);
    // The large variable is set only for the E2BIG case and reaches the tool through the inherited
    // environment.
    if (c.environment != 0) setenv("BRANNIC_TEST_HUGE", std::string(c.environment, 'x').c_str(), 1);
    // Both readBadging and the whole getPackageFacts must raise the same OSError.
    for (const bool whole : {false, true}) {
      try {
        if (whole) getPackageFacts(good, good);
        else readBadging(good);
        ADD_FAILURE() << "no error";
      } catch (const AssertionError& e) {
        ADD_FAILURE() << "the package is blamed: " << e.what();
      } catch (const OSError& e) {
        // The tool and the cause, in the system's words too.
        EXPECT_EQ(e.errnum(), c.errnum) << e.what();
        const std::string& reason = e.reason();
        EXPECT_EQ(reason.rfind("cannot start aapt: ", 0), 0u) << reason;
        EXPECT_NE(reason.find(std::strerror(c.errnum)), std::string::npos) << reason;
        EXPECT_EQ(e.filename(), std::optional<std::string>("aapt"));
        // The message has the host's form: the number in brackets, the reason, then the file name
        // in quotes.
        EXPECT_EQ(std::string(e.what()), "[Errno " + std::to_string(c.errnum) + "] " + reason + ": 'aapt'");
      }
    }
    // Unset after each case so that the large environment reaches no later case or test.
    unsetenv("BRANNIC_TEST_HUGE");
  }
}

TEST_F(PackageFactsFixture, PathWithANulCharacterStartsNoTool) {
  useWrapper();
  // The length 8 keeps the NUL inside the string; built from the literal alone, the string would
  // end before it.
  EXPECT_THROW(readBadging(std::string("app\0.apk", 8)), ValueError);
  EXPECT_THROW(getPackageFacts("old.apk", std::string("new\0.apk", 8)), ValueError);
  // Only the old package's tool ran; the NUL path never reached one.
  EXPECT_EQ(loggedCalls(), (std::vector<std::string>{"<dump><badging><old.apk>"}));
}

TEST_F(PackageFactsFixture, LabelHoldingTheWordPackageIsAMissingMatch) {
  // The real tool prints "application-label:'My package app'": a line with
  // "package" and no package name field.
  const std::string apk =
      buildApk({"--package", "com.example.labelled", "--activity", ".Main", "--label", "My package app"},
               "labelled.apk");
  // The error must name the missing field and quote the label that holds the word.
  try {
    readBadging(apk);
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("no package name"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("My package app"), std::string::npos) << e.what();
  }
}

TEST_F(PackageFactsFixture, BuildToolPutsAssetsIntoThePackage) {
  std::ofstream(dir / "model.json") << "{\"screens\": []}\n";
  // The --asset option takes SOURCE:NAME and stores the file under assets/ with that name inside
  // the package.
  const std::string apk = buildApk({"--package", "com.example.sim", "--activity", ".Main", "--asset",
                                    (dir / "model.json").string() + ":models/app_model.json"},
                                   "sim.apk");
  // aapt list prints the package's entries one per line, so the asset is looked for as a whole
  // line.
  ProcessResult listing = runAndWait({"aapt", "list", apk});
  EXPECT_NE(listing.output.find("assets/models/app_model.json\n"), std::string::npos) << listing.output;
  EXPECT_EQ(readBadging(apk), std::make_pair(std::string("com.example.sim"), std::string("com.example.sim.Main")));

  ProcessResult help =
      runAndWait({"python3", (fs::path(BRANNIC_SOURCE_DIR) / "tools" / "build_apk.py").string(), "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--asset SOURCE_FILE:NAME_IN_ASSETS"), std::string::npos) << help.output;
}

TEST(BadgingLines, CapturedOutputGivesIdAndLastLaunchableActivity) {
  // Captured from a package with two launcher activities.
  const std::vector<std::string> captured = fixtureLines("badging_two_launchers.txt");
  // The fixture's line count is checked, so an edited fixture shows up here and not as a wrong
  // answer.
  ASSERT_EQ(captured.size(), 14u);
  EXPECT_EQ(scanBadgingLines(captured),
            std::make_pair(std::string("com.example.notes"), std::string("com.example.notes.ui.MainActivity")));

  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string package;
    std::string activity;
  };
  // Each case gives lines and the expected package id and activity, empty when none is named; the
  // 300000-character names check that long fields are read whole.
  const Case cases[] = {
      {"fields after the name are not taken",
       {"package: name='com.a.b' versionCode='3' versionName='1.0'\n",
        "launchable-activity: name='com.a.b.Main'  label='Main' icon='res/i.png'\n"},
       "com.a.b", "com.a.b.Main"},
      {"a line with both words is a package line only",
       {"package: name='com.a' launchable-activity: name='com.a.X'\n"}, "com.a", ""},
      {"a later line overwrites an earlier one",
       {"package: name='com.first'\n", "package: name='com.second'\n"}, "com.second", ""},
      {"underscores in id and activity", {"package: name='com.my_app'\n", "launchable-activity: name='com.my_app.A_B'"},
       "com.my_app", "com.my_app.A_B"},
      {"other lines are ignored", {"sdkVersion:'21'\n", "main\n"}, "", ""},
      {"the first field that holds a well-formed name is taken",
       {"package: name='com.a b' package: name='com.b' package: name='com.c'\n"}, "com.b", ""},
      {"very long names are read whole",
       {"package: name='" + std::string(300000, 'p') + "' versionCode='1'\n",
        "launchable-activity: name='" + std::string(300000, 'a') + "'  label=''\n"},
       std::string(300000, 'p'), std::string(300000, 'a')},
      {"no output", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanBadgingLines(c.lines), std::make_pair(c.package, c.activity));
  }
}

TEST(BadgingLines, LinesWithTheWordButNoNameFieldAreErrors) {
  struct Case {
    std::string line;
    const char* missing;
  };
  const Case cases[] = {
      {"application-label:'My package'\n", "no package name"},
      {"launchable-activity: name='com.pkg.package.Main'  label='' icon=''\n", "no package name"},
      {"package: name='com.ex-ample'\n", "no package name"},
      {"launchable-activity: name=''  label='' icon=''\n", "no launchable-activity name"},
      {"launchable-activity: name='com.a.Main$Inner'\n", "no launchable-activity name"},
      {"package: name='" + std::string(300000, 'p') + "\n", "no package name"},  // no closing quote
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The faulty line goes in after the fixture's first line, among valid output, so one bad line
    // fails the whole scan.
    std::vector<std::string> lines = fixtureLines("badging_two_launchers.txt");
    ASSERT_GT(lines.size(), 2u);
    lines.insert(lines.begin() + 1, c.line);
    try {
      scanBadgingLines(lines);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_NE(std::string(e.what()).find(c.missing), std::string::npos) << e.what();
    }
  }
  // The byte 0xff cannot be decoded as text, so that line fails even though it holds neither word.
  EXPECT_THROW(scanBadgingLines({"package: name='com.a'\n", "application-label:'\xff'\n"}), UnicodeDecodeError);
}

}  // namespace
}  // namespace brannic
