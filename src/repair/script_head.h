// The repaired script's head: what Python reads only at a file's top, the
// header's imports, the capability map with the job's own capabilities, and
// the lines of the input script's head that the header does not stand for.
//
// The head has to keep working: every statement of it that uses
// `desired_caps` comes after the map is made, in the script's order, and
// reads the capabilities the script gave it; the job's own capabilities
// (the package and activity it starts, the app it installs) are the ones a
// session of a test case starts with.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "parsing/script_text.h"
#include "platform/values/value.h"

namespace brannic {

// The lines of the input script's head that the repaired script carries:
// those Python reads only at a file's top (a shebang, the coding
// declaration, the module docstring and `from __future__` imports, with
// the comments among them), decided on the script's own lines; the rest
// up to the first statement that uses `desired_caps`; and the head from
// that statement on.
struct CarriedHead {
  std::vector<std::string> first;
  std::vector<std::string> rest;
  std::vector<std::string> after;
  // Where the job's capability lines are written again among `after`: past
  // its first `line` lines, a statement there may have set a key the job
  // writes (`desired_caps.update({'app': ...})`).
  struct Rewrite {
    std::size_t line = 0;
    bool every = false;             // every key the job writes
    std::vector<std::string> keys;  // else these
  };
  std::vector<Rewrite> rewrites;
};

// The script's head: the carried head's first lines, the header's imports,
// the rest, `desired_caps = {}`, one line per capability of `desiredCaps`
// (as `capabilityLines` writes them), then the head from its first use of
// the map on, each rewrite's capability lines in its place. Without a map,
// no capability line is written.
std::string scriptHeaderFor(const CarriedHead& head, const Dict& desiredCaps);
std::string scriptHeaderFor(const CarriedHead& head);

// The header of plain lines, all of them before `desired_caps = {}`, the
// first lines told on those lines as the top of a file.
std::string scriptHeader(const std::vector<std::string>& carriedHead = {});

// One line per capability (`bundleId` skipped when the platform is
// Android), in the map's order.
std::string capabilityLines(const Dict& desiredCaps);

// The lines of the input script before its first test case (the head's end
// of the script's layout) that the header does not stand for, in their
// order: everything but the header's own imports, the `desired_caps = {}`
// before any other use of the map, and the unindented `desired_caps[k] =
// ...` statements of a key k the job writes itself (`appPackage`,
// `appActivity`, ... with Appium's "appium:" prefix or without), which the
// header and the capability lines write for the new app. Another key's
// line is kept, and so is every other use of the map. Without the job's
// map, every such assignment of the map is the header's.
std::vector<std::string> carriedHeadLines(const ScriptText& script, const List& testCaseList);

// The same lines, the first lines apart: they are told on the script as
// it stands, before the header's own statements are dropped.
CarriedHead carriedHead(const ScriptText& script, const List& testCaseList);
CarriedHead carriedHead(const ScriptText& script, const List& testCaseList, const Dict& desiredCaps);

// The line without the line ends at either end (as handles are kept). Its
// other bytes stay as they are, UTF-8 or not, so that the line reads as
// the script's own line does.
std::string withoutLineEnds(const std::string& line);

// A line of the input script as the repaired script keeps it: without its
// line end, and without the byte order mark that may open the script
// (Python reads it only at a file's very start).
std::string scriptLine(const std::vector<std::string>& scriptLines, std::size_t index);

}  // namespace brannic
