#include "entry/package_facts.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/values/errors.h"
#include "platform/os/process.h"
#include "platform/values/text.h"
#include "platform/values/value.h"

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

namespace {

// The line of the tool's error output that says what went wrong: its first
// "ERROR" line (the lines before it are the tool's warnings, stamped with
// time and process), else its first line that is not blank.
std::string firstComplaint(const std::string& errorOutput) {
  std::string first;
  for (const std::string& piece : pySplit(errorOutput, "\n")) {
    const std::string line = pyStrip(piece);
    if (line.empty()) continue;
    if (line.rfind("ERROR", 0) == 0) return line;
    if (first.empty()) first = line;
  }
  return first;
}

// The error of a tool that started and could not be run to its end (an
// error of its pipes): the cause's number and reason, naming aapt.
OSError runError(const OSError& cause) {
  if (cause.errnum() == 0) return OSError(std::string("cannot run aapt: ") + cause.what());
  const std::string reason = "cannot run aapt: " + cause.reason();
  const std::string named = cause.filename() ? *cause.filename() : std::string("aapt");
  return OSError("[Errno " + std::to_string(cause.errnum()) + "] " + reason + ": " + reprStr(named), cause.errnum(),
                 reason, named);
}

}  // namespace

std::pair<std::string, std::string> readBadging(const std::string& apkPath, std::string* complaint) {
  // A NUL would silently cut the path short in the argument vector.
  if (contains(apkPath, std::string_view("\0", 1))) throw ValueError("embedded null byte");
  std::vector<std::string> lines;
  std::string errorOutput;
  try {
    // The lines are gathered first and read after the tool has ended, so
    // that an error in a line never leaves the child behind.
    runStreaming({"aapt", "dump", "badging", apkPath}, [&](const std::string& line) { lines.push_back(line); },
                 errorOutput);
  } catch (const ProgramNotStarted&) {
    // A tool that never ran said nothing of the package: what kept it from
    // starting is the error, naming aapt and the cause, with its own number
    // so that the host raises the subclass of that cause.
    throw;
  } catch (const OSError& e) {
    // A time limit is the tool's own ending and says so already.
    if (e.errnum() == ETIMEDOUT) throw;
    throw runError(e);
  }
  // The tool's words still reach our standard error, as its own would.
  if (!errorOutput.empty()) {
    std::fwrite(errorOutput.data(), 1, errorOutput.size(), stderr);
    std::fflush(stderr);
  }
  if (complaint != nullptr) *complaint = firstComplaint(errorOutput);
  return scanBadgingLines(lines);
}

PackageFacts getPackageFacts(const std::string& oldApk, const std::string& newApk, const std::string& oldShown,
                             const std::string& newShown) {
  PackageFacts facts;
  std::string oldComplaint, newComplaint;
  std::tie(facts.appPackage, facts.appActivity) = readBadging(oldApk, &oldComplaint);
  std::tie(facts.appNewPackage, facts.appNewActivity) = readBadging(newApk, &newComplaint);
  if (facts.appActivity.empty()) facts.appActivity = kDefaultLaunchActivity;
  if (facts.appNewActivity.empty()) facts.appNewActivity = kDefaultLaunchActivity;
  // The type stays the host's assertion; the text says which file is no
  // package and why, in aapt's own words.
  const auto notAPackage = [](const std::string& path, const std::string& complaint) {
    return AssertionError(reprStr(path) + " is not an app package: aapt dump badging names no package" +
                          (complaint.empty() ? std::string() : " (" + complaint + ")"));
  };
  if (facts.appPackage.empty()) throw notAPackage(oldShown.empty() ? oldApk : oldShown, oldComplaint);
  if (facts.appNewPackage.empty()) throw notAPackage(newShown.empty() ? newApk : newShown, newComplaint);
  return facts;
}

}  // namespace brannic
