#include "entry/package_facts.h"

#include <optional>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/value.h"

namespace brannic {
namespace {

// Names admit ASCII letters, digits, dots and underscores (an underscore is
// valid in Android package and class names).
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// The first match of `<field>'<name>'` in the line, as a regular-expression
// search for "<field>'([a-zA-Z0-9_.]+)'" would find it; returns the name.
// Scanned by hand: a backtracking matcher recurses once per character of
// the name and overflows the stack on a very long one. The quote is not a
// name character, so each occurrence of the field has exactly one
// candidate match: the whole run of name characters, then a quote.
std::optional<std::string> findName(const std::string& line, const std::string& field) {
  for (std::size_t at = line.find(field); at != std::string::npos; at = line.find(field, at + 1)) {
    const std::size_t begin = at + field.size();
    std::size_t end = begin;
    while (end < line.size() && isNameChar(line[end])) ++end;
    if (end > begin && end < line.size() && line[end] == '\'') return line.substr(begin, end - begin);
  }
  return std::nullopt;
}

std::string firstName(const std::string& line, const std::string& field, const char* what) {
  std::optional<std::string> name = findName(line, field);
  if (!name) {
    std::string shown = pyRStrip(line, "\r\n");
    throw RuntimeError(std::string("aapt badging: no ") + what + " name in the line " + reprStr(shown));
  }
  return *name;
}

}  // namespace

std::pair<std::string, std::string> scanBadgingLines(const std::vector<std::string>& lines) {
  std::string package;
  std::string activity;
  for (const std::string& line : lines) {
    decodeUtf8(line);  // UnicodeDecodeError for output that is not UTF-8
    if (contains(line, "package")) {
      package = firstName(line, "package: name='", "package");
    } else if (contains(line, "launchable-activity")) {
      activity = firstName(line, "launchable-activity: name='", "launchable-activity");
    }
  }
  return {package, activity};
}

std::pair<std::string, std::string> readBadging(const std::string& apkPath) {
  // A NUL would silently cut the path short in the argument vector.
  if (contains(apkPath, std::string_view("\0", 1))) throw ValueError("embedded null byte");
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
