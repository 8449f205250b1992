// Package id and launch activity of the two app packages of a job, read
// from the badging output of the Android SDK tool `aapt`.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brannic {

struct PackageFacts {
  std::string appPackage;      // package id of the old package
  std::string appActivity;     // launch activity of the old package
  std::string appNewPackage;   // package id of the new package
  std::string appNewActivity;  // launch activity of the new package
};

// The activity given to a package whose badging names no launchable one.
inline constexpr const char* kDefaultLaunchActivity = ".activities.MainActivity";

// Runs `aapt dump badging <apkPath>` (argument vector, no shell: the path
// is one argument whatever it holds) and returns the package id and the
// launch activity it reports, each empty when no line gives it. The tool's
// error messages go to our standard error; with `complaint`, the first of
// them (its first line that starts with "ERROR", else its first line) is
// also kept there.
// A tool that cannot be started (not found, not executable, not a program,
// an environment too large, no descriptor or process or memory left for
// it) raises the OSError of its number (the host's subclass for it:
// FileNotFoundError, PermissionError, ...) whose text names aapt and the
// cause (platform/os/process.h): the package is not to blame. Another
// OSError of running it (its pipes) names aapt too; TimeoutError and
// Interrupted pass on as they are. RuntimeError for a "package" or "launchable-activity" line without
// the expected name field; UnicodeDecodeError for output that is not UTF-8;
// ValueError for a path holding a NUL character (no tool is started).
std::pair<std::string, std::string> readBadging(const std::string& apkPath, std::string* complaint = nullptr);

// The reading of the badging lines alone (each with or without its line
// end), in order; a later line overwrites what an earlier one gave.
std::pair<std::string, std::string> scanBadgingLines(const std::vector<std::string>& lines);

// Reads the old package, then the new one; an activity that stays empty
// becomes ".activities.MainActivity". AssertionError when a package id
// stays empty, after both packages have been read; its text names the first
// such package (as `oldShown` / `newShown` name them, when given) and what
// aapt said of it. The errors of readBadging pass on at once.
PackageFacts getPackageFacts(const std::string& oldApk, const std::string& newApk,
                             const std::string& oldShown = std::string(), const std::string& newShown = std::string());

}  // namespace brannic
