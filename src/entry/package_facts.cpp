#include "entry/package_facts.h"

#include <regex>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/value.h"

namespace brannic {
namespace {

// Names admit ASCII letters, digits, dots and underscores (an underscore is
// valid in Android package and class names).
const std::regex& packagePattern() {
  static const std::regex re("package: name='([a-zA-Z0-9_.]+)'");
  return re;
}

const std::regex& activityPattern() {
  static const std::regex re("launchable-activity: name='([a-zA-Z0-9_.]+)'");
  return re;
}

std::string firstGroup(const std::string& line, const std::regex& re, const char* what) {
  std::smatch m;
  if (!std::regex_search(line, m, re)) {
    std::string shown = pyRStrip(line, "\r\n");
    throw RuntimeError(std::string("aapt badging: no ") + what + " name in the line " + reprStr(shown));
  }
  return m[1].str();
}

}  // namespace

std::pair<std::string, std::string> scanBadgingLines(const std::vector<std::string>& lines) {
  std::string package;
  std::string activity;
  for (const std::string& line : lines) {
    decodeUtf8(line);  // UnicodeDecodeError for output that is not UTF-8
    if (contains(line, "package")) {
      package = firstGroup(line, packagePattern(), "package");
    } else if (contains(line, "launchable-activity")) {
      activity = firstGroup(line, activityPattern(), "launchable-activity");
    }
  }
  return {package, activity};
}

std::pair<std::string, std::string> readBadging(const std::string& apkPath) {
  std::vector<std::string> lines;
  try {
    // The lines are gathered first and read after the tool has ended, so
    // that an error in a line never leaves the child behind.
    runStreaming({"aapt", "dump", "badging", apkPath},
                 [&](const std::string& line) { lines.push_back(line); });
  } catch (const OSError&) {
    // No tool, no output: the empty package id fails the job later on.
    lines.clear();
  }
  return scanBadgingLines(lines);
}

PackageFacts getPackageFacts(const std::string& oldApk, const std::string& newApk) {
  PackageFacts facts;
  std::tie(facts.appPackage, facts.appActivity) = readBadging(oldApk);
  std::tie(facts.appNewPackage, facts.appNewActivity) = readBadging(newApk);
  if (facts.appActivity.empty()) facts.appActivity = kDefaultLaunchActivity;
  if (facts.appNewActivity.empty()) facts.appNewActivity = kDefaultLaunchActivity;
  if (facts.appPackage.empty() || facts.appActivity.empty() || facts.appNewPackage.empty() ||
      facts.appNewActivity.empty())
    throw AssertionError();
  return facts;
}

}  // namespace brannic
