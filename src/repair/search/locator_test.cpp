// Whether a step's recorded locator line already designates a given element:
// the lookup's kind, its quoted value and (plural lookups) its index against
// the element's attribute and per-page ordinal. Text only: no device call.
#include <optional>

#include "parsing/line_kind.h"
#include "parsing/step_keys.h"
#include "parsing/step_lines.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "repair/repair_v5.h"
#include "repair/search/search_values.h"

namespace brannic {

namespace {

struct Form {
  const char* method;
  const char* idType;
  bool plural;
};

// In the order in which they are recognised.
const Form kForms[] = {
    {"find_element_by_id", "rid", false},
    {"find_element_by_accessibility_id", "description", false},
    {"find_element_by_class_name", "class", false},
    {"find_element_by_xpath", "xpath", false},
    {"find_elements_by_id", "rid", true},
    {"find_elements_by_accessibility_id", "description", true},
    {"find_elements_by_class_name", "class", true},
    {"find_element_by_android_uiautomator", "text", false},
};

struct RecordedLocator {
  std::string idType;
  // Absent when the call's argument is no quoted text: nothing can then be
  // said to designate the element.
  std::optional<std::string> idName;
  std::int64_t handleIndex = 0;
};

void skipBlanks(const std::string& s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

// Moves `pos` from an opening quote past its closing quote (backslash escapes
// honoured); false when the text is not closed.
bool skipQuoted(const std::string& s, std::size_t& pos) {
  const char quote = s[pos];
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == quote) {
      pos = i + 1;
      return true;
    }
  }
  return false;
}

// The index in "[n]" right after the call `method('...')`. IndexError when
// no brackets follow the call, ValueError when their text is no integer.
std::int64_t indexAfterCall(const std::string& line, const std::string& method) {
  std::size_t pos = *argumentsOf(line, method);
  skipBlanks(line, pos);
  if (pos < line.size() && (line[pos] == '\'' || line[pos] == '"')) skipQuoted(line, pos);
  skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != ')') throw IndexError("list index out of range");
  ++pos;
  skipBlanks(line, pos);
  if (pos >= line.size() || line[pos] != '[') throw IndexError("list index out of range");
  std::size_t close = line.find(']', pos);
  if (close == std::string::npos) throw IndexError("list index out of range");
  return pyInt(line.substr(pos + 1, close - pos - 1));
}

// The text of a UiSelector: its first double-quoted piece. IndexError when it
// holds no double quote. `line` is the step's line without the white space
// at its ends.
std::string selectorText(const std::string& line) {
  static const std::string method = "find_element_by_android_uiautomator";
  std::string selector;
  if (auto quoted = quotedArgument(line, method)) {
    selector = *quoted;  // the script's own escapes already honoured
  } else {
    // No quoted argument: the piece after the call's name less its
    // parenthesis and quotes.
    std::vector<std::string> pieces = pySplit(line, "_uiautomator");
    selector = pySlice(pieces.at(1), 2, -2);
  }
  // A backslash left in the selector only escapes its own quotes: a
  // selector written with escaped quotes reads as one written without.
  selector = pyReplace(selector, "\\", "");
  std::vector<std::string> parts = pySplit(selector, "\"");
  if (parts.size() < 2) throw IndexError("list index out of range");
  return parts[1];
}

RecordedLocator readRecordedLocator(const std::string& handle) {
  if (!isCommentedLine(handle)) {
    const std::string line = pyStrip(handle);
    for (const Form& form : kForms) {
      if (!contains(handle, form.method)) continue;
      RecordedLocator loc;
      loc.idType = form.idType;
      if (loc.idType == "xpath") return loc;
      if (loc.idType == "text") {
        loc.idName = selectorText(line);
        return loc;
      }
      std::optional<std::string> value = quotedArgument(line, form.method);
      if (!value) return loc;
      if (form.plural) loc.handleIndex = indexAfterCall(line, form.method);
      loc.idName = value;
      if (form.plural && loc.idType == "rid") consolePrint("1226idName : " + *loc.idName);
      return loc;
    }
  }
  throw RuntimeError("error here " + handle);
}

bool designates(const Dict& element, const char* valueKey, const char* ordinalKey, const RecordedLocator& loc) {
  if (!(element.at(valueKey) == Value(*loc.idName))) return false;
  return element.at(ordinalKey) == Value(loc.handleIndex);
}

}  // namespace

bool RepairV5::isInTargetNode(const Dict& testStep, const Dict& targetElement) {
  const RecordedLocator loc = readRecordedLocator(testStep.at(stepkey::handle).asStr());
  if (loc.idType == "xpath") return true;
  // A screen region is no element of the page: no recorded lookup finds it.
  if (!loc.idName || search::isScreenRegion(Value(targetElement))) return false;
  if (loc.idType == "text") return designates(targetElement, "text", "textIndex", loc);
  if (loc.idType == "description") {
    consolePrint("description idName:" + *loc.idName);
    return designates(targetElement, "content-desc", "content-descIndex", loc);
  }
  if (loc.idType == "rid") {
    consolePrint("targetElement : ");
    consolePrint(Value(targetElement).repr());
    consolePrint("rid idName:" + *loc.idName);
    return designates(targetElement, "resource-id", "idIndex", loc);
  }
  return designates(targetElement, "class", "classIndex", loc);
}

}  // namespace brannic
